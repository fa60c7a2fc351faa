#include "dat/dir2dat.h"

#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <map>

#include <sys/stat.h>

namespace vt {

namespace {

DatRom rom_of(const QString& name, const AuditItem& item) {
    DatRom rom;
    rom.name = name;
    if (item.chd) {
        // A disk is known by the hash its image's header stores (a SHA-1, or an older image's
        // MD5), never by a size or CRC.
        rom.disk = true;
        rom.sha1 = item.sha1;
        rom.md5 = item.md5;
        return rom;
    }
    rom.size = item.size;
    rom.crc = item.crc;
    rom.sha1 = item.sha1;
    rom.md5 = item.md5;
    return rom;
}

// The name a disk goes by: its image's name without ".chd".
QString disk_name(const QString& name) {
    return name.chopped(extension_part(name).size() + 1);
}

// What the scan passes over without a word, each named: names no DAT can carry (Qt's listings
// leave such names out), links, and what is no file (FIFOs, devices, sockets). Folders below
// links are not walked, as the scan does not walk them.
QStringList passed_over_below(const QString& root) {
    QStringList said;
    QStringList folders{root};
    QDirIterator below(root, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        folders << below.next();
    for (const QString& folder : std::as_const(folders)) {
        // The same words as the scan's, which says those of the folder given.
        for (const QString& odd : undecodable_names(folder))
            said << with_backslash(folder) + odd + QStringLiteral(": its name is not UTF-8 text");
        QDirIterator entries(folder,
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            const QString path = entries.next();
            struct stat st {};
            if (::lstat(native_path(path).constData(), &st) != 0) {
                said << path + QStringLiteral(": ") + system_failure(errno).why;
            } else if (S_ISLNK(st.st_mode)) {
                said << path + QStringLiteral(": a link, not followed");
            } else if (S_ISFIFO(st.st_mode)) {
                said << path + QStringLiteral(": a FIFO, not read");
            } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                said << path + QStringLiteral(": a device, not read");
            } else if (S_ISSOCK(st.st_mode)) {
                said << path + QStringLiteral(": a socket, not read");
            }
        }
    }
    return said;
}

} // namespace

Result dat_of_folders(const DirDatRequest& request, const AuditEvents& events, Dat* dat,
                      QStringList* warnings, QStringList* left_out) {
    *dat = {};
    left_out->clear();
    dat->name = request.name;
    dat->description = request.name;
    std::map<QString, DatGame> games; // by name: the order of their names
    // Two things of one name (an archive and a folder "Game") make one game of both's ROMs.
    const auto add = [&](const QString& game, DatRom&& rom) {
        DatGame& g = games[game];
        g.name = game;
        g.description = game;
        g.roms.push_back(std::move(rom));
    };
    QStringList said;
    for (const QString& given : request.paths) {
        const QFileInfo top(given);
        if (top.isSymLink() || !top.exists())
            return Result::failure(kFileNotFound, given + QStringLiteral(": not there"));
        const bool folder = top.isDir();
        ScanRequest scan;
        scan.paths = {top.absoluteFilePath()};
        scan.use_cache = request.use_cache;
        scan.cache_path = request.cache_path;
        ScanResult found;
        if (Result r = scan_paths(scan, MatchNeeds::every_hash(), events, &found); !r.ok())
            return r;
        if (warnings)
            for (const QString& w : std::as_const(found.warnings))
                if (!warnings->contains(w)) *warnings << w;
        said << found.unreadable;
        if (folder) said << passed_over_below(top.absoluteFilePath());
        // An archive with damaged data is left out whole, each damaged entry said.
        QSet<QString> damaged;
        for (const AuditItem& item : found.items)
            if (item.damaged) {
                damaged.insert(container_of(item));
                said << item.location + QStringLiteral(": ") + item.why +
                            (item.archive.isEmpty() ? QString()
                                                    : QStringLiteral(" (its archive left out)"));
            }
        const QDir root(folder ? top.absoluteFilePath() : top.absolutePath());
        for (const AuditItem& item : found.items) {
            if (damaged.contains(container_of(item))) continue;
            const QString relative = root.relativeFilePath(container_of(item));
            if (!item.archive.isEmpty()) {
                // An archive is a game named by its path, without its extension.
                const QString extension = extension_part(relative);
                add(extension.isEmpty() ? relative : relative.chopped(extension.size() + 1),
                    rom_of(QString(item.name).replace(u'\\', u'/'), item));
                continue;
            }
            const QString name = item.chd ? disk_name(relative) : relative;
            const qsizetype slash = relative.indexOf(u'/');
            if (!folder || slash < 0)
                add(base_name(relative), rom_of(name, item));
            else
                add(relative.left(slash), rom_of(name.mid(slash + 1), item));
        }
    }
    // Each once (the scan and the walk both name the odd names of a folder given), in the
    // order of their paths.
    said.sort();
    said.removeDuplicates();
    *left_out = said;
    for (auto& [game_name, game] : games) {
        std::sort(game.roms.begin(), game.roms.end(), [](const DatRom& a, const DatRom& b) {
            return a.disk != b.disk ? b.disk : a.name < b.name;
        });
        dat->games.push_back(std::move(game));
    }
    return {};
}

} // namespace vt
