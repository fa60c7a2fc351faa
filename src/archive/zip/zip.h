#pragma once

#include "archive/backend.h"
#include "common/cancel.h"
#include "common/result.h"

#include <QString>

#include <functional>
#include <vector>

namespace vt {

class DeflateAhead;
class TorrentZipAhead;
class ReadAhead;
struct WritePolicy;

// The ZIP archive engine, behind the ZIP back end (nothing else uses it). A caller sets the
// members, runs one operation and reads its Result (archive/results.h: 0 success, 190 stopped,
// other numbers failures). Each call of the back end makes its own engine, so no member value
// leaks from one operation into the next.
//
// What holds for every operation: an archive is never left half-written (a new archive is
// written under a temporary name and renamed when complete; a rewrite goes through the disk
// module's write-beside-check-replace); an extracted file is written under a temporary name
// and renamed when complete; entry names from an archive never write outside the target folder
// and links are neither followed nor made; files are streamed; a stop (the cancel token) takes
// effect between entries and inside long ones, leaving the archive as it was.
class Zip {
public:
    // Full path of the archive.
    QString archive_path;
    // The folder extract writes into, with or without a trailing separator.
    QString target_folder;
    // Compress: the entries carry folder paths. Extract: recreate entry folders; false drops
    // them.
    bool keep_folders = false;
    // 0 stores; 1 to 9 deflate at that level.
    int compression_level = 6;
    // Compress: traditional PKWARE encryption (what every unzipper reads); empty means none.
    // Extract and test: the password for encrypted entries (traditional or AES).
    QString password;
    // Compress: before a file is reported complete, its entry is read back from the committed
    // archive (decompressed, checksum checked) and compared with the data that was stored
    // (callers that delete originals).
    bool verify_files = false;
    // Extract: each file is flushed to the disk before it is reported complete (callers that
    // delete the archive on the strength of it).
    bool sync_files = false;
    // Extract: which entries (by their extension); delete: which entries go.
    QStringList only_extensions;
    EntryFilter filter;
    // Compress: the run's files, deflated ahead of time on every core (null: each call plans
    // its own files). Archives come out the same either way, whatever the number of cores.
    DeflateAhead* ahead = nullptr;
    // Extract: archives read ahead by the run (optional).
    ReadAhead* read_ahead = nullptr;
    // Compress: the run's TorrentZip files, deflated ahead on every core (optional).
    TorrentZipAhead* torrentzip_ahead = nullptr;
    // Compress: how the archive is laid out (null: the ordinary way).
    const WritePolicy* policy = nullptr;
    // Compress: empty folders stored as folder entries ("name/"), in a layout the policy
    // writes whole (a TorrentZip rebuild keeps the archive's empty folders); the ordinary
    // layout stores files only.
    QStringList empty_folders;
    // Compress: archive_path is a file of the caller's own, made to be written: whatever it
    // holds is replaced by the new archive (a rebuild writes beside the archive it replaces).
    bool fresh_file = false;

    // compress reports each file being stored, extract each file being written; 100 comes only
    // once the file is safely in place (for compress: the archive was committed; with
    // verify_files it was also flushed to disk and read back).
    std::function<void(const QString& path, int percent)> file_progress;
    // Compress: the new archive was written (and flushed when files are to be deleted on the
    // strength of it) under its temporary name, given here; it is about to be read back, and
    // has not taken the archive's name yet. For tests that stand in for a disk handing back
    // other bytes, or for another run.
    std::function<void(const QString& archive)> archive_committed;
    // Extract: told what will be written before anything is.
    std::function<Result(const std::vector<ArchiveEntry>&)> approve;
    // Extract: a file approved but left unwritten (ExtractRequest::leave_out).
    std::function<bool(const QStringList& parts)> leave_out;
    // The run's stop.
    CancelToken cancel;

    // Stores exactly these files under these entry names: no name is read as a pattern.
    Result compress_files(const std::vector<SourceFile>& files);
    Result extract();
    Result test();
    // Reads the data of the entries `sink` wants, each checked against its CRC.
    Result read_entries(const EntrySink& sink);
    // Every entry of archive_path, in the directory's order.
    Result list(const std::function<bool(const ArchiveEntry&)>& entry);
    // Takes the entries `filter` selects out of the archive; one left without entries stays.
    Result delete_entries();
    // Gives every entry of archive_path the DOS attribute bits `dos_bits` (read-only 1, hidden
    // 2, system 4, archive 32; the others are not attributes one chooses): the rest of the
    // entry's attribute word (its system of origin, a folder's directory bit, its Unix mode)
    // stays, but for a file made on Unix read-only also takes away every write bit of its mode
    // and normal gives the owner's back, since extractors there go by the mode.
    // Nothing is extracted or recompressed: names, data, compression and encryption stay byte
    // for byte.
    Result set_attributes(int dos_bits);

private:
    bool cancelled() const { return cancel.requested(); }
    void progress(const QString& path, int percent) const {
        if (file_progress) file_progress(path, percent);
    }
};

} // namespace vt
