#include "archive/zip/torrentzip.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "archive/zip/deflate_work.h"
#include "archive/zip/zip_open.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/work_ahead.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace vt {

namespace {

// CP437 as Unicode, byte by byte: 0x01 to 0x1F its pictures (as DOS shows them, not control
// characters), 0x20 to 0x7E ASCII, 0x7F the house. 0x00 has no character in a name.
constexpr char16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The CP437 byte of a character, -1 where it has none.
int cp437_byte(char16_t c) {
    static const QHash<char16_t, int> bytes = [] {
        QHash<char16_t, int> out;
        for (int b = 1; b < 256; ++b)
            out.insert(kCp437[b], b);
        return out;
    }();
    return bytes.value(c, -1);
}

constexpr std::uint16_t kTime = 0xBC00; // 23:32:00
constexpr std::uint16_t kDate = 0x2198; // 1996-12-24
constexpr std::uint32_t kBig = 0xFFFFFFFFu;
constexpr qsizetype kInMemory = qsizetype(32) << 20; // deflated bytes held before spooling
// An archive's entry up to this size (packed and unpacked) is read and inflated in one piece:
// small enough that deflating it so still fits two at a time in the pool's memory budget.
constexpr std::int64_t kInflateWhole = std::int64_t(8) << 20;
// When a new archive is read back, its one large entry (if it has only one) is read and
// inflated in one piece up to this size: it is one thread's work either way, and libdeflate
// shortens it. Several large entries are inflated as they come, side by side.
constexpr std::int64_t kReadBackWhole = std::int64_t(128) << 20;

void put16(QByteArray& out, std::uint32_t v) {
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(QByteArray& out, std::uint64_t v) {
    put32(out, std::uint32_t(v & 0xFFFFFFFFu));
    put32(out, std::uint32_t(v >> 32));
}
std::uint32_t get16(const char* p) {
    return std::uint32_t(uchar(p[0])) | std::uint32_t(uchar(p[1])) << 8;
}
std::uint32_t get32(const char* p) {
    return get16(p) | get16(p + 2) << 16;
}
std::uint64_t get64(const char* p) {
    return std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32;
}

// The order of the entries: the names as UTF-16 code units with ASCII letters folded, ties
// broken by the code units as they are. Neither a locale's collation nor full case folding:
// every TorrentZip tool must come to the same order, whatever its platform.
bool before(const QString& a, const QString& b) {
    const auto fold = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = fold(a[i].unicode()), y = fold(b[i].unicode());
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
}

using Laid = TorrentZipLaid;

bool local_zip64(const Laid& e) {
    return e.size >= kBig || e.packed >= kBig;
}

QByteArray local_header(const Laid& e) {
    const bool z64 = local_zip64(e);
    QByteArray h;
    put32(h, 0x04034b50);
    put16(h, z64 ? 45 : 20);
    put16(h, e.utf8 ? 0x0802 : 0x0002);
    put16(h, 8);
    put16(h, kTime);
    put16(h, kDate);
    put32(h, e.crc);
    put32(h, z64 ? kBig : std::uint32_t(e.packed));
    put32(h, z64 ? kBig : std::uint32_t(e.size));
    put16(h, std::uint32_t(e.name.size()));
    put16(h, z64 ? 20 : 0);
    h += e.name;
    if (z64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, e.size);
        put64(h, e.packed);
    }
    return h;
}

QByteArray central_header(const Laid& e) {
    QByteArray extra;
    if (e.size >= kBig) put64(extra, e.size);
    if (e.packed >= kBig) put64(extra, e.packed);
    if (e.offset >= kBig) put64(extra, e.offset);
    if (!extra.isEmpty()) {
        QByteArray head;
        put16(head, 0x0001);
        put16(head, std::uint32_t(extra.size()));
        extra.prepend(head);
    }
    QByteArray h;
    put32(h, 0x02014b50);
    put16(h, 0);
    put16(h, local_zip64(e) ? 45 : 20);
    put16(h, e.utf8 ? 0x0802 : 0x0002);
    put16(h, 8);
    put16(h, kTime);
    put16(h, kDate);
    put32(h, e.crc);
    put32(h, e.packed >= kBig ? kBig : std::uint32_t(e.packed));
    put32(h, e.size >= kBig ? kBig : std::uint32_t(e.size));
    put16(h, std::uint32_t(e.name.size()));
    put16(h, std::uint32_t(extra.size()));
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0);
    put32(h, e.offset >= kBig ? kBig : std::uint32_t(e.offset));
    return h + e.name + extra;
}

// The central directory and the end records, the comment last.
QByteArray directory_and_end(const std::vector<Laid>& entries, std::uint64_t at) {
    QByteArray directory;
    for (const Laid& e : entries)
        directory += central_header(e);
    const auto crc = std::uint32_t(
        ::crc32(0, reinterpret_cast<const Bytef*>(directory.constData()), uInt(directory.size())));
    const std::uint64_t count = entries.size(), size = std::uint64_t(directory.size());
    QByteArray out = directory;
    const bool z64 = count >= 0xFFFF || size >= kBig || at >= kBig;
    if (z64) {
        const std::uint64_t record = at + size;
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, size);
        put64(out, at);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count >= 0xFFFF ? 0xFFFF : std::uint32_t(count));
    put16(out, count >= 0xFFFF ? 0xFFFF : std::uint32_t(count));
    put32(out, size >= kBig ? kBig : std::uint32_t(size));
    put32(out, at >= kBig ? kBig : std::uint32_t(at));
    const QByteArray comment =
        QStringLiteral("TORRENTZIPPED-%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper().toLatin1();
    put16(out, std::uint32_t(comment.size()));
    return out + comment;
}

// Why an archive is not TorrentZip: one fixed reason for each rule.
constexpr const char* kComment = "its comment is not TorrentZip's";
constexpr const char* kDirectoryCrc = "its directory's CRC is not the one its comment names";
constexpr const char* kEndRecord = "its end record is not as TorrentZip writes it";
constexpr const char* kDamaged = "its directory is damaged";
constexpr const char* kOrder = "its entries are not in TorrentZip's order";
constexpr const char* kField = "a header field is not as TorrentZip sets it";
constexpr const char* kExtra = "an entry holds an extra field";
constexpr const char* kTimeReason = "an entry's time is not TorrentZip's";
constexpr const char* kDescriptor = "an entry has a data descriptor";
constexpr const char* kName = "a name is not stored as TorrentZip stores it";
constexpr const char* kGap = "bytes lie before, between or after its entries";
constexpr const char* kFolder = "it holds a redundant folder entry";
constexpr const char* kUnread = ""; // the file could not be read (errno says why)

