#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vt {

// What a 7z archive's own header says of one file, in the archive's file order. libarchive
// lists 7z entries without their CRC-32, packed size or method; the header has them.
struct SevenZipFile {
    QString name;
    std::int64_t size = 0;
    std::optional<std::uint32_t> crc;
    bool has_data = false; // false: an empty file or a folder (no stream of its own)
    // The first file of a folder (a solid block) carries the block's packed size and its
    // method; the block's other files: packed -1, the same method. A file without data: 0, "".
    std::int64_t packed = -1;
    std::int64_t packed_covers = -1; // with `packed`: the unpacked bytes of its whole block
    QString method;
};

// The files of a 7z archive as its header describes them. Nothing for another format, a header
// that does not check out in every count and checksum, or one that cannot be read here
// (encrypted with -mhe, or packed with a method other than LZMA or LZMA2).
std::optional<std::vector<SevenZipFile>> sevenzip_files(const QString& path);

// The same for an archive held in memory.
std::optional<std::vector<SevenZipFile>> sevenzip_files(const QByteArray& archive);

} // namespace vt
