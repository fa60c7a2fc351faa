#include "dat/dir2dat.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"
#include "dat/hashing.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace vt {

namespace {

DatRom rom_of(const QString& name, const Hashes& h) {
    DatRom rom;
    rom.name = name;
    rom.size = h.size;
    rom.crc = h.crc;
    rom.sha1 = h.sha1;
    rom.md5 = h.md5;
    return rom;
}

Result archive_game(const QString& path, const QString& game_name, const CancelToken& cancel,
                    DatGame* game) {
    game->name = game_name;
    game->description = game_name;
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(path), {});
    Hasher hasher(true, true);
    QString current;
    Result failed;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.name;
        return !e.folder && !e.link;
    };
    sink.data = [&](const char* data, std::size_t size) { hasher.update(data, size); };
    sink.done = [&](const Result& r) {
        const Hashes h = hasher.finish();
        if (!r.ok() || !hasher.status().ok()) {
            if (failed.ok()) failed = r.ok() ? hasher.status() : r;
            return;
        }
        game->roms.push_back(rom_of(QString(current).replace(u'\\', u'/'), h));
    };
    ArchiveEvents events;
    events.cancel = cancel;
    if (const Result r = backend->read_entries(path, {}, sink, events); !r.ok())
        return r.code == kStopped ? r : r.about(path);
    if (!failed.ok()) return failed.about(path);
    return {};
}

} // namespace

Result dat_of_folders(const QStringList& paths, const QString& name, Dat* dat,
                      const CancelToken& cancel) {
    *dat = {};
    dat->name = name;
    dat->description = name;
    std::map<QString, DatGame> games; // by name: the order of their names
    // Two things of one name (an archive and a folder "Game") make one game of both's ROMs.
    const auto add = [&](DatGame&& g) {
        DatGame& into = games[g.name];
        into.name = g.name;
        into.description = g.description;
        for (DatRom& rom : g.roms)
            into.roms.push_back(std::move(rom));
    };
    const auto loose = [&](const QString& game, const QString& rom, const QString& file) {
        Hashes h;
        if (const Result r = hash_file(file, true, true, &h, cancel); !r.ok())
            return r.code == kStopped ? r : r.about(file);
        DatGame& g = games[game];
        g.name = game;
        g.description = game;
        g.roms.push_back(rom_of(rom, h));
        return Result();
    };
    for (const QString& given : paths) {
        const QFileInfo top(given);
        if (top.isSymLink() || !top.exists())
            return Result::failure(kFileNotFound, given + QStringLiteral(": not there"));
        if (top.isFile()) {
            if (archive_kind(top.filePath()) != ArchiveKind::Other) {
                DatGame g;
                if (Result r = archive_game(top.filePath(), top.completeBaseName(), cancel, &g);
                    !r.ok())
                    return r;
                add(std::move(g));
            } else if (Result r = loose(top.completeBaseName(), top.fileName(), top.filePath());
                       !r.ok()) {
                return r;
            }
            continue;
        }
        const QDir root(top.absoluteFilePath());
        QStringList files;
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        files.sort();
        // A name that is no text cannot be listed in a DAT: said, never left out unseen (Qt's
        // listings pass such names over).
        QStringList folders{root.path()};
        QDirIterator below(root.path(), QDir::Dirs | QDir::Hidden | QDir::NoSymLinks |
                                            QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext()) folders << below.next();
        for (const QString& folder : std::as_const(folders))
            if (const QStringList odd = undecodable_names(folder); !odd.isEmpty())
                return Result::failure(kDataDamaged,
                                       with_backslash(folder) + odd.front() +
                                           QStringLiteral(": its name is not UTF-8 text, so "
                                                          "no DAT can list it"));
        for (const QString& file : std::as_const(files)) {
            if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
            const QString relative = root.relativeFilePath(file);
            if (archive_kind(file) != ArchiveKind::Other) {
                const QString extension = extension_part(relative);
                const QString game =
                    extension.isEmpty() ? relative : relative.chopped(extension.size() + 1);
                DatGame g;
                if (Result r = archive_game(file, game, cancel, &g); !r.ok()) return r;
                add(std::move(g));
                continue;
            }
            const qsizetype slash = relative.indexOf(u'/');
            const Result r = slash < 0
                                 ? loose(base_name(relative), relative, file)
                                 : loose(relative.left(slash), relative.mid(slash + 1), file);
            if (!r.ok()) return r;
        }
    }
    for (auto& [game_name, game] : games) {
        std::sort(game.roms.begin(), game.roms.end(),
                  [](const DatRom& a, const DatRom& b) { return a.name < b.name; });
        dat->games.push_back(std::move(game));
    }
    return {};
}

} // namespace vt