// The directory the TorrentZip end record at `end_at` (its 44 bytes, comment included, in
// `end`) names, read and checked against the CRC its comment gives: nullptr, or why not.
struct NamedDirectory {
    std::uint64_t count = 0, at = 0;
    bool z64 = false;
    QByteArray bytes;
};
const char* named_directory(int fd, std::int64_t end_at, const char* end, NamedDirectory* out) {
    if (get32(end) != 0x06054b50 || get16(end + 20) != 22 ||
        QByteArray(end + 22, 14) != "TORRENTZIPPED-")
        return kComment;
    std::uint64_t count = get16(end + 10), cd_size = get32(end + 12), cd_at = get32(end + 16);
    std::int64_t cd_end = end_at;
    if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10))
        return kEndRecord;
    const bool z64 = count == 0xFFFF || cd_size == kBig || cd_at == kBig;
    if (z64) {
        char z[76];
        if (end_at < 76 || pread_full(fd, z, 76, end_at - 76) != 76 || get32(z) != 0x06064b50 ||
            get32(z + 56) != 0x07064b50)
            return kEndRecord;
        count = get64(z + 32);
        cd_size = get64(z + 40);
        cd_at = get64(z + 48);
        cd_end = end_at - 76;
        if (get64(z + 4) != 44 || get16(z + 12) != 45 || get16(z + 14) != 45 || get32(z + 16) != 0 ||
            get32(z + 20) != 0 || get64(z + 24) != count || get32(z + 60) != 0 ||
            get64(z + 64) != std::uint64_t(cd_end) || get32(z + 72) != 1)
            return kEndRecord;
    }
    if (cd_at > std::uint64_t(cd_end) || cd_size > std::uint64_t(cd_end) - cd_at) return kDamaged;
    if (cd_at + cd_size != std::uint64_t(cd_end)) return kGap;
    out->bytes = QByteArray(qsizetype(cd_size), Qt::Uninitialized);
    if (pread_full(fd, out->bytes.data(), std::size_t(cd_size), std::int64_t(cd_at)) !=
        std::int64_t(cd_size))
        return kUnread;
    const auto crc = std::uint32_t(::crc32(
        0, reinterpret_cast<const Bytef*>(out->bytes.constData()), uInt(out->bytes.size())));
    if (QByteArray(end + 36, 8) !=
        QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper().toLatin1())
        return kDirectoryCrc;
    out->count = count;
    out->at = cd_at;
    out->z64 = z64;
    return nullptr;
}

// A deflate stream as classic zlib writes it at TorrentZip's settings.
class Deflater {
public:
    Deflater() {
        std::memset(&m_z, 0, sizeof m_z);
        m_ok = deflateInit2(&m_z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_ok) deflateEnd(&m_z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool ok() const { return m_ok; }
    // Feeds `size` bytes (finishing the stream when `last`); what comes out goes to `sink`.
    bool feed(const char* data, std::size_t size, bool last,
              const std::function<bool(const char*, std::size_t)>& sink) {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = uInt(size);
        char out[1 << 16];
        for (;;) {
            m_z.next_out = reinterpret_cast<Bytef*>(out);
            m_z.avail_out = sizeof out;
            const int r = deflate(&m_z, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) return false;
            const std::size_t made = sizeof out - m_z.avail_out;
            if (made > 0 && !sink(out, made)) return false;
            if (last ? r == Z_STREAM_END : m_z.avail_out != 0) return true;
        }
    }

private:
    z_stream m_z;
    bool m_ok = false;
};

QByteArray deflate_bytes(const QByteArray& data) {
    Deflater d;
    QByteArray out;
    d.feed(data.constData(), std::size_t(data.size()), true, [&](const char* p, std::size_t n) {
        out.append(p, qsizetype(n));
        return true;
    });
    return out;
}

// The archive of `entries` (each name UTF-8 text, stored as TorrentZip stores it) made in memory.
QByteArray archive_in_memory(std::vector<std::pair<QByteArray, QByteArray>> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return before(QString::fromUtf8(a.first), QString::fromUtf8(b.first));
    });
    QByteArray out;
    std::vector<Laid> laid;
    for (const auto& [name, data] : entries) {
        Laid e;
        e.name = torrentzip_name(QString::fromUtf8(name), &e.utf8);
        e.crc = std::uint32_t(
            ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const QByteArray packed = deflate_bytes(data);
        e.size = std::uint64_t(data.size());
        e.packed = std::uint64_t(packed.size());
        e.offset = std::uint64_t(out.size());
        out += local_header(e) + packed;
        laid.push_back(e);
    }
    return out + directory_and_end(laid, std::uint64_t(out.size()));
}

// What deflating a file may hold in memory: what it deflates to (never much more than the file)
// up to the bound past which it is spooled.
std::int64_t held_for_size(std::int64_t size) {
    // A size a directory claims may be anything: bounded before it is added to.
    size = std::clamp<std::int64_t>(size, 0, kInMemory);
    return std::min<std::int64_t>(size + size / 16 + (64 << 10), kInMemory);
}

// What reading an archive's entry of `size` bytes holds in memory beyond a buffer: the entry
// whole (packed and unpacked) where it is read in one piece.
std::int64_t held_whole(std::int64_t size) {
    return size >= 0 && size <= kInflateWhole ? 2 * size : 0;
}

std::int64_t held_for(const QString& path) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    return held_for_size(stamp ? stamp->size : std::int64_t(kInMemory));
}

// One file deflated, ready to be written.
struct DeflatedFile {
    Result result;
    std::uint32_t crc = 0;
    std::uint64_t size = 0, packed = 0;
    QByteArray data; // the deflated bytes, when they stayed in memory
    UniqueFd spool;  // else an unlinked temporary file holding them
    // Set when the deflated bytes were inflated back to `crc` and `size` as they were made: their
    // own CRC-32.
    std::optional<std::uint32_t> packed_crc;
};

