#pragma once

#include "common/cancel.h"
#include "common/disk.h"
#include "common/result.h"

#include <QString>

#include <zip.h>

namespace vt {

// The archive as libzip sees it while it is written: read from the user's file (or, for a new
// archive, from nothing), but written to a file of our own that the caller made beside it.
// libzip's own file source would write a temporary file of its own naming and rename it over
// the archive at once, before anyone could flush it or read it back; here the new file is only
// written, and the caller flushes it, reads it back and decides whether it takes the archive's
// place.
class SplitSource {
public:
    // Writes go to `out`, which stays the caller's.
    SplitSource(int out, const CancelToken& cancel);
    ~SplitSource();
    SplitSource(const SplitSource&) = delete;
    SplitSource& operator=(const SplitSource&) = delete;

    // Reads come from `path`, which must still be the file `expected` describes. Without this
    // call the source reads as an empty file: libzip starts a new archive.
    Result open_original(const QString& path, const FileStamp& expected);
    // Opens the archive through this source (libzip's flags); on failure null and `error` set.
    // The source belongs to the archive from here on.
    zip_t* open(int flags, zip_error_t* error);
    // Why writing failed, in the system's words ("" when the system gave none).
    QString write_failure() const { return m_write_failure; }

private:
    static zip_int64_t callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t failed(int ze, int err);
    zip_int64_t write_failed(int err);

    int m_out;
    CancelToken m_cancel;
    UniqueFd m_read;
    std::int64_t m_size = 0;
    std::int64_t m_mtime = 0;
    QString m_write_failure;
    zip_error_t m_error;
};

} // namespace vt
