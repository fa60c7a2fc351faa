/*
 * Takes paths apart by scanning backward for either separator or a dot, and answers existence
 * questions through QFileInfo or, for a wildcard file name, a QDirIterator over the folder part.
 * file_part, folder_part and extension_part share that backward scan, base_name builds on
 * file_part, path_exists combines file_part with folder_part, and temp_folder finishes its result
 * with with_backslash.
 */
#include "common/paths.h"

#include "common/archive_kind.h"
#include "common/dialogs.h"
#include "common/wildcard.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace vt {

QString trim_at_nul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

bool is_archive(const QString& path) {
    return archive_kind(path) != ArchiveKind::Other;
}

QString file_part(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (is_separator(path[i])) return path.mid(i + 1);
    return path;
}

// A separator met before any dot means the dot belongs to a folder name, so "a.b/c" gives "" while
// "c.tar.gz" gives "gz".
QString extension_part(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == u'.') return path.mid(i + 1);
        if (is_separator(path[i])) return {};
    }
    return {};
}

// The dot is looked for in the file part only, so "dir.x/readme" keeps "readme"; a name such as
// ".cfg" gives "".
QString base_name(const QString& path) {
    const QString name = file_part(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// Everything up to and including the last separator: "a/b/c.txt" gives "a/b/".
QString folder_part(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (is_separator(path[i])) return path.left(i + 1);
    return {};
}

// An empty path becomes kSeparator alone; a path ending in either '/' or '\' comes back unchanged,
// even where kSeparator is the other one.
QString with_backslash(const QString& path) {
    if (!path.isEmpty() && is_separator(path.back())) return path;
    return path + kSeparator;
}

QString short_path(const QString& path) {
    return path;
}

bool path_exists(const QString& path) {
    if (path.isEmpty()) return false;
    const QString name = file_part(path);
    // Hidden entries are passed over, as a directory search that skips them would.
    if (!has_wildcard(name)) {
        // A plain name starting with '.' counts as hidden and so absent; isSymLink() lets a link
        // whose target is gone still count, since exists() follows the link.
        if (name.startsWith(u'.')) return false;
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }
    const QString folder = folder_part(path);
    // Without QDir::Hidden in the filter, hidden entries are skipped here as in the plain case; a
    // path with no folder part searches the current folder.
    QDirIterator it(folder.isEmpty() ? QStringLiteral(".") : folder,
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (wildcard_match(name, it.fileName())) return true;
    }
    return false;
}

QString temp_folder(Dialogs& dialogs) {
    const QString tmp = QDir::tempPath();
    // An empty name, or one that is not an existing folder, shows the message and yields "", so
    // callers must treat an empty result as no folder.
    if (tmp.isEmpty() || !QFileInfo(tmp).isDir()) {
        dialogs.message_box(QStringLiteral("Unable to create temporary file!"), QString(),
                            MsgIcon::None, MsgButtons::Ok);
        return {};
    }
    return with_backslash(QDir::toNativeSeparators(tmp));
}

void strip_invalid_chars(QString& name) {
    static const QString bad = QStringLiteral("\\/:*?<>|\"");
    name.removeIf([](QChar c) { return bad.contains(c); });
}

} // namespace vt