// Deflates what `read` gives (bytes read into the buffer, 0 at the end, -1 on failure with
// `*failure` saying why) into memory up to the bound and into an unlinked temporary file in
// `spool_folder` beyond it, its CRC and size taken on the way.
DeflatedFile deflate_stream(const std::function<std::int64_t(char*, std::size_t, QString*)>& read,
                        const QString& spool_folder, const CancelToken& cancel,
                        const std::function<void(std::uint64_t)>& progress,
                        const std::function<void(const char*, std::size_t)>& made = {}) {
    DeflatedFile out;
    Deflater d;
    if (!d.ok()) {
        out.result = Result::failure(kArchiveWriteFailed, QStringLiteral("zlib cannot deflate"));
        return out;
    }
    QString spool_failure;
    const auto sink = [&](const char* p, std::size_t n) {
        out.packed += n;
        if (made) made(p, n);
        if (!out.spool.valid() && out.data.size() + qsizetype(n) > kInMemory) {
            // Past the bound what the data deflates to goes to a file no one else sees, gone
            // with its descriptor whatever happens.
            QString made;
            Result failed;
            out.spool = create_beside(spool_folder + QStringLiteral("/spool"),
                                      QStringLiteral("spool"), &made, &failed);
            if (!out.spool.valid()) {
                spool_failure = failed.why;
                return false;
            }
            ::unlink(native_path(made).constData());
            if (const Result r =
                    write_full(out.spool.get(), out.data.constData(), std::size_t(out.data.size()));
                !r.ok()) {
                spool_failure = r.why;
                return false;
            }
            out.data.clear();
        }
        if (out.spool.valid()) {
            if (const Result r = write_full(out.spool.get(), p, n); !r.ok()) {
                spool_failure = r.why;
                return false;
            }
            return true;
        }
        out.data.append(p, qsizetype(n));
        return true;
    };
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        if (cancel.requested()) {
            out.result = Result::failure(kStopped, QStringLiteral("stopped"));
            return out;
        }
        QString failure;
        const std::int64_t n = read(buffer.data(), buffer.size(), &failure);
        if (n < 0) {
            out.result = Result::failure(kSourceUnreadable, failure);
            return out;
        }
        out.crc = std::uint32_t(crc32_update(out.crc, buffer.data(), std::size_t(n)));
        out.size += std::uint64_t(n);
        if (!d.feed(buffer.data(), std::size_t(n), n == 0, sink)) {
            out.result = Result::failure(kArchiveWriteFailed, spool_failure.isEmpty()
                                                                  ? QStringLiteral("zlib failed")
                                                                  : spool_failure);
            return out;
        }
        if (progress) progress(out.size);
        if (n == 0) break;
    }
    return out;
}

DeflatedFile deflate_file(const QString& path, const QString& spool_folder, const CancelToken& cancel,
                      const std::function<void(std::uint64_t)>& progress) {
    FileStamp before;
    Result why;
    const UniqueFd in = open_regular(path, &why, &before);
    if (!in.valid()) {
        DeflatedFile out;
        out.result = Result::failure(kSourceUnreadable, path + QStringLiteral(": ") + why.why);
        return out;
    }
    DeflatedFile out = deflate_stream(
        [&](char* buffer, std::size_t size, QString* failure) {
            const std::int64_t n = read_full(in.get(), buffer, size);
            if (n < 0) *failure = path + QStringLiteral(": ") + system_failure(errno).why;
            return n;
        },
        spool_folder, cancel, progress);
    if (!out.result.ok()) return out;
    const std::optional<FileStamp> after = stamp_of_fd(in.get());
    if (!after || *after != before || std::int64_t(out.size) != before.size)
        out.result = Result::failure(
            kVerifyFailed, path + QStringLiteral(": changed while it was being archived"));
    return out;
}

// The archive entries are read from, opened once for each thread reading it at a time (a
// libzip handle serves one thread), each handle kept for the next entry.
class TorrentZipEntrySource {
public:
    TorrentZipEntrySource(QString path, QString password)
        : m_path(std::move(path))
        , m_password(std::move(password)) {}

    std::unique_ptr<OpenedZip> borrow(Result* why) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<OpenedZip> zip = std::move(m_free.back());
                m_free.pop_back();
                return zip;
            }
        }
        auto zip = std::make_unique<OpenedZip>();
        const Result r = open_for_reading_by_index(m_path, m_password, zip.get());
        if (!r.ok() || !zip->za) {
            *why = !r.ok() ? r
                           : Result::failure(kArchiveUnreadable,
                                             m_path + QStringLiteral(": its entries cannot be "
                                                                     "read one by one"));
            return nullptr;
        }
        return zip;
    }
    void give_back(std::unique_ptr<OpenedZip> zip) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(zip));
    }

    // Where entry `index` lies in the archive when it can be read in one piece and inflated
    // with libdeflate (far faster than inflating as it comes): stored or deflated, not
    // encrypted, no larger than `limit` either way. The archive is then open for reading
    // at any place as `*fd` (for as long as this source lives).
    bool whole(zip_t* za, const std::vector<std::uint64_t>& offsets, std::int64_t index,
               EntrySpan* span, int* fd, std::int64_t limit = kInflateWhole) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (index < 0 || std::size_t(index) >= offsets.size() ||
            zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0)
            return false;
        const zip_uint64_t needed =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        if ((st.valid & needed) != needed ||
            ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) ||
            (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) ||
            st.size > zip_uint64_t(limit) || st.comp_size > zip_uint64_t(limit))
            return false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_fd_tried) {
                m_fd_tried = true;
                Result why;
                m_fd = open_regular(m_path, &why);
            }
        }
        if (!m_fd.valid()) return false;
        *fd = m_fd.get();
        *span = {offsets[std::size_t(index)], st.comp_size, st.size, st.crc,
                 st.comp_method == ZIP_CM_DEFLATE};
        return true;
    }

private:
    QString m_path, m_password;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<OpenedZip>> m_free;
    bool m_fd_tried = false;
    UniqueFd m_fd;
};

