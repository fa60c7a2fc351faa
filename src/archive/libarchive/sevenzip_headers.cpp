#include "archive/libarchive/sevenzip_headers.h"

#include "common/disk.h"

#include <QFile>

#include <lzma.h>

#include <cstdlib>
#include <cstring>

namespace vt {

namespace {

// An archive comes from outside: every count, size and offset in it is weighed against the
// bytes that are left before anything is sized by it, and the first thing that does not add up
// ends the read with nothing known.

// Headers larger than this are not read (70,000 entries take a few MB).
constexpr std::uint64_t kMaxHeader = std::uint64_t(256) << 20;
constexpr std::uint64_t kMaxCoders = 64;
constexpr std::uint64_t kMaxSize = std::uint64_t(INT64_MAX);

enum Id : std::uint64_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kName = 0x11,
    kEncodedHeader = 0x17,
};

struct Bad {}; // thrown inside the parse only, caught at its door

class Cursor {
public:
    Cursor(const unsigned char* p, std::size_t n)
        : m_p(p)
        , m_end(p + n) {}

    std::size_t left() const { return std::size_t(m_end - m_p); }

    unsigned byte() {
        if (m_p == m_end) throw Bad{};
        return *m_p++;
    }
    std::uint32_t u32() {
        const unsigned char* p = take(4);
        return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    const unsigned char* take(std::uint64_t n) {
        if (n > left()) throw Bad{};
        const unsigned char* at = m_p;
        m_p += n;
        return at;
    }
    // 7z's variable-length number: the leading one bits of the first byte say how many bytes
    // follow, little-endian; the first byte's remaining bits are the top.
    std::uint64_t number() {
        const unsigned first = byte();
        std::uint64_t value = 0;
        unsigned mask = 0x80;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) return value | (std::uint64_t(first & (mask - 1)) << (8 * i));
            value |= std::uint64_t(byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A count of things each taking at least `each` bytes of what is left.
    std::size_t count(std::size_t each = 1) {
        const std::uint64_t n = number();
        if (n > left() / each) throw Bad{};
        return std::size_t(n);
    }
    std::int64_t size() {
        const std::uint64_t n = number();
        if (n > kMaxSize) throw Bad{};
        return std::int64_t(n);
    }
    void expect(std::uint64_t id) {
        if (number() != id) throw Bad{};
    }
    std::vector<bool> bits(std::size_t n) {
        if (n / 8 + (n % 8 != 0) > left()) throw Bad{}; // the bytes are there before the bits
        std::vector<bool> out(n);
        unsigned b = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 8 == 0) b = byte();
            out[i] = (b & (0x80u >> (i % 8))) != 0;
        }
        return out;
    }
    // A flag byte "all set", else a bit per item.
    std::vector<bool> defined(std::size_t n) {
        if (byte() != 0) return std::vector<bool>(n, true);
        return bits(n);
    }
    std::vector<std::optional<std::uint32_t>> digests(std::size_t n) {
        const std::vector<bool> has = defined(n);
        std::vector<std::optional<std::uint32_t>> out(n);
        for (std::size_t i = 0; i < n; ++i)
            if (has[i]) out[i] = u32();
        return out;
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

struct Coder {
    QByteArray id;
    QByteArray props;
    std::size_t in = 1, out = 1;
};

struct Folder {
    std::vector<Coder> coders;
    std::size_t pack_streams = 0;
    std::size_t out_streams = 0;
    std::size_t main_out = 0; // the out stream no bind pair takes: the folder's data
    std::vector<std::int64_t> unpack; // per out stream
    std::optional<std::uint32_t> crc;
    std::int64_t packed = 0; // its pack streams' sizes summed
    std::int64_t size() const { return unpack[main_out]; }
};

struct Streams {
    std::uint64_t pack_pos = 0;
    std::vector<std::int64_t> pack_sizes;
    std::vector<Folder> folders;
    // per folder: its streams' sizes and CRCs
    std::vector<std::vector<std::int64_t>> sub_sizes;
    std::vector<std::vector<std::optional<std::uint32_t>>> sub_crcs;
};

// Reads `n` bytes at `at` of the archive; false past its end.
using Source = std::function<bool(std::uint64_t at, std::uint64_t n, QByteArray& out)>;

void read_pack_info(Cursor& c, Streams& s, std::uint64_t data_size) {
    s.pack_pos = c.number();
    const std::size_t n = c.count();
    std::uint64_t total = 0;
    bool sized = false;
    for (;;) {
        const std::uint64_t id = c.number();
        if (id == kEnd) break;
        if (id == kSize && !sized) {
            sized = true;
            s.pack_sizes.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t size = c.size();
                total += std::uint64_t(size); // both below 2^63: no wrap
                if (total > data_size) throw Bad{};
                s.pack_sizes.push_back(size);
            }
        } else if (id == kCrc && sized) {
            c.digests(n);
        } else {
            throw Bad{};
        }
    }
    if (!sized || s.pack_pos > data_size || total > data_size - s.pack_pos) throw Bad{};
}

Folder read_folder(Cursor& c) {
    Folder f;
    const std::uint64_t coders = c.number();
    if (coders == 0 || coders > kMaxCoders) throw Bad{};
    std::size_t in_total = 0, out_total = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
        const unsigned flags = c.byte();
        if (flags & 0xC0) throw Bad{}; // alternative methods: never written, not read
        Coder coder;
        const std::size_t id_size = flags & 0x0F;
        coder.id = QByteArray(reinterpret_cast<const char*>(c.take(id_size)), qsizetype(id_size));
        if (flags & 0x10) {
            const std::uint64_t in = c.number(), out = c.number();
            if (in == 0 || out == 0 || in > kMaxCoders || out > kMaxCoders) throw Bad{};
            coder.in = std::size_t(in);
            coder.out = std::size_t(out);
        }
        if (flags & 0x20) {
            const std::size_t n = c.count();
            coder.props = QByteArray(reinterpret_cast<const char*>(c.take(n)), qsizetype(n));
        }
        in_total += coder.in;
        out_total += coder.out;
        if (in_total > kMaxCoders || out_total > kMaxCoders) throw Bad{};
        f.coders.push_back(std::move(coder));
    }
    const std::size_t pairs = out_total - 1;
    if (pairs >= in_total) throw Bad{}; // a block reads at least one pack stream
    std::vector<bool> in_bound(in_total), out_bound(out_total);
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::uint64_t in = c.number(), out = c.number();
        if (in >= in_total || out >= out_total || in_bound[in] || out_bound[out]) throw Bad{};
        in_bound[in] = out_bound[out] = true;
    }
    f.pack_streams = in_total - pairs;
    if (f.pack_streams == 1) {
        // the one in stream no pair takes
    } else {
        for (std::size_t i = 0; i < f.pack_streams; ++i) {
            const std::uint64_t in = c.number();
            if (in >= in_total || in_bound[in]) throw Bad{};
            in_bound[in] = true;
        }
    }
    f.out_streams = out_total;
    for (std::size_t i = 0; i < out_total; ++i)
        if (!out_bound[i]) f.main_out = i; // exactly one, since pairs == out_total - 1
    return f;
}

