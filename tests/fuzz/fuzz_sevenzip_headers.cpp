// libFuzzer target: the 7z header reader is given any bytes, as they come and again with the
// two CRCs of the start header put right, since random bytes never pass them and the reader
// behind them would go untried. It may refuse anything; it must not crash, overflow or allocate
// by what a count merely claims (scripts/fuzz.sh caps each allocation for this target), and what
// it accepts must be files as sevenzip_headers.h describes them.
// Built and run by scripts/fuzz.sh, never by the test suite.

#include "archive/libarchive/sevenzip_headers.h"
#include "common/disk.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void put_le32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The start header: signature (6), version (2), its own CRC (4) over the next 20 bytes, the
// next header's offset after these 32 bytes (8), its size (8) and its CRC (4).
bool fix_crcs(QByteArray& a) {
    if (a.size() < 32 || std::memcmp(a.constData(), "7z\xBC\xAF\x27\x1C", 6) != 0) return false;
    auto* p = reinterpret_cast<unsigned char*>(a.data());
    const std::uint64_t offset = le64(p + 12), size = le64(p + 20);
    const auto data = std::uint64_t(a.size() - 32);
    if (offset <= data && size <= data - offset)
        put_le32(p + 28, vt::crc32_update(0, p + 32 + offset, std::size_t(size)));
    put_le32(p + 8, vt::crc32_update(0, p + 12, 20));
    return true;
}

// What the reader makes of any bytes keeps to what sevenzip_headers.h promises of a file.
void check(const std::optional<std::vector<vt::SevenZipFile>>& files, std::size_t archive_size) {
    if (!files) return;
    for (const vt::SevenZipFile& f : *files) {
        if (!f.has_data) {
            if (f.size != 0 || f.crc || f.packed != 0 || !f.method.isEmpty()) __builtin_trap();
            continue;
        }
        if (f.size < 0) __builtin_trap();
        if (f.packed == -1) {
            if (f.packed_covers != -1) __builtin_trap();
        } else if (f.packed < 0 || std::uint64_t(f.packed) > archive_size ||
                   f.packed_covers < f.size) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray archive(reinterpret_cast<const char*>(data), qsizetype(size));
    check(vt::sevenzip_files(archive), size);
    if (fix_crcs(archive)) check(vt::sevenzip_files(archive), size);
    return 0;
}
