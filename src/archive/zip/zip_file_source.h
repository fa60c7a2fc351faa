#pragma once

#include "archive/zip/deflate_work.h"
#include "common/cancel.h"
#include "common/disk.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <zip.h>

namespace vt {

// One file being stored: libzip reads it through this source, so the engine knows exactly which
// file a failure or a progress step belongs to, reads only regular files, and keeps the checksum
// of the very bytes that went into the archive. A file the engine deflates (`ahead` set) is
// handed over as its deflate stream with its checksum and size, and libzip copies it as it is
// (adding encryption when asked for). A stop ends the read at once: libzip then discards the
// archive it was writing.
class FileSource {
public:
    FileSource(QString path, const FileStamp& stamp, DeflateAhead* ahead, CancelToken cancel,
               std::function<void(const QString&, int)> progress);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // The data is the entry `stored` of the archive open as `fd` (both kept by the caller while
    // this source is in use), not the file itself.
    void take_from_entry(int fd, const StoredEntry* stored) {
        m_stored_fd = fd;
        m_stored = stored;
    }

    // A libzip source over this file (owned by whoever libzip hands it to); null when libzip
    // could not make one.
    zip_source_t* make_source();

    const QString& path() const { return m_path; }
    const FileStamp& stamp() const { return m_stamp; }
    // Why reading failed, for the log ("" when it did not).
    const QString& failure() const { return m_failure; }
    // Whether every byte was read, with the CRC-32 and count of those bytes.
    bool read_complete() const { return m_read_complete; }
    std::uint32_t crc() const { return m_crc; }
    std::int64_t bytes() const { return m_bytes; }
    // Whether the file is still the very file that was stored: same file, size and time, and as
    // many bytes as were read from it.
    bool unchanged() const;

private:
    static zip_int64_t callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    bool open();
    bool open_entry();
    bool take_whole(Deflated d);
    zip_int64_t read_plain(void* data, zip_uint64_t len);
    zip_int64_t read_deflated(char* data, zip_uint64_t len);
    zip_int64_t hand_out(const QByteArray& from, char* data, zip_uint64_t len);
    zip_int64_t failed(int ze, int err);
    void report(std::int64_t done, std::int64_t of);

    QString m_path;
    FileStamp m_stamp;
    DeflateAhead* m_ahead;
    CancelToken m_cancel;
    std::function<void(const QString&, int)> m_progress;
    UniqueFd m_fd;
    std::uint32_t m_crc = 0;
    std::int64_t m_bytes = 0;
    int m_last_percent = -1;
    bool m_read_complete = false;
    zip_error_t m_error;
    QString m_failure;
    // Deflated by the engine: whole (ahead of time, on the pool) or, for a large file, chunk by
    // chunk.
    Deflated m_whole;
    std::unique_ptr<ChunkedDeflate> m_chunked;
    // An archive's entry as the data (read as it comes when it is not taken whole).
    const StoredEntry* m_stored = nullptr;
    int m_stored_fd = -1;
    std::unique_ptr<StoredEntryReader> m_reader;
    QByteArray m_piece; // the chunk being handed out
    qsizetype m_at = 0; // how much of `m_whole.data` or `m_piece` was handed out
};

} // namespace vt