void read_unpack_info(Cursor& c, Streams& s) {
    c.expect(kFolder);
    const std::size_t n = c.count(2);
    if (c.byte() != 0) throw Bad{}; // folders kept elsewhere: never written by 7-Zip
    s.folders.reserve(n);
    std::size_t packs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Folder f = read_folder(c);
        if (f.pack_streams > s.pack_sizes.size() - packs) throw Bad{};
        for (std::size_t k = 0; k < f.pack_streams; ++k)
            f.packed += s.pack_sizes[packs + k]; // all of them sum to less than the file
        packs += f.pack_streams;
        s.folders.push_back(std::move(f));
    }
    if (packs != s.pack_sizes.size()) throw Bad{};
    c.expect(kCodersUnpackSize);
    for (Folder& f : s.folders) {
        f.unpack.reserve(f.out_streams);
        for (std::size_t i = 0; i < f.out_streams; ++i) f.unpack.push_back(c.size());
    }
    for (;;) {
        const std::uint64_t id = c.number();
        if (id == kEnd) break;
        if (id != kCrc) throw Bad{};
        const auto crcs = c.digests(n);
        for (std::size_t i = 0; i < n; ++i) s.folders[i].crc = crcs[i];
    }
}

void read_substreams(Cursor& c, Streams& s, std::size_t header_size) {
    const std::size_t folders = s.folders.size();
    std::vector<std::size_t> counts(folders, 1);
    std::uint64_t id = c.number();
    if (id == kNumUnpackStream) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < folders; ++i) {
            // each stream is a file, and each file takes bytes of the header
            const std::uint64_t k = c.number();
            if (k > header_size) throw Bad{};
            total += k;
            if (total > header_size) throw Bad{};
            counts[i] = std::size_t(k);
        }
        id = c.number();
    }
    s.sub_sizes.assign(folders, {});
    s.sub_crcs.assign(folders, {});
    const bool sized = id == kSize;
    for (std::size_t i = 0; i < folders; ++i) {
        if (counts[i] == 0) continue;
        if (counts[i] > 1 && !sized) throw Bad{};
        std::int64_t left = s.folders[i].size();
        s.sub_sizes[i].reserve(counts[i]);
        for (std::size_t k = 0; k + 1 < counts[i]; ++k) {
            const std::int64_t size = c.size();
            if (size > left) throw Bad{};
            left -= size;
            s.sub_sizes[i].push_back(size);
        }
        s.sub_sizes[i].push_back(left);
    }
    if (sized) id = c.number();
    // Digests come for every stream whose CRC its folder does not give already.
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < folders; ++i) {
        s.sub_crcs[i].assign(counts[i], std::nullopt);
        if (counts[i] == 1 && s.folders[i].crc)
            s.sub_crcs[i][0] = s.folders[i].crc;
        else
            unknown += counts[i];
    }
    for (;;) {
        if (id == kEnd) return;
        if (id != kCrc) throw Bad{};
        if (unknown > c.left() * 8) throw Bad{};
        const auto crcs = c.digests(unknown);
        std::size_t k = 0;
        for (std::size_t i = 0; i < folders; ++i) {
            if (counts[i] == 1 && s.folders[i].crc) continue;
            for (std::size_t j = 0; j < counts[i]; ++j) s.sub_crcs[i][j] = crcs[k++];
        }
        id = c.number();
    }
}

