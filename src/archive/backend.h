#pragma once

#include "common/archive_kind.h"
#include "common/cancel.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vt {

// A file to store and the name its entry gets.
// Where a file's data lies when it is an entry of a ZIP archive rather than a file of its own:
// stored or deflated there, not encrypted. It is inflated as it is stored again, never written
// out, and must come to the size and CRC-32 its archive's directory gives.
struct StoredEntry {
    std::uint64_t local_offset = 0; // of its local header
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool deflated = false; // else stored
    std::int64_t mtime = -1;
    bool read_only = false;
};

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
    // Set when the data is an entry of the ZIP archive at `path` (every such entry of one call
    // from the same archive).
    std::optional<StoredEntry> stored{};
};

// The entry name a file gets when stored: its file name, or with `keep_folders` its path less
// `folder` (when given) or less its root (a drive letter and the leading separators).
QString entry_name_for(const QString& path, const QString& folder, bool keep_folders);

// An entry's name for a message, in quotes (an empty name shows as ""), its control characters
// escaped so that a name cannot break or forge a log line.
QString quoted_entry(const QString& name);

// One entry as a listing sees it. What a format does not store is left at its "unknown" value.
struct ArchiveEntry {
    // Its place in the archive: the same number in every listing and read of one archive by
    // one back end (ZIP: its place in the central directory), -1 where it is not known.
    std::int64_t index = -1;
    QByteArray raw_name;      // the name's bytes as the archive stores them
    bool utf8 = false;        // the archive marks those bytes as UTF-8
    QString name;             // the name as shown (legacy code pages converted)
    std::int64_t size = -1;   // uncompressed bytes
    std::int64_t packed = -1; // bytes the entry takes in the archive
    // Where `packed` stands for more than this entry (a 7z solid block, given on its first
    // file): the unpacked bytes it stands for; else -1.
    std::int64_t packed_covers = -1;
    QString method;           // "Stored", "Deflate", "LZMA", … ("" when unknown)
    int method_id = -1;       // the format's method number (ZIP's 0, 8, 12, 14, 93, 95, …)
    std::optional<std::uint32_t> crc; // CRC-32 of the data, where the format stores one
    std::int64_t mtime = -1;          // seconds since the epoch
    bool encrypted = false;
    bool folder = false;
    bool link = false;
    std::uint32_t attributes = 0; // ZIP: the external attribute word (DOS byte, Unix mode)
    // The entry asks for a file no one may write: its Unix mode has no write bit, or, where it
    // carries no Unix mode, its DOS read-only bit is set.
    bool read_only = false;
};

// Whether `e` is the entry known by its place, the bytes of its name and its name as shown. Two
// entries may show the same name (a UTF-8 name and a CP437 one that read alike, or the same
// bytes twice): the place tells them apart, and the bytes guard against an archive that changed
// since it was listed. What is not known (a place of -1, no bytes) is not compared; with neither,
// the name as shown decides.
bool is_entry(const ArchiveEntry& e, std::int64_t index, const QByteArray& raw_name,
              const QString& name);

// Which entries a step takes: those matching an include pattern (every entry when there is
// none) and no exclude pattern. A pattern with a folder part is matched against the whole name,
// otherwise against the entry's file name; wildcards * and ?, case ignored.
struct EntryFilter {
    QStringList include;
    QStringList exclude;
    bool takes(const QString& entry_name) const;
};

// What a back end tells while it works, and the stop it looks at (all optional).
struct ArchiveEvents {
    // A file at `percent` of its work: below 100 while it is being stored or written; 100 once
    // it is safely in place (compress: in the committed archive, read back when asked to).
    std::function<void(const QString& path, int percent)> progress;
    // The run's stop: looked at between entries and inside long entries, so that a stop takes
    // effect within about half a second. A stopped step ends with kStopped, leaves no partial
    // file and the archive as it was.
    CancelToken cancel;
};

// Where the data of the entries read through read_entries goes. `wants` says whether an entry's
// data is read; `data` gets its bytes as they come; `done` comes once for each entry read: ok,
// or why its data did not read back whole (a damage number when it failed its checksum).
struct EntrySink {
    std::function<bool(const ArchiveEntry&)> wants;
    std::function<void(const char* data, std::size_t size)> data;
    std::function<void(const Result&)> done;
};

struct CompressRequest {
    QString archive;               // created, or added to when it exists
    std::vector<SourceFile> files; // taken literally: no name is a pattern
    bool keep_folders = false;     // the entries carry folder paths
    int level = 6;                 // 0 stores
    QString password;              // empty: none
    bool verify = false;           // read each entry back before it is reported complete
    bool whole_selection = false;  // the archive takes the run's whole selection at once
    bool torrentzip = false;       // a new archive laid out as TorrentZip (ZIP only)
    QStringList empty_folders;     // TorrentZip: folder entries for empty folders ("name/")
};

