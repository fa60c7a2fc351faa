#include "dat/chd.h"

#include "archive/results.h"
#include "common/disk.h"

namespace vt {

namespace {

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// A version 5 header: tag, length (124), version, four compressors, the logical size, the map
// and metadata offsets, hunk and unit sizes, then the SHA-1 of the raw data, the SHA-1 of data
// and metadata (the one listed), and the parent's.
constexpr int kHeaderV5 = 124;
constexpr int kSha1At = 84;

} // namespace

Result chd_sha1(const QString& path, QByteArray* sha1) {
    Result why;
    const UniqueFd fd = open_regular(path, &why);
    if (!fd.valid()) return why;
    unsigned char head[kHeaderV5];
    const std::int64_t n = read_full(fd.get(), head, sizeof head);
    if (n < 0) return system_failure(errno);
    if (n < 16 || QByteArray(reinterpret_cast<const char*>(head), 8) != "MComprHD")
        return Result::failure(kNotAnArchive, QStringLiteral("not a CHD image"));
    const std::uint32_t version = be32(head + 12);
    if (version != 5)
        return Result::failure(kUnsupported,
                               QStringLiteral("a CHD image of version %1 (only version 5 "
                                              "headers store the SHA-1 DATs list)")
                                   .arg(version));
    if (n < kHeaderV5 || be32(head + 8) != std::uint32_t(kHeaderV5))
        return Result::failure(kArchiveInconsistent, QStringLiteral("its CHD header is cut short"));
    *sha1 = QByteArray(reinterpret_cast<const char*>(head + kSha1At), 20);
    return {};
}

} // namespace vt