Streams read_streams(Cursor& c, std::uint64_t data_size, std::size_t header_size) {
    Streams s;
    std::uint64_t id = c.number();
    if (id == kPackInfo) {
        read_pack_info(c, s, data_size);
        id = c.number();
    }
    if (id == kUnpackInfo) {
        read_unpack_info(c, s);
        id = c.number();
    }
    if (id == kSubStreamsInfo) {
        read_substreams(c, s, header_size);
        id = c.number();
    } else {
        s.sub_sizes.resize(s.folders.size());
        s.sub_crcs.resize(s.folders.size());
        for (std::size_t i = 0; i < s.folders.size(); ++i) {
            s.sub_sizes[i] = {s.folders[i].size()};
            s.sub_crcs[i] = {s.folders[i].crc};
        }
    }
    if (id != kEnd) throw Bad{};
    return s;
}

// A dictionary or memory size as 7-Zip writes it: a power of two as its exponent, else in
// MB or KB where it divides evenly.
QString size_text(std::uint32_t v) {
    if (v != 0 && (v & (v - 1)) == 0) {
        int bits = 0;
        while ((std::uint32_t(1) << bits) != v) ++bits;
        return QString::number(bits);
    }
    if (v % (1u << 20) == 0) return QString::number(v >> 20) + u'm';
    if (v % (1u << 10) == 0) return QString::number(v >> 10) + u'k';
    return QString::number(v) + u'b';
}

