#include "archive/zip/zip_file_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vt {

FileSource::FileSource(QString path, const FileStamp& stamp, DeflateAhead* ahead,
                       CancelToken cancel, std::function<void(const QString&, int)> progress)
    : m_path(std::move(path))
    , m_stamp(stamp)
    , m_ahead(ahead)
    , m_cancel(cancel)
    , m_progress(std::move(progress)) {
    zip_error_init(&m_error);
}

FileSource::~FileSource() {
    zip_error_fini(&m_error);
}

zip_source_t* FileSource::make_source() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&FileSource::callback, this, &error);
    zip_error_fini(&error);
    return src;
}

bool FileSource::unchanged() const {
    // An entry's data was checked against its directory as it was read (its archive is the
    // caller's, held against other runs).
    if (m_stored) return m_read_complete && m_bytes == std::int64_t(m_stored->size);
    const auto now = stamp_of(m_path);
    return now && *now == m_stamp && now->size == m_bytes;
}

void FileSource::report(std::int64_t done, std::int64_t of) {
    const int percent =
        int(std::clamp<std::int64_t>(done * 100 / std::max<std::int64_t>(of, 1), 0, 99));
    if (percent != m_last_percent) {
        m_last_percent = percent;
        if (m_progress) m_progress(m_path, percent);
    }
}

zip_int64_t FileSource::failed(int ze, int err) {
    zip_error_set(&m_error, ze, err);
    return -1;
}

// A whole file is taken as it was deflated ahead of time (and read again now when it is no
// longer what was looked at before anything was written), a large one is opened for its chunked
// stream. Otherwise it is opened to be read as it comes, and libzip stores or deflates it.
bool FileSource::open() {
    m_crc = 0;
    m_bytes = 0;
    m_read_complete = false;
    m_at = 0;
    m_piece.clear();
    if (m_stored) return open_entry();
    if (m_ahead && m_stamp.size <= kWholeFileLimit) {
        Deflated d = m_ahead->take(m_path);
        if (!d.ok() || !d.stable || d.stamp != m_stamp)
            d = deflate_whole_file(m_path, m_ahead->level(), m_cancel);
        return take_whole(std::move(d));
    }
    FileRead opened;
    m_fd = open_file_to_store(m_path, &opened);
    if (!m_fd.valid()) {
        m_failure = opened.failure;
        failed(ZIP_ER_OPEN, opened.error > 0 ? opened.error : 0);
        return false;
    }
    if (m_ahead)
        m_chunked = std::make_unique<ChunkedDeflate>(m_fd.get(), m_ahead->level(), m_cancel);
    return true;
}

// The data deflated whole, to be handed out as it is (or why it could not be).
bool FileSource::take_whole(Deflated d) {
    if (!d.ok()) {
        m_failure = d.failure;
        failed(d.cancelled ? ZIP_ER_CANCELLED : ZIP_ER_READ, d.error > 0 ? d.error : 0);
        return false;
    }
    m_whole = std::move(d);
    m_crc = m_whole.crc;
    m_bytes = m_whole.bytes;
    m_read_complete = true;
    return true;
}

// An entry taken whole was inflated and deflated again ahead of time; a larger one is read as
// it comes, and deflated in chunks when the engine deflates.
bool FileSource::open_entry() {
    if (m_ahead && can_read_whole(m_stored->packed, m_stored->size)) {
        return take_whole(m_ahead->take_entry(m_stored_fd, *m_stored));
    }
    m_reader = std::make_unique<StoredEntryReader>(m_stored_fd, *m_stored);
    if (m_ahead)
        m_chunked = std::make_unique<ChunkedDeflate>(
            [reader = m_reader.get()](char* data, std::size_t size) {
                return reader->read(data, size);
            },
            m_ahead->level(), m_cancel);
    return true;
}

zip_int64_t FileSource::read_plain(void* data, zip_uint64_t len) {
    // Pieces of at most 1 MB, so that a stop is seen within one.
    const std::size_t want = std::size_t(std::min<zip_uint64_t>(len, 1u << 20));
    errno = 0;
    const std::int64_t n = m_reader ? m_reader->read(static_cast<char*>(data), want)
                                    : read_full(m_fd.get(), data, want);
    if (n < 0) {
        m_failure = m_reader ? m_reader->why() : QString::fromLocal8Bit(std::strerror(errno));
        return failed(ZIP_ER_READ, errno);
    }
    if (n == 0) {
        m_read_complete = true;
        return 0;
    }
    m_crc = crc32_update(m_crc, data, std::size_t(n));
    m_bytes += n;
    report(m_bytes, m_stamp.size);
    return n;
}

zip_int64_t FileSource::hand_out(const QByteArray& from, char* data, zip_uint64_t len) {
    const qsizetype n =
        std::min<qsizetype>(qsizetype(std::min<zip_uint64_t>(len, 1u << 30)), from.size() - m_at);
    std::memcpy(data, from.constData() + m_at, std::size_t(n));
    m_at += n;
    return n;
}

zip_int64_t FileSource::read_deflated(char* data, zip_uint64_t len) {
    if (!m_chunked) {
        const zip_int64_t n = hand_out(m_whole.data, data, len);
        report(m_at, m_whole.data.size());
        return n;
    }
    if (m_at == m_piece.size()) {
        m_at = 0;
        if (!m_chunked->next(&m_piece)) {
            m_piece.clear();
            if (m_chunked->complete()) {
                m_crc = m_chunked->crc();
                m_bytes = m_chunked->bytes();
                m_read_complete = true;
                return 0;
            }
            const int e = m_chunked->error();
            m_failure = m_reader && !m_reader->why().isEmpty()
                            ? m_reader->why()
                            : QString::fromLocal8Bit(std::strerror(e ? e : EIO));
            return failed(ZIP_ER_READ, e);
        }
        report(m_chunked->bytes(), m_stamp.size);
    }
    return hand_out(m_piece, data, len);
}

zip_int64_t FileSource::callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<FileSource*>(ud)->call(data, len, cmd);
}

zip_int64_t FileSource::call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (m_cancel.requested()) return failed(ZIP_ER_CANCELLED, 0);
        if (!open()) return -1;
        m_last_percent = 0;
        if (m_progress) m_progress(m_path, 0);
        return 0;
    case ZIP_SOURCE_READ:
        if (m_cancel.requested()) return failed(ZIP_ER_CANCELLED, 0);
        return m_ahead ? read_deflated(static_cast<char*>(data), len) : read_plain(data, len);
    case ZIP_SOURCE_CLOSE:
        m_whole.data = QByteArray();
        m_chunked.reset();
        m_piece = QByteArray();
        m_fd.reset();
        m_reader.reset();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(m_stamp.size);
        st->mtime = time_t(m_stamp.mtime_ns / 1000000000);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        if (m_ahead) {
            st->comp_method = ZIP_CM_DEFLATE;
            st->valid |= ZIP_STAT_COMP_METHOD;
            if (m_read_complete) {
                st->size = zip_uint64_t(m_bytes);
                st->crc = m_crc;
                st->valid |= ZIP_STAT_CRC;
            }
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_error, data, len);
    case ZIP_SOURCE_FREE:
        return 0; // the run owns the state: the checksum is read after the archive is closed
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return failed(ZIP_ER_OPNOTSUPP, 0);
    }
}

} // namespace vt