// What `read` gives (bytes, 0 at the end, -1 with `*failure` on a failure), read on a thread of
// its own a few pieces ahead of the one reading from here. finish() (or the destructor) stops it
// and waits for it; `read` is not called after that.
class InflateAhead {
public:
    using Read = std::function<std::int64_t(char*, std::size_t, QString*)>;
    explicit InflateAhead(Read read)
        : m_read(std::move(read))
        , m_thread([this] { produce(); }) {}
    ~InflateAhead() { finish(); }
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    std::int64_t read(char* buffer, std::size_t size, QString* failure) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_pieces.empty() || m_ended; });
        if (m_pieces.empty()) {
            if (!m_failure.isEmpty()) {
                *failure = m_failure;
                return -1;
            }
            return 0;
        }
        QByteArray& piece = m_pieces.front();
        const std::size_t n = std::min(size, std::size_t(piece.size()) - m_at);
        std::memcpy(buffer, piece.constData() + m_at, n);
        m_at += n;
        if (m_at == std::size_t(piece.size())) {
            m_pieces.pop_front();
            m_at = 0;
            m_changed.notify_all();
        }
        return std::int64_t(n);
    }

    void finish() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static constexpr std::size_t kPiece = std::size_t(1) << 20;
    static constexpr std::size_t kAhead = 4;

    void produce() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_pieces.size() < kAhead || m_stop; });
                if (m_stop) break;
            }
            QByteArray piece(qsizetype(kPiece), Qt::Uninitialized);
            QString failure;
            const std::int64_t n = m_read(piece.data(), kPiece, &failure);
            const std::lock_guard lock(m_mutex);
            if (n <= 0) {
                m_failure = n < 0 ? failure : QString();
                break;
            }
            piece.truncate(qsizetype(n));
            m_pieces.push_back(std::move(piece));
            m_changed.notify_all();
        }
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    Read m_read;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    std::size_t m_at = 0; // how much of the first piece was read
    bool m_ended = false;
    bool m_stop = false;
    QString m_failure;
    std::thread m_thread; // last: it starts once everything above is made
};

// A deflate stream inflated again on a thread of its own as it is made, a few pieces behind the
// deflater: what it inflates to (CRC-32 and size) and the CRC-32 of its own bytes are known when
// the deflating ends, with no second pass over the data after it is written.
class InflateBehind {
public:
    struct Made {
        bool whole = false; // one complete stream, nothing after it
        std::uint32_t crc = 0, packed_crc = 0;
        std::uint64_t size = 0;
    };

    InflateBehind()
        : m_thread([this] { consume(); }) {}
    ~InflateBehind() { finish(); }
    InflateBehind(const InflateBehind&) = delete;
    InflateBehind& operator=(const InflateBehind&) = delete;

    void add(const char* data, std::size_t size) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pieces.size() < kBehind; });
        m_pieces.emplace_back(data, qsizetype(size));
        m_changed.notify_all();
    }

    // The stream's end: what it came to once every piece given was inflated.
    Made finish() {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_made;
    }

private:
    static constexpr std::size_t kBehind = 64; // pieces of 64 KiB at most

    void consume() {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        bool ok = inflateInit2(&z, -15) == Z_OK, at_end = false;
        std::vector<char> out(std::size_t(1) << 18);
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_pieces.empty() || m_ended; });
                if (m_pieces.empty()) break;
                piece = std::move(m_pieces.front());
                m_pieces.pop_front();
                m_changed.notify_all();
            }
            m_made.packed_crc = std::uint32_t(
                crc32_update(m_made.packed_crc, piece.constData(), std::size_t(piece.size())));
            if (!ok) continue;
            if (at_end) { // bytes after the end of the stream
                ok = piece.isEmpty();
                continue;
            }
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = uInt(piece.size());
            while (ok && !at_end && z.avail_in > 0) {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                const int r = inflate(&z, Z_NO_FLUSH);
                const std::size_t n = out.size() - z.avail_out;
                m_made.crc = std::uint32_t(crc32_update(m_made.crc, out.data(), n));
                m_made.size += n;
                if (r == Z_STREAM_END)
                    at_end = true;
                else if (r != Z_OK)
                    ok = false;
            }
            if (at_end && z.avail_in > 0) ok = false;
        }
        m_made.whole = ok && at_end;
        if (inflateEnd(&z) != Z_OK) m_made.whole = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    bool m_ended = false;
    Made m_made;
    std::thread m_thread; // last: it starts once everything above is made
};

// An entry of an archive inflated as it is deflated again: no work folder, nothing on the disk
// but what spills past the bound. Its CRC and size must be what the directory says.
DeflatedFile deflate_entry(TorrentZipEntrySource& source, const TorrentZipEntry& entry,
                       const QString& spool_folder, const CancelToken& cancel) {
    DeflatedFile out;
    Result why;
    std::unique_ptr<OpenedZip> zip = source.borrow(&why);
    if (!zip) {
        out.result = why;
        return out;
    }
    const QString what = entry.path + u'/' + entry.name;
    EntrySpan span;
    int fd = -1;
    if (source.whole(zip->za.get(), zip->offsets, entry.index, &span, &fd)) {
        source.give_back(std::move(zip));
        const Inflated in = inflate_entry(fd, span, true);
        if (in.result != kArchiveOk) {
            out.result = Result::failure(kDataDamaged, what + QStringLiteral(": ") + in.why);
            return out;
        }
        qsizetype at = 0;
        out = deflate_stream(
            [&](char* buffer, std::size_t size, QString*) {
                const qsizetype n = std::min<qsizetype>(qsizetype(size), in.data.size() - at);
                std::memcpy(buffer, in.data.constData() + at, std::size_t(n));
                at += n;
                return std::int64_t(n);
            },
            spool_folder, cancel, {});
    } else {
        zip_file_t* file = zip_fopen_index(zip->za.get(), zip_uint64_t(entry.index), 0);
        if (!file) {
            out.result = Result::failure(kSourceUnreadable,
                                         what + QStringLiteral(": ") +
                                             QString::fromLocal8Bit(zip_strerror(zip->za.get())));
            source.give_back(std::move(zip));
            return out;
        }
        std::int64_t given = 0;
        // Inflated on a thread of its own while what came before is deflated: the one deflate
        // stream of a large entry is all this core does.
        InflateAhead ahead([&](char* buffer, std::size_t size, QString* failure) {
            // libzip checks the data's CRC once the last byte is read.
            const zip_int64_t n = zip_fread(file, buffer, size);
            if (n < 0) {
                *failure = what + QStringLiteral(": ") +
                           QString::fromLocal8Bit(zip_file_strerror(file));
                return std::int64_t(-1);
            }
            // Data that runs on past its size is damaged at once, not inflated to its end.
            given += n;
            if (entry.size >= 0 && given > entry.size) {
                *failure = what + QStringLiteral(": its data does not come to its size");
                return std::int64_t(-1);
            }
            return std::int64_t(n);
        });
        // And what is deflated is inflated again alongside: its read-back after it is written
        // need only compare the bytes.
        InflateBehind behind;
        out = deflate_stream(
            [&](char* buffer, std::size_t size, QString* failure) {
                return ahead.read(buffer, size, failure);
            },
            spool_folder, cancel, {},
            [&](const char* data, std::size_t size) { behind.add(data, size); });
        const InflateBehind::Made made = behind.finish();
        if (out.result.ok() && made.whole && made.crc == out.crc && made.size == out.size)
            out.packed_crc = made.packed_crc;
        ahead.finish();
        zip_fclose(file);
        source.give_back(std::move(zip));
    }
    if (out.result.ok() &&
        ((entry.size >= 0 && std::int64_t(out.size) != entry.size) ||
         (entry.crc && out.crc != *entry.crc)))
        out.result = Result::failure(kDataDamaged,
                                     what + QStringLiteral(": its data is not what its archive's "
                                                           "directory says"));
    return out;
}

} // namespace

