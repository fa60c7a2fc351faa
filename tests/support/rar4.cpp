/*
 * Writes and reads RAR 4 archives of stored files through little-endian helpers. rar4_archive
 * emits the marker, a main header block, then per entry a file header followed by its raw data,
 * then a fixed end block; read_rar4 walks the same layout by each block's header size plus its
 * data size.
 */
#include "support/rar4.h"

#include <zlib.h>

#include <cstdint>

namespace vt::test {

namespace {

const QByteArray kMarker("Rar!\x1a\x07\x00", 7);

void put16(QByteArray& b, std::uint32_t v) {
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
std::uint32_t get16(const QByteArray& b, qsizetype at) {
    return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t get32(const QByteArray& b, qsizetype at) {
    return get16(b, at) | (get16(b, at + 2) << 16);
}
// Starting from crc32(0, Z_NULL, 0), zlib's initial value, this is the plain CRC-32 of b.
std::uint32_t crc(const QByteArray& b) {
    return std::uint32_t(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.constData()), uInt(b.size())));
}

// A block: its header CRC (the low half of the CRC-32 of the rest of the header) first.
QByteArray block(const QByteArray& rest) {
    QByteArray b;
    // The header CRC covers the header from its type byte on, so it is computed before being put
    // in front.
    put16(b, crc(rest) & 0xFFFF);
    return b + rest;
}

} // namespace

QByteArray rar4_archive(const std::vector<Rar4Entry>& entries) {
    QByteArray out = kMarker;
    QByteArray main;
    main.append(char(0x73));
    put16(main, 0);  // flags
    put16(main, 13); // header size
    put16(main, 0);
    put32(main, 0);
    out += block(main);
    for (const Rar4Entry& e : entries) {
        QByteArray h;
        h.append(char(0x74));
        put16(h, 0x8000); // a long block: data follows
        // 32 bytes of fixed fields (7 base, sizes, host, CRC, time, versions, name length, mode)
        // come before the name, so the reader finds it at offset 32.
        put16(h, 32 + std::uint32_t(e.name.size()));
        put32(h, std::uint32_t(e.data.size())); // packed size
        put32(h, std::uint32_t(e.data.size())); // unpacked size
        h.append(char(3));                      // made on Unix
        // XOR with all ones makes the stored CRC differ from the data's in every bit.
        put32(h, crc(e.data) ^ (e.corrupt_crc ? 0xFFFFFFFFu : 0u));
        put32(h, (45u << 25) | (1u << 21) | (1u << 16)); // 2025-01-01, DOS time
        h.append(char(20));                              // version needed: 2.0
        h.append(char(0x30));                            // stored
        put16(h, std::uint32_t(e.name.size()));
        put32(h, 0100644u); // Unix mode
        h += e.name;
        out += block(h) + e.data;
    }
    out += QByteArray("\xC4\x3D\x7B\x00\x40\x07\x00", 7); // end of archive
    return out;
}

std::optional<std::vector<Rar4Entry>> read_rar4(const QByteArray& a, bool* crc_ok) {
    if (!a.startsWith(kMarker)) return std::nullopt;
    std::vector<Rar4Entry> entries;
    bool all_ok = true;
    qsizetype at = kMarker.size();
    while (at + 7 <= a.size()) {
        const int type = std::uint8_t(a[at + 2]);
        const std::uint32_t flags = get16(a, at + 3);
        const std::uint32_t size = get16(a, at + 5);
        // A header shorter than the 7 base bytes, or one running past the end, rejects the whole
        // archive.
        if (size < 7 || at + size > a.size()) return std::nullopt;
        if (type == 0x7B) break;
        std::uint32_t add = 0;
        if (type == 0x74) {
            add = get32(a, at + 7);
            const std::uint32_t stored_crc = get32(a, at + 16);
            const std::uint32_t name_size = get16(a, at + 26);
            Rar4Entry e;
            e.name = a.mid(at + 32, name_size);
            // Data starts right after the header and spans the packed size; a mismatch is noted
            // but reading goes on. Header CRCs are never checked.
            e.data = a.mid(at + size, add);
            if (crc(e.data) != stored_crc) all_ok = false;
            entries.push_back(e);
        } else if (flags & 0x8000) {
            add = get32(a, at + 7);
        }
        at += size + add;
    }
    // Written only on success; an archive with no entries reports true.
    if (crc_ok) *crc_ok = all_ok;
    return entries;
}

} // namespace vt::test
