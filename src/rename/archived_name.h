#pragma once

#include "common/operation.h"

namespace vt {

// "to Archived Filename": each selected ZIP archive that holds exactly one file is renamed
// after it, in its own folder, with the extension ".zip" (game.zip holding Super Game (U).nes
// becomes Super Game (U).zip). Only the entry's file-name part counts; an archive holding no
// entry, more than one, or a lone folder entry is left alone, and so is every other file. A
// name already in use (the archive's own included) is logged "Error renaming …" and the
// archive keeps its name.
Outcome to_zip_filename(const Job& job, Context& context);

inline const Operation kToZipFilename{
    .name = "to-archived-name", .run = &to_zip_filename, .end_steps = false};

} // namespace vt