Result read_entries_through(const QString& archive, const QString& password,
                            const std::vector<TorrentZipEntry>& entries, const CancelToken& cancel) {
    auto source = std::make_shared<TorrentZipEntrySource>(archive, password);
    struct Read {
        Result result;
    };
    WorkAhead<Read> work(cancel);
    std::vector<std::size_t> jobs;
    const bool one_large =
        std::count_if(entries.begin(), entries.end(),
                      [](const TorrentZipEntry& e) { return e.size > kInflateWhole; }) == 1;
    for (const TorrentZipEntry& e : entries) {
        const std::int64_t limit = one_large ? kReadBackWhole : kInflateWhole;
        const std::int64_t held =
            !e.packed_crc && e.size >= 0 && e.size <= limit ? 2 * e.size + (1 << 20) : 1 << 20;
        jobs.push_back(work.add(held, [source, &e, limit](const CancelToken& c) {
            Read out;
            Result why;
            std::unique_ptr<OpenedZip> zip = source->borrow(&why);
            if (!zip) {
                out.result = why;
                return out;
            }
            EntrySpan span;
            int fd = -1;
            if (e.packed_crc && source->whole(zip->za.get(), zip->offsets, e.index, &span, &fd,
                                              std::numeric_limits<std::int64_t>::max())) {
                // Checked by inflating as it was made: its bytes must be the ones checked.
                source->give_back(std::move(zip));
                QString why;
                const std::optional<std::uint32_t> stored = stored_crc(fd, span, &why);
                if (!stored)
                    out.result = Result::failure(kVerifyFailed,
                                                 quoted_entry(e.name) + QStringLiteral(": ") + why);
                else if (*stored != *e.packed_crc || (e.size >= 0 && std::int64_t(span.size) != e.size) ||
                         (e.crc && span.crc != *e.crc))
                    out.result = Result::failure(kVerifyFailed, quoted_entry(e.name) +
                                                                    QStringLiteral(": not the data "
                                                                                   "it should hold"));
                return out;
            }
            if (source->whole(zip->za.get(), zip->offsets, e.index, &span, &fd, limit)) {
                // Inflated to its size and checked against the CRC-32 the directory gives.
                source->give_back(std::move(zip));
                const Inflated in = inflate_entry(fd, span, false);
                if (in.result != kArchiveOk)
                    out.result = Result::failure(kVerifyFailed,
                                                 quoted_entry(e.name) + QStringLiteral(": ") + in.why);
                else if ((e.size >= 0 && std::int64_t(span.size) != e.size) ||
                         (e.crc && span.crc != *e.crc))
                    out.result = Result::failure(kVerifyFailed, quoted_entry(e.name) +
                                                                    QStringLiteral(": not the data "
                                                                                   "it should hold"));
                return out;
            }
            zip_file_t* file = zip_fopen_index(zip->za.get(), zip_uint64_t(e.index), 0);
            if (!file) {
                out.result = Result::failure(kVerifyFailed,
                                             quoted_entry(e.name) + QStringLiteral(": ") +
                                                 QString::fromLocal8Bit(zip_strerror(zip->za.get())));
                source->give_back(std::move(zip));
                return out;
            }
            std::vector<char> buffer(std::size_t(1) << 20);
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            for (;;) {
                if (c.requested()) {
                    out.result = Result::failure(kStopped, QStringLiteral("stopped"));
                    break;
                }
                // libzip checks the data against the CRC its headers give at the last byte.
                const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
                if (n < 0) {
                    out.result = Result::failure(kVerifyFailed,
                                                 quoted_entry(e.name) + QStringLiteral(": ") +
                                                     QString::fromLocal8Bit(zip_file_strerror(file)));
                    break;
                }
                if (n == 0) break;
                crc = std::uint32_t(crc32_update(crc, buffer.data(), std::size_t(n)));
                size += n;
                if (e.size >= 0 && size > e.size) break; // runs on past its size: judged below
            }
            zip_fclose(file);
            source->give_back(std::move(zip));
            if (out.result.ok() && ((e.size >= 0 && size != e.size) || (e.crc && crc != *e.crc)))
                out.result = Result::failure(kVerifyFailed, quoted_entry(e.name) +
                                                                QStringLiteral(": not the data "
                                                                               "it should hold"));
            return out;
        }));
    }
    work.start();
    for (const std::size_t job : jobs) {
        const Result r = work.take(job).result;
        work.release(job);
        if (!r.ok()) return r;
    }
    return {};
}

QByteArray torrentzip_name(const QString& name, bool* utf8) {
    QByteArray out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const int b = cp437_byte(c.unicode());
        if (b < 0) {
            *utf8 = true;
            return name.toUtf8();
        }
        out.append(char(b));
    }
    *utf8 = false;
    return out;
}

QString torrentzip_text(const QByteArray& stored, bool utf8) {
    if (utf8) return QString::fromUtf8(stored);
    QString out(stored.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < stored.size(); ++i)
        out[i] = QChar(kCp437[uchar(stored[i])]);
    return out;
}

Result torrentzip_known_answers(const std::vector<TorrentZipKnownAnswer>& answers) {
    for (const TorrentZipKnownAnswer& a : answers) {
        const QByteArray made = archive_in_memory(a.entries);
        if (QCryptographicHash::hash(made, QCryptographicHash::Sha1).toHex() != a.sha1)
            return Result::failure(kUnsupported,
                                   QStringLiteral("TorrentZip needs the reference zlib deflate; "
                                                  "this build links zlib %1")
                                       .arg(QString::fromLatin1(zlibVersion())));
    }
    return {};
}

