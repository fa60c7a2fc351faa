/*
 * Deflates files and archive entries for storing in ZIP archives, and reads entries back with
 * checks. Inputs up to kWholeFileLimit are read whole and compressed with libdeflate, either when
 * asked or ahead of time on a worker pool through DeflateAhead. DeflateAhead queues work per path
 * or per local-header offset and hands out each item once, oldest first. Larger input goes through
 * ChunkedDeflate, which reads kChunkSize chunks, primes each with the 32 KB before it and deflates
 * them in parallel with zlib into one stream. StoredEntryReader streams an entry's data and
 * inflate_entry reads one whole; both check the size and the CRC-32.
 */
#include "archive/zip/deflate_work.h"

#include "archive/results.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

namespace vt {

namespace {

// The dictionary carried between chunks is capped at this size, the farthest a deflate
// back-reference can reach.
constexpr int kDictionary = 32 * 1024; // deflate's window

// Each thread keeps its own compressor (per level) and decompressor: making them costs more
// than deflating a small file.
libdeflate_compressor* compressor_for(int level) {
    struct Held {
        libdeflate_compressor* c = nullptr;
        int level = -1;
        ~Held() { libdeflate_free_compressor(c); }
    };
    thread_local Held held;
    // The compressor is remade only when the level changes. A failed allocation leaves c null, so
    // the next call tries again.
    if (!held.c || held.level != level) {
        libdeflate_free_compressor(held.c);
        held.c = libdeflate_alloc_compressor(level);
        held.level = level;
    }
    return held.c;
}

libdeflate_decompressor* decompressor() {
    struct Held {
        // Allocated on each thread's first call and freed when that thread ends.
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Held() { libdeflate_free_decompressor(d); }
    };
    thread_local Held held;
    return held.d;
}

void set_failure(FileRead* read, int error) {
    read->error = error;
    read->failure = QString::fromLocal8Bit(std::strerror(error));
}

// One chunk of a large file as part of one deflate stream: primed with the 32 KB before it
// and ended by a sync flush (byte-aligned, not final), so the chunks simply follow each other.
QByteArray deflate_chunk(const QByteArray& in, const QByteArray& dictionary, int level) {
    z_stream zs{};
    // Window bits of -15 give a raw deflate stream with no zlib header or trailer. Memory level 8
    // is zlib's default. A failed init returns an empty array.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    // The first chunk has no dictionary. Later chunks get the previous 32 KB, so matches can reach
    // back across the chunk boundary.
    bool ok = dictionary.isEmpty() ||
              deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.constData()),
                                   uInt(dictionary.size())) == Z_OK;
    if (ok) {
        // The 64 extra bytes leave room for the sync flush, which deflateBound does not count. If
        // the output still runs short, the buffer doubles.
        out.resize(qsizetype(deflateBound(&zs, uLong(in.size())) + 64));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        zs.avail_in = uInt(in.size());
        for (;;) {
            // Output resumes at total_out on each pass, because resizing may move the buffer.
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
            zs.avail_out = uInt(out.size() - qsizetype(zs.total_out));
            const int r = deflate(&zs, Z_SYNC_FLUSH);
            // Z_BUF_ERROR only means no progress was possible on this call; any other code ends
            // the chunk empty.
            if (r != Z_OK && r != Z_BUF_ERROR) {
                ok = false;
                break;
            }
            // Spare output room with all input consumed means the flush fit completely. With
            // avail_out at 0, more flushed bytes may still be pending.
            if (zs.avail_out != 0 && zs.avail_in == 0) break; // all of it, flushed
            out.resize(out.size() * 2);
        }
    }
    const qsizetype written = qsizetype(zs.total_out);
    deflateEnd(&zs);
    if (!ok) return {};
    out.resize(written);
    return out;
}

// Where an entry's data starts: after its local header (at `local_offset`), its name and its
// extra field. None when the header cannot be read (`*unreadable` set) or is not there; `*why`
// says which.
std::optional<std::uint64_t> data_offset(int fd, std::uint64_t local_offset, QString* why,
                                         bool* unreadable = nullptr) {
    char header[30];
    const std::int64_t h = pread_full(fd, header, sizeof header, std::int64_t(local_offset));
    // Only an I/O error counts as unreadable. A short read or a wrong signature is reported as a
    // missing header.
    if (h < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        if (unreadable) *unreadable = true;
        return std::nullopt;
    }
    if (h != sizeof header || std::memcmp(header, "PK\3\4", 4) != 0) {
        *why = QStringLiteral("its local header is missing");
        return std::nullopt;
    }
    // The fixed header is 30 bytes, followed by the name (length at offset 26) and the extra field
    // (length at offset 28). For example, a header at 1000 with a 10-byte name and no extra field
    // puts the data at 1040.
    return local_offset + sizeof header + qFromLittleEndian<quint16>(header + 26) +
           qFromLittleEndian<quint16>(header + 28);
}

