#pragma once

#include "archive/backend.h"
#include "common/cancel.h"
#include "common/disk.h"
#include "common/result.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <vector>
#include <zip.h>

namespace vt {

// A file about to be stored, as the check found it.
struct PlannedFile {
    SourceFile file;
    FileStamp stamp;
    std::uint32_t mode = 0; // the file's Unix mode (type and permissions)
};

class TorrentZipAhead;

// What a layout written whole is written from.
struct WholeWrite {
    int fd = -1;                            // the new, empty file
    const std::vector<PlannedFile>* files;  // as planned
    QStringList empty_folders;              // "name/"
    QString spool_folder;                   // where what does not fit in memory may go
    CancelToken cancel;
    TorrentZipAhead* torrentzip_ahead = nullptr; // files the run deflated ahead
};

// How a new archive is laid out: the order of its entries, their times and attributes, who
// deflates, the archive's comment. Writing goes check → plan → add → commit → read back
// whatever the policy; a layout that must come out the same bytes everywhere plugs in here.
struct WritePolicy {
    virtual ~WritePolicy() = default;
    // The order the files are stored in, as indexes into `files` (the ordinary way: as given).
    virtual std::vector<std::size_t> order(const std::vector<PlannedFile>& files) const;
    // An entry's system of origin and external attribute word (the ordinary way: Unix, the
    // file's mode, and the DOS read-only bit when no one may write it).
    virtual void attributes(const PlannedFile& file, zip_uint8_t* opsys,
                            zip_uint32_t* attributes) const;
    // Whether the engine deflates the files (on every core, with libdeflate; libzip copies the
    // stream as it is) rather than libzip.
    virtual bool engine_deflates() const { return true; }
    // The archive's comment ("" for none).
    virtual QByteArray comment() const { return {}; }
    // A layout libzip cannot write (TorrentZip fixes fields libzip sets its own way): the
    // policy writes the whole new archive into `fd` itself (write_whole), from the files as
    // planned and the empty folders given ("name/"), and the hooks above are not asked. A new
    // archive only: such a layout cannot be added to.
    virtual bool writes_whole() const { return false; }
    virtual Result write_whole(const WholeWrite& write) const {
        (void)write;
        return Result::failure(-1, QStringLiteral("libzip writes this layout"));
    }
    // Whether the file written whole holds to the layout's rules.
    virtual Result check_whole(const QString& path) const {
        (void)path;
        return {};
    }
    // The bytes of the name an entry is written whole under, by which it is found again when
    // read back (a guess at a name's code page would read some of them as other text).
    virtual QByteArray whole_name(const QString& entry) const { return entry.toUtf8(); }
    // Why a file cannot be written in this layout with the options given ("" when it can).
    virtual QString refusal(const QString& password) const {
        (void)password;
        return {};
    }
};

// The ordinary layout: entries in the order given, each with its file's time and attributes.
const WritePolicy& ordinary_write_policy();
// TorrentZip: the same bytes for the same files everywhere (archive/zip/torrentzip.h).
const WritePolicy& torrentzip_write_policy();

} // namespace vt
