#pragma once

#include "common/result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>
#include <zip.h>

namespace vt {

class LibarchiveZipEntries;

// One entry's data, read to its end with the format's own check at the end: the one way
// extraction, testing and the read-back after compress read an entry the streaming way. Small
// entries are read whole on the pool instead (zip_read_ahead.h).
class EntryData {
public:
    virtual ~EntryData() = default;
    // Bytes read; 0 at the end once the check held; -1 on failure (failure() says why).
    virtual std::int64_t read(char* buffer, std::size_t size) = 0;
    Result failure() const { return m_failure; }

protected:
    Result m_failure;
};

// What an archive's entries are read through: libzip, and libarchive for what libzip cannot
// read (opened once, on the first entry that needs it).
class EntryOpener {
public:
    EntryOpener(zip_t* za, QString path, QString password, std::vector<std::uint64_t> offsets);
    ~EntryOpener();
    // Opens entry `index` for reading its data, whichever way it must be read; null (with the
    // reason) when it cannot be.
    std::unique_ptr<EntryData> open(zip_int64_t index, Result* why);

private:
    zip_t* m_za;
    QString m_path, m_password;
    std::vector<std::uint64_t> m_offsets;
    std::unique_ptr<LibarchiveZipEntries> m_other;
};

} // namespace vt
