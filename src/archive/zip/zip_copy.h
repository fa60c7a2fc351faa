#pragma once

#include "common/cancel.h"
#include "common/result.h"

#include <QString>

#include <vector>

namespace vt {

// One entry of a new archive: a file's data (`file`), or an entry of another ZIP archive
// (`archive`, `entry`) whose deflate stream is taken over as it is stored.
struct CopiedEntry {
    QString name; // in the new archive, '/'-separated
    QString file;
    QString archive;
    QString entry; // the entry's name as listings show it
};

// Writes a new ZIP archive into `fd`, a new empty file of the caller's (who flushes it, reads it
// back and gives it its name): files deflated at `level`, entries of other archives copied
// without being inflated and deflated again. The copied data is not checked here: the caller
// reads the archive back. A stop ends it with kStopped.
Result write_zip_copying(int fd, const std::vector<CopiedEntry>& entries, int level,
                         const CancelToken& cancel);

} // namespace vt
