/*
 * Computes a file's CRC-32 and byte count in one pass, feeding one-megabyte blocks to zlib's
 * crc32, which starts from its own initial value.
 */
#include "archive/checksum.h"

#include <QFile>

#include <zlib.h>

#include <vector>

namespace vt {

bool file_crc(const QString& path, std::uint32_t* crc, std::int64_t* size) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    uLong value = crc32(0L, Z_NULL, 0);
    std::int64_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = f.read(buffer.data(), qint64(buffer.size()));
        // A read error fails the whole call and leaves *crc and *size untouched.
        if (n < 0) return false;
        if (n == 0) break;
        value = crc32(value, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
        total += n;
    }
    *crc = std::uint32_t(value);
    *size = total;
    return true;
}

} // namespace vt
