#pragma once

#include "common/file_system.h"

#include <QString>

namespace vt {

// Flushes a file's data and then its folder's entry to the disk, so that a file just written
// or renamed into place survives a crash or a power cut before anything it replaces is let go.
FsResult sync_to_disk(const QString& path);

// Replaces `path` with `bytes` as a whole: a temporary file beside it, every write and the
// flush checked, synced to the disk, then moved over the old one. On failure the old file is
// untouched.
FsResult write_whole_file(const QString& path, const QByteArray& bytes);

// The system's words for a failed write, with a disk that is full said plainly.
QString write_failure_text(int err);

} // namespace vt
