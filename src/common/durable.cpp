/*
 * Makes written files survive a crash. sync_path opens a path read-only and fsyncs it,
 * sync_to_disk does that for a file and then for its folder, and write_whole_file writes through
 * QSaveFile before syncing. Failures come back as errors.h numbers with the system's words, and a
 * full disk is said plainly by write_failure_text.
 */
#include "common/durable.h"

#include "common/errors.h"
#include "common/paths.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vt {

namespace {

// A read-only descriptor is enough for fsync, and O_DIRECTORY makes the open refuse anything that
// is not a folder. The descriptor is closed whatever fsync said; a default FsResult means success.
FsResult sync_path(const QByteArray& path, int flags) {
    const int fd = ::open(path.constData(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {error_from_errno(errno), QString::fromLocal8Bit(std::strerror(errno))};
    FsResult result;
    if (::fsync(fd) != 0) result = {error_from_errno(errno), write_failure_text(errno)};
    ::close(fd);
    return result;
}

} // namespace

// The file comes first and then its folder, so the entry naming the data is flushed as well. When
// folder_part gives "" the current folder "." is synced.
FsResult sync_to_disk(const QString& path) {
    if (FsResult r = sync_path(QFile::encodeName(path), 0); !r.ok()) return r;
    QString folder = folder_part(path);
    if (folder.isEmpty()) folder = QStringLiteral(".");
    return sync_path(QFile::encodeName(folder), O_DIRECTORY);
}

FsResult write_whole_file(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {kPathFileAccessError, path + QStringLiteral(": ") + f.errorString()};
    // commit() alone can report success after its final flush failed: flush first and look.
    if (f.write(bytes) != bytes.size() || !f.flush() || f.error() != QFileDevice::NoError) {
        const QString why = f.errorString();
        // Drops the temporary file QSaveFile wrote, so the old file at `path` stays as it was.
        f.cancelWriting();
        return {kDiskFull, path + QStringLiteral(": ") + why};
    }
    if (!f.commit()) return {kPathFileAccessError, path + QStringLiteral(": ") + f.errorString()};
    // commit() renamed the new file into place; syncing afterwards makes that rename reach the
    // disk.
    return sync_to_disk(path);
}

// ENOSPC, EFBIG and EDQUOT (where the platform defines it) all read as a full disk, the same three
// that error_from_errno maps to kDiskFull. Any other errno gives strerror's text.
QString write_failure_text(int err) {
    if (err == ENOSPC || err == EFBIG
#ifdef EDQUOT
        || err == EDQUOT
#endif
    )
        return QStringLiteral("the disk is full");
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace vt
