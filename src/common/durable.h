#pragma once

#include "common/file_system.h"

#include <QString>

namespace vt {

// Flushes a file's data and then its folder's entry to the disk, so that a file just written
// or renamed into place survives a crash or a power cut before anything it replaces is let go.
FsResult sync_to_disk(const QString& path);

// The system's words for a failed write, with a disk that is full said plainly.
QString write_failure_text(int err);

} // namespace vt
