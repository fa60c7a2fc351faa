#pragma once

#include <QString>
#include <QStringList>

namespace vt {

// The file list's pattern for what the user typed: "," becomes ";" and blanks go, so
// "*.zip, *.rar" filters like "*.zip;*.rar".
QString normalize_name_filter(const QString& text);

// Whether the file list can take `pattern` (wildcards separated by ";", no folder parts).
bool is_usable_pattern(const QString& pattern);

// Where `text` goes in a list kept in alphabetical order without regard to case.
int sorted_position(const QStringList& sorted, const QString& text);

// The name-pattern history holds at most this many entries.
inline constexpr int kHistoryLimit = 10;

// Adds `text` to the sorted history unless an entry equals it without regard to case (or it
// is empty). A history grown past the limit loses the entry at position 1 until it fits: the
// alphabetically second entry, position 0 ("*") being kept. Returns whether anything changed.
bool add_to_history(QStringList& history, const QString& text);

} // namespace vt
