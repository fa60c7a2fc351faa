#include "dat/chd.h"

#include "archive/results.h"
#include "common/disk.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

std::uint64_t be64(const unsigned char* p) {
    return std::uint64_t(be32(p)) << 32 | be32(p + 4);
}

// A version 5 header: tag, length (124), version, four compressors, the logical size, the map
// and metadata offsets, hunk and unit sizes, then the SHA-1 of the raw data, the SHA-1 of data
// and metadata (the one listed), and the parent's.
constexpr int kHeaderV5 = 124;
constexpr int kSha1At = 84;
// Versions 1 to 3: tag, length, version, flags, compression, then (version 3) the hunk count,
// logical size and metadata offset, or (1 and 2) the hunk size and count and the geometry;
// either way the MD5 of the disk's data at offset 44.
constexpr int kMd5At = 44;
constexpr int kHeaderV1 = 76, kHeaderV2 = 80, kHeaderV3 = 120;

} // namespace

Result chd_hashes(const QString& path, QByteArray* sha1, QByteArray* md5) {
    sha1->clear();
    md5->clear();
    Result why;
    const UniqueFd fd = open_regular(path, &why);
    if (!fd.valid()) return why;
    unsigned char head[kHeaderV5];
    const std::int64_t n = read_full(fd.get(), head, sizeof head);
    if (n < 0) return system_failure(errno);
    if (n < 16 || QByteArray(reinterpret_cast<const char*>(head), 8) != "MComprHD")
        return Result::failure(kNotAnArchive, QStringLiteral("not a CHD image"));
    const std::uint32_t version = be32(head + 12);
    const int length = version == 1   ? kHeaderV1
                       : version == 2 ? kHeaderV2
                       : version == 3 ? kHeaderV3
                       : version == 5 ? kHeaderV5
                                      : 0;
    if (length == 0)
        return Result::failure(kUnsupported,
                               QStringLiteral("a CHD image of version %1 (only version 5 "
                                              "headers store the SHA-1 DATs list, and versions "
                                              "1 to 3 the MD5)")
                                   .arg(version));
    if (n < length || be32(head + 8) != std::uint32_t(length))
        return Result::failure(kArchiveInconsistent, QStringLiteral("its CHD header is cut short"));
    if (version == 5)
        *sha1 = QByteArray(reinterpret_cast<const char*>(head + kSha1At), 20);
    else
        *md5 = QByteArray(reinterpret_cast<const char*>(head + kMd5At), 16);
    return {};
}

Result chd_verify(const QString& path, const CancelToken& cancel, bool* read_through) {
    *read_through = false;
    QByteArray sha1, md5;
    if (Result r = chd_hashes(path, &sha1, &md5); !r.ok()) return r;
    if (sha1.isEmpty()) return {}; // an older version: its header alone is known
    Result why;
    const UniqueFd fd = open_regular(path, &why);
    if (!fd.valid()) return why;
    struct stat st {};
    unsigned char head[kHeaderV5];
    if (::fstat(fd.get(), &st) != 0) return system_failure(errno);
    if (read_full(fd.get(), head, sizeof head) != kHeaderV5)
        return Result::failure(kArchiveInconsistent, QStringLiteral("its CHD header is cut short"));
    const std::uint64_t size = std::uint64_t(st.st_size);
    const auto damaged = [](const QString& what) {
        return Result::failure(kDataDamaged, QStringLiteral("its CHD ") + what);
    };
    const std::uint32_t first_compressor = be32(head + 16);
    const std::uint64_t logical = be64(head + 32), map_at = be64(head + 40);
    const std::uint32_t hunk = be32(head + 56);
    if (hunk == 0) return damaged(QStringLiteral("header gives hunks of 0 bytes"));
    if (map_at < std::uint64_t(kHeaderV5) || map_at >= size)
        return damaged(QStringLiteral("map (at offset %1) lies outside the file (%2 bytes)")
                           .arg(QString::number(map_at), QString::number(size)));
    std::uint64_t map_length = 0;
    if (first_compressor == 0) {
        // Uncompressed: four bytes for each hunk of the logical size.
        const std::uint64_t hunks = logical / hunk + (logical % hunk != 0);
        if (hunks > size / 4) return damaged(QStringLiteral("map runs past the end of the file"));
        map_length = hunks * 4;
    } else {
        // Compressed: a 16-byte map header whose first field is the compressed map's length.
        unsigned char map_head[16];
        if (size - map_at < sizeof map_head ||
            ::pread(fd.get(), map_head, sizeof map_head, off_t(map_at)) != sizeof map_head)
            return damaged(QStringLiteral("map header runs past the end of the file"));
        map_length = sizeof map_head + std::uint64_t(be32(map_head));
    }
    if (map_length > size - map_at)
        return damaged(
            QStringLiteral("map (%1 bytes at offset %2) runs past the end of the file "
                           "(%3 bytes)")
                .arg(QString::number(map_length), QString::number(map_at), QString::number(size)));

    // An image made against a parent cannot be read without it.
    const QByteArray parent(reinterpret_cast<const char*>(head + 104), 20);
    if (parent != QByteArray(20, '\0')) return {};
    const QString chdman = QStandardPaths::findExecutable(QStringLiteral("chdman"));
    if (chdman.isEmpty()) return {};
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(chdman, {QStringLiteral("verify"), QStringLiteral("-i"), path});
    if (!p.waitForStarted()) return {}; // chdman could not run: the map check stands alone
    while (!p.waitForFinished(200)) {
        if (cancel.requested()) {
            p.kill();
            p.waitForFinished();
            return Result::failure(kStopped, QStringLiteral("stopped"));
        }
        if (p.state() == QProcess::NotRunning) break;
    }
    const QString output = QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
        // It says so when it had nothing to read through (an uncompressed image).
        *read_through = !output.contains(QLatin1String("No verification to be done"));
        return {};
    }
    // Damage is what chdman says of the data: a hunk that does not decompress or whose
    // checksum fails, a SHA-1 that differs. Its line, past its progress, is quoted.
    const QRegularExpression damage(QStringLiteral("decompression error|verification failed|"
                                                   "crc|sha1 mismatch|error reading"),
                                    QRegularExpression::CaseInsensitiveOption);
    for (const QString& line :
         output.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        if (!damage.match(line).hasMatch()) continue;
        const qsizetype error = line.indexOf(QLatin1String("Error"));
        *read_through = true;
        return damaged(QStringLiteral("image fails chdman verify: ") +
                       (error >= 0 ? line.mid(error) : line).trimmed());
    }
    return {}; // chdman could not do its work: the map check stands alone
}

} // namespace vt
