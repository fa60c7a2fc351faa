#pragma once

#include "archive/backend.h"
#include "archive/libarchive/sevenzip_headers.h"
#include "archive/rar/rar4_headers.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct archive;

namespace vt {

// The one wrapper around libarchive's reader: a walk over the entries of a RAR (4 or 5), 7z or
// ZIP archive, in the order they lie in the file, and the one place that says what its failures
// mean.
class ArchiveWalk {
public:
    // `local_headers`: a ZIP archive is read from its local headers on, front to back, not from
    // its central directory (which may be lost).
    ArchiveWalk(const QString& path, ArchiveKind kind, const QString& password,
                bool local_headers = false);
    ~ArchiveWalk();
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;

    // Whether the archive opened (kArchiveUnreadable with the reason when not).
    const Result& opened() const { return m_open; }

    struct Header {
        std::int64_t index = -1; // its place in the walk, from 0
        QString name;
        QByteArray raw_name;
        std::int64_t size = -1; // as the archive states it; -1 when it does not say
        bool folder = false;
        bool link = false; // a symbolic or hard link: never made
        bool encrypted = false;
        std::int64_t mtime = -1;
        std::optional<std::uint32_t> crc; // where the walk can read it from the headers
        std::int64_t packed = -1;         // where the headers say (7z: a block's first file)
        std::int64_t packed_covers = -1;  // the unpacked bytes `packed` stands for (7z: its block)
        QString method;                   // where the headers say ("" otherwise)
    };
    // The next entry's header: 1, 0 at the end, -1 on failure (failure() says why).
    int next(Header& header);
    // The entry's data: bytes read, 0 at its end (its check held), -1 on failure.
    std::int64_t read(char* buffer, std::size_t size);
    // Entries whose headers were read so far.
    int count() const { return m_count; }
    // The last failure, classified: a wrong or missing password, a method libarchive cannot
    // read, an archive it cannot read at all, or damage.
    Result failure() const;

private:
    archive* m_a = nullptr;
    Result m_open;
    int m_count = 0;
    // RAR 4: the checksums of stored entries, which libarchive does not check.
    std::vector<Rar4File> m_rar4;
    // 7z: the header's own account of each file, which libarchive does not pass on.
    std::vector<SevenZipFile> m_7z;
    std::uint32_t m_crc = 0;
    QString m_error;
};

// An entry read whole through the walk: its data was read to the end and the format's own check
// (the stored checksum, or the authentication code of an AES entry) held when `ok`.
struct ReadEntry {
    QString name;
    std::int64_t size = 0; // bytes that came out
    std::uint32_t crc = 0; // CRC-32 of those bytes
    bool folder = false;
    bool ok = false;
    QString error; // why the data could not be read, when not ok
};

// Reads every entry, data included, and hands each to `entry` (false ends the walk). A stop
// ends it with kStopped.
Result read_all_entries(const QString& archive, ArchiveKind kind, const QString& password,
                        const std::function<bool(const ReadEntry&)>& entry,
                        const CancelToken& cancel = {});

// The steps of a back end, done through the walk: the listing (from the headers alone), the
// test (every entry's data read to its end) and the extraction, into the same safe target as
// every extraction.
// Reads the entries `sink` wants through the walk (read_entries of the back ends).
Result read_through_walk(const QString& archive, ArchiveKind kind, const QString& password,
                         const EntrySink& sink, const CancelToken& cancel);

Result list_through_walk(const QString& archive, ArchiveKind kind, const QString& password,
                         const std::function<bool(const ArchiveEntry&)>& entry);
// The entries of a ZIP archive as its local headers give them, up to the first that cannot be
// read: what a listing can still show of an archive whose central directory is lost or cut.
Result list_zip_local_headers(const QString& archive, const QString& password,
                              const std::function<bool(const ArchiveEntry&)>& entry);
Result test_through_walk(const QString& archive, ArchiveKind kind, const QString& password,
                         const ArchiveEvents& events);
Result extract_through_walk(const ExtractRequest& request, ArchiveKind kind,
                            const ArchiveEvents& events);

} // namespace vt
