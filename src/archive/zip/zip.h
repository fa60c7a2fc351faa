#pragma once

#include "archive/backend.h"
#include "archive/results.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vt {

class DeflateAhead;
struct PreparedArchive;

// Small archives read ahead of an extraction run: each one's entries inflated and checked on
// the pool while the archive before it is written out, and handed to Zip::extract in turn.
// Only archives up to kWholeFileLimit bytes are read ahead; an archive that changed meanwhile
// is read again.
class ReadAhead {
public:
    ReadAhead();
    ~ReadAhead();
    void plan(const QString& archive, const QString& password);
    void start();
    std::shared_ptr<PreparedArchive> take(const QString& archive);

private:
    struct Work;
    std::unique_ptr<Work> m_work;
};

// The ZIP archive engine. A caller sets the members, runs one operation and reads its result
// (archive/results.h: 0 success, 190 stopped, other numbers failures). Members keep their
// values from one operation to the next.
//
// What holds for every operation: an archive is never left half-written (libzip writes a
// temporary file and renames it when complete; a failure discards it); an extracted file is
// written under a temporary name and renamed when complete; entry names from an archive never
// write outside the target folder and links are neither followed nor made; files are streamed.
class Zip {
public:
    // Full path of the archive.
    QString archive_path;
    // The files (compress) or entries (extract, delete) to process, one per line, lines
    // separated by carriage returns: a path or a wildcard, matched without regard to case. An
    // empty list means every entry; a line starting with "<" excludes what it matches.
    QString file_specs;
    // The folder extract writes into, with or without a trailing separator.
    QString target_folder;
    // Compress: store folder paths (relative to a wildcard's folder, or the path less its root
    // for a file named by its own path). Extract: recreate entry folders; false drops them.
    bool keep_folders = false;
    // 0 stores; 1 to 9 deflate at that level.
    int compression_level = 6;
    // Compress: traditional PKWARE encryption (what every unzipper reads); empty means none.
    // Extract and test: the password for encrypted entries (traditional or AES).
    QString password;
    // Compress: a wildcard also takes the files of sub folders.
    bool include_subfolders = false;
    // Compress: before a file is reported complete, its entry is read back from the committed
    // archive (decompressed, checksum checked) and compared with the data that was stored
    // (callers that delete originals).
    bool verify_files = false;
    // Extract: each file is flushed to the disk before it is reported complete (callers that
    // delete the archive on the strength of it).
    bool sync_files = false;
    // Compress: the run's files, deflated ahead of time on every core (null: each call plans
    // its own files). Archives come out the same either way, whatever the number of cores.
    DeflateAhead* ahead = nullptr;
    // Extract: archives read ahead by the run (optional).
    ReadAhead* read_ahead = nullptr;

    // Events. file_progress(path, percent): compress reports each file being stored, extract
    // each file being written; 100 comes only once the file is safely in place (for compress:
    // the archive was committed; with verify_files it was also flushed to disk and read back).
    std::function<void(const QString& path, int percent)> file_progress;
    // One call per entry of list_entries: its name and uncompressed size.
    std::function<void(const QString& name, std::int64_t size)> entry_listed;
    // Compress: the archive was committed (and flushed to the disk when files are to be deleted
    // on the strength of it, or when it replaced an archive); nothing has been read back or
    // reported complete yet.
    std::function<void(const QString& archive)> archive_committed;
    // Asked now and then during long work; true stops the operation with 190 and leaves
    // everything as it was before.
    std::function<bool()> cancel_requested;

    // Stores what file_specs names (wildcards resolved) in archive_path.
    int compress(int argument = 0);

    // An entry as stored: its name's bytes and whether they are marked UTF-8, the name as
    // shown (CP437 names converted), its size, and whether it is a folder.
    struct RawEntry {
        QByteArray raw_name;
        bool utf8 = false;
        QString name;
        std::int64_t size = 0;
        bool folder = false;
    };
    // Every entry of archive_path, in the directory's order.
    int list_raw(std::vector<RawEntry>* entries);
    // Stores exactly these files under these entry names: no name is read as a pattern.
    int compress_files(const std::vector<SourceFile>& files);
    int extract(int argument = 0);
    int test();
    int list_entries();
    int delete_entries();
    // Gives every entry of archive_path the DOS attribute bits `dos_bits` (read-only 1, hidden
    // 2, system 4, archive 32; the others are not attributes one chooses): the rest of the
    // entry's attribute word (its system of origin, Unix mode, a folder's directory bit) stays.
    // Nothing is extracted or recompressed: names, data, compression and encryption stay byte
    // for byte. The changed archive is written beside the old one, flushed, compared with it
    // entry by entry, and only then put in its place; on any failure the old one is untouched.
    int set_attributes(int dos_bits);

    // The last operation's failure in words (for the log), empty after success.
    QString last_error() const { return m_error; }
    // What the last test or extraction found odd though the data was sound ("" for nothing).
    QString last_warning() const { return m_warning; }

private:
    int fail(int result, const QString& why);
    bool cancelled() const { return cancel_requested && cancel_requested(); }

    QString m_error;
    QString m_warning;
};

// The entry name a file gets when compressed (see keep_folders).
QString entry_name_for(const QString& path, const QString& wildcard_folder, bool keep_folders);

// The path an entry is written to under `target`, or "" when the name would leave the target
// folder. Without keep_folders only the file name is kept.
QString safe_extract_path(const QString& target, const QString& entry_name, bool keep_folders);

// Whether an entry name matches one line of a file list: a line with a folder part is matched
// against the whole name, otherwise against the entry's file name.
bool spec_matches_entry(const QString& line, const QString& entry_name);

} // namespace vt
