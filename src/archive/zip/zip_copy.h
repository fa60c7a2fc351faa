#pragma once

#include "archive/backend.h"
#include "common/cancel.h"
#include "common/disk.h"
#include "common/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vt {

// One entry of a new archive: a file's data (`file`), or an entry of another ZIP archive
// (`archive`, `entry`) whose deflate stream is taken over as it is stored.
struct CopiedEntry {
    QString name; // in the new archive, '/'-separated
    QString file;
    QString archive;
    QString entry; // the entry's name as listings show it
    // Which entry of that name it is (is_entry), where known.
    std::int64_t entry_index = -1;
    QByteArray entry_raw = {};
    // The new entry's name as bytes, when given (kept as they are, marked UTF-8 when
    // `raw_utf8`).
    QByteArray raw_name = {};
    bool raw_utf8 = false;
};

// Writes a new ZIP archive into `fd`, a new empty file of the caller's (who flushes it, reads it
// back and gives it its name): files deflated at `level`, entries of other archives copied
// without being inflated and deflated again. The copied data is not checked here: the caller
// reads the archive back. A stop ends it with kStopped.
Result write_zip_copying(int fd, const std::vector<CopiedEntry>& entries, int level,
                         const CancelToken& cancel);

struct TorrentZipEntry;

// The entries of new TorrentZip archives as their writer takes them: files as they are, entries
// of other ZIP archives by their index in the archive as it was listed, with the size and CRC-32
// its directory gives (the data must come to them). An archive is listed the first time it is
// met and again only once its file changed (another file, or written to since), and not kept
// open; an entry is found by its place and its name's bytes where they are given, else by its
// name (of a name met twice, the first entry).
class TorrentZipSources {
public:
    // A failure names an archive that cannot be read or has no entry of the name.
    Result add(const std::vector<CopiedEntry>& entries, std::vector<TorrentZipEntry>* out);

private:
    struct Listed {
        // The file as it was before it was listed, and when its inode last changed: a file
        // written over in place with its size and time put back is still seen to have changed.
        std::optional<FileStamp> stamp;
        std::int64_t changed_ns = 0;
        Result listed;
        QHash<QString, std::int64_t> index;
        std::vector<ArchiveEntry> entries; // in libzip's order
    };
    std::map<QString, Listed> m_archives;
};

} // namespace vt
