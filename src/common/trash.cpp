#include "common/trash.h"

#include "common/disk.h"
#include "common/errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt {

namespace {

constexpr int kAttempts = 1000;
constexpr int kNameMax = 255; // bytes in one file name
const QByteArray kInfoSuffix = QByteArrayLiteral(".trashinfo");

Result no_trash(const QString& why = QStringLiteral("there is no trash to move it to")) {
    return Result::failure(kPathFileAccessError, why);
}

// A path from the environment only where it is absolute: a relative one would be taken from
// the working folder, which is no place of the user's.
QByteArray absolute_env(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.startsWith('/') ? value : QByteArray();
}

QByteArray home_folder() {
    if (QByteArray home = absolute_env("HOME"); !home.isEmpty()) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return QByteArray(found->pw_dir);
    return {};
}

QByteArray parent_of(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The device of `path`, or of the nearest folder above it that exists (where it would be made).
bool device_of_nearest(QByteArray path, dev_t* device) {
    for (;;) {
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            *device = st.st_dev;
            return true;
        }
        if (errno != ENOENT || path == "/") return false;
        path = parent_of(path);
    }
}

// Makes `path` and the folders above it that are missing, each for the user alone, as the
// base-directory rules ask of a data folder made on the user's behalf.
Result make_folders(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Result() : system_failure(ENOTDIR);
    if (errno != ENOENT) return system_failure(errno);
    if (path != "/")
        if (Result r = make_folders(parent_of(path)); !r.ok()) return r;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return system_failure(errno);
    if (::stat(path.constData(), &st) != 0) return system_failure(errno);
    return S_ISDIR(st.st_mode) ? Result() : system_failure(ENOTDIR);
}

// A trash folder of the user's own at the top of another file system: a real folder (no link
// someone else planted), owned by the user. Made when missing.
bool own_trash_folder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The top folder of the file system `device` that holds `folder` (a folder on it).
QByteArray top_of(QByteArray folder, dev_t device) {
    while (folder != "/") {
        const QByteArray up = parent_of(folder);
        struct stat st {};
        if (::stat(up.constData(), &st) != 0 || st.st_dev != device) break;
        folder = up;
    }
    return folder;
}

// The trash at the top of a file system other than the home folder's: "" when there is none
// the user may use.
QByteArray top_trash(const QByteArray& top) {
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray base = top == "/" ? QByteArray() : top;
    // An administrator's shared `.Trash` counts only when it is a real folder with the sticky
    // bit (no one may then take another's items out); each user has a folder inside it.
    struct stat st {};
    const QByteArray shared = base + "/.Trash";
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        own_trash_folder(shared + '/' + uid))
        return shared + '/' + uid;
    const QByteArray own = base + "/.Trash-" + uid;
    return own_trash_folder(own) ? own : QByteArray();
}

// `name` shortened (never inside a UTF-8 character) so that it and `room` more bytes make a
// file name the system takes.
QByteArray fitted(QByteArray name, qsizetype room) {
    const qsizetype most = kNameMax - room;
    if (name.size() <= most) return name;
    name.truncate(most);
    while (!name.isEmpty() && (uchar(name.back()) & 0xC0) == 0x80)
        name.chop(1);
    if (!name.isEmpty() && (uchar(name.back()) & 0x80)) name.chop(1); // the lead byte
    return name;
}

// The name an item takes in the trash on attempt `n`: its own, then "name.2", "name.3"…
QByteArray trash_name(const QByteArray& name, int n) {
    const QByteArray counter = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
    return fitted(name, counter.size() + kInfoSuffix.size()) + counter;
}

QByteArray trash_info(const QByteArray& original) {
    return "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate=" +
           QDateTime::currentDateTime()
               .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
               .toLatin1() +
           '\n';
}

// Writes and flushes the item's information file; on failure nothing is left.
Result write_info(UniqueFd fd, const QByteArray& info_path, const QByteArray& text) {
    Result r = write_full(fd.get(), text.constData(), std::size_t(text.size()));
    if (r.ok()) r = sync_fd(fd.get());
    if (const Result closed = fd.close(); r.ok()) r = closed;
    if (!r.ok()) ::unlink(info_path.constData());
    return r;
}

} // namespace

QString home_trash_folder() {
    QByteArray data = absolute_env("XDG_DATA_HOME");
    if (data.isEmpty()) {
        const QByteArray home = home_folder();
        if (home.isEmpty()) return {};
        data = (home == "/" ? QByteArray() : home) + "/.local/share";
    }
    while (data.size() > 1 && data.endsWith('/'))
        data.chop(1);
    return QFile::decodeName(data == "/" ? QByteArray("/Trash") : data + "/Trash");
}

Result move_into_trash(const QString& path, QString* where) {
    QByteArray item = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    while (item.size() > 1 && item.endsWith('/'))
        item.chop(1);
    const QByteArray name = item.mid(item.lastIndexOf('/') + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return no_trash(QStringLiteral("it cannot be named in a trash"));
    struct stat st {};
    if (::lstat(item.constData(), &st) != 0) return system_failure(errno);

    // The home trash where the item lies on the home trash's file system (an item moves there
    // by a rename); otherwise the trash at the top of the item's own file system, where the
    // item is recorded by its path from that top, so the trash stays right wherever the file
    // system is mounted next.
    QByteArray trash;
    QByteArray recorded = item;
    const QByteArray home = QFile::encodeName(home_trash_folder());
    dev_t home_device = 0;
    if (!home.isEmpty() && device_of_nearest(home, &home_device) && home_device == st.st_dev) {
        if (const Result r = make_folders(home); !r.ok())
            return no_trash(QStringLiteral("the trash ") + QFile::decodeName(home) +
                            QStringLiteral(" cannot be made: ") + r.why);
        trash = home;
    } else {
        const QByteArray folder = parent_of(item);
        struct stat up {};
        // A file system's own top folder cannot go into a trash on that file system.
        if (::stat(folder.constData(), &up) != 0 || up.st_dev != st.st_dev) return no_trash();
        const QByteArray top = top_of(folder, st.st_dev);
        trash = top_trash(top);
        if (trash.isEmpty()) return no_trash();
        recorded = item.mid(top == "/" ? 1 : top.size() + 1);
    }
    const QByteArray files = trash + "/files", info = trash + "/info";
    for (const QByteArray& folder : {files, info})
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return no_trash(QStringLiteral("the trash cannot be used: ") +
                            system_failure(errno).why);
    const QByteArray text = trash_info(recorded);

    // The information file comes first and is made exclusively, so two items of one name
    // (trashed at once by two programs) never take the same place.
    for (int n = 1; n <= kAttempts; ++n) {
        const QByteArray taken = trash_name(name, n);
        const QByteArray info_path = info + '/' + taken + kInfoSuffix;
        UniqueFd fd(::open(info_path.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return no_trash(QStringLiteral("the trash cannot be used: ") +
                            system_failure(errno).why);
        }
        if (const Result r = write_info(std::move(fd), info_path, text); !r.ok())
            return no_trash(QStringLiteral("the trash cannot be used: ") + r.why);
        const QByteArray target = files + '/' + taken;
        const Result moved = rename_if_free(QFile::decodeName(item), QFile::decodeName(target));
        if (moved.ok()) {
            if (where) *where = QFile::decodeName(target);
            return {};
        }
        ::unlink(info_path.constData());
        if (moved.code != kFileAlreadyExists) return moved; // the item stays where it was
    }
    return no_trash(QStringLiteral("the trash holds too many items of that name"));
}

} // namespace vt