Result torrentzip_self_test() {
    static const Result verdict = torrentzip_known_answers({
        {{{"test.txt", "testing...testing...testing...\n"}},
         "620ffa8889f35967846ab079995cfd9abf0c78c6"},
        {{{"x", "x\n"}, {"y", "y\n"}}, "6cfd0a7b99b24981d17c622cf95671f5dc9e4a21"},
        {{}, "d8c3162a15eaf48af447de30e5b390db2f519e38"},
    });
    return verdict;
}

QByteArray torrentzip_local_header(const TorrentZipLaid& entry) {
    return local_header(entry);
}

QByteArray torrentzip_directory_and_end(const std::vector<TorrentZipLaid>& entries,
                                        std::uint64_t at) {
    return directory_and_end(entries, at);
}

// What a file or an entry deflated ahead is found by: the file's path, or the archive's path
// and the entry's index in it.
QString ahead_key(const TorrentZipEntry& e) {
    return e.index < 0 ? e.path : e.path + QChar(0) + QString::number(e.index);
}

struct TorrentZipAhead::Impl {
    explicit Impl(const CancelToken& cancel)
        : work(cancel) {}
    WorkAhead<DeflatedFile> work;
    QHash<QString, std::deque<std::size_t>> planned; // by ahead_key
    // The archives entries are read from, each open only while work on its entries is planned
    // or under way (its jobs hold it).
    std::map<QString, std::weak_ptr<TorrentZipEntrySource>> sources;

    // The deflated data of the file or entry, when it was planned.
    std::optional<DeflatedFile> take(const QString& key) {
        const auto it = planned.find(key);
        if (it == planned.end() || it->empty()) return std::nullopt;
        const std::size_t i = it->front();
        it->pop_front();
        std::optional<DeflatedFile> out(std::move(work.take(i)));
        work.release(i);
        return out;
    }
};

TorrentZipAhead::TorrentZipAhead(const CancelToken& cancel)
    : m(std::make_unique<Impl>(cancel)) {}

TorrentZipAhead::~TorrentZipAhead() = default;

void TorrentZipAhead::plan_archive(const std::vector<TorrentZipEntry>& entries,
                                   const QString& spool_folder) {
    std::vector<const TorrentZipEntry*> files;
    for (const TorrentZipEntry& e : entries)
        if (!e.path.isEmpty() && !e.name.endsWith(u'/')) files.push_back(&e);
    // The archive's largest files start first: its small ones fill the cores at the end.
    std::vector<std::int64_t> size_of;
    for (const TorrentZipEntry* file : files) {
        if (file->index >= 0) {
            size_of.push_back(std::max<std::int64_t>(file->size, 0));
            continue;
        }
        const std::optional<FileStamp> stamp = stamp_of(file->path);
        size_of.push_back(stamp ? stamp->size : 0);
    }
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return size_of[a] != size_of[b] ? size_of[a] > size_of[b]
                                        : before(files[a]->name, files[b]->name);
    });
    // One file named twice is taken twice, in the archive's order (its names' order here).
    for (const std::size_t i : order) {
        const TorrentZipEntry& e = *files[i];
        std::size_t item = 0;
        if (e.index >= 0) {
            std::shared_ptr<TorrentZipEntrySource> source = m->sources[e.path].lock();
            if (!source) {
                source = std::make_shared<TorrentZipEntrySource>(e.path, e.password);
                m->sources[e.path] = source;
            }
            item = m->work.add(held_for_size(size_of[i]) + held_whole(size_of[i]),
                               [source = std::move(source), entry = e,
                                spool_folder](const CancelToken& c) mutable {
                                   DeflatedFile d = deflate_entry(*source, entry, spool_folder, c);
                                   source.reset(); // closed once no other entry needs it
                                   return d;
                               });
        } else {
            const QString path = e.path;
            item = m->work.add(held_for(path), [path, spool_folder](const CancelToken& c) {
                return deflate_file(path, spool_folder, c, {});
            });
        }
        m->planned[ahead_key(e)].push_back(item);
    }
}

void TorrentZipAhead::start() {
    m->work.start();
}

void TorrentZipAhead::drop(const QString& path, std::int64_t index) {
    TorrentZipEntry e;
    e.path = path;
    e.index = index;
    for (const std::size_t i : m->planned.take(ahead_key(e)))
        m->work.release(i);
}

