#pragma once

#include "common/operation.h"

namespace vt {

// Uncompress: every selected ZIP or RAR archive is extracted into one target folder chosen
// once per run (or the file list's folder), with the options of the uncompress settings.
Outcome uncompress(const Job& job, Context& context);
inline const Operation kUncompress{.name = "uncompress", .run = &uncompress};

// The name "Rename Files after Archive" gives a file extracted from `archive` into `folder`:
// the archive's base name and the file's extension, the case applied to that new name only
// (0 lower, 1 upper, other as it is). An archive named after its file's extension already
// (x.nes.zip holding x.nes) gives x.nes, not x.nes.nes.
QString renamed_after_archive(const QString& extracted, const QString& archive,
                              const QString& folder, int case_choice);

} // namespace vt
