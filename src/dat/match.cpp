#include "dat/match.h"

#include "common/disk.h"
#include "common/paths.h"

namespace vt {

const char* rom_status_name(RomStatus status) {
    switch (status) {
    case RomStatus::Found:
        return "found";
    case RomStatus::Loose:
        return "loose";
    case RomStatus::Misnamed:
        return "misnamed";
    case RomStatus::Missing:
        break;
    }
    return "missing";
}

const char* game_status_name(GameStatus status) {
    switch (status) {
    case GameStatus::Complete:
        return "complete";
    case GameStatus::CompleteElsewhere:
        return "complete-elsewhere";
    case GameStatus::Partial:
        return "partial";
    case GameStatus::NothingToFind:
        return "nothing-to-find";
    case GameStatus::Missing:
        break;
    }
    return "missing";
}

QString fitted_name(const QString& name, int room) {
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() <= room) return name;
    // Cut where a character ends (a pair of surrogates is one), leaving room for "~" and the
    // hash of the whole name: two long names alike in their first bytes stay two names.
    const QString tag =
        QStringLiteral("~%1").arg(crc32_update(0, bytes.constData(), std::size_t(bytes.size())),
                                  8, 16, QLatin1Char('0'));
    const qsizetype budget = room - tag.size();
    qsizetype used = 0, cut = 0;
    while (cut < name.size()) {
        const qsizetype width =
            name.at(cut).isHighSurrogate() && cut + 1 < name.size() ? 2 : 1;
        const qsizetype length = name.mid(cut, width).toUtf8().size();
        if (used + length > budget) break;
        used += length;
        cut += width;
    }
    return name.left(cut) + tag;
}

QString file_name_for(const QString& game, int room) {
    QString out;
    out.reserve(game.size());
    for (const QChar c : game)
        out += c.unicode() < 0x20 || c.unicode() == 0x7F ||
                       QStringLiteral("/\\:*?\"<>|").contains(c)
                   ? QChar(u'_')
                   : c;
    if (out.isEmpty() || out == u"." || out == u"..") out.replace(u'.', u'_');
    return out.isEmpty() ? QStringLiteral("_") : fitted_name(out, room);
}

bool rom_expected(const DatRom& rom) {
    if (rom.status == DatRom::Status::NoDump) return false;
    if (rom.disk) return !rom.sha1.isEmpty() || !rom.md5.isEmpty();
    return rom.crc || !rom.sha1.isEmpty() || !rom.md5.isEmpty();
}

QString rom_data_words(const DatRom& rom, bool strong) {
    QStringList words;
    if (rom.size >= 0) words << QStringLiteral("%1 bytes").arg(rom.size);
    if (rom.crc) words << QStringLiteral("CRC %1").arg(*rom.crc, 8, 16, QChar(u'0'));
    if (strong || !rom.crc) {
        if (!rom.sha1.isEmpty())
            words << QStringLiteral("SHA-1 ") + QString::fromLatin1(rom.sha1.toHex());
        else if (!rom.md5.isEmpty())
            words << QStringLiteral("MD5 ") + QString::fromLatin1(rom.md5.toHex());
    }
    return words.isEmpty() ? QStringLiteral("no checksum") : words.join(QStringLiteral(", "));
}

namespace {

bool data_holds(std::int64_t size, std::optional<std::uint32_t> crc, const QByteArray& sha1,
                const QByteArray& md5, const DatRom& rom) {
    if (rom.size >= 0 && size != rom.size) return false;
    bool matched = false;
    if (rom.crc) {
        if (!crc || *crc != *rom.crc) return false;
        matched = true;
    }
    if (!rom.sha1.isEmpty() && !sha1.isEmpty()) {
        if (sha1 != rom.sha1) return false;
        matched = true;
    } else if (!rom.md5.isEmpty() && !md5.isEmpty()) {
        if (md5 != rom.md5) return false;
        matched = true;
    }
    return matched;
}

} // namespace

