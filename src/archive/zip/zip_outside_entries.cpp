#include "archive/zip/zip_outside_entries.h"

#include "archive/results.h"
#include "archive/zip/zip_layout.h"
#include "common/disk.h"

#include <QByteArray>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vt {

namespace {

constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kEnd64Size = 56;
constexpr std::uint64_t kLocatorSize = 20;

QString number(std::uint64_t n) {
    return QLocale(QLocale::English).toString(qulonglong(n));
}
QString bytes(std::uint64_t n) {
    return number(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

// Whether an archive comment is one a deterministic layout's writer makes anew from the
// directory alone, holding nothing else: "TORRENTZIPPED-" (TorrentZip) or "RVZSTD-" (RVZSTD)
// followed by the directory's CRC-32 in 8 upper-case hexadecimal digits, as their writers write
// it.
// (A comment of that form whose CRC is not this directory's is the user's: it is counted.)
bool comment_made_from_directory(const QByteArray& comment, std::uint32_t directory_crc) {
    const QByteArray crc =
        QByteArray::number(directory_crc, 16).toUpper().rightJustified(8, '0');
    for (const QByteArray& stamp :
         {QByteArrayLiteral("TORRENTZIPPED-"), QByteArrayLiteral("RVZSTD-")})
        if (comment == stamp + crc) return true;
    return false;
}

// The CRC-32 of the bytes [from, to) of the archive; nullopt when they cannot be read.
std::optional<std::uint32_t> crc_of_range(const QString& archive, std::uint64_t from,
                                          std::uint64_t to) {
    Result why;
    const UniqueFd fd = open_regular(archive, &why);
    if (!fd.valid()) return std::nullopt;
    std::vector<char> buffer(std::size_t(1) << 20);
    std::uint32_t crc = 0;
    for (std::uint64_t at = from; at < to;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), to - at));
        const std::int64_t n = pread_full(fd.get(), buffer.data(), want, std::int64_t(at));
        if (n != std::int64_t(want)) return std::nullopt;
        crc = crc32_update(crc, buffer.data(), want);
        at += want;
    }
    return crc;
}

} // namespace

Result zip_bytes_outside_entries(const QString& archive, QString* what) {
    what->clear();
    ZipLayoutMap map;
    QString why;
    const int checked = check_zip_layout(archive, &why, nullptr, nullptr, &map);
    const auto cannot_tell = [&](const QString& because) {
        return Result::failure(kCannotTell,
                               archive +
                                   QStringLiteral(": what lies outside its entries cannot "
                                                  "be told: ") +
                                   because);
    };
    if (map.overlapping) return cannot_tell(why);
    if (checked != kArchiveOk)
        return Result::failure(checked, archive + QStringLiteral(": ") + why);

    QStringList found;
    // The end of what is accounted for so far: entries follow one another from the first byte.
    std::uint64_t at = 0;
    std::uint64_t between = 0;
    for (std::size_t i = 0; i < map.entries.size(); ++i) {
        const ZipLayoutMap::Span& entry = map.entries[i];
        // The layout check refuses entries that overlap; taken as unknown should one slip by.
        if (entry.start < at || entry.end < entry.start)
            return cannot_tell(QStringLiteral("its entries overlap"));
        if (i == 0 && entry.start > 0)
            found << QStringLiteral("a %1-byte prefix before its first entry")
                         .arg(number(entry.start));
        else
            between += entry.start - at;
        at = entry.end;
    }
    if (map.directory_offset < at || map.directory_end < map.directory_offset ||
        map.file_size < map.end_offset + kEndSize + std::uint64_t(map.comment.size()))
        return cannot_tell(QStringLiteral("its directory overlaps its entries or its end"));
    if (between > 0) found << bytes(between) + QStringLiteral(" between its entries");
    if (map.directory_offset > at)
        found << (map.entries.empty()
                      ? QStringLiteral("a %1-byte prefix before its directory")
                            .arg(number(map.directory_offset))
                      : bytes(map.directory_offset - at) +
                            QStringLiteral(" between its last entry and its directory"));
    if (map.commented_entries > 0)
        found << (map.commented_entries == 1 ? QStringLiteral("a comment on one of its entries")
                                             : QStringLiteral("comments on %1 of its entries")
                                                   .arg(number(map.commented_entries)));
    // The end record follows the directory, or the ZIP64 end record and its locator do; what
    // more lies among them (the ZIP64 record's extensible data, or bytes no record counts) is
    // extra.
    const std::uint64_t records = map.directory_end + (map.zip64 ? kEnd64Size + kLocatorSize : 0);
    if (map.end_offset < records) return cannot_tell(QStringLiteral("its end records overlap"));
    if (map.end_offset > records)
        found << bytes(map.end_offset - records) + QStringLiteral(" among its end records");
    if (!map.comment.isEmpty()) {
        // The directory's own records, without the ZIP64 end record and its locator.
        const std::optional<std::uint32_t> crc =
            crc_of_range(archive, map.directory_offset, map.directory_end);
        if (!crc || !comment_made_from_directory(map.comment, *crc))
            found << QStringLiteral("its comment");
    }
    const std::uint64_t end = map.end_offset + kEndSize + std::uint64_t(map.comment.size());
    if (map.file_size > end)
        found << bytes(map.file_size - end) + QStringLiteral(" after its end record");
    *what = found.join(QStringLiteral(", "));
    return {};
}

} // namespace vt