std::uint32_t le32(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

QString coder_text(const Coder& c) {
    const QByteArray& id = c.id;
    const QByteArray& p = c.props;
    if (id == QByteArray("\x00", 1)) return QStringLiteral("Copy");
    if (id == QByteArray("\x21")) {
        if (p.size() != 1 || std::uint8_t(p[0]) > 40) return QStringLiteral("LZMA2");
        const unsigned b = std::uint8_t(p[0]);
        const std::uint32_t dict =
            b == 40 ? 0xFFFFFFFFu : (std::uint32_t(2) | (b & 1)) << (b / 2 + 11);
        return QStringLiteral("LZMA2:") + size_text(dict);
    }
    if (id == QByteArray("\x03\x01\x01")) {
        if (p.size() != 5 || std::uint8_t(p[0]) >= 9 * 5 * 5) return QStringLiteral("LZMA");
        QString text = QStringLiteral("LZMA:") + size_text(le32(p, 1));
        const unsigned b = std::uint8_t(p[0]);
        const unsigned lc = b % 9, lp = (b / 9) % 5, pb = b / 45;
        if (lc != 3) text += QStringLiteral(":lc%1").arg(lc);
        if (lp != 0) text += QStringLiteral(":lp%1").arg(lp);
        if (pb != 2) text += QStringLiteral(":pb%1").arg(pb);
        return text;
    }
    if (id == QByteArray("\x03\x04\x01")) {
        if (p.size() != 5) return QStringLiteral("PPMD");
        return QStringLiteral("PPMD:o%1:mem%2").arg(std::uint8_t(p[0])).arg(size_text(le32(p, 1)));
    }
    if (id == QByteArray("\x06\xF1\x07\x01")) {
        if (p.isEmpty()) return QStringLiteral("7zAES");
        return QStringLiteral("7zAES:%1").arg(std::uint8_t(p[0]) & 0x3F);
    }
    if (id == QByteArray("\x03")) {
        if (p.size() != 1) return QStringLiteral("Delta");
        return QStringLiteral("Delta:%1").arg(int(std::uint8_t(p[0])) + 1);
    }
    static const struct {
        const char* id;
        int size;
        const char* name;
    } named[] = {
        {"\x04\x01\x08", 3, "Deflate"},       {"\x04\x01\x09", 3, "Deflate64"},
        {"\x04\x02\x02", 3, "BZip2"},         {"\x03\x03\x01\x03", 4, "BCJ"},
        {"\x03\x03\x01\x1B", 4, "BCJ2"},      {"\x03\x03\x02\x05", 4, "PPC"},
        {"\x03\x03\x04\x01", 4, "IA64"},      {"\x03\x03\x05\x01", 4, "ARM"},
        {"\x03\x03\x07\x01", 4, "ARMT"},      {"\x03\x03\x08\x05", 4, "SPARC"},
        {"\x0A", 1, "ARM64"},                 {"\x0B", 1, "RISCV"},
    };
    for (const auto& n : named)
        if (id == QByteArray(n.id, n.size)) return QString::fromLatin1(n.name);
    return QString::fromLatin1(id.toHex().toUpper());
}

// 7-Zip names a block's coders from the last one stored to the first: a filter before the
// compressor ("BCJ LZMA2:24"), the compressor before its encryption ("LZMA2:24 7zAES:19").
QString folder_method(const Folder& f) {
    QStringList parts;
    for (auto c = f.coders.rbegin(); c != f.coders.rend(); ++c) parts << coder_text(*c);
    return parts.join(u' ');
}

// The packed header: one folder of one LZMA or LZMA2 coder, decoded to exactly the size it
// states and checked against its CRC when it has one.
QByteArray decode_header(const Streams& s, const Source& read) {
    if (s.folders.size() != 1 || s.pack_sizes.size() != 1) throw Bad{};
    const Folder& f = s.folders[0];
    if (f.coders.size() != 1 || f.pack_streams != 1) throw Bad{};
    const Coder& coder = f.coders[0];
    const std::int64_t out_size = f.size();
    if (std::uint64_t(out_size) > kMaxHeader || out_size == 0) throw Bad{};
    lzma_filter filters[2] = {};
    if (coder.id == QByteArray("\x03\x01\x01") && coder.props.size() == 5)
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.id == QByteArray("\x21") && coder.props.size() == 1)
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        throw Bad{}; // 7zAES (-mhe) and anything else: not read here
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const std::uint8_t*>(coder.props.constData()),
                               std::size_t(coder.props.size())) != LZMA_OK)
        throw Bad{};
    QByteArray packed;
    const bool got = read(s.pack_pos, std::uint64_t(s.pack_sizes[0]), packed);
    // A header packs to a tenth or a fiftieth of itself (its checksums and times hardly pack):
    // one that says it unpacks to more than 1,024 times the bytes read for it (and past 1 MiB)
    // is no header an archiver wrote, and is refused before the decoder reserves anything.
    if (got && out_size > (std::int64_t(1) << 20) && out_size / 1024 > packed.size()) {
        std::free(filters[0].options);
        throw Bad{};
    }
    // The decoder allocates its whole dictionary up front; it never needs more than the output,
    // which is now bounded by what was read.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->dict_size = std::max<std::uint32_t>(
        LZMA_DICT_SIZE_MIN, std::uint32_t(std::min<std::int64_t>(options->dict_size, out_size)));
    lzma_stream z = LZMA_STREAM_INIT;
    const lzma_ret init = got ? lzma_raw_decoder(&z, filters) : LZMA_DATA_ERROR;
    std::free(filters[0].options);
    if (init != LZMA_OK) {
        lzma_end(&z);
        throw Bad{};
    }
    QByteArray out;
    z.next_in = reinterpret_cast<const std::uint8_t*>(packed.constData());
    z.avail_in = std::size_t(packed.size());
    constexpr std::int64_t kChunk = 1 << 16;
    bool ok = true;
    // Grown as output comes, never beyond the stated size: a lying size costs no memory.
    while (ok && out.size() < out_size) {
        const qsizetype at = out.size();
        out.resize(at + qsizetype(std::min<std::int64_t>(kChunk, out_size - at)));
        z.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + at;
        z.avail_out = std::size_t(out.size() - at);
        const lzma_ret r = lzma_code(&z, LZMA_RUN);
        out.resize(out.size() - qsizetype(z.avail_out));
        if (r == LZMA_STREAM_END)
            ok = out.size() == out_size;
        else if (r != LZMA_OK || out.size() == at)
            ok = false; // an error, or no progress with all input given
    }
    lzma_end(&z);
    if (!ok || out.size() != out_size) throw Bad{};
    if (f.crc && crc32_update(0, out.constData(), std::size_t(out.size())) != *f.crc) throw Bad{};
    return out;
}

