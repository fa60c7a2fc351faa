#pragma once

#include <QString>

namespace vt {

class Host;
class Zip;
struct ArchiveSession;
struct Options;

// Compress: the selected files become ZIP or RAR archives, one per file or one for all, with
// the options of the compress settings.
void zip_files(Host& host, Zip& zip, ArchiveSession& session);

// Whether the info file applies: its box is checked and its text names (or, with wildcards,
// matches) a visible regular file.
bool info_file_applies(const Options& options);

// The archive a file goes to in individual mode: folder + name (extension kept or dropped) +
// "." + type, the file name in the chosen case (0 lower, 1 upper, other: as it is).
QString individual_archive_path(const QString& folder, const QString& file, bool keep_extension,
                                const QString& type, int case_choice);

} // namespace vt
