#pragma once

#include "common/file_system.h"
#include "common/leftovers.h"

#include <QString>

namespace vt {

// Whether anything at all is at `path`: a file, a folder, a hidden entry or a link (even one
// that leads nowhere). A name is data here, never a pattern.
bool entry_exists(const QString& path);

// The first free temporary name in `folder` (with or without its trailing separator; "" means
// the current folder): the folder + "~temp" + n + ".tmp" for n from 1 to 999. A name counts
// as free only when nothing at all is there, so the name handed out never overwrites anything.
// "" when all 999 are taken.
QString unique_temp_name(const QString& folder);

// How a two-step rename ended.
struct TempRename {
    FsResult result;  // ok, or the step that failed
    QString stranded; // where the file was left when even the way back failed ("" otherwise)
};

// Moves `from` to a fresh temporary name in its own folder and from there to `to`. Going
// through the temporary name lets a change of case alone take effect on a file system that
// ignores case. Neither step replaces an existing file; when the second step fails the file is
// moved back to `from`. Attributes are the caller's: it clears them before it checks the new
// name.
// `journal`, when given, records the rename before its first step (see common/leftovers.h).
TempRename rename_via_temp(const QString& from, const QString& to,
                           RenameJournal* journal = nullptr);

} // namespace vt