// `in` deflated at `level` with libdeflate into `out->data` (or `out->failure` says why not).
void deflate_bytes(const char* in, std::size_t size, int level, Deflated* out) {
    // Clamped to libdeflate's levels 1 to 12, so a level of 0 becomes 1.
    libdeflate_compressor* c = compressor_for(std::clamp(level, 1, 12));
    if (!c) {
        out->failure = QStringLiteral("out of memory");
        return;
    }
    // The buffer is sized to the most any input of this size can take, so a zero return below is a
    // failure rather than a lack of room.
    out->data.resize(qsizetype(libdeflate_deflate_compress_bound(c, size)));
    const std::size_t n =
        libdeflate_deflate_compress(c, in, size, out->data.data(), std::size_t(out->data.size()));
    if (n == 0) {
        out->failure = QStringLiteral("could not be compressed");
        out->data.clear();
        return;
    }
    out->data.resize(qsizetype(n));
}

} // namespace

UniqueFd open_file_to_store(const QString& path, FileRead* read) {
    // Not blocking: a FIFO or a device named like a ROM must never hang the run.
    Result why;
    UniqueFd fd = open_regular(path, &why, &read->stamp);
    if (!fd.valid()) {
        // A Result carrying code 0 is recorded as -1, the value FileRead reserves for something
        // that is not a regular file; otherwise errno from the open is kept.
        read->error = why.code == 0 ? -1 : errno;
        read->failure = why.why;
    }
    return fd;
}

Deflated deflate_whole_file(const QString& path, int level, const CancelToken& cancel) {
    Deflated out;
    // A stop requested before starting gives a cancelled result without opening the file.
    if (cancel.requested()) {
        out.cancelled = true;
        out.failure = QStringLiteral("stopped");
        return out;
    }
    const UniqueFd fd = open_file_to_store(path, &out);
    if (!fd.valid()) return out;
    // One byte more than the file holds, to see that it ends where it said it would.
    QByteArray in(qsizetype(out.stamp.size) + 1, Qt::Uninitialized);
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t n =
            read_full(fd.get(), in.data() + total, std::size_t(in.size() - total));
        if (n < 0) {
            set_failure(&out, errno);
            return out;
        }
        total += n;
        // Stopping short of the buffer's end means the file ended. For example, a stamp size of
        // 100 gives a 101-byte buffer: reading 100 bytes ends the loop, but filling all 101
        // doubles the buffer to 202 and reading continues.
        if (total < in.size()) break;
        // Reading stops once the buffer passes four times kWholeFileLimit, which is 64 MB.
        if (in.size() > 4 * kWholeFileLimit) { // still growing: not a file to archive now
            out.failure = QStringLiteral("it kept growing while it was being read");
            return out;
        }
        in.resize(in.size() * 2); // it grew: read on to its end
    }
    // Stable only if the descriptor's stamp after reading equals the one taken at open and the
    // byte count matches it. A change that keeps the size therefore still shows in the stamp.
    out.stable = stamp_of_fd(fd.get()) == std::optional(out.stamp) && total == out.stamp.size;
    out.bytes = total;
    // The CRC covers exactly the bytes read, not the spare byte.
    out.crc = crc32_update(0, in.constData(), std::size_t(total));
    deflate_bytes(in.constData(), std::size_t(total), level, &out);
    return out;
}

Deflated deflate_stored_entry(int fd, const StoredEntry& entry, int level,
                              const CancelToken& cancel) {
    Deflated out;
    if (cancel.requested()) {
        out.cancelled = true;
        out.failure = QStringLiteral("stopped");
        return out;
    }
    // Inflating with keep_data checks the entry's size and CRC before the bytes are re-deflated.
    // Any failure, whether damage or an unreadable archive, comes back only as its reason text.
    const Inflated in = inflate_entry(
        fd, {entry.local_offset, entry.packed, entry.size, entry.crc, entry.deflated}, true);
    if (in.result != kArchiveOk) {
        out.failure = in.why;
        return out;
    }
    out.stable = true;
    out.bytes = in.data.size();
    out.crc = entry.crc;
    // No file is involved, so only the size of the stamp is set.
    out.stamp.size = out.bytes;
    deflate_bytes(in.data.constData(), std::size_t(in.data.size()), level, &out);
    return out;
}

