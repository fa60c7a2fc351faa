#pragma once

#include "common/file_system.h"

#include <QString>
#include <QStringList>

namespace vt {

// The ROM filter: a list of extensions (1 to 3 characters, digits and upper-case letters) and
// its one string form "*.GB;*.NES;*.SMC", which is also the file list's pattern for ROMs and
// the text the ROM test searches.

// What the entry box keeps of a typed or pasted text: upper-cased, digits and letters only,
// at most `max_length` characters.
QString clean_rom_entry(const QString& text, int max_length = 3);

// "*." + each entry, joined with ";" (no ";" at the end); "" for no entries.
QString rom_filter_string(const QStringList& extensions);

// The entries of a ROM filter string, in its order. Every ";" ends an entry, empty ones
// included; a non-empty rest is the last entry; "." and "*" are passed over.
QStringList rom_filter_entries(const QString& filter);

// True when the file's extension is one of the filter's entries, compared without regard to
// case. A file without an extension is never a ROM.
bool is_rom(const QString& path, const QString& filter);

// The exclude list for the archiver: every extension that is not a ROM extension, each branch
// of extension characters that leads to no ROM extension cut off by one wildcard.
QStringList exclude_filter_lines(const QString& filter);

// Writes the exclude list to `file` with CR LF lines, replacing it atomically.
FsResult write_exclude_filter(const QString& file, const QString& filter);

} // namespace vt
