// libFuzzer target: the 7z header reader is given any bytes, as they come and again with the
// two CRCs of the start header put right, since random bytes never pass them and the reader
// behind them would go untried. It may refuse anything; it must not crash, overflow or allocate
// by what a count merely claims (scripts/fuzz.sh caps each allocation for this target).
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

// Whatever is made of the archive is looked at in full, so a file made wrongly is touched.
void use(const std::optional<std::vector<vt::SevenZipFile>>& files) {
    if (!files) return;
    std::size_t sum = 0;
    for (const vt::SevenZipFile& f : *files)
        sum += std::size_t(f.name.size() + f.method.size()) + std::size_t(f.size) +
               std::size_t(f.packed) + std::size_t(f.packed_covers) + f.has_data +
               f.crc.value_or(0);
    static volatile std::size_t sink;
    sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray archive(reinterpret_cast<const char*>(data), qsizetype(size));
    use(vt::sevenzip_files(archive));
    if (fix_crcs(archive)) use(vt::sevenzip_files(archive));
    return 0;
}