Result write_torrentzip(int fd, const std::vector<TorrentZipEntry>& given,
                        const QString& spool_folder, const CancelToken& cancel,
                        const std::function<void(const QString&, int)>& progress,
                        TorrentZipAhead* ahead, std::vector<TorrentZipLaid>* written) {
    if (Result r = torrentzip_self_test(); !r.ok()) return r;
    // The names first: nothing is read before they all hold.
    struct Planned {
        const TorrentZipEntry* entry;
        Laid laid;
    };
    std::vector<Planned> planned;
    QSet<QByteArray> stored;
    QSet<QString> folders_below;
    for (const TorrentZipEntry& e : given) {
        if (e.name.isEmpty() || e.name.contains(u'\\') || e.name.startsWith(u'/'))
            return Result::failure(kUnsafeEntry,
                                   quoted_entry(e.name) +
                                       QStringLiteral(": a TorrentZip name holds no '\\', is not "
                                                      "empty and does not start with '/'"));
        Planned p{&e, {}};
        p.laid.name = torrentzip_name(e.name, &p.laid.utf8);
        // The name as a reader takes it back: a name that is not text (half a surrogate pair)
        // would be read back as another, and sorted there in another place.
        if (torrentzip_text(p.laid.name, p.laid.utf8) != e.name)
            return Result::failure(kUnsafeEntry, quoted_entry(e.name) +
                                                     QStringLiteral(": a name that is not text"));
        const QByteArray key = p.laid.name + (p.laid.utf8 ? '\1' : '\0');
        if (stored.contains(key))
            return Result::failure(kEntryClash, QStringLiteral("the name ") + quoted_entry(e.name) +
                                                    QStringLiteral(" is given twice"));
        stored.insert(key);
        for (qsizetype slash = e.name.indexOf(u'/'); slash >= 0 && slash + 1 < e.name.size();
             slash = e.name.indexOf(u'/', slash + 1))
            folders_below.insert(e.name.left(slash + 1));
        planned.push_back(p);
    }
    // A folder entry is kept only for a folder nothing else lies in.
    planned.erase(std::remove_if(planned.begin(), planned.end(),
                                 [&](const Planned& p) {
                                     return p.entry->name.endsWith(u'/') &&
                                            folders_below.contains(p.entry->name);
                                 }),
                  planned.end());
    std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) {
        return before(a.entry->name, b.entry->name);
    });

    // Every file deflated on the pool, taken in the archive's order (files the run deflated
    // ahead are taken from there). The largest start first, so that no core idles at the end
    // while one large file is still being deflated after the small ones.
    WorkAhead<DeflatedFile> work(cancel);
    std::vector<std::optional<std::size_t>> own(planned.size());
    std::vector<std::int64_t> size_of(planned.size(), 0);
    std::map<QString, std::shared_ptr<TorrentZipEntrySource>> sources;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const TorrentZipEntry& e = *planned[i].entry;
        if (e.index >= 0) {
            size_of[i] = std::max<std::int64_t>(e.size, 0);
            std::shared_ptr<TorrentZipEntrySource>& source = sources[e.path];
            if (!source) source = std::make_shared<TorrentZipEntrySource>(e.path, e.password);
        } else if (!e.path.isEmpty()) {
            if (const std::optional<FileStamp> stamp = stamp_of(e.path)) size_of[i] = stamp->size;
        }
    }
    std::vector<std::size_t> largest_first(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i)
        largest_first[i] = i;
    std::stable_sort(largest_first.begin(), largest_first.end(),
                     [&](std::size_t a, std::size_t b) { return size_of[a] > size_of[b]; });
    // Work done ahead is taken as many times as it was planned: a file or entry named more
    // often here (its work was planned for another archive, once) is deflated here the rest.
    QHash<QString, std::size_t> claimed;
    const auto ahead_for = [&](const TorrentZipEntry& e) {
        if (!ahead) return false;
        const QString key = ahead_key(e);
        std::size_t& n = claimed[key];
        if (n >= std::size_t(ahead->m->planned.value(key).size())) return false;
        ++n;
        return true;
    };
    for (const std::size_t i : largest_first) {
        const Planned& p = planned[i];
        const QString path = p.entry->path;
        const bool folder = p.laid.name.endsWith('/');
        if (p.entry->index >= 0) {
            if (ahead_for(*p.entry)) continue;
            own[i] = work.add(held_for_size(size_of[i]) + held_whole(size_of[i]),
                              [source = sources[path], entry = p.entry,
                               spool_folder](const CancelToken& c) {
                                  return deflate_entry(*source, *entry, spool_folder, c);
                              });
            continue;
        }
        if (!folder && ahead_for(*p.entry)) continue;
        own[i] = work.add(folder ? 1 : held_for(path), [path, folder, spool_folder](const CancelToken& c) {
            if (folder) {
                DeflatedFile empty;
                empty.data = deflate_bytes({});
                empty.packed = std::uint64_t(empty.data.size());
                return empty;
            }
            return deflate_file(path, spool_folder, c, {});
        });
    }
    work.start();
    std::uint64_t at = 0;
    std::vector<Laid> laid;
    const auto write = [&](const QByteArray& bytes) -> Result {
        if (Result r = write_full(fd, bytes.constData(), std::size_t(bytes.size())); !r.ok())
            return Result::failure(kArchiveWriteFailed, r.why);
        at += std::uint64_t(bytes.size());
        return {};
    };
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        std::optional<DeflatedFile> taken;
        if (!own[i]) {
            const TorrentZipEntry& entry = *planned[i].entry;
            taken = ahead->m->take(ahead_key(entry));
            // An entry deflated ahead from an archive that was written again since (an earlier
            // archive of the run replaced it) is deflated again from the archive as it is now.
            if (taken && entry.index >= 0 &&
                (!taken->result.ok() ||
                 (entry.size >= 0 && taken->size != std::uint64_t(entry.size)) ||
                 (entry.crc && taken->crc != *entry.crc))) {
                if (!sources[entry.path])
                    sources[entry.path] =
                        std::make_shared<TorrentZipEntrySource>(entry.path, entry.password);
                taken = deflate_entry(*sources[entry.path], entry, spool_folder, cancel);
            }
        }
        if (!own[i] && !taken)
            return Result::failure(kArchiveWriteFailed, QStringLiteral("a file was not deflated"));
        DeflatedFile& d = own[i] ? work.take(*own[i]) : *taken;
        if (!d.result.ok()) return d.result;
        Laid e = planned[i].laid;
        e.crc = d.crc;
        e.size = d.size;
        e.packed = d.packed;
        e.packed_crc = d.packed_crc;
        e.offset = at;
        if (Result r = write(local_header(e)); !r.ok()) return r;
        if (d.spool.valid()) {
            std::vector<char> buffer(std::size_t(1) << 20);
            for (std::uint64_t done = 0; done < d.packed;) {
                const std::int64_t n =
                    pread_full(d.spool.get(), buffer.data(),
                               std::size_t(std::min<std::uint64_t>(buffer.size(), d.packed - done)),
                               std::int64_t(done));
                if (n <= 0)
                    return Result::failure(kArchiveWriteFailed,
                                           QStringLiteral("the spooled data cannot be read back"));
                if (Result r = write(QByteArray::fromRawData(buffer.data(), qsizetype(n))); !r.ok())
                    return r;
                done += std::uint64_t(n);
                if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
            }
        } else if (Result r = write(d.data); !r.ok()) {
            return r;
        }
        if (progress && !planned[i].entry->path.isEmpty())
            progress(planned[i].entry->index >= 0 ? planned[i].entry->name
                                                  : planned[i].entry->path,
                     99);
        laid.push_back(e);
        if (own[i]) work.release(*own[i]);
    }
    if (Result r = write(directory_and_end(laid, at)); !r.ok()) return r;
    if (written) *written = std::move(laid);
    return {};
}

