#include "archive/zip/deflate_work.h"

#include "archive/results.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

namespace vt {

namespace {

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
    if (!held.c || held.level != level) {
        libdeflate_free_compressor(held.c);
        held.c = libdeflate_alloc_compressor(level);
        held.level = level;
    }
    return held.c;
}

libdeflate_decompressor* decompressor() {
    struct Held {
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
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    QByteArray out;
    bool ok = dictionary.isEmpty() ||
              deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.constData()),
                                   uInt(dictionary.size())) == Z_OK;
    if (ok) {
        out.resize(qsizetype(deflateBound(&zs, uLong(in.size())) + 64));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        zs.avail_in = uInt(in.size());
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
            zs.avail_out = uInt(out.size() - qsizetype(zs.total_out));
            const int r = deflate(&zs, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR) {
                ok = false;
                break;
            }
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

} // namespace

UniqueFd open_file_to_store(const QString& path, FileRead* read) {
    // Not blocking: a FIFO or a device named like a ROM must never hang the run.
    Result why;
    UniqueFd fd = open_regular(path, &why, &read->stamp);
    if (!fd.valid()) {
        read->error = why.code == 0 ? -1 : errno;
        read->failure = why.why;
    }
    return fd;
}

Deflated deflate_whole_file(const QString& path, int level, const CancelToken& cancel) {
    Deflated out;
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
        if (total < in.size()) break;
        if (in.size() > 4 * kWholeFileLimit) { // still growing: not a file to archive now
            out.failure = QStringLiteral("it kept growing while it was being read");
            return out;
        }
        in.resize(in.size() * 2); // it grew: read on to its end
    }
    out.stable = stamp_of_fd(fd.get()) == std::optional(out.stamp) && total == out.stamp.size;
    out.bytes = total;
    out.crc = crc32_update(0, in.constData(), std::size_t(total));
    libdeflate_compressor* c = compressor_for(std::clamp(level, 1, 12));
    if (!c) {
        out.failure = QStringLiteral("out of memory");
        return out;
    }
    out.data.resize(qsizetype(libdeflate_deflate_compress_bound(c, std::size_t(total))));
    const std::size_t n = libdeflate_deflate_compress(
        c, in.constData(), std::size_t(total), out.data.data(), std::size_t(out.data.size()));
    if (n == 0) {
        out.failure = QStringLiteral("could not be compressed");
        out.data.clear();
        return out;
    }
    out.data.resize(qsizetype(n));
    return out;
}

ChunkedDeflate::ChunkedDeflate(int fd, int level, const CancelToken& cancel, WorkerPool& pool)
    : m_fd(fd)
    , m_level(std::clamp(level, 1, 9))
    , m_chunks(cancel, pool)
    , m_window(pool.size() + 2) {}

ChunkedDeflate::~ChunkedDeflate() = default;

bool ChunkedDeflate::read_more() {
    QByteArray chunk(qsizetype(kChunkSize), Qt::Uninitialized);
    const std::int64_t n = read_full(m_fd, chunk.data(), std::size_t(chunk.size()));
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
    QByteArray dictionary = m_tail;
    m_tail = (m_tail + chunk).right(kDictionary);
    const int level = m_level;
    m_chunks.add(2 * n, [chunk = std::move(chunk), dictionary = std::move(dictionary),
                         level](const CancelToken& cancel) {
        return cancel.requested() ? QByteArray() : deflate_chunk(chunk, dictionary, level);
    });
    if (n < kChunkSize) m_eof = true;
    return true;
}

bool ChunkedDeflate::next(QByteArray* piece) {
    piece->clear();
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
    if (m_ended) return false;
    // An empty final block: the chunks all end byte-aligned and none is final.
    *piece = QByteArray("\x03\x00", 2);
    m_ended = true;
    m_complete = true;
    return true;
}

bool can_read_whole(std::uint64_t comp_size, std::uint64_t size) {
    return size <= std::uint64_t(kWholeFileLimit) && comp_size <= std::uint64_t(kWholeFileLimit);
}

Inflated inflate_entry(int fd, const EntrySpan& span, bool keep_data) {
    Inflated out;
    auto damaged = [&out](const QString& why) {
        out.result = kDataDamaged;
        out.why = why;
        return out;
    };
    char header[30];
    const std::int64_t h = pread_full(fd, header, sizeof header, std::int64_t(span.local_offset));
    if (h < 0) {
        out.result = kArchiveUnreadable;
        out.why = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    if (h != sizeof header || std::memcmp(header, "PK\3\4", 4) != 0)
        return damaged(QStringLiteral("its local header is missing"));
    const std::uint64_t data_offset = span.local_offset + sizeof header +
                                      qFromLittleEndian<quint16>(header + 26) +
                                      qFromLittleEndian<quint16>(header + 28);
    QByteArray in(qsizetype(span.comp_size), Qt::Uninitialized);
    const std::int64_t got =
        pread_full(fd, in.data(), std::size_t(in.size()), std::int64_t(data_offset));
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
    if (crc32_update(0, data.constData(), std::size_t(data.size())) != span.crc)
        return damaged(QStringLiteral("CRC error"));
    if (keep_data) out.data = std::move(data);
    return out;
}

} // namespace vt

namespace vt {

DeflateAhead::DeflateAhead(int level, const CancelToken& cancel, WorkerPool& pool)
    : m_level(level)
    , m_cancel(cancel)
    , m_work(cancel, pool) {}

void DeflateAhead::plan(const QString& path) {
    const auto stamp = stamp_of(path);
    if (!stamp || stamp->size > kWholeFileLimit) return;
    const int level = m_level;
    const std::size_t item =
        m_work.add(2 * stamp->size + 65536, [path, level](const CancelToken& cancel) {
            return deflate_whole_file(path, level, cancel);
        });
    m_planned[path].push_back(item);
}

Deflated DeflateAhead::take(const QString& path) {
    const auto it = m_planned.find(path);
    if (it == m_planned.end() || it->empty()) return deflate_whole_file(path, m_level, m_cancel);
    const std::size_t item = it->front();
    it->pop_front();
    Deflated d = std::move(m_work.take(item));
    m_work.release(item);
    return d;
}

} // namespace vt
