/*
 * Gives libzip a function source that reads from the user's archive and writes to a descriptor the
 * caller owns. `open_original` must come before `open` if there is an archive to read; without it,
 * reads return nothing and the position stays at 0, so libzip sees an empty file. libzip drives
 * everything through `call`. Each failure is recorded in `m_error` for libzip's `ZIP_SOURCE_ERROR`
 * query, and write failures also keep a system text that the caller reads after `zip_close`.
 */
#include "archive/zip/zip_split_source.h"

#include "archive/results.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace vt {

SplitSource::SplitSource(int out, const CancelToken& cancel)
    : m_out(out)
    , m_cancel(cancel) {
    zip_error_init(&m_error);
}

SplitSource::~SplitSource() {
    zip_error_fini(&m_error);
}

Result SplitSource::open_original(const QString& path, const FileStamp& expected) {
    Result why;
    FileStamp now;
    m_read = open_regular(path, &why, &now);
    if (!m_read.valid()) return why;
    if (!now.same_file(expected))
        return Result::failure(kArchiveUnreadable,
                               QStringLiteral("it changed while it was being opened"));
    m_size = now.size;
    // Whole seconds, truncated: a stamp of 1,999,999,999 ns gives 1.
    m_mtime = now.mtime_ns / 1000000000;
    return {};
}

zip_t* SplitSource::open(int flags, zip_error_t* error) {
    zip_source_t* src = zip_source_function_create(&SplitSource::callback, this, error);
    if (!src) return nullptr;
    zip_t* za = zip_open_from_source(src, flags, error);
    // On failure libzip has not taken the source, so it is freed here; on success it belongs to
    // the archive.
    if (!za) zip_source_free(src);
    return za;
}

zip_int64_t SplitSource::callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    // `ud` is the `this` given to `zip_source_function_create`, so this object must outlive the
    // archive.
    return static_cast<SplitSource*>(ud)->call(data, len, cmd);
}

zip_int64_t SplitSource::failed(int ze, int err) {
    zip_error_set(&m_error, ze, err);
    return -1;
}

zip_int64_t SplitSource::write_failed(int err) {
    m_write_failure = write_failure_text(err);
    return failed(ZIP_ER_WRITE, err);
}

zip_int64_t SplitSource::call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    const bool reading = m_read.valid();
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // With no original there is nothing to rewind, and opening still succeeds.
        if (!reading) return 0;
        return ::lseek(m_read.get(), 0, SEEK_SET) < 0 ? failed(ZIP_ER_SEEK, errno) : 0;
    case ZIP_SOURCE_READ: {
        if (m_cancel.requested()) return failed(ZIP_ER_CANCELLED, 0);
        if (!reading) return 0;
        const std::int64_t n =
            read_full(m_read.get(), data, std::size_t(std::min<zip_uint64_t>(len, 1u << 20)));
        return n < 0 ? failed(ZIP_ER_READ, errno) : zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m_error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = zip_uint64_t(m_size);
        st->mtime = time_t(m_mtime);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_SEEK: {
        // Without an original the position is 0 and `m_size` is 0, so only offset 0 passes the
        // computed-offset check.
        const off_t here = reading ? ::lseek(m_read.get(), 0, SEEK_CUR) : 0;
        if (here < 0) return failed(ZIP_ER_SEEK, errno);
        const zip_int64_t to = zip_source_seek_compute_offset(
            zip_uint64_t(here), zip_uint64_t(m_size), data, len, &m_error);
        if (to < 0) return -1;
        if (!reading) return 0;
        return ::lseek(m_read.get(), off_t(to), SEEK_SET) < 0 ? failed(ZIP_ER_SEEK, errno) : 0;
    }
    case ZIP_SOURCE_TELL: {
        const off_t here = reading ? ::lseek(m_read.get(), 0, SEEK_CUR) : 0;
        return here < 0 ? failed(ZIP_ER_TELL, errno) : zip_int64_t(here);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
        // The new file starts empty, however often libzip begins.
        if (::ftruncate(m_out, 0) != 0 || ::lseek(m_out, 0, SEEK_SET) < 0)
            return write_failed(errno);
        return 0;
    case ZIP_SOURCE_WRITE: {
        if (m_cancel.requested()) return failed(ZIP_ER_CANCELLED, 0);
        if (const Result r = write_full(m_out, data, std::size_t(len)); !r.ok()) {
            m_write_failure = r.why;
            // libzip's error carries ENOSPC whatever the cause, while `m_write_failure` keeps
            // `write_full`'s own reason for the caller.
            return failed(ZIP_ER_WRITE, ENOSPC);
        }
        return zip_int64_t(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &m_error);
        if (!args) return -1;
        // libzip's whence value is handed straight to `lseek` on the output.
        return ::lseek(m_out, off_t(args->offset), args->whence) < 0 ? failed(ZIP_ER_SEEK, errno)
                                                                     : 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t here = ::lseek(m_out, 0, SEEK_CUR);
        return here < 0 ? failed(ZIP_ER_TELL, errno) : zip_int64_t(here);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        // Flushed and closed by the caller, which decides what becomes of it.
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        // Rollback empties the output, so an abandoned write leaves a zero-length file rather than
        // a partial archive.
        return ::ftruncate(m_out, 0) == 0 ? 0 : write_failed(errno);
    case ZIP_SOURCE_REMOVE:
        // An archive left without entries is written as an empty archive instead.
        return failed(ZIP_ER_OPNOTSUPP, 0);
    case ZIP_SOURCE_ERROR:
        // Copies the last recorded error into libzip's buffer, which is how a -1 return gets its
        // meaning.
        return zip_error_to_data(&m_error, data, len);
    case ZIP_SOURCE_FREE:
        return 0; // the caller owns this state and reads it after libzip is done
    case ZIP_SOURCE_SUPPORTS:
        // Declaring the source writable is what lets `zip_close` write through the BEGIN_WRITE to
        // COMMIT_WRITE commands above.
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        return failed(ZIP_ER_OPNOTSUPP, 0);
    }
}

} // namespace vt
