#pragma once

#include <QString>

#include <cstdint>

namespace vt {

// The status-line bar for a file's percentage: percent / 10 rounded, halves to even.
int progress_bars(int percent);
QString progress_bar_text(int percent); // "[||||......]"

// "Zipping File 2 of 3 [||||......]": a verb, the running number, the total and the bar.
QString counted_progress_text(const char* verb, std::int64_t number, std::int64_t total,
                              int percent);

// The log's last line after a stop: "Stopped after file 3 of 50." ("archive" likewise).
QString stopped_after_line(const char* what, std::int64_t done, std::int64_t total);

// A status text as a screen reader should say it: a progress bar at its end becomes ", 30 %"
// ("Zipping File 4 of 50, 30 %"); other texts stay as they are.
QString spoken_status(const QString& status);

} // namespace vt