struct ExtractRequest {
    QString archive;
    QString target;           // made when missing
    bool keep_folders = true; // false: every file lands in the target itself
    // Only entries of these extensions ("NES", "GB"; empty: every entry).
    QStringList only_extensions;
    QString password;
    bool sync = false; // each file on the disk before it is reported complete
    // Called once the back end knows what it will write (the files' entries, in the order it
    // will write them) and before it writes anything: a failure refuses the whole archive.
    std::function<Result(const std::vector<ArchiveEntry>& files)> approve;
    // Asked once approve agreed, for each file to be written, by the parts of its path below
    // the target (safe_entry_parts): true leaves that file unwritten, and no failure.
    std::function<bool(const QStringList& parts)> leave_out;

    // Whether an entry of this name is extracted (its extension is among only_extensions).
    bool takes(const QString& entry_name) const;
};

struct RebuildRequest {
    QString archive;
    QString read_password;   // opens the archive's encrypted entries
    int level = 6;           // the new archive's compression
    QString password;        // the new archive's encryption (empty: none)
    QString work_folder;     // a private folder the back end may use
    // Where no work folder is given: makes one, when the back end needs it after all (most
    // rebuilds read every entry straight from the archive and need none).
    std::function<Result(QString* folder)> make_work_folder{};
    bool check_only = false; // check all a rebuild checks first, and write nothing
    // Rebuilt as TorrentZip; one that is TorrentZip already and tests good is left as it is
    // (the Result's warning says so).
    bool torrentzip = false;
};

// How a new archive is laid out: the ordinary way, or TorrentZip's (the same bytes for the same
// files on every machine).
enum class ArchiveLayout { Standard, TorrentZip };

// One entry of a new archive: the data of a file (`file`), or an entry of another archive of
// the same kind (`archive`, `entry` as listings name it) taken over as it is stored, without
// being unpacked and packed again.
struct NewEntry {
    QString name; // in the new archive, '/'-separated
    QString file;
    QString archive;
    QString entry;
    // Which entry of `archive` it is (is_entry): its place and the bytes of its name, where
    // known; otherwise the first entry showing the name `entry`.
    std::int64_t entry_index = -1;
    QByteArray entry_raw = {};
    // When set, the new entry's name as bytes, stored as they are and marked UTF-8 when
    // `raw_utf8` (an entry kept as it was named: two names that read alike stay two).
    QByteArray raw_name = {};
    bool raw_utf8 = false;
};

// A new archive written into a fresh file of the caller's: the caller made it (beside where the
// archive goes, under a temporary name) and, once this returns, flushes it, reads it back and
// gives it its name.
struct NewArchiveRequest {
    QString path; // the fresh file
    int fd = -1;  // open on it for writing
    std::vector<NewEntry> entries;
    ArchiveLayout layout = ArchiveLayout::Standard;
    int level = 9; // deflate level of the ordinary layout (TorrentZip fixes its own)
};

// The warning of a rebuild that found the archive TorrentZip already.
inline constexpr const char* kAlreadyTorrentZip = "it is TorrentZip already";
// The warning of an ordinary rebuild that left an archive holding no file as it was.
inline constexpr const char* kHoldsNoFile = "it holds no file";

// One way of reading and writing one kind of archive: every operation reaches archives through
// this door and nothing else. A back end is made for one run (backend_for); it may be given
// hints of what the run will do so that it can work ahead on the other cores. Every step returns
// a Result with an archive/results.h number.
class ArchiveBackend {
public:
    virtual ~ArchiveBackend() = default;

    virtual ArchiveKind kind() const = 0;
    // Whether this back end can make archives (RAR needs the archiver; 7z is read only).
    virtual bool can_write() const = 0;
    // Whether it can change an existing archive in place (attributes, removing entries,
    // rebuilding).
    virtual bool can_rewrite() const { return false; }

    // Every entry, in the archive's own order; `entry` returning false ends the walk early.
    virtual Result list(const QString& archive, const QString& password,
                        const std::function<bool(const ArchiveEntry&)>& entry) = 0;
    // As list, and of a damaged archive also what can still be read of it: the Result is the
    // same failure list would give, after the entries that could be read. For a listing shown to
    // a person only; nothing that acts on entries takes them from here.
    virtual Result list_readable(const QString& archive, const QString& password,
                                 const std::function<bool(const ArchiveEntry&)>& entry) {
        return list(archive, password, entry);
    }
    // Checks every entry's data; a failure with a damage number (result_means_damage) means
    // the archive is damaged.
    virtual Result test(const QString& archive, const QString& password,
                        const ArchiveEvents& events) = 0;
    // Writes the entries into the target; entry names never leave it, links are never made or
    // followed, the archive itself is never replaced. progress(path, 100) per file done.
    virtual Result extract(const ExtractRequest& request, const ArchiveEvents& events) = 0;
    // Reads the data of the entries `sink` wants, in the archive's order, each checked against
    // its checksum as the format allows. An entry that fails is that entry's `done`; the Result
    // is the archive's (it cannot be opened or read on, or a stop).
    virtual Result read_entries(const QString& archive, const QString& password,
                                const EntrySink& sink, const ArchiveEvents& events) = 0;

