#pragma once

#include "common/operation.h"

#include <QString>

namespace vt {

// Compress: the selected files become ZIP or RAR archives, one per file or one for all, with
// the options of the compress settings.
Outcome compress(const Job& job, Context& context);
inline const Operation kCompress{.name = "compress", .run = &compress};

// The info file that goes into every archive of a run: the file the info-file box names (the
// first match, in name order, when the box holds a wildcard), when the box is checked and
// names a visible regular file; "" otherwise.
QString resolve_info_file(const Options& options);

// The archive a file goes to in individual mode: folder + name (extension kept or dropped) +
// "." + type, the file name in the chosen case (0 lower, 1 upper, other: as it is).
QString individual_archive_path(const QString& folder, const QString& file, bool keep_extension,
                                const QString& type, int case_choice);

} // namespace vt
