/*
 * Places extracted files under a chosen folder without letting untrusted entry names escape it.
 * safe_entry_parts turns a name into plain parts. ExtractTarget holds a descriptor on the target
 * and opens each folder below it relative to its parent with O_NOFOLLOW, making any that are
 * missing. create then opens a uniquely named temporary file in the final folder, which
 * PendingFile fills and commit renames over the final name; adopt moves a file finished elsewhere
 * into place the same way. Both paths refuse to replace a folder or the file registered with
 * protect, which is compared by device and inode.
 */
#include "archive/extract_target.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/file_system.h"
#include "common/leftovers.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

QString system_error(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// Example: "C:\a\.\b.txt" becomes ["a", "b.txt"], or just ["b.txt"] without folders. "a/../b"
// gives an empty list, because any ".." rejects the whole name rather than being resolved.
QStringList safe_entry_parts(const QString& entry_name, bool keep_folders) {
    QString name = entry_name;
    name.replace(u'\\', u'/');
    QStringList parts;
    // SkipEmptyParts drops the empty pieces that a leading '/' or a doubled separator would
    // produce.
    const QStringList raw = name.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QString& part = raw[i];
        if (part == u".") continue;
        if (part == u"..") return {}; // never climbs out of the target
        // Only a two-character first part ending in ':' counts as a drive letter; "c:x" stays a
        // plain part.
        if (i == 0 && part.size() == 2 && part[1] == u':') continue; // a drive letter
        parts << part;
    }
    // A trailing separator names a folder rather than a file, so that name also yields nothing.
    if (parts.isEmpty() || name.endsWith(u'/')) return {};
    if (!keep_folders) return {parts.last()};
    return parts;
}

ExtractTarget::ExtractTarget(const QString& folder)
    : m_folder(folder) {
    // The target itself is the user's choice and may well be a link; below it nothing is
    // followed. It is made when it is not there yet.
    if (!folder.isEmpty()) QDir().mkpath(folder);
    // Every later openat starts from this descriptor, so names below the target resolve against
    // the folder as it was opened here. An empty folder means the current directory.
    m_fd = ::open(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) m_error = folder + QStringLiteral(": ") + system_error(errno);
}

ExtractTarget::~ExtractTarget() {
    if (m_fd >= 0) ::close(m_fd);
}

void ExtractTarget::protect(const QString& path) {
    struct stat st {};
    // stat follows links, so the protected file is the one the path finally leads to. If stat
    // fails, the earlier protection stays as it was.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return;
    m_protect = true;
    m_protect_dev = st.st_dev;
    m_protect_ino = st.st_ino;
}

int ExtractTarget::open_folder(const QStringList& parts, int* folder, QString* shown,
                               QString* why) {
    *why = QString();
    if (!ok()) {
        *why = m_error;
        return kExtractWriteFailed;
    }
    if (parts.isEmpty()) {
        *why = QStringLiteral("an unsafe name");
        return kUnsafeEntry;
    }
    // The loop closes each parent as it descends, so it works on a duplicate and m_fd stays open
    // for the next entry.
    int dir = ::dup(m_fd);
    if (dir < 0) {
        *why = system_error(errno);
        return kExtractWriteFailed;
    }
    *shown = with_backslash(m_folder);
    // Every part but the last is a folder. For ["a", "b", "f.txt"] the loop opens a, then b, and
    // hands b's descriptor to the caller, who must close it.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts[i]);
        int next = ::openat(dir, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is tolerated because the folder may have appeared between the failed open and
            // mkdirat; the second openat still refuses a link.
            if (::mkdirat(dir, part.constData(), 0777) != 0 && errno != EEXIST) {
                const int err = errno;
                ::close(dir);
                *why = *shown + parts[i] + QStringLiteral(": ") + write_failure_text(err);
                return kExtractWriteFailed;
            }
            next = ::openat(dir, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // errno is saved here because the close that follows may overwrite it.
        const int err = errno;
        ::close(dir);
        if (next < 0) {
            // A link (ELOOP) or a file (ENOTDIR) stands where the folder should be.
            if (err == ELOOP || err == ENOTDIR) {
                *why = *shown + parts[i] +
                       QStringLiteral(": a link or a file stands where a folder should be");
                return kUnsafeEntry;
            }
            *why = *shown + parts[i] + QStringLiteral(": ") + system_error(err);
            return kExtractWriteFailed;
        }
        dir = next;
        *shown += parts[i] + kSeparator;
    }
    *folder = dir;
    return kArchiveOk;
}

// May the final name in `folder` be replaced? Never the archive being read, never a folder.
int ExtractTarget::may_replace(int folder, const QByteArray& name, QString* why) const {
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link at that name is judged as the link itself. Any fstatat
    // failure, such as a missing name, lets the replacement go ahead.
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return kArchiveOk;
    if (m_protect && st.st_dev == m_protect_dev && st.st_ino == m_protect_ino) {
        *why = QStringLiteral("would replace the archive being read");
        return kUnsafeEntry;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("a folder");
        return kExtractWriteFailed;
    }
    return kArchiveOk;
}

int ExtractTarget::adopt(const QStringList& parts, const QString& file, bool sync, QString* path,
                         QString* why) {
    int dir = -1;
    QString shown;
    if (const int r = open_folder(parts, &dir, &shown, why); r != kArchiveOk) return r;
    const QByteArray name = QFile::encodeName(parts.last());
    *path = shown + parts.last();
    int result = may_replace(dir, name, why);
    if (result == kArchiveOk) {
        const QByteArray from = QFile::encodeName(file);
        if (sync) {
            // The source is flushed before the rename so that its data is on disk by the time its
            // new name is.
            const int fd = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) {
                *why = write_failure_text(errno);
                result = kExtractWriteFailed;
            }
            if (fd >= 0) ::close(fd);
        }
        // Renames from a path relative to the current directory into the opened folder. This
        // replaces an existing name in one step, and it fails when source and folder are on
        // different file systems.
        if (result == kArchiveOk &&
            ::renameat(AT_FDCWD, from.constData(), dir, name.constData()) != 0) {
            *why = write_failure_text(errno);
            result = kExtractWriteFailed;
        }
        // Flushing the folder makes the rename itself durable.
        if (result == kArchiveOk && sync && ::fsync(dir) != 0) {
            *why = write_failure_text(errno);
            result = kExtractWriteFailed;
        }
    }
    // Only messages set in this method get the path in front; open_folder failures returned
    // earlier with their own text.
    if (!why->isEmpty()) *why = *path + QStringLiteral(": ") + *why;
    ::close(dir);
    return result;
}

