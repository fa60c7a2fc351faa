#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace vt {

// An entry as libarchive read it: its data was read to the end, and the format's own check
// (the stored checksum, or the authentication code of an AES entry) held when `ok`.
struct ReadEntry {
    QString name;
    std::int64_t size = 0; // bytes that came out
    std::uint32_t crc = 0; // CRC-32 of those bytes
    bool folder = false;
    bool ok = false;
    QString error; // why the data could not be read, when not ok
};

// Reads every entry of a RAR (4 or 5) or ZIP archive through libarchive, data included, and
// hands each to `entry` (false stops the walk). Returns an archive/results.h number; `why`
// gets the reason of a failure.
int read_all_entries(const QString& archive, const QString& password,
                     const std::function<bool(const ReadEntry&)>& entry, QString* why,
                     const std::function<bool()>& cancelled = {});

} // namespace vt
