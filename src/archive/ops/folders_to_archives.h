#pragma once

#include "common/operation.h"

#include <QStringList>

namespace vt {

// Convert Sub Folders to Zips: every sub folder S of the folder the folder tree's menu was
// opened over becomes the archive S.zip beside it (added to when it exists), with the compress
// settings' paths, level and password. Asked first whether to delete the folders afterwards;
// with Yes a folder's files go only once its archive was written, flushed and read back, and
// only the files that went into it: a folder that could not be archived, or that holds
// anything that was not, stays and is reported.
Outcome folders_to_archives(const Job& job, Context& context);
// It ends without the end-of-operation beep; the views are refreshed after it.
inline const Operation kFoldersToArchives{
    .name = "folders to archives", .run = &folders_to_archives, .beep = false, .clears_log = false};

// The visible sub folders of `folder`, one level, as full paths in name order (case ignored):
// the folders the folder tree shows below it.
QStringList visible_sub_folders(const QString& folder);

} // namespace vt
