/*
 * Ends the process when the point named in the environment is passed the requested number of
 * times.
 */
#include "common/crash_point.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace vt {

namespace {

struct Wanted {
    QByteArray name;
    int at = 0; // 0: no point is wanted
};

const Wanted& wanted() {
    static const Wanted w = [] {
        Wanted out;
        const QByteArray value = qgetenv("VANTREL_CRASH_AT");
        if (value.isEmpty()) return out;
        const QList<QByteArray> parts = value.split(':');
        out.name = parts.value(0);
        bool ok = true;
        // "scan:3" wants the third pass; "scan" alone wants the first; an unreadable count or one
        // below 1 turns every point off.
        out.at = parts.size() > 1 ? parts[1].toInt(&ok) : 1;
        if (!ok || out.at < 1) out.at = 0;
        return out;
    }();
    return w;
}

std::atomic<int> g_passed{0};

} // namespace

void crash_point(const char* name) {
    const Wanted& w = wanted();
    if (w.at == 0 || w.name != name) return;
    // Only passes of the wanted name are counted; the atomic increment lets just one thread reach
    // the count.
    if (++g_passed == w.at) ::_exit(86);
}

} // namespace vt
