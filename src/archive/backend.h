#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vt {

class DeflateAhead;
class ReadAhead;

// The archive kinds the program tells apart, by the extension of the archive's name.
enum class ArchiveType { Zip, Rar, Other };
ArchiveType archive_type(const QString& path);

// A file to store and the name its entry gets.
struct SourceFile {
    SourceFile() = default;
    SourceFile(QString p, QString e, QByteArray raw = {}, bool utf8 = false)
        : path(std::move(p))
        , entry(std::move(e))
        , raw_entry(std::move(raw))
        , raw_utf8(utf8) {}

    QString path;
    QString entry;
    // When set, the entry's name as bytes, stored as they are (a rebuilt archive keeps names
    // that are not UTF-8, or came from CP437), marked UTF-8 when `raw_utf8`.
    QByteArray raw_entry;
    bool raw_utf8 = false;
};

// One entry as a listing sees it.
struct ArchiveEntry {
    QString name;
    std::int64_t size = 0; // uncompressed bytes
    bool folder = false;
};

// What a back end tells while it works (all optional).
struct ArchiveEvents {
    // A file at `percent` of its work: below 100 while it is being stored or written; 100 once
    // it is safely in place (compress: in the committed archive, read back when asked to).
    std::function<void(const QString& path, int percent)> progress;
    // Asked now and then during long work; true stops it (result 190), leaving the archive as
    // it was before.
    std::function<bool()> cancelled;
};

struct CompressRequest {
    QString archive;               // created, or added to when it exists
    std::vector<SourceFile> files; // taken literally: no name is a pattern
    bool keep_folders = false;     // RAR: chooses the add switch
    int level = 6;                 // 0 stores (ZIP only)
    QString password;              // empty: none
    bool verify = false;           // read each entry back before it is reported complete
    bool list_file = false;        // RAR: name the files through files.txt (one archive for all)
    DeflateAhead* ahead = nullptr; // ZIP: the run's files deflated ahead of time (optional)
};

struct ExtractRequest {
    QString archive;
    QString target;           // made when missing
    bool keep_folders = true; // false: every file lands in the target itself
    QStringList patterns;     // wildcards an entry's name must match ("" none: every entry)
    QStringList excluded;     // wildcards of entries to leave out
    QString password;
    bool sync = false;    // each file on the disk before it is reported complete
    QString exclude_list; // RAR archiver: a list file of patterns to skip (-x@)
    ReadAhead* read_ahead = nullptr; // ZIP: archives read ahead by the run (optional)
};

// One way of reading and writing one kind of archive. A back end is made for one archive kind
// and one run (backend_for); results are the numbers of archive/results.h.
class ArchiveBackend {
public:
    virtual ~ArchiveBackend() = default;
    // Whether this back end can make archives (RAR needs the archiver).
    virtual bool can_write() const = 0;
    virtual int compress(const CompressRequest& request, const ArchiveEvents& events) = 0;
    // Writes the entries into the target; entry names never leave it, links are never made
    // or followed, the archive itself is never replaced. progress(path, 100) per file done.
    virtual int extract(const ExtractRequest& request, const ArchiveEvents& events) = 0;
    // Checks every entry's data; non-zero means the archive cannot be read back whole.
    virtual int test(const QString& archive, const QString& password,
                     const ArchiveEvents& events) = 0;
    virtual int list(const QString& archive, const QString& password,
                     const std::function<void(const ArchiveEntry&)>& entry) = 0;
    // The last failure in words, for the log ("" after success).
    QString last_error() const { return m_error; }

protected:
    int fail(int result, const QString& why) {
        m_error = why;
        return result;
    }
    QString m_error;
};

// Where the external tools live for this run.
struct ArchiveTools {
    QString rar_path; // the RAR archiver ("" when none was found)
};

// The back end for an archive kind: ZIP through libzip; RAR through the archiver when there is
// one, else read through libarchive (no writing). nullptr for other kinds.
std::unique_ptr<ArchiveBackend> backend_for(ArchiveType type, const ArchiveTools& tools);

} // namespace vt