HeldAs how_item_holds(const AuditItem& item, const DatRom& rom) {
    if (item.damaged) return HeldAs::Not;
    if (rom.disk) {
        // By the hash the image's header stores: a SHA-1 (version 5), else an MD5 (1 to 3).
        if (!item.chd) return HeldAs::Not;
        if (!rom.sha1.isEmpty() && !item.sha1.isEmpty())
            return item.sha1 == rom.sha1 ? HeldAs::Whole : HeldAs::Not;
        if (!rom.md5.isEmpty() && !item.md5.isEmpty())
            return item.md5 == rom.md5 ? HeldAs::Whole : HeldAs::Not;
        return HeldAs::Not;
    }
    if (item.chd) return HeldAs::Not;
    if (data_holds(item.size, item.crc, item.sha1, item.md5, rom)) return HeldAs::Whole;
    if (item.header > 0 &&
        data_holds(item.bare.size, item.bare.crc, item.bare.sha1, item.bare.md5, rom))
        return HeldAs::HeaderRemoved;
    return HeldAs::Not;
}

// ---------------------------------------------------------------------------------------------

MatchNeeds::MatchNeeds(const std::vector<Dat>& dats, HeaderDetectors detectors)
    : m_detectors(std::move(detectors)) {
    QHash<QPair<qint64, quint32>, QByteArray> sha1_of;
    for (const Dat& dat : dats)
        for (const DatGame& game : dat.games)
            for (const DatRom& rom : game.roms) {
                if (rom.disk) continue;
                if (rom.size >= 0) m_rom_sizes.insert(rom.size);
                if (rom.crc) m_rom_keys.insert({rom.size, *rom.crc});
                if (!rom.crc) {
                    // Only a stronger hash can tell such a ROM.
                    if (!rom.sha1.isEmpty()) {
                        m_sha1_sizes.insert(rom.size);
                        m_sha1_only.insert(rom.sha1);
                    } else if (!rom.md5.isEmpty()) {
                        m_md5_sizes.insert(rom.size);
                        m_md5_only.insert(rom.md5);
                    }
                    continue;
                }
                const QPair<qint64, quint32> key(rom.size, *rom.crc);
                const auto it = sha1_of.constFind(key);
                if (it == sha1_of.constEnd()) {
                    sha1_of.insert(key, rom.sha1.isEmpty() ? rom.md5 : rom.sha1);
                    continue;
                }
                // Two ROMs sharing size and CRC: their data tells them apart.
                const QByteArray stronger = rom.sha1.isEmpty() ? rom.md5 : rom.sha1;
                if (*it != stronger) {
                    if (!rom.sha1.isEmpty()) {
                        m_sha1_keys.insert(key);
                    } else {
                        m_md5_keys.insert(key);
                        m_md5_key_sizes.insert(rom.size);
                    }
                }
            }
}

MatchNeeds MatchNeeds::every_hash() {
    // A size of -1 stands for any size, as for a ROM listed without one.
    MatchNeeds needs;
    needs.m_sha1_sizes.insert(-1);
    needs.m_md5_sizes.insert(-1);
    return needs;
}

// A ROM listed without a size is kept under size -1: it may be any item of any size.
bool MatchNeeds::sha1(std::int64_t size, std::optional<std::uint32_t> crc) const {
    return !crc || m_sha1_sizes.contains(size) || m_sha1_sizes.contains(-1) ||
           m_sha1_keys.contains(QPair<qint64, quint32>(size, *crc)) ||
           m_sha1_keys.contains(QPair<qint64, quint32>(-1, *crc));
}

bool MatchNeeds::md5(std::int64_t size, std::optional<std::uint32_t> crc) const {
    return m_md5_sizes.contains(size) || m_md5_sizes.contains(-1) ||
           (crc && (m_md5_keys.contains(QPair<qint64, quint32>(size, *crc)) ||
                    m_md5_keys.contains(QPair<qint64, quint32>(-1, *crc))));
}

bool MatchNeeds::whole(std::int64_t size) const {
    return m_rom_sizes.contains(size);
}

bool MatchNeeds::headered(std::int64_t size) const {
    for (const std::int64_t rom : m_detectors.rom_sizes_within(size))
        if (m_rom_sizes.contains(rom)) return true;
    return false;
}

bool MatchNeeds::md5_of_size(std::int64_t size) const {
    return m_md5_sizes.contains(size) || m_md5_sizes.contains(-1) ||
           m_md5_key_sizes.contains(size) || m_md5_key_sizes.contains(-1);
}

bool MatchNeeds::may_be_whole(const Hashes& whole) const {
    return m_rom_keys.contains({whole.size, whole.crc}) || m_rom_keys.contains({-1, whole.crc}) ||
           (!whole.sha1.isEmpty() && m_sha1_only.contains(whole.sha1)) ||
           (!whole.md5.isEmpty() && m_md5_only.contains(whole.md5));
}

// ---------------------------------------------------------------------------------------------