std::vector<SevenZipFile> read_files(Cursor& c, const Streams& s) {
    const std::size_t n = c.count(2); // each file has at least a name's terminator
    // The files are made as their names are read: the count above is only what the header
    // claims, and memory follows what is there.
    std::vector<SevenZipFile> files;
    std::vector<bool> empty_stream;
    std::size_t empties = 0;
    bool named = false, seen_empty = false;
    for (;;) {
        const std::uint64_t id = c.number();
        if (id == kEnd) break;
        const std::size_t size = c.count();
        Cursor p(c.take(size), size);
        if (id == kEmptyStream && !seen_empty) {
            seen_empty = true;
            empty_stream = p.bits(n);
            for (bool b : empty_stream) empties += b;
        } else if (id == kEmptyFile) {
            if (!seen_empty) throw Bad{};
            p.bits(empties); // which empty ones are files: libarchive says, as is
        } else if (id == kName && !named) {
            named = true;
            if (p.byte() != 0 || p.left() % 2 != 0 || n > p.left() / 2) throw Bad{};
            files.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                SevenZipFile& f = files.emplace_back();
                for (;;) {
                    const unsigned char* u = p.take(2);
                    if (u[0] == 0 && u[1] == 0) break;
                    f.name.append(QChar(char16_t(u[0] | (u[1] << 8))));
                }
            }
            if (p.left() != 0) throw Bad{};
        } else if (id == kEmptyStream || id == kName) {
            throw Bad{}; // said twice
        }
        // times, attributes and the rest: not needed
    }
    if (!named) throw Bad{};
    if (empty_stream.empty()) empty_stream.assign(n, false);
    // The files with data take the streams in order, folder by folder.
    std::size_t folder = 0, sub = 0;
    for (std::size_t i = 0; i < n; ++i) {
        SevenZipFile& f = files[i];
        if (empty_stream[i]) {
            f.packed = 0; // nothing of it is stored
            continue;
        }
        while (folder < s.folders.size() && sub == s.sub_sizes[folder].size()) {
            ++folder;
            sub = 0;
        }
        if (folder == s.folders.size()) throw Bad{};
        f.has_data = true;
        f.size = s.sub_sizes[folder][sub];
        f.crc = s.sub_crcs[folder][sub];
        f.method = folder_method(s.folders[folder]);
        if (sub == 0) {
            f.packed = s.folders[folder].packed;
            f.packed_covers = s.folders[folder].size();
        }
        ++sub;
    }
    // every stream went to a file
    while (folder < s.folders.size() && sub == s.sub_sizes[folder].size()) {
        ++folder;
        sub = 0;
    }
    if (folder != s.folders.size()) throw Bad{};
    return files;
}

