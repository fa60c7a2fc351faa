#include "common/activity_log.h"

namespace vt {

bool ActivityLog::append(const QString& line) {
    if (m_text.size() + line.size() + 2 <= m_capacity) {
        m_text += line;
        m_text += QStringLiteral("\r\n");
        return true;
    }
    // Keep the last half, the count rounded to the nearest whole number with halves going to
    // the even neighbour (7 keeps 4, 5 keeps 2); the cut may fall inside a line.
    const qsizetype len = m_text.size();
    qsizetype keep = len / 2;
    if (len % 2 == 1 && keep % 2 == 1) ++keep;
    m_text = m_text.right(keep);
    return false;
}

} // namespace vt