ItemIndex::ItemIndex(const std::vector<AuditItem>& items) {
    for (int i = 0; i < int(items.size()); ++i) {
        const AuditItem& item = items[std::size_t(i)];
        if (!item.archive.isEmpty()) m_by_archive[item.archive].push_back(i);
        if (item.damaged) continue;
        // An item is listed once under each key, whichever of its forms gives it.
        const auto add = [i](std::vector<int>& list) {
            if (list.empty() || list.back() != i) list.push_back(i);
        };
        if (item.crc) {
            add(m_by_size_crc[{item.size, *item.crc}]);
            add(m_by_crc[*item.crc]);
        }
        if (!item.sha1.isEmpty()) add(m_by_sha1[item.sha1]);
        if (!item.md5.isEmpty()) add(m_by_md5[item.md5]);
        if (item.header > 0) {
            add(m_by_size_crc[{item.bare.size, item.bare.crc}]);
            add(m_by_crc[item.bare.crc]);
            if (!item.bare.sha1.isEmpty()) add(m_by_sha1[item.bare.sha1]);
            if (!item.bare.md5.isEmpty()) add(m_by_md5[item.bare.md5]);
        }
    }
}

std::span<const int> ItemIndex::of(const std::vector<int>* found) {
    return found ? std::span<const int>(*found) : std::span<const int>();
}

std::span<const int> ItemIndex::by_size_and_crc(std::int64_t size, std::uint32_t crc) const {
    const auto it = m_by_size_crc.constFind({size, crc});
    return of(it == m_by_size_crc.constEnd() ? nullptr : &*it);
}

std::span<const int> ItemIndex::by_crc(std::uint32_t crc) const {
    const auto it = m_by_crc.constFind(crc);
    return of(it == m_by_crc.constEnd() ? nullptr : &*it);
}

std::span<const int> ItemIndex::by_sha1(const QByteArray& sha1) const {
    const auto it = m_by_sha1.constFind(sha1);
    return of(it == m_by_sha1.constEnd() ? nullptr : &*it);
}

std::span<const int> ItemIndex::by_md5(const QByteArray& md5) const {
    const auto it = m_by_md5.constFind(md5);
    return of(it == m_by_md5.constEnd() ? nullptr : &*it);
}

std::span<const int> ItemIndex::in_archive(const QString& archive) const {
    const auto it = m_by_archive.constFind(archive);
    return of(it == m_by_archive.constEnd() ? nullptr : &*it);
}

std::span<const int> ItemIndex::candidates(const DatRom& rom) const {
    // A ROM listed without a size is found by its checksums alone.
    if (rom.crc) return rom.size >= 0 ? by_size_and_crc(rom.size, *rom.crc) : by_crc(*rom.crc);
    // A disk listed with both is held by an image whose header stores either.
    if (rom.disk && !rom.sha1.isEmpty() && !rom.md5.isEmpty() && by_sha1(rom.sha1).empty())
        return by_md5(rom.md5);
    if (!rom.sha1.isEmpty()) return by_sha1(rom.sha1);
    if (!rom.md5.isEmpty()) return by_md5(rom.md5);
    return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

// Whether an item lies where the DAT puts the ROM: in `<game>.zip` (any archive named after the
// game) under the ROM's name (a merged clone's ROM under any), in a folder `<game>` under its name, or — for a game of one ROM —
// as a file of that name. A disk lies as `<game>/<disk>.chd`.
bool in_place(const AuditItem& item, const DatGame& game, const DatRom& rom, int expected_roms) {
    // The game's own name, or the file name a rebuild gives it where its name is no file name.
    const QString file = file_name_for(game.name);
    const auto named = [&](const QString& name) { return name == game.name || name == file; };
    // A path (without its extension) named after the game; a game whose name holds folders
    // (a hash list's "nes/Game") lies in those folders.
    const auto path_named = [&](const QString& path) {
        return named(file_part(path)) ||
               (game.name.contains(u'/') && path.endsWith(u'/' + game.name));
    };
    if (rom.disk) {
        const QString tail = u'/' + rom.name + QStringLiteral(".chd");
        if (!item.location.endsWith(tail)) return false;
        return path_named(item.location.chopped(tail.size()));
    }
    // A clone's ROM in its family's merged set is where it belongs under any name there.
    if (!item.archive.isEmpty())
        return path_named(folder_part(item.archive) + base_name(file_part(item.archive))) &&
               (item.name == rom.name || !rom.from.isEmpty());
    if (item.location.endsWith(u'/' + game.name + u'/' + rom.name)) return true;
    if (!rom.from.isEmpty()) {
        // Loose, in the set's folder or the clone's folder within it.
        const auto up = [](const QString& path) {
            QString folder = folder_part(path);
            if (!folder.isEmpty()) folder.chop(1);
            return folder;
        };
        const QString folder = up(item.location), above = up(folder);
        if (named(file_part(folder)) || (file_part(folder) == rom.from && named(file_part(above))))
            return true;
    }
    return expected_roms == 1 && !rom.name.contains(u'/') && item.name == rom.name;
}

} // namespace

