#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

struct stat;

// The one home for the disk: every file the core reads or writes byte by byte goes through
// these helpers, so that short reads and writes, interrupted calls, a full disk, a file that
// changed under us and a replacement that must not lose the original are each handled once.
// Results carry common/errors.h numbers and the system's words ("the disk is full" said
// plainly); callers that speak of archives map them onto archive/results.h.

namespace vt {

// A path as the system takes it.
QByteArray native_path(const QString& path);

// An owned file descriptor, closed when it goes. A close whose result matters (after writing)
// is close(), which says whether the data reached the system.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes and says how that went; the descriptor is gone either way.
    Result close();

private:
    int m_fd = -1;
};

// What a file is at one moment: which file (device and inode), its size and its modification
// time to the nanosecond. Two looks at a file that give the same stamp saw the same contents as
// far as the system can tell; a stamp taken before a file was read and again just before it is
// let go (deleted, replaced) proves it is still the file that was read.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;

    bool operator==(const FileStamp&) const = default;
    // The same file, whatever its contents now.
    bool same_file(const FileStamp& other) const {
        return device == other.device && inode == other.inode;
    }
    static FileStamp of(const struct stat& st);
};
// The stamp of the file `path` names (links followed), or of an open file; nullopt when it
// cannot be looked at.
std::optional<FileStamp> stamp_of(const QString& path);
std::optional<FileStamp> stamp_of_fd(int fd);
// The stamp of the entry `path` itself: a link is not followed (two names of one entry, a link
// and the file it leads to are told apart); nullopt when nothing at all is there.
std::optional<FileStamp> stamp_of_entry(const QString& path);

// Where a path leads as the system resolves it: absolute, each link and each "." and ".." step
// followed as the system follows them. Where the path's end is not there (yet), the part that
// is there is resolved and the rest kept as written: the place a new file of that name would
// take. "" for "".
QString real_path(const QString& path);
// Whether `a` and `b` name one file however they are spelled (through a linked folder, with
// "." steps, by a link to it): the same device and inode when both are there, links followed;
// when neither is there, the same real path (one new file). A file that is there is never the
// same as one that is not.
bool same_file(const QString& a, const QString& b);
// Whether `path` names `place` itself (same_file) or something below the folder `place` at
// any depth, both taken by their real paths: a folder reached through a link is the folder it
// leads to. A link below `place` that leads out of it leads to what is not below it.
bool lies_within(const QString& path, const QString& place);

// What a path names, links followed: nothing, a regular file, or something else (a folder, a
// FIFO, a device), looked at without opening it.
enum class PathKind { Missing, Regular, Other };
PathKind path_kind(const QString& path);

// Opens a file for reading without blocking on a FIFO or a device: a regular file only (links
// followed). On failure an invalid descriptor and `why` (the system's words, or "not a regular
// file"). `stamp`, when given, receives what the file was when it was opened.
UniqueFd open_regular(const QString& path, Result* why, FileStamp* stamp = nullptr);

// Reads up to `size` bytes, going on after short reads and interrupted calls until `size` or the
// end of the file: the bytes read (fewer only at the end), -1 on failure (errno set).
std::int64_t read_full(int fd, void* data, std::size_t size);
// The same at `offset`, leaving the file position alone.
std::int64_t pread_full(int fd, void* data, std::size_t size, std::int64_t offset);
// Writes all of `data`, going on after short writes and interrupted calls. A failure says why
// ("the disk is full" for ENOSPC, EFBIG and EDQUOT).
Result write_full(int fd, const void* data, std::size_t size);

// The system's words for a failed write, with a disk that is full said plainly.
QString write_failure_text(int err);
// The Result of a failed system call (errno `err`), in the numbers of common/errors.h.
Result system_failure(int err);

// The file an archive named through a link really is: that file is what gets rewritten, and
// the link stays a link. The path itself when it is no link; "" for a broken link.
QString behind_links(const QString& path);

// Whether an existing file may be rewritten in place: it is a file the user may modify (not
// marked read-only) and its folder takes new files (both asked of the file-system service, so
// tests can take the right away). kFileNotFound when it is not there.
Result check_rewritable(const QString& path);

// A new, empty file beside `target` under a hidden name of its own, made atomically (never
// "look, then create"), in the name form of every temporary file (common/leftovers.h):
// ".<target's name>.vantrel-<tag>-<owner>-XXXXXX", which a later run recognises and removes
// once its owner has ended.
// An invalid descriptor and `why` on failure; `path` gets the new file's path.
UniqueFd create_beside(const QString& target, const QString& tag, QString* path, Result* why);

// A file the program makes for the user to keep (not one it replaces, which keeps its own mode)
// is readable as any new file of the user's is: 0666 less the process's umask. The temporary
// file it is written as (0600) takes this mode before it takes its name.
// (By path: a writer may have put the file in place of the one first made; a link is refused.)
Result give_new_file_mode(const QString& path);
// What a new file of the user's takes: 0666 less the umask.
mode_t new_file_mode();

// The names in `folder` (itself, not below) that this program cannot hold as text: bytes that
// are not valid in the system's encoding (UTF-8). Qt's listings leave such entries out, so a
// step that must see every entry asks here. Each name is shown safely: its bytes as they are
// where they are printable ASCII, else as \xNN.
QStringList undecodable_names(const QString& folder);