std::optional<std::vector<SevenZipFile>> parse(std::uint64_t archive_size, const Source& read) {
    try {
        QByteArray start;
        if (!read(0, 32, start)) return std::nullopt;
        const auto* h = reinterpret_cast<const unsigned char*>(start.constData());
        if (std::memcmp(h, "7z\xBC\xAF\x27\x1C", 6) != 0 || h[6] != 0) return std::nullopt;
        Cursor sig(h + 8, 24);
        const std::uint32_t start_crc = sig.u32();
        if (crc32_update(0, h + 12, 20) != start_crc) return std::nullopt;
        const std::uint32_t lo = sig.u32(), hi = sig.u32();
        const std::uint64_t offset = lo | (std::uint64_t(hi) << 32);
        const std::uint32_t slo = sig.u32(), shi = sig.u32();
        const std::uint64_t size = slo | (std::uint64_t(shi) << 32);
        const std::uint32_t next_crc = sig.u32();
        const std::uint64_t data_size = archive_size - 32;
        if (size == 0 || size > kMaxHeader || offset > data_size || size > data_size - offset)
            return std::nullopt;
        QByteArray header;
        if (!read(32 + offset, size, header)) return std::nullopt;
        if (crc32_update(0, header.constData(), std::size_t(header.size())) != next_crc)
            return std::nullopt;
        // A packed header unpacks to a plain one; once, never again.
        for (int round = 0; round < 2; ++round) {
            Cursor c(reinterpret_cast<const unsigned char*>(header.constData()),
                     std::size_t(header.size()));
            const std::uint64_t id = c.number();
            if (id == kEncodedHeader && round == 0) {
                const Streams s = read_streams(c, data_size, std::size_t(header.size()));
                const auto at32 = [&](std::uint64_t at, std::uint64_t n, QByteArray& out) {
                    return read(32 + at, n, out);
                };
                header = decode_header(s, at32);
                continue;
            }
            if (id != kHeader) return std::nullopt;
            std::uint64_t next = c.number();
            if (next == kArchiveProperties) {
                while (c.number() != kEnd) c.take(c.count());
                next = c.number();
            }
            if (next == kAdditionalStreamsInfo) return std::nullopt; // never written by 7-Zip
            Streams s;
            if (next == kMainStreamsInfo) {
                s = read_streams(c, data_size, std::size_t(header.size()));
                next = c.number();
            }
            std::vector<SevenZipFile> files;
            if (next == kFilesInfo) {
                files = read_files(c, s);
                next = c.number();
            } else if (!s.folders.empty()) {
                return std::nullopt;
            }
            if (next != kEnd) return std::nullopt;
            return files;
        }
        return std::nullopt;
    } catch (const Bad&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::vector<SevenZipFile>> sevenzip_files(const QByteArray& archive) {
    const auto size = std::uint64_t(archive.size());
    return parse(size, [&](std::uint64_t at, std::uint64_t n, QByteArray& out) {
        if (at > size || n > size - at) return false;
        out = archive.mid(qsizetype(at), qsizetype(n));
        return true;
    });
}

std::optional<std::vector<SevenZipFile>> sevenzip_files(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto size = std::uint64_t(f.size());
    return parse(size, [&](std::uint64_t at, std::uint64_t n, QByteArray& out) {
        if (at > size || n > size - at || n > kMaxHeader + 32) return false;
        if (!f.seek(qint64(at))) return false;
        out = f.read(qint64(n));
        return std::uint64_t(out.size()) == n;
    });
}

} // namespace vt