Matched match_items(const std::vector<Dat>& dats, const std::vector<AuditItem>& items,
                    const ItemIndex& index) {
    Matched out;
    out.matches.assign(items.size(), 0);
    for (const Dat& dat : dats) {
        DatAudit audit;
        audit.dat = &dat;
        for (const DatGame& game : dat.games) {
            GameAudit g;
            g.game = &game;
            for (const DatRom& rom : game.roms)
                g.of += rom_expected(rom) ? 1 : 0;
            bool elsewhere = false;
            for (const DatRom& rom : game.roms) {
                RomAudit r;
                r.rom = &rom;
                r.expected = rom_expected(rom);
                for (const int i : index.candidates(rom)) {
                    const AuditItem& item = items[std::size_t(i)];
                    const HeldAs held = how_item_holds(item, rom);
                    if (held == HeldAs::Not) continue;
                    ++out.matches[std::size_t(i)];
                    if (in_place(item, game, rom, g.of)) {
                        r.status = RomStatus::Found;
                        r.where = &item;
                        r.header_removed = held == HeldAs::HeaderRemoved;
                    } else if (item.archive.isEmpty() && !item.chd &&
                               file_part(item.location) == file_part(rom.name) &&
                               (r.status == RomStatus::Missing ||
                                r.status == RomStatus::Misnamed)) {
                        // Named right, only not in its game's archive yet.
                        r.status = RomStatus::Loose;
                        r.where = &item;
                        r.header_removed = held == HeldAs::HeaderRemoved;
                    } else if (r.status == RomStatus::Missing) {
                        r.status = RomStatus::Misnamed;
                        r.where = &item;
                        r.header_removed = held == HeldAs::HeaderRemoved;
                    }
                }
                if (r.expected && r.status != RomStatus::Missing) ++g.found;
                if (r.expected &&
                    (r.status == RomStatus::Misnamed || r.status == RomStatus::Loose))
                    elsewhere = true;
                g.roms.push_back(r);
            }
            if (g.of == 0)
                g.status = GameStatus::NothingToFind;
            else if (g.found == g.of)
                g.status = elsewhere ? GameStatus::CompleteElsewhere : GameStatus::Complete;
            else
                g.status = g.found > 0 ? GameStatus::Partial : GameStatus::Missing;
            switch (g.status) {
            case GameStatus::Complete:
                ++audit.complete;
                break;
            case GameStatus::CompleteElsewhere:
                // A set none of whose data lies where the layout wants it (its archive is not
                // there) is missing, whatever holds its ROMs.
                if (g.set_there()) {
                    ++audit.complete;
                } else {
                    ++audit.missing;
                    ++audit.found_elsewhere;
                }
                break;
            case GameStatus::Partial:
                ++audit.partial;
                break;
            case GameStatus::Missing:
                ++audit.missing;
                break;
            case GameStatus::NothingToFind:
                ++audit.nothing;
                break;
            }
            audit.games.push_back(std::move(g));
        }
        out.results.push_back(std::move(audit));
    }
    // A file is unknown only when no DAT wants it: each DAT's count is of those. An archive
    // read whole as a possible ROM that is none is still known when its entries matched.
    QSet<QString> known_archives;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (out.matches[i] > 0 && !items[i].archive.isEmpty())
            known_archives.insert(items[i].archive);
    out.unknown.assign(items.size(), 0);
    int unknown = 0, damaged = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const AuditItem& item = items[i];
        if (item.damaged) {
            ++damaged;
        } else if (out.matches[i] == 0 &&
                   !(item.archive.isEmpty() && known_archives.contains(item.location))) {
            out.unknown[i] = 1;
            ++unknown;
        }
    }
    for (DatAudit& audit : out.results) {
        audit.unknown = unknown;
        audit.damaged = damaged;
    }
    return out;
}

} // namespace vt
