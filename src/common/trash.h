#pragma once

#include "common/result.h"

#include <QString>

// The desktop's trash as FreeDesktop.org lays it out, so that what Vantrel trashes shows up in
// (and can be restored from) the desktop's own trash. Each trash folder holds `files/` (what
// was trashed) and `info/` (a `.trashinfo` per item: where it came from and when).

namespace vt {

// The home trash: `$XDG_DATA_HOME/Trash`, or `~/.local/share/Trash` where XDG_DATA_HOME is
// unset, empty or relative (a relative one names no place). The home folder is `$HOME` when
// that is absolute, else the account's own; "" when neither names one. Never relative: a trash
// must not land in whatever folder the program happens to run in.
QString home_trash_folder();

// Moves the file or folder `path` (a link as a link) into the trash on its own file system:
// the home trash (made, with any missing folders above it, when missing), else a trash at the
// top of the file system it lies on (`.Trash/$uid` where an administrator made `.Trash`, else
// `.Trash-$uid`). The item's `.trashinfo` is written and flushed before the item moves, and is
// removed again when the move fails. Nothing is copied across file systems: where no trash can
// take the item by a rename, it stays where it is and the result says so. `where` gets the
// item's path inside the trash.
Result move_into_trash(const QString& path, QString* where);

} // namespace vt
