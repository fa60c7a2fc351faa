#include "folders/delete_folder_tree.h"

#include "common/file_system.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace vt {

namespace {

QString system_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

class TreeWalk {
public:
    TreeWalk(const TreeDeletion& how, std::vector<LeftEntry>& left)
        : m_how(how)
        , m_left(left) {}

    // Deletes an entry that is not a folder, unless it must stay. False when it stayed.
    bool remove_entry(const QString& path) {
        if (m_how.keep) {
            if (const auto why = m_how.keep(path)) {
                m_left.push_back({path, *why});
                return false;
            }
        }
        if (const FsResult r = m_fs.remove_file(path); !r.ok()) {
            m_left.push_back({path, r.why});
            return false;
        }
        return true;
    }

    // Empties and removes a real folder (not a link). False when anything stayed.
    bool remove_folder(const QString& folder) {
        std::vector<QByteArray> names;
        {
            DIR* dir = ::opendir(QFile::encodeName(folder).constData());
            if (!dir) {
                m_left.push_back({folder, system_text(errno)});
                return false;
            }
            // The listing is read once, whole: the walk never starts over, so an entry that
            // cannot be deleted is met once and reported, and the walk ends.
            errno = 0;
            while (const dirent* e = ::readdir(dir)) {
                const QByteArray name(e->d_name);
                if (name != "." && name != "..") names.push_back(name);
                errno = 0;
            }
            const int err = errno;
            ::closedir(dir);
            if (err != 0) {
                m_left.push_back({folder, system_text(err)});
                return false;
            }
        }
        bool whole = true;
        const QByteArray base = QFile::encodeName(folder) + '/';
        for (const QByteArray& name : names) {
            const QByteArray native = base + name;
            const QString path = QFile::decodeName(native);
            struct stat st {};
            if (::lstat(native.constData(), &st) != 0) {
                if (errno == ENOENT) continue; // gone meanwhile
                m_left.push_back({path, system_text(errno)});
                whole = false;
                continue;
            }
            if (name.startsWith('.') && !m_how.hidden) {
                m_left.push_back({path, QStringLiteral("hidden, so not deleted")});
                whole = false;
                continue;
            }
            const bool removed = S_ISDIR(st.st_mode) ? remove_folder(path) : remove_entry(path);
            whole = whole && removed;
        }
        if (!whole) return false; // what stayed is reported; the folder holding it stays
        if (const FsResult r = m_fs.remove_folder(folder); !r.ok()) {
            // Not empty: something appeared after the listing was read.
            m_left.push_back({folder, r.why});
            return false;
        }
        return true;
    }

private:
    const TreeDeletion& m_how;
    std::vector<LeftEntry>& m_left;
    FileSystem& m_fs = file_system();
};

} // namespace

std::vector<LeftEntry> delete_folder_tree(const QString& folder, const TreeDeletion& how) {
    std::vector<LeftEntry> left;
    TreeWalk walk(how, left);
    QString path = folder;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        left.push_back({path, system_text(errno)});
        return left;
    }
    if (S_ISLNK(st.st_mode)) {
        walk.remove_entry(path);
        return left;
    }
    if (!S_ISDIR(st.st_mode)) {
        left.push_back({path, QStringLiteral("not a folder")});
        return left;
    }
    walk.remove_folder(path);
    return left;
}

} // namespace vt