// Whether a folder tells names apart only by their letters, not their case (exFAT, FAT, NTFS,
// a case-folding ext4 folder): a name made there is looked up in another case. Without
// `may_write` (a dry run) names already there are looked up, and an empty folder is taken for
// one that keeps case.
bool folder_ignores_case(const QString& folder, bool may_write);

// Renames `from` to `to` only when nothing is at `to` (kFileAlreadyExists then). Where the file
// system cannot say so atomically, a look just before the rename.
Result rename_if_free(const QString& from, const QString& to);

// A new file at `path` for this run to write (0600), made only where nothing is; an invalid
// descriptor and `why` on failure.
UniqueFd create_new(const QString& path, Result* why);
// Deletes the entry `path` names (a link itself, not what it leads to).
Result remove_file(const QString& path);
// The type and mode bits of the entry `path` itself (a link is not followed); 0 when nothing is
// there.
mode_t entry_mode(const QString& path);
// Whether a file and a folder lie on one file system (a rename between them is atomic).
bool on_one_device(const QString& file, const QString& folder);
// A second name for a file, where nothing has that name (a hard link: no byte is copied). Fails
// where the file system has no such links or the name is on another one.
Result link_file(const QString& from, const QString& to);
// Makes a folder and every missing folder above it.
Result make_folder(const QString& path);

// Flushes a file's data and then its folder's entry to the disk, so that a file just written
// or renamed into place survives a crash or a power cut before anything it replaces is let go.
Result sync_to_disk(const QString& path);
// The same for an open file (its folder is not flushed).
Result sync_fd(int fd);

// Replaces `path` with `bytes` as a whole: a temporary file beside it, every write and the
// flush checked, synced to the disk, then moved over the old one. On failure the old file is
// untouched.
Result write_whole_file(const QString& path, const QByteArray& bytes);

// CRC-32 (the same as zlib's), computed with libdeflate.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);
// Streams a whole file through CRC-32.
Result file_crc(const QString& path, std::uint32_t* crc, std::int64_t* size);

// A run's claim on a file it will rewrite, replace or delete, so that two runs (two windows, the
// window and a script) never work on one archive at once. The claim is an advisory lock (flock)
// on a hidden file beside it, ".<name>.vantrel-lock" (a name too long for that cut short, with
// a hash of the whole name after it): a lock on the archive itself would not
// outlive its replacement (the new archive is another file), and an archive about to be made
// does not exist yet. The lock goes with the process, so a run that was killed leaves no claim
// (its empty lock file is taken over and removed by the next run). Locks are never waited for:
// a file another run holds is reported busy.
class FileClaim {
public:
    FileClaim() = default;
    ~FileClaim();
    FileClaim(FileClaim&& other) noexcept;
    FileClaim& operator=(FileClaim&& other) noexcept;
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // Claims `path` (the file behind any link); a failure carries errors.h numbers, and `busy`
    // is set when another run holds it.
    static Result take(const QString& path, FileClaim* claim, bool* busy);
    bool held() const { return m_fd.valid(); }
    // Gives the claim up (also when the object goes).
    void release();

private:
    UniqueFd m_fd;
    QString m_lock;
};

// Write beside, check, replace: the one way a file the user owns is rewritten. The new contents
// are written to a file of its own beside the old one (same folder, so the final rename is
// atomic); commit() flushes it, gives it the old file's permissions and owner (where the system
// allows), has the caller read it back, makes sure the old file is still the very file that was
// read, and only then renames the new file over it and flushes the folder. Until commit()
// succeeds the old file is untouched; on any failure (and when the object goes without a
// commit) the new file is removed.
class Replacement {
public:
    // `target`: the file to replace (a link is followed: the file behind it is replaced and
    // the link stays). `tag` names the temporary file (see create_beside).
    Replacement(const QString& target, QString tag);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Checks that the target may be rewritten, takes its stamp, and makes the new file. The
    // descriptor stays the caller's to write through until commit (or the caller may write the
    // new file by its path and leave the descriptor alone).
    Result begin();
    // What begin() saw: the file behind any link, its stamp.
    QString target() const { return m_target; }
    const FileStamp& original() const { return m_original; }
    // The new file (valid between begin and commit).
    QString path() const { return m_path; }
    int fd() const { return m_fd.get(); }

    // `check` reads the new file back (by its path, once it is flushed and closed) and says
    // whether it holds what it must.
    Result commit(const std::function<Result(const QString& fresh)>& check);
    // Removes the new file; the target is untouched.
    void discard();

private:
    // Everything commit() does before the rename: flush, permissions and owner, the caller's
    // check, the target's stamp. A failure here leaves the target as it was.
    Result settle(const std::function<Result(const QString& fresh)>& check);

    QString m_given;
    QString m_target;
    QString m_tag;
    QString m_path;
    UniqueFd m_fd;
    FileStamp m_original;
    std::uint32_t m_mode = 0;
    std::uint32_t m_uid = 0;
    std::uint32_t m_gid = 0;
    bool m_committed = false;
};

} // namespace vt