// Holds the zlib state of a deflated entry and its input block. ready records a successful init,
// so the destructor ends only a stream that was set up.
struct StoredEntryReader::Inflater {
    z_stream zs{};
    bool ready = false;
    QByteArray in;
    ~Inflater() {
        if (ready) inflateEnd(&zs);
    }
};

StoredEntryReader::StoredEntryReader(int fd, const StoredEntry& entry)
    : m_fd(fd)
    , m_entry(entry) {}

StoredEntryReader::~StoredEntryReader() = default;

// Only the first reason is kept. Once it is set, every later read returns -1 at once.
std::int64_t StoredEntryReader::fail(const QString& why) {
    if (m_why.isEmpty()) m_why = why;
    return -1;
}

// Runs on the first read. data_offset sets why whenever it finds no data, so *data is read only
// when why is empty.
bool StoredEntryReader::begin() {
    m_begun = true;
    QString why;
    const std::optional<std::uint64_t> data = data_offset(m_fd, m_entry.local_offset, &why);
    if (data && !m_entry.deflated && m_entry.packed != m_entry.size) {
        why = QStringLiteral("its data does not come to its size");
    } else if (data && m_entry.deflated) {
        m_inflater = std::make_unique<Inflater>();
        m_inflater->ready = inflateInit2(&m_inflater->zs, -15) == Z_OK;
        if (!m_inflater->ready) why = QStringLiteral("out of memory");
    }
    if (!why.isEmpty()) {
        fail(why);
        return false;
    }
    m_at = *data;
    m_left = m_entry.packed;
    return true;
}