    virtual Result compress(const CompressRequest& request, const ArchiveEvents& events);
    // Takes the entries `which` selects out of the archive. An archive left without entries
    // stays, as an empty archive.
    virtual Result remove_entries(const QString& archive, const EntryFilter& which,
                                  const ArchiveEvents& events);
    // Gives every entry the DOS attribute bits `dos_bits` (read-only 1, hidden 2, system 4,
    // archive 32), and a file entry that carries a Unix mode the matching write bits (none for
    // read-only, the owner's for normal); nothing else about the entries changes.
    virtual Result set_attributes(const QString& archive, int dos_bits,
                                  const ArchiveEvents& events);
    // Builds the archive anew with the request's compression and password, every entry under
    // its own file name (folders dropped), and puts it in the old one's place only once it has
    // read back whole.
    virtual Result rebuild(const RebuildRequest& request, const ArchiveEvents& events);

    // Writes a new archive as `request` asks (see NewArchiveRequest). Copies of other archives'
    // entries are taken as they are stored (TorrentZip inflates them and deflates them its own
    // way); their data is checked by the caller's read-back. A back end that cannot take
    // copies refuses them.
    virtual Result write_new(const NewArchiveRequest& request, const ArchiveEvents& events);
    // Whether the archive is laid out as `layout` asks by every rule that can be checked
    // without unpacking its data: ok, or a failure saying which rule it breaks ("not
    // TorrentZip: …"). Every archive is laid out the ordinary way.
    virtual Result check_layout(const QString& archive, ArchiveLayout layout);
    // A quick look, for marks in a listing: whether the archive says it is laid out that way and
    // its directory bears it out (its end and directory only are read).
    virtual bool looks_laid_out(const QString& archive, ArchiveLayout layout);

    // Whether the archive holds bytes outside its entries, which a copy of its entries into
    // another archive would not keep: a prefix before its first entry (a self-extractor's
    // program), its comment, comments of its own entries, bytes between two entries or between
    // the last and the directory, bytes among or after its end records. Not counted: what
    // belongs to an entry (its local header, extra fields that differ from the directory's
    // included, its data descriptor), and a comment a deterministic layout's writer makes anew
    // from the directory alone (TorrentZip's "TORRENTZIPPED-" and RVZSTD's "RVZSTD-" followed
    // by 8 hexadecimal digits).
    //   ok, `what` empty: there are none; the archive's entries are all it holds.
    //   ok, `what` set:   there are some; `what` says which, for a log line, sizes in bytes:
    //                     "a 4,002-byte prefix before its first entry, its comment".
    //   kCannotTell:      this back end cannot tell (RAR and 7z archives are not walked byte by
    //                     byte), or the archive does not let it (two entries overlap or share
    //                     their data); the caller takes it as holding such bytes. `why` says
    //                     which, naming the archive.
    //   other failures:   the archive cannot be read (missing, not an archive of its kind,
    //                     damaged); `why` names it and says why.
    // Nothing is written; `what` (never null) is cleared on every answer but the second.
    virtual Result bytes_outside_entries(const QString& archive, QString* what);

    // Hints: the run will store these files at this level, in this order; it will read these
    // archives, in this order. A back end may use them to work ahead on the other cores (until
    // `cancel` is requested); nothing depends on them.
    virtual void will_compress(const QStringList& paths, int level, const CancelToken& cancel) {
        (void)paths;
        (void)level;
        (void)cancel;
    }
    // The run will write these TorrentZip archives, in this order.
    virtual void will_torrentzip(const std::vector<CompressRequest>& archives,
                                 const CancelToken& cancel) {
        (void)archives;
        (void)cancel;
    }
    // The run will write these new archives (write_new), in this order: the files they store
    // and the entries of other archives they take may be deflated ahead.
    virtual void will_write_new(const std::vector<NewArchiveRequest>& archives,
                                const CancelToken& cancel) {
        (void)archives;
        (void)cancel;
    }
    // What was planned for this entry (will_write_new) and not taken goes: its archive failed
    // before taking it, or took the data from elsewhere.
    virtual void drop_ahead(const NewEntry& entry) { (void)entry; }
    virtual void will_read(const QStringList& archives, const QString& password,
                           const CancelToken& cancel) {
        (void)archives;
        (void)password;
        (void)cancel;
    }

    // The refusal of a writing step this kind cannot do.
    Result cannot_write(const QString& archive) const;
};

// Where the external tools live for this run.
struct ArchiveTools {
    QString rar_path; // the RAR archiver ("" when none was found)
};

// The back end for an archive kind: ZIP on libzip; RAR through the archiver when there is one,
// else read through libarchive; 7z read through libarchive. nullptr for other kinds.
std::unique_ptr<ArchiveBackend> backend_for(ArchiveKind kind, const ArchiveTools& tools);

// check_layout and looks_laid_out of the back end for the archive's kind; an archive of no
// kind the door knows is laid out no way but the ordinary one.
Result check_archive_layout(const QString& archive, ArchiveLayout layout);
bool archive_looks_laid_out(const QString& archive, ArchiveLayout layout);

} // namespace vt
