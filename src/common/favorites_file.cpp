/*
 * Reads and writes favorites.txt and decides where it lives. Reading splits the file into lines
 * without their endings. Writing joins the folders with CR LF and replaces the file through
 * write_whole_file. favorites_place prefers the file beside the program while it can be rewritten,
 * and save_favorites falls back from that place to the configuration folder.
 */
#include "common/favorites_file.h"

#include "common/disk.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>

namespace vt {

QStringList read_favorites(const QString& file) {
    QFile f(file);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        QString line = QString::fromUtf8(f.readLine());
        // readLine keeps the line ending. Stripping every trailing CR and LF makes "a\r\n", "a\n"
        // and "a\r" all give "a".
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty()) out << line;
    }
    return out;
}

namespace {

const QString kFileName = QStringLiteral("favorites.txt");

FsResult write_list(const QString& file, const QStringList& folders) {
    QByteArray bytes;
    // Each folder is followed by CR LF, so ["/a", "/b"] gives "/a\r\n/b\r\n". An empty list writes
    // an empty file.
    for (const QString& folder : folders)
        bytes += folder.toUtf8() + "\r\n";
    return write_whole_file(file, bytes);
}

} // namespace

bool write_favorites(const QString& file, const QStringList& folders) {
    return write_list(file, folders).ok();
}

FavoritesPlace favorites_place(const QString& program_folder, const QString& config_folder) {
    FileSystem& fs = file_system();
    const QString beside = with_backslash(program_folder) + kFileName;
    const QString config = with_backslash(config_folder) + kFileName;
    // A beside file that can be rewritten is used for both reading and writing.
    if (fs.file_exists(beside) && check_rewritable(beside).ok()) return {beside, beside};
    // A beside file that cannot be rewritten, with no config copy yet, is read from beside and
    // written to config. Once a config copy exists, the next case reads it.
    if (!fs.file_exists(config) && fs.file_exists(beside)) return {beside, config};
    return {config, config};
}

QString save_favorites(const FavoritesPlace& place, const QString& config_folder,
                       const QStringList& folders) {
    FileSystem& fs = file_system();
    QString why;
    // The place's write path is tried first, then the config file; each failure records its reason
    // and moves on.
    for (const QString& file : {place.write, with_backslash(config_folder) + kFileName}) {
        const QString folder = folder_part(file);
        if (!path_exists(folder) && !QDir().mkpath(folder)) {
            why = folder + QStringLiteral(": cannot be made");
            continue;
        }
        if (const FsResult r = fs.check_writable_folder(folder); !r.ok()) {
            why = folder + QStringLiteral(": ") + r.why;
            continue;
        }
        const FsResult r = write_list(file, folders);
        if (r.ok()) return {};
        why = file + QStringLiteral(": ") + r.why;
    }
    // The reason from the last failed try; "" is returned only on a successful write.
    return why;
}

} // namespace vt
