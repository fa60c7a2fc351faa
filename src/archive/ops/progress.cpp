/*
 * Builds the archive runs' status texts: a ten-cell bar from a percentage, counted lines ending in
 * that bar, the stop line, and a spoken reading of a bar.
 */
#include "archive/ops/progress.h"

#include <QRegularExpression>

#include <algorithm>

namespace vt {

int progress_bars(int percent) {
    const int whole = percent / 10, rest = percent % 10;
    // Worked cases: 45 gives 4 (4 is even), 35 gives 4 (3 is odd), and 46 gives 5.
    if (rest > 5 || (rest == 5 && whole % 2 == 1)) return whole + 1;
    return whole;
}

QString progress_bar_text(int percent) {
    // The clamp keeps out-of-range percentages inside the ten cells: 120 gives 12 bars, clamped to
    // 10.
    const int bars = std::clamp(progress_bars(percent), 0, 10);
    return u'[' + QString(bars, u'|') + QString(10 - bars, u'.') + u']';
}

QString counted_progress_text(const char* verb, std::int64_t number, std::int64_t total,
                              int percent) {
    return QString::fromLatin1(verb) + QStringLiteral(" File %1 of %2 ").arg(number).arg(total) +
           progress_bar_text(percent);
}

QString stopped_after_line(const char* what, std::int64_t done, std::int64_t total) {
    return QStringLiteral("Stopped after %1 %2 of %3.")
        .arg(QString::fromLatin1(what))
        .arg(done)
        .arg(total);
}

QString spoken_status(const QString& status) {
    static const QRegularExpression bar(QStringLiteral(R"(\s*\[(\|*)(\.*)\]$)"));
    const QRegularExpressionMatch m = bar.match(status);
    // Only a bar of exactly ten cells is read. "[||||......]" is spoken as "40 %", so a file at 35
    // percent is heard as 40.
    if (!m.hasMatch() || m.capturedLength(1) + m.capturedLength(2) != 10) return status;
    return status.left(m.capturedStart(0)) + QStringLiteral(", %1 %").arg(m.capturedLength(1) * 10);
}

} // namespace vt