std::int64_t StoredEntryReader::read(char* data, std::size_t size) {
    if (!m_why.isEmpty()) return -1;
    if (!m_begun && !begin()) return -1;
    std::size_t filled = 0;
    // Loops until the caller's buffer is full or the entry ends, so a short return happens only at
    // the end.
    while (filled < size && !m_ended) {
        if (!m_inflater) {
            // Stored bytes are copied straight from the archive, never beyond the packed bytes
            // left. When none are left, the entry has ended.
            const std::size_t want = std::size_t(std::min<std::uint64_t>(size - filled, m_left));
            if (want == 0) {
                m_ended = true;
                break;
            }
            const std::int64_t n = pread_full(m_fd, data + filled, want, std::int64_t(m_at));
            if (n < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
            if (std::size_t(n) != want) return fail(QStringLiteral("its data is cut short"));
            m_crc = crc32_update(m_crc, data + filled, want);
            m_at += want;
            m_left -= want;
            filled += want;
            continue;
        }
        z_stream& zs = m_inflater->zs;
        if (zs.avail_in == 0 && m_left > 0) {
            // Packed input is fetched in blocks of at most 256 KB, and only after zlib has used up
            // the previous block.
            m_inflater->in.resize(qsizetype(std::min<std::uint64_t>(m_left, 256 * 1024)));
            const std::int64_t n = pread_full(m_fd, m_inflater->in.data(),
                                              std::size_t(m_inflater->in.size()), std::int64_t(m_at));
            if (n < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
            if (n != m_inflater->in.size()) return fail(QStringLiteral("its data is cut short"));
            m_at += std::uint64_t(n);
            m_left -= std::uint64_t(n);
            zs.next_in = reinterpret_cast<Bytef*>(m_inflater->in.data());
            zs.avail_in = uInt(n);
        }
        // avail_out is 32-bit, so each inflate call gets at most 1 GiB of room and the loop goes
        // round for the rest.
        const std::size_t room = std::min<std::size_t>(size - filled, std::size_t(1) << 30);
        zs.next_out = reinterpret_cast<Bytef*>(data + filled);
        zs.avail_out = uInt(room);
        const int r = ::inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = room - zs.avail_out;
        m_crc = crc32_update(m_crc, data + filled, made);
        filled += made;
        if (r == Z_STREAM_END) {
            m_ended = true;
        } else if (r == Z_BUF_ERROR && zs.avail_in == 0 && m_left == 0) {
            return fail(QStringLiteral("its data is cut short"));
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            return fail(QStringLiteral("Invalid or unsupported compressed data"));
        }
    }
    m_given += filled;
    // An overrun is caught on every call, even mid-stream, while the exact size and the CRC are
    // compared only at the end. For example, an entry listed as 100 bytes fails as soon as its
    // inflated total passes 100.
    if (m_given > m_entry.size)
        return fail(QStringLiteral("its data does not come to its size"));
    if (m_ended) {
        if (m_given != m_entry.size)
            return fail(QStringLiteral("its data does not come to its size"));
        if (m_crc != m_entry.crc) return fail(QStringLiteral("CRC error"));
    }
    return std::int64_t(filled);
}

ChunkedDeflate::ChunkedDeflate(int fd, int level, const CancelToken& cancel, WorkerPool& pool)
    : ChunkedDeflate([fd](char* data, std::size_t size) { return read_full(fd, data, size); },
                     level, cancel, pool) {}

// The level is clamped to zlib's 1 to 9. At most the pool's size plus two chunks are read and
// queued ahead of the oldest untaken one.
ChunkedDeflate::ChunkedDeflate(Read read, int level, const CancelToken& cancel, WorkerPool& pool)
    : m_read(std::move(read))
    , m_level(std::clamp(level, 1, 9))
    , m_chunks(cancel, pool)
    , m_window(pool.size() + 2) {}

ChunkedDeflate::~ChunkedDeflate() = default;

bool ChunkedDeflate::read_more() {
    QByteArray chunk(qsizetype(kChunkSize), Qt::Uninitialized);
    // Cleared first, so a Read that fails without setting errno leaves error() at 0.
    errno = 0;
    const std::int64_t n = m_read(chunk.data(), std::size_t(chunk.size()));
    if (n < 0) {
        m_errno = errno;
        return false;
    }
    if (n == 0) {
        m_eof = true;
        return true;
    }
    chunk.resize(qsizetype(n));
    m_crc = crc32_update(m_crc, chunk.constData(), std::size_t(n));
    m_bytes += n;
    // The new chunk's dictionary is the tail before it. The tail then becomes the last 32 KB of
    // the old tail plus the chunk; for a full 1 MB chunk, that is just the chunk's own last 32 KB.
    QByteArray dictionary = m_tail;
    m_tail = (m_tail + chunk).right(kDictionary);
    const int level = m_level;
    m_chunks.add(2 * n, [chunk = std::move(chunk), dictionary = std::move(dictionary),
                         level](const CancelToken& cancel) {
        // On a stop the task gives an empty array, which next() reports as ENOMEM.
        return cancel.requested() ? QByteArray() : deflate_chunk(chunk, dictionary, level);
    });
    // A short read marks the end under the Read contract, which saves one more read that would
    // return 0.
    if (n < kChunkSize) m_eof = true;
    return true;
}

bool ChunkedDeflate::next(QByteArray* piece) {
    piece->clear();
    // Tops the queue up to m_window untaken chunks unless input has ended; a read failure ends the
    // stream.
    while (!m_eof && int(m_chunks.size() - m_taken) < m_window)
        if (!read_more()) return false;
    m_chunks.start();
    if (m_taken < m_chunks.size()) {
        *piece = std::move(m_chunks.take(m_taken));
        m_chunks.release(m_taken);
        ++m_taken;
        if (piece->isEmpty()) {
            m_errno = ENOMEM;
            return false;
        }
        return true;
    }
    // m_complete is set only after the closing block, so a stream ended by a failure never reads
    // as complete.
    if (m_ended) return false;
    // An empty final block: the chunks all end byte-aligned and none is final.
    *piece = QByteArray("\x03\x00", 2);
    m_ended = true;
    m_complete = true;
    return true;
}

bool can_read_whole(std::uint64_t comp_size, std::uint64_t size) {
    // Both the packed and the inflated size must stay within 16 MB.
    return size <= std::uint64_t(kWholeFileLimit) && comp_size <= std::uint64_t(kWholeFileLimit);
}

Inflated inflate_entry(int fd, const EntrySpan& span, bool keep_data) {
    Inflated out;
    auto damaged = [&out](const QString& why) {
        out.result = kDataDamaged;
        out.why = why;
        return out;
    };
    bool unreadable = false;
    QString why;
    const std::optional<std::uint64_t> at = data_offset(fd, span.local_offset, &why, &unreadable);
    if (!at) {
        // A header that cannot be read makes the archive unreadable; one that is absent or wrong
        // is damage to the entry.
        if (!unreadable) return damaged(why);
        out.result = kArchiveUnreadable;
        out.why = why;
        return out;
    }
    QByteArray in(qsizetype(span.comp_size), Qt::Uninitialized);
    const std::int64_t got =
        pread_full(fd, in.data(), std::size_t(in.size()), std::int64_t(*at));
    if (got < 0) {
        out.result = kArchiveUnreadable;
        out.why = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    if (std::uint64_t(got) != span.comp_size)
        return damaged(QStringLiteral("its data is cut short"));
    QByteArray data;
    if (span.deflated) {
        data.resize(qsizetype(span.size));
        const libdeflate_result r =
            libdeflate_deflate_decompress(decompressor(), in.constData(), std::size_t(in.size()),
                                          data.data(), std::size_t(data.size()), nullptr);
        if (r == LIBDEFLATE_SHORT_OUTPUT || r == LIBDEFLATE_INSUFFICIENT_SPACE)
            return damaged(QStringLiteral("its data does not come to its size"));
        if (r != LIBDEFLATE_SUCCESS)
            return damaged(QStringLiteral("Invalid or unsupported "
                                          "compressed data"));
    } else {
        if (span.comp_size != span.size)
            return damaged(QStringLiteral("its data does not come to its size"));
        data = std::move(in);
    }
    // The CRC is checked even when only checking; the data is kept only on request.
    if (crc32_update(0, data.constData(), std::size_t(data.size())) != span.crc)
        return damaged(QStringLiteral("CRC error"));
    if (keep_data) out.data = std::move(data);
    return out;
}

std::optional<std::uint32_t> stored_crc(int fd, const EntrySpan& span, QString* why) {
    const std::optional<std::uint64_t> at = data_offset(fd, span.local_offset, why);
    if (!at) return std::nullopt;
    // Reads the packed bytes in 1 MB blocks and takes their CRC-32 as stored. Zero packed bytes
    // give 0 without reading.
    std::vector<char> buffer(std::size_t(1) << 20);
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < span.comp_size;) {
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>(buffer.size(), span.comp_size - done));
        const std::int64_t n = pread_full(fd, buffer.data(), want, std::int64_t(*at + done));
        if (n < 0 || std::size_t(n) != want) {
            *why = n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                         : QStringLiteral("its data is cut short");
            return std::nullopt;
        }
        crc = std::uint32_t(crc32_update(crc, buffer.data(), want));
        done += want;
    }
    return crc;
}

} // namespace vt

