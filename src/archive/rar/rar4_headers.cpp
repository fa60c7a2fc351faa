/*
 * Walks a RAR 4 archive's block headers straight from the file, block by block, stepping by each
 * header's size plus any data size. From each file block it collects the checksum, storage method,
 * checkability and name. It gives nullopt on a wrong signature, a short read, an impossible size
 * or encrypted headers.
 */
#include "archive/rar/rar4_headers.h"

#include <QFile>

namespace vt {

namespace {

// Little-endian reads. le32 joins two le16 halves.
std::uint32_t le16(const unsigned char* p) {
    return p[0] | (std::uint32_t(p[1]) << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | (le16(p + 2) << 16);
}

} // namespace

std::optional<std::vector<Rar4File>> rar4_files(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = f.size();
    // 40 bytes hold a file header's fixed part together with its high size fields.
    unsigned char head[40];
    if (f.read(reinterpret_cast<char*>(head), 7) != 7 ||
        QByteArray(reinterpret_cast<char*>(head), 7) != QByteArray("Rar!\x1a\x07\x00", 7))
        return std::nullopt;
    std::vector<Rar4File> files;
    qint64 at = 7;
    // Seven bytes is the smallest block header, so a shorter tail ends the walk.
    while (at + 7 <= size) {
        if (!f.seek(at)) return std::nullopt;
        const qint64 got = f.read(reinterpret_cast<char*>(head), sizeof head);
        if (got < 7) return std::nullopt;
        const int type = head[2];
        const std::uint32_t flags = le16(head + 3);
        const std::uint32_t head_size = le16(head + 5);
        // A size under 7 could leave at without moving and loop forever.
        if (head_size < 7) return std::nullopt;
        if (type == 0x73 && (flags & 0x0080)) return std::nullopt; // encrypted headers
        if (type == 0x7B) break;                                   // end of archive
        std::uint64_t data = 0;
        if (type == 0x74) {
            if (got < 32 || head_size < 32) return std::nullopt;
            data = le32(head + 7);
            if (flags & 0x0100) { // sizes above 4 GB
                if (got < 40 || head_size < 40) return std::nullopt;
                data |= std::uint64_t(le32(head + 32)) << 32;
            }
            Rar4File file;
            file.crc = le32(head + 16);
            file.stored = head[25] == 0x30;
            file.checkable = (flags & 0x00E0) != 0x00E0 && (flags & 0x0003) == 0;
            // The name follows the fixed part, at 40 bytes when the high size fields are present
            // and at 32 otherwise.
            const qint64 name_at = at + ((flags & 0x0100) ? 40 : 32);
            const int name_size = int(le16(head + 26));
            // The name is read only when it lies inside the header; otherwise the file keeps an
            // empty name.
            if (name_at + name_size <= at + qint64(head_size) && f.seek(name_at)) {
                file.name = f.read(name_size);
                // Cut at the first NUL, keeping only the single-byte part.
                if (const qsizetype nul = file.name.indexOf('\0'); nul >= 0)
                    file.name.truncate(nul);
            }
            files.push_back(file);
        } else if (flags & 0x8000) {
            if (got < 11) return std::nullopt;
            data = le32(head + 7);
        }
        // For example, a 45-byte header with 1000 data bytes at offset 20 moves at to 1065.
        at += qint64(head_size) + qint64(data);
    }
    return files;
}

} // namespace vt