Result check_torrentzip(const QString& path) {
    // One fixed reason for each rule, the entry it concerns after it where there is one.
    const auto bad = [&](const char* reason, const QByteArray& entry = {}, bool utf8 = true) {
        QString why = QStringLiteral("not TorrentZip: ") + QLatin1String(reason);
        if (!entry.isNull())
            why += QStringLiteral(" (") + quoted_entry(torrentzip_text(entry, utf8)) + u')';
        return Result::failure(kArchiveInconsistent, why);
    };

    Result why;
    FileStamp stamp;
    const UniqueFd fd = open_regular(path, &why, &stamp);
    if (!fd.valid()) return why;
    const std::int64_t size = stamp.size;
    // The end record: the last one in the file's last 64 KiB, so that bytes after it are told
    // from a comment that is not TorrentZip's.
    const std::int64_t tail_at = std::max<std::int64_t>(0, size - (0xFFFF + 22 + 64));
    QByteArray tail(qsizetype(size - tail_at), Qt::Uninitialized);
    if (pread_full(fd.get(), tail.data(), std::size_t(tail.size()), tail_at) != tail.size())
        return system_failure(errno);
    const qsizetype end_in_tail = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end_in_tail < 0 || end_in_tail + 22 > tail.size()) return bad(kComment);
    const char* end = tail.constData() + end_in_tail;
    const std::int64_t end_at = tail_at + end_in_tail;
    if (get16(end + 20) != 22 || end_at + 22 + 22 > size ||
        QByteArray(end + 22, 14) != "TORRENTZIPPED-")
        return bad(kComment);
    if (end_at + 44 != size) return bad(kGap);
    NamedDirectory named;
    if (const char* fault = named_directory(fd.get(), end_at, end, &named))
        return fault == kUnread ? system_failure(errno) : bad(fault);
    const QByteArray& directory = named.bytes;
    const std::uint64_t count = named.count, cd_at = named.at;
    const bool z64 = named.z64;

    // What differs in a header (central or local, `at` its flags' place), most telling first.
    const auto header_fault = [&](const char* h, qsizetype flags_at, qsizetype time_at,
                                  const QByteArray& extra) -> const char* {
        if (get16(h + flags_at) & 0x0008) return kDescriptor;
        if (!extra.isEmpty() && (extra.size() < 4 || get16(extra.constData()) != 0x0001 ||
                                 get16(extra.constData() + 2) != std::uint32_t(extra.size() - 4)))
            return kExtra;
        if (get16(h + time_at) != kTime || get16(h + time_at + 2) != kDate) return kTimeReason;
        return kField;
    };
    std::vector<Laid> laid;
    std::vector<QString> texts; // each entry's name as text, as its flag says to read it
    QSet<QString> folders_below;
    qsizetype p = 0;
    std::uint64_t expected_offset = 0;
    while (p < directory.size()) {
        if (p + 46 > directory.size() || get32(directory.constData() + p) != 0x02014b50)
            return bad(kDamaged);
        const char* h = directory.constData() + p;
        Laid e;
        const std::uint32_t name_len = get16(h + 28), extra_len = get16(h + 30),
                            comment_len = get16(h + 32);
        if (p + 46 + qsizetype(name_len + extra_len + comment_len) > directory.size())
            return bad(kDamaged);
        e.name = QByteArray(h + 46, qsizetype(name_len));
        e.utf8 = (get16(h + 8) & 0x0800) != 0;
        e.crc = get32(h + 16);
        e.packed = get32(h + 20);
        e.size = get32(h + 24);
        e.offset = get32(h + 42);
        const QByteArray extra(h + 46 + name_len, qsizetype(extra_len));
        if (extra.size() >= 4 && get16(extra.constData()) == 0x0001 &&
            get16(extra.constData() + 2) == std::uint32_t(extra.size() - 4)) {
            const char* v = extra.constData() + 4;
            const char* v_end = extra.constData() + extra.size();
            for (std::uint64_t* field : {&e.size, &e.packed, &e.offset})
                if (*field == kBig) {
                    if (v + 8 > v_end) return bad(kField, e.name, e.utf8);
                    *field = get64(v);
                    v += 8;
                }
        }
        const qsizetype whole = 46 + qsizetype(name_len + extra_len + comment_len);
        if (QByteArray(h, whole) != central_header(e))
            return bad(header_fault(h, 8, 12, extra), e.name, e.utf8);
        if (e.name.contains('\\')) return bad(kName, e.name, e.utf8);
        // Stored as TorrentZip stores that text: CP437 where it fits, else UTF-8 and flagged.
        const QString text = torrentzip_text(e.name, e.utf8);
        bool utf8 = false;
        if (torrentzip_name(text, &utf8) != e.name || utf8 != e.utf8)
            return bad(kName, e.name, e.utf8);
        // The order is the text's, whatever bytes stand for it.
        if (!texts.empty() && !before(texts.back(), text)) return bad(kOrder, e.name, e.utf8);
        if (e.offset != expected_offset) return bad(kGap);
        // The local header as it lies, compared with the one its central entry asks for.
        char fixed[30];
        if (pread_full(fd.get(), fixed, 30, std::int64_t(e.offset)) != 30 ||
            get32(fixed) != 0x04034b50)
            return bad(kDamaged);
        const qsizetype local_size = 30 + qsizetype(get16(fixed + 26) + get16(fixed + 28));
        QByteArray there(local_size, Qt::Uninitialized);
        if (pread_full(fd.get(), there.data(), std::size_t(local_size), std::int64_t(e.offset)) !=
            std::int64_t(local_size))
            return bad(kDamaged);
        const QByteArray local = local_header(e);
        if (there != local)
            return bad(header_fault(there.constData(), 6, 10,
                                    there.mid(30 + get16(fixed + 26), get16(fixed + 28))),
                       e.name, e.utf8);
        expected_offset = e.offset + std::uint64_t(local.size()) + e.packed;
        for (qsizetype slash = text.indexOf(u'/'); slash >= 0 && slash + 1 < text.size();
             slash = text.indexOf(u'/', slash + 1))
            folders_below.insert(text.left(slash + 1));
        laid.push_back(e);
        texts.push_back(text);
        p += whole;
    }
    if (laid.size() != count) return bad(kEndRecord);
    if (expected_offset != cd_at) return bad(kGap);
    // The end records as they would be written for these entries (ZIP64 only where needed).
    if (z64 != (count >= 0xFFFF || std::uint64_t(directory.size()) >= kBig || cd_at >= kBig))
        return bad(kEndRecord);
    for (std::size_t i = 0; i < laid.size(); ++i)
        if (texts[i].endsWith(u'/') && folders_below.contains(texts[i]))
            return bad(kFolder, laid[i].name, laid[i].utf8);
    return {};
}

bool looks_torrentzip(const QString& path) {
    Result why;
    FileStamp stamp;
    const UniqueFd fd = open_regular(path, &why, &stamp);
    char end[44];
    NamedDirectory named;
    return fd.valid() && stamp.size >= 44 &&
           pread_full(fd.get(), end, 44, stamp.size - 44) == 44 &&
           named_directory(fd.get(), stamp.size - 44, end, &named) == nullptr;
}

} // namespace vt
