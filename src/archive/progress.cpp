/*
 * Turns a percentage into a ten-slot text bar and a counted progress line built around it.
 */
#include "archive/progress.h"

#include <algorithm>

namespace vt {

int progress_bars(int percent) {
    const int whole = percent / 10, rest = percent % 10;
    // Rounds half to even: 45 gives 4 bars, 55 gives 6, 47 gives 5.
    if (rest > 5 || (rest == 5 && whole % 2 == 1)) return whole + 1;
    return whole;
}

QString progress_bar_text(int percent) {
    // Clamped so neither fill count goes negative.
    const int bars = std::clamp(progress_bars(percent), 0, 10);
    return u'[' + QString(bars, u'|') + QString(10 - bars, u'.') + u']';
}

QString counted_progress_text(const char* verb, std::int64_t number, std::int64_t total,
                              int percent) {
    return QString::fromLatin1(verb) + QStringLiteral(" File %1 of %2 ").arg(number).arg(total) +
           progress_bar_text(percent);
}

} // namespace vt