namespace vt {

DeflateAhead::DeflateAhead(int level, const CancelToken& cancel, WorkerPool& pool)
    : m_level(level)
    , m_cancel(cancel)
    , m_work(cancel, pool) {}

void DeflateAhead::plan(const QString& path) {
    const auto stamp = stamp_of(path);
    // Files that cannot be stamped or exceed kWholeFileLimit are not planned. Each plan adds its
    // own item, costed at twice the size plus 64 KB.
    if (!stamp || stamp->size > kWholeFileLimit) return;
    const int level = m_level;
    const std::size_t item =
        m_work.add(2 * stamp->size + 65536, [path, level](const CancelToken& cancel) {
            return deflate_whole_file(path, level, cancel);
        });
    m_planned[path].push_back(item);
}

void DeflateAhead::plan_entry(int fd, const StoredEntry& entry) {
    if (!can_read_whole(entry.packed, entry.size)) return;
    const int level = m_level;
    const std::size_t item = m_work.add(
        std::int64_t(2 * entry.size + entry.packed) + 65536,
        [fd, entry, level](const CancelToken& cancel) {
            return deflate_stored_entry(fd, entry, level, cancel);
        });
    m_planned_entries[entry.local_offset].push_back(item);
}

Deflated DeflateAhead::take_entry(int fd, const StoredEntry& entry) {
    const auto it = m_planned_entries.find(entry.local_offset);
    // With nothing planned for this offset, the entry is deflated now on the calling thread.
    // Otherwise the oldest planned item is taken and its slot released.
    if (it == m_planned_entries.end() || it->empty())
        return deflate_stored_entry(fd, entry, m_level, m_cancel);
    const std::size_t item = it->front();
    it->pop_front();
    Deflated d = std::move(m_work.take(item));
    m_work.release(item);
    return d;
}

void DeflateAhead::drop(const QString& path) {
    // Releases every item still planned for the path and removes its queue, so a later take()
    // deflates the file afresh.
    for (const std::size_t i : m_planned.take(path))
        m_work.release(i);
}

Deflated DeflateAhead::take(const QString& path) {
    const auto it = m_planned.find(path);
    // As with take_entry, the oldest planned item comes first; with none planned, the file is
    // deflated now.
    if (it == m_planned.end() || it->empty()) return deflate_whole_file(path, m_level, m_cancel);
    const std::size_t item = it->front();
    it->pop_front();
    Deflated d = std::move(m_work.take(item));
    m_work.release(item);
    return d;
}

} // namespace vt
