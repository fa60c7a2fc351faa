/*
 * Walks a folder tree recursively, once to gather files and once to gather empty folders. Each
 * walk shares a set of canonical paths across its recursion, so a folder reached twice, through a
 * link or otherwise, is entered only once. walk descends into each sub folder before listing the
 * folder's own files. walk_folders records a sub folder when it holds no entries at all, and
 * otherwise descends into it.
 */
#include "browse/collect_files.h"

#include "browse/folder_listing.h"
#include "common/paths.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

namespace vt {

namespace {

void walk(const QString& given, QStringList& out, const std::function<void()>& pump,
          QSet<QString>& visited) {
    const QString folder = with_backslash(given);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // A folder whose canonical path cannot be resolved gives an empty string and is skipped.
    if (canonical.isEmpty() || visited.contains(canonical)) return;
    visited.insert(canonical);
    if (pump) pump();
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        // The name is cut at an embedded NUL before the dot test and before it is joined to the
        // path.
        const QString name = trim_at_nul(it.fileName());
        if (!name.startsWith(u'.')) walk(folder + name, out, pump, visited);
    }
    for (const ListedFile& f : list_visible_files(folder, {QStringLiteral("*")}))
        out << folder + f.name;
}

void walk_folders(const QString& given, QStringList& out, QSet<QString>& visited) {
    const QString folder = with_backslash(given);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical)) return;
    visited.insert(canonical);
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = trim_at_nul(it.fileName());
        if (name.startsWith(u'.')) continue;
        const QString below = folder + name;
        // Hidden and system entries count here, so a folder holding only a hidden file is not
        // recorded as empty.
        if (QDir(below).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                QDir::System))
            out << below;
        else
            walk_folders(below, out, visited);
    }
}

} // namespace

void collect_empty_folders(const QString& folder, QStringList& out) {
    QSet<QString> visited;
    walk_folders(folder, out, visited);
}

void collect_files(const QString& folder, QStringList& out, const std::function<void()>& pump) {
    QSet<QString> visited;
    walk(folder, out, pump, visited);
}

} // namespace vt
