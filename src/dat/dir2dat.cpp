#include "dat/dir2dat.h"

#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <map>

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

// Names no DAT can carry are said, never left out unseen (Qt's listings pass such names over).
Result names_are_text(const QString& root) {
    QStringList folders{root};
    QDirIterator below(root, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        folders << below.next();
    for (const QString& folder : std::as_const(folders))
        if (const QStringList odd = undecodable_names(folder); !odd.isEmpty())
            return Result::failure(kDataDamaged,
                                   with_backslash(folder) + odd.front() +
                                       QStringLiteral(": its name is not UTF-8 text, so no DAT "
                                                      "can list it"));
    return {};
}

} // namespace

Result dat_of_folders(const DirDatRequest& request, const AuditEvents& events, Dat* dat,
                      QStringList* warnings) {
    *dat = {};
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
    for (const QString& given : request.paths) {
        const QFileInfo top(given);
        if (top.isSymLink() || !top.exists())
            return Result::failure(kFileNotFound, given + QStringLiteral(": not there"));
        const bool folder = top.isDir();
        if (folder)
            if (Result r = names_are_text(top.absoluteFilePath()); !r.ok()) return r;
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
        if (!found.unreadable.isEmpty())
            return Result::failure(kDataDamaged, found.unreadable.front());
        const QDir root(folder ? top.absoluteFilePath() : top.absolutePath());
        for (const AuditItem& item : found.items) {
            if (item.damaged)
                return Result::failure(kDataDamaged,
                                       item.location + QStringLiteral(": ") + item.why);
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
    for (auto& [game_name, game] : games) {
        std::sort(game.roms.begin(), game.roms.end(), [](const DatRom& a, const DatRom& b) {
            return a.disk != b.disk ? b.disk : a.name < b.name;
        });
        dat->games.push_back(std::move(game));
    }
    return {};
}

} // namespace vt