std::unique_ptr<PendingFile> ExtractTarget::create(const QStringList& parts, std::int64_t size,
                                                   int* result, QString* why) {
    const auto failed = [&](int r, const QString& text) -> std::unique_ptr<PendingFile> {
        *result = r;
        *why = text;
        return nullptr;
    };
    int dir = -1;
    QString shown;
    if (const int r = open_folder(parts, &dir, &shown, why); r != kArchiveOk) {
        *result = r;
        return nullptr;
    }
    // Room for the whole file, before any of it is written.
    const std::int64_t room = file_system().free_space(shown);
    if (room >= 0 && size > room) {
        ::close(dir);
        return failed(kExtractWriteFailed,
                      shown + parts.last() +
                          QStringLiteral(": the disk is full (%1 bytes needed, %2 free)")
                              .arg(size)
                              .arg(room));
    }
    // From here the PendingFile owns dir, so every later nullptr return destroys it and its
    // destructor closes the folder.
    std::unique_ptr<PendingFile> file(new PendingFile);
    file->m_folder = dir;
    file->m_name = QFile::encodeName(parts.last());
    file->m_path = shown + parts.last();
    // The protected identity is copied because commit checks the final name again just before the
    // rename.
    file->m_protect = m_protect;
    file->m_protect_dev = m_protect_dev;
    file->m_protect_ino = m_protect_ino;
    // With O_EXCL each attempt either creates a new file or fails with EEXIST, which simply tries
    // another name; any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && file->m_fd < 0; ++attempt) {
        file->m_temp = QFile::encodeName(temp_name(QString(), QStringLiteral("part")));
        file->m_fd = ::openat(dir, file->m_temp.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file->m_fd < 0 && errno != EEXIST)
            return failed(kExtractWriteFailed,
                          file->m_path + QStringLiteral(": ") + write_failure_text(errno));
    }
    if (file->m_fd < 0)
        return failed(kExtractWriteFailed, file->m_path + QStringLiteral(": no temporary name"));
    return file;
}

PendingFile::~PendingFile() {
    discard();
    if (m_folder >= 0) ::close(m_folder);
}

void PendingFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlinkat(m_folder, m_temp.constData(), 0);
        m_temp.clear();
    }
}

bool PendingFile::write(const char* data, std::size_t size) {
    if (const Result r = write_full(m_fd, data, size); !r.ok()) {
        m_error = m_path + QStringLiteral(": ") + r.why;
        return false;
    }
    return true;
}

int PendingFile::commit(bool sync, std::int64_t mtime, bool read_only) {
    const auto failed = [&](int result, const QString& why) {
        m_error = m_path + QStringLiteral(": ") + why;
        discard();
        return result;
    };
    if (mtime >= 0) {
        // The access time is left as it is (UTIME_OMIT) and the modification time is set to whole
        // seconds; the result of futimens is not checked.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
        ::futimens(m_fd, times);
    }
    if (read_only) {
        struct stat own {};
        if (::fstat(m_fd, &own) != 0 ||
            ::fchmod(m_fd, own.st_mode & 07777 & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
            return failed(kExtractWriteFailed, write_failure_text(errno));
    }
    if (sync && ::fsync(m_fd) != 0) return failed(kExtractWriteFailed, write_failure_text(errno));
    const int fd = m_fd;
    // m_fd is cleared before the close so that failed(), through discard, never closes it a second
    // time. A failed close counts as a failed write.
    m_fd = -1;
    if (::close(fd) != 0) return failed(kExtractWriteFailed, write_failure_text(errno));
    struct stat st {};
    // The name is checked again because it may have changed since create, using the same rules as
    // may_replace.
    if (::fstatat(m_folder, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (m_protect && st.st_dev == m_protect_dev && st.st_ino == m_protect_ino)
            return failed(kUnsafeEntry, QStringLiteral("would replace the archive being read"));
        if (S_ISDIR(st.st_mode)) return failed(kExtractWriteFailed, QStringLiteral("a folder"));
    }
    // An existing file (or a link) of that name is replaced as a whole: a link itself is
    // replaced, never what it points at.
    if (::renameat(m_folder, m_temp.constData(), m_folder, m_name.constData()) != 0)
        return failed(kExtractWriteFailed, write_failure_text(errno));
    // Cleared once the rename has succeeded, so the destructor's discard no longer unlinks what is
    // now the final file.
    m_temp.clear();
    if (sync && ::fsync(m_folder) != 0) {
        // The file is already in place, so it is not discarded; only the error is reported.
        m_error = m_path + QStringLiteral(": ") + write_failure_text(errno);
        return kExtractWriteFailed;
    }
    return kArchiveOk;
}

} // namespace vt
