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
    if (canonical.isEmpty() || visited.contains(canonical)) return;
    visited.insert(canonical);
    if (pump) pump();
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = trim_at_nul(it.fileName());
        if (!name.startsWith(u'.')) walk(folder + name, out, pump, visited);
    }
    for (const ListedFile& f : list_visible_files(folder, {QStringLiteral("*")}))
        out << folder + f.name;
}

} // namespace

void collect_files(const QString& folder, QStringList& out, const std::function<void()>& pump) {
    QSet<QString> visited;
    walk(folder, out, pump, visited);
}

} // namespace vt
