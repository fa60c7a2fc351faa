#pragma once

#include "archive/rar/rar4_headers.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct archive;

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

// A walk over the entries of a RAR (4 or 5) or ZIP archive through libarchive.
class ArchiveWalk {
public:
    ArchiveWalk(const QString& path, const QString& password);
    ~ArchiveWalk();
    // An archive/results.h number: 0 when the archive opened.
    int open_result() const { return m_open; }
    QString error() const;

    struct Header {
        QString name;
        std::int64_t size = -1; // as the archive states it; -1 when it does not say
        bool folder = false;
        bool link = false; // a symbolic or hard link: never made
        std::int64_t mtime = -1;
    };
    // The next entry's header: 1, 0 at the end, -1 on failure.
    int next(Header& header);
    // The entry's data: bytes read, 0 at its end (its check held), -1 on failure.
    std::int64_t read(char* buffer, std::size_t size);
    // What a failure means: a wrong or missing password, or damage.
    int failure_result() const;

private:
    archive* m_a = nullptr;
    int m_open = 0;
    int m_count = 0;
    // RAR 4: the checksums of stored entries, which libarchive does not check.
    std::vector<Rar4File> m_rar4;
    std::uint32_t m_crc = 0;
    QString m_error;
};

// Reads every entry, data included, and hands each to `entry` (false stops the walk).
// Returns an archive/results.h number; `why` gets the reason of a failure.
int read_all_entries(const QString& archive, const QString& password,
                     const std::function<bool(const ReadEntry&)>& entry, QString* why,
                     const std::function<bool()>& cancelled = {});

} // namespace vt
