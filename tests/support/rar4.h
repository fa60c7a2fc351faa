#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vt::test {

// RAR 4 archives of stored (uncompressed) files, written and read by the tests' own code: the
// RAR archiver cannot be installed here, and fixtures are never taken from elsewhere.
struct Rar4Entry {
    QByteArray name; // as stored, '/' or '\' separated
    QByteArray data;
    bool corrupt_crc = false; // store a wrong checksum, as a damaged archive would have
};

QByteArray rar4_archive(const std::vector<Rar4Entry>& entries);

// The entries of an archive rar4_archive wrote; nothing when it is not one. `crc_ok` says
// whether every stored checksum matches its data.
std::optional<std::vector<Rar4Entry>> read_rar4(const QByteArray& archive, bool* crc_ok = nullptr);

} // namespace vt::test
