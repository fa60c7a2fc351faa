#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vt {

// What a RAR 4 archive's own file headers say, in their order. libarchive checks the checksum
// of compressed RAR 4 entries but not of stored ones; these let the reader check those too.
struct Rar4File {
    std::uint32_t crc = 0;
    bool stored = false;
    bool checkable = false; // a whole, plain file (not a folder, not split across volumes)
    QByteArray name;        // as stored (its single-byte part), '\' or '/' separated
};

// The file headers of a RAR 4 archive; nothing for another format or encrypted headers.
std::optional<std::vector<Rar4File>> rar4_files(const QString& path);

} // namespace vt
