#pragma once

#include "common/result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace vt {

class ArchiveWalk;

// ZIP entries the ZIP engine hands to libarchive: AES entries (libzip 1.7.3 compares a checksum
// that entries of the AE-2 kind, what 7-Zip writes, do not carry, and fails sound data; their
// authentication code, which libarchive checks, is what proves them) and entries compressed
// with a method libzip lacks (bzip2, LZMA, zstd, xz). libarchive walks the entries in the order
// of their local headers, which need not be the directory's order libzip numbers them in: the
// local-header offsets map one onto the other.
class LibarchiveZipEntries {
public:
    LibarchiveZipEntries(QString path, QString password, const std::vector<std::uint64_t>& offsets);
    ~LibarchiveZipEntries();

    // Positions the walk at libzip's entry `index` and checks that libarchive has the same
    // entry there (by its size: names may come out in another character set).
    Result seek(std::int64_t index, std::int64_t size);
    // The entry's data: bytes read, 0 at its end once its check held, -1 on failure.
    std::int64_t read(char* buffer, std::size_t size);
    Result failure() const;

private:
    QString m_path, m_password;
    std::vector<std::int64_t> m_rank; // libzip's index -> libarchive's position
    std::unique_ptr<ArchiveWalk> m_walk;
    std::int64_t m_position = -1;
    std::int64_t m_size = -1;
    bool m_mismatch = false;
};

} // namespace vt
