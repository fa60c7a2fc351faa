#pragma once

#include <QString>

namespace vt {

// The text of the activity log: lines each ended by CR LF. The log holds at most `capacity`
// characters; a line that does not fit is dropped and the log keeps only its newer half, so a
// long operation never stops for a full log.
class ActivityLog {
public:
    static constexpr qsizetype kDefaultCapacity = 4 * 1024 * 1024;

    explicit ActivityLog(qsizetype capacity = kDefaultCapacity)
        : m_capacity(capacity) {}

    void clear() { m_text.clear(); }
    // Appends line + CR LF; returns false when the line did not fit and the log was halved.
    bool append(const QString& line);
    const QString& text() const { return m_text; }
    qsizetype capacity() const { return m_capacity; }
    void set_capacity(qsizetype capacity) { m_capacity = capacity; }

private:
    qsizetype m_capacity;
    QString m_text;
};

} // namespace vt
