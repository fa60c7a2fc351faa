#pragma once

#include <QString>

#include <cstdint>

namespace vt {

// Streams a file through CRC-32; false when it cannot be read to its end.
bool file_crc(const QString& path, std::uint32_t* crc, std::int64_t* size);

} // namespace vt
