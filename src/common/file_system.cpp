/*
 * The default FileSystem. Each query or change is a direct POSIX call on the encoded path, and
 * errno is turned into an FsResult by from_errno. Queries follow links (stat), while
 * set_attributes and rename look at the entries themselves (lstat). A process-wide pointer starts
 * at a local instance and can be swapped by set_file_system. file_system() returns whichever
 * service is current, so every call made through it reaches a replacement.
 */
#include "common/file_system.h"

#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/trash.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vt {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Pairs the errors.h number with the system's text for the same errno.
FsResult from_errno(int err) {
    return {error_from_errno(err), QString::fromLocal8Bit(std::strerror(err))};
}

FsResult ok() {
    return {};
}

} // namespace

bool FileSystem::file_exists(const QString& path) {
    struct stat st {};
    // stat follows links, so a link to a file counts and a broken link does not.
    return ::stat(native(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileSystem::folder_exists(const QString& path) {
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSystem::file_length(const QString& path) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int FileSystem::attributes(const QString& path) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) return -1;
    int attrs = kAttrNormal;
    // Read-only means no write bit for anyone. A 0444 file named ".x" gives kAttrReadOnly |
    // kAttrHidden = 3.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrs |= kAttrReadOnly;
    if (file_part(path).startsWith(u'.')) attrs |= kAttrHidden;
    if (S_ISDIR(st.st_mode)) attrs |= kAttrDirectory;
    return attrs;
}

FsResult FileSystem::set_attributes(const QString& path, int attributes) {
    const QByteArray p = native(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) return from_errno(errno);
    // A link has no attributes of its own here, and the file it points to is not the one the
    // user chose (it may lie outside the selection): it is left alone.
    if (S_ISLNK(st.st_mode)) return ok();
    // Keeps the permission bits with the setuid, setgid and sticky bits, and drops the file type.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR; // give the owner back the right to write
    // chmod runs only when the mode actually changed.
    if (mode != (st.st_mode & 07777) && ::chmod(p.constData(), mode) != 0) return from_errno(errno);
    return ok();
}

FsResult FileSystem::rename(const QString& from, const QString& to) {
    const QByteArray f = native(from), t = native(to);
    struct stat sf {
    }, st{};
    if (::lstat(f.constData(), &sf) != 0) return from_errno(errno);
    // lstat on both names, so a link is judged as itself. An existing target that is another entry
    // fails with EEXIST (58).
    if (::lstat(t.constData(), &st) == 0) {
        // Same entry under another spelling (a change of case on a case-blind file system).
        const bool same = sf.st_dev == st.st_dev && sf.st_ino == st.st_ino;
        if (!same) return from_errno(EEXIST);
        if (::rename(f.constData(), t.constData()) != 0) return from_errno(errno);
        return ok();
    }
    // A free target goes through rename_if_free, which refuses to replace anything that appears at
    // `to` meanwhile.
    return rename_if_free(from, to);
}

FsResult FileSystem::remove_file(const QString& path) {
    if (::unlink(native(path).constData()) != 0) return from_errno(errno);
    return ok();
}

FsResult FileSystem::create_folder(const QString& path) {
    if (::mkdir(native(path).constData(), 0777) != 0) return from_errno(errno);
    return ok();
}

FsResult FileSystem::remove_folder(const QString& path) {
    if (::rmdir(native(path).constData()) != 0) return from_errno(errno);
    return ok();
}

FsResult FileSystem::check_writable_folder(const QString& folder) {
    // An empty folder stands for the current folder.
    const QByteArray p = native(folder.isEmpty() ? QStringLiteral(".") : folder);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) return from_errno(errno);
    if (!S_ISDIR(st.st_mode)) return from_errno(ENOTDIR);
    // Making an entry needs both write and search permission on the folder.
    if (::access(p.constData(), W_OK | X_OK) != 0) return from_errno(errno);
    return ok();
}

FsResult FileSystem::check_writable_file(const QString& path) {
    const QByteArray p = native(path);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) return from_errno(errno);
    // Root may write anything; a file the user marked read-only is still left alone.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return from_errno(EACCES);
    // access then checks the real user's permission, which the mode bits alone do not settle.
    if (::access(p.constData(), W_OK) != 0) return from_errno(errno);
    return ok();
}

FsResult FileSystem::move_to_trash(const QString& path, QString* where) {
    return move_into_trash(path, where);
}

std::int64_t FileSystem::free_space(const QString& folder) {
    struct statvfs st {};
    if (::statvfs(native(folder.isEmpty() ? QStringLiteral(".") : folder).constData(), &st) != 0)
        return -1;
    // f_bavail counts the blocks an unprivileged user may still take. For example, 1000 blocks of
    // f_frsize 4096 give 4,096,000 bytes.
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
}

namespace {
FileSystem g_local;
FileSystem* g_current = &g_local;
} // namespace

FileSystem& file_system() {
    return *g_current;
}

FileSystem* set_file_system(FileSystem* fs) {
    FileSystem* previous = g_current;
    // A null pointer puts the local service back. The previous service is returned so a test can
    // restore it.
    g_current = fs ? fs : &g_local;
    return previous;
}

} // namespace vt
