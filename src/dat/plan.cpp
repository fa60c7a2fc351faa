#include "dat/plan.h"

#include "archive/backend.h"
#include "archive/extract_target.h"
#include "common/paths.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace vt {

namespace {

// Whether the game's archive holds exactly the ROMs found, each under its name and whole, and
// nothing else (through the index: only that archive's items are looked at).
bool holds_exactly(const GamePlan& plan, const std::vector<AuditItem>& items,
                   const ItemIndex& index, const HeaderRemoval& headers) {
    const std::span<const int> in_target = index.in_archive(plan.target);
    if (in_target.empty() || in_target.size() != plan.wanted.size()) return false;
    QHash<QString, const AuditItem*> held;
    held.reserve(qsizetype(in_target.size()));
    for (const int i : in_target) {
        const AuditItem& item = items[std::size_t(i)];
        if (item.damaged || held.contains(item.name)) return false;
        held.insert(item.name, &item);
    }
    return std::all_of(plan.wanted.begin(), plan.wanted.end(), [&](const RomPlan& w) {
        const AuditItem* item = held.value(w.rom->name);
        // An archive holding a ROM with a header is a correct set only where the header is
        // kept: its DAT names a skipper, and the user did not ask for it to go.
        if (!item) return false;
        const HeldAs held = how_item_holds(*item, *w.rom);
        return held == HeldAs::Whole ||
               (held == HeldAs::HeaderRemoved && !writes_bare(*item, *w.rom, *plan.dat, headers));
    });
}

// Two disks of a game whose names differ only in case are one file where case is not told
// apart (and a collection moves between file systems): the game is refused on any, the first
// disk named. `folded` holds the names met so far, by their case-folded form.
QString disk_case_clash(const DatRom& disk, QHash<QString, QString>* folded) {
    const QString key = disk.name.toCaseFolded();
    const auto it = folded->constFind(key);
    if (it == folded->constEnd()) {
        folded->insert(key, disk.name);
        return {};
    }
    if (*it == disk.name) return {}; // the same name twice, said as such
    return QStringLiteral("its disks %1 and %2 differ only in case")
        .arg(quoted_entry(*it), quoted_entry(disk.name));
}

// Games meeting under one file name are refused: every one of them where the names are the
// same, and (where the folder ignores case) each after the first where they differ only in
// case, naming the first.
void refuse_meeting(std::vector<GamePlan>& plans, bool ignores_case) {
    const auto of = [&](const GamePlan& other, const GamePlan& p) {
        return other.dat == p.dat
                   ? other.game->name
                   : QStringLiteral("%1 of %2").arg(other.game->name, other.dat->name);
    };
    QHash<QString, std::vector<std::size_t>> by_file;
    for (std::size_t i = 0; i < plans.size(); ++i)
        if (plans[i].of > 0) by_file[plans[i].target].push_back(i);
    for (const std::vector<std::size_t>& meeting : std::as_const(by_file)) {
        if (meeting.size() < 2) continue;
        for (const std::size_t i : meeting) {
            QStringList others;
            for (const std::size_t j : meeting)
                if (j != i) others << of(plans[j], plans[i]);
            plans[i].refusal = plans[i].file + QStringLiteral(" is the file of ") +
                               others.join(QStringLiteral(", ")) + QStringLiteral(" too");
        }
    }
    if (!ignores_case) return;
    // The first of a name (in the DATs' order) not refused already keeps it.
    QHash<QString, std::size_t> first;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        GamePlan& p = plans[i];
        if (p.of == 0 || by_file.value(p.target).size() > 1) continue;
        const QString key = p.target.toCaseFolded();
        const auto it = first.constFind(key);
        if (it == first.constEnd()) {
            first.insert(key, i);
            continue;
        }
        p.refusal = p.file + QStringLiteral(" is the file of ") + of(plans[*it], p) +
                    QStringLiteral(" too (the folder ignores case)");
    }
}

} // namespace

QString dat_place(const Dat& dat) {
    QStringList parts;
    for (const QString& part : safe_entry_parts(dat.folder, true))
        parts << file_name_for(part, kNameBytes);
    parts << file_name_for(dat.name, kNameBytes);
    // The folder's own ToSort (any case: some file systems ignore it) is never a DAT's.
    if (parts.front().compare(QLatin1String("ToSort"), Qt::CaseInsensitive) == 0)
        parts.front() += QStringLiteral(" (DAT)");
    return parts.join(u'/');
}

std::vector<GamePlan> plan_rebuild(const std::vector<DatAudit>& results,
                                   const std::vector<AuditItem>& items, const ItemIndex& index,
                                   const QString& to, bool incomplete, bool folder_per_dat,
                                   bool ignores_case, const HeaderRemoval& headers) {
    std::vector<GamePlan> plans;
    for (const DatAudit& d : results) {
        // Each DAT's games in a folder of their own, the DATs' tree mirrored: the folder it was
        // found in, then its name, each part made a valid file name.
        const QString below = folder_per_dat ? dat_place(*d.dat) + u'/' : QString();
        const QString folder = with_backslash(to) + below;
        for (const GameAudit& g : d.games) {
            GamePlan p;
            p.dat = d.dat;
            p.game = g.game;
            p.of = g.of;
            p.file = file_name_for(g.game->name) + archive_extension(p.kind);
            p.shown = below + p.file;
            p.target = folder + p.file;
            QHash<QString, const DatRom*> names, disk_names;
            QHash<QString, QString> folded_disks;
            // A name that would climb out of the archive or the game's folder refuses the game;
            // so does one given twice for other data. The same ROM listed twice (MAME lists
            // one per memory region it is loaded into) is one entry.
            const auto check_name = [&](const DatRom& rom, QHash<QString, const DatRom*>* seen) {
                if (safe_entry_parts(rom.name, true).join(u'/') != rom.name)
                    p.refusal = quoted_entry(rom.name) +
                                (rom.disk ? QStringLiteral(" is no safe disk name")
                                          : QStringLiteral(" is no safe entry name"));
                if (const DatRom* before = seen->value(rom.name)) {
                    if (same_rom_data(*before, rom)) {
                        --p.of;
                        return false;
                    }
                    // (Told apart by their stronger hashes where size and CRC agree.)
                    const bool strong = rom_data_words(*before) == rom_data_words(rom);
                    p.refusal = (rom.disk ? QStringLiteral("it names the disk ")
                                          : QStringLiteral("it names the ROM ")) +
                                quoted_entry(rom.name) + QStringLiteral(" twice, for ") +
                                rom_data_words(*before, strong) + QStringLiteral(" and for ") +
                                rom_data_words(rom, strong);
                    return true;
                }
                seen->insert(rom.name, &rom);
                return true;
            };
            for (const DatRom& rom : g.game->roms) {
                if (!rom_expected(rom)) continue;
                if (rom.disk) {
                    if (!check_name(rom, &disk_names)) continue;
                    if (const QString clash = disk_case_clash(rom, &folded_disks);
                        !clash.isEmpty())
                        p.refusal = clash;
                    DiskPlan d;
                    d.rom = &rom;
                    d.target = p.disk_folder() + u'/' + rom.name + QStringLiteral(".chd");
                    // An image is placed as the file it is: only loose images hold a disk.
                    for (const int i : index.candidates(rom)) {
                        const AuditItem& item = items[std::size_t(i)];
                        if (item.archive.isEmpty() && item_holds(item, rom))
                            d.holders.push_back(&item);
                    }
                    std::stable_partition(d.holders.begin(), d.holders.end(),
                                          [&](const AuditItem* x) {
                                              return x->location == d.target;
                                          });
                    if (!d.holders.empty()) p.disks.push_back(std::move(d));
                    continue;
                }
                if (!check_name(rom, &names)) continue;
                RomPlan w;
                w.rom = &rom;
                for (const int i : index.candidates(rom)) {
                    const AuditItem& item = items[std::size_t(i)];
                    if (item_holds(item, rom)) w.holders.push_back(&item);
                }
                std::stable_sort(w.holders.begin(), w.holders.end(),
                                 [&](const AuditItem* a, const AuditItem* b) {
                                     const auto rank = [&](const AuditItem* x) {
                                         if (x->archive == p.target && x->name == rom.name)
                                             return 0;
                                         return x->archive.isEmpty() ? 1 : 2;
                                     };
                                     return rank(a) < rank(b);
                                 });
                if (!w.holders.empty()) p.wanted.push_back(std::move(w));
            }
            plans.push_back(std::move(p));
        }
    }
    refuse_meeting(plans, ignores_case);
    for (GamePlan& p : plans) {
        using Action = GamePlan::Action;
        p.archive_correct = !p.wanted.empty() && holds_exactly(p, items, index, headers);
        if (p.of == 0)
            p.action = Action::NothingToLookFor;
        else if (p.found() == 0)
            p.action = Action::Missing;
        else if (!p.refusal.isEmpty())
            p.action = Action::Refused;
        else if (p.found() < p.of && !incomplete)
            p.action = Action::Incomplete;
        else if ((p.wanted.empty() || p.archive_correct) &&
                 std::all_of(p.disks.begin(), p.disks.end(),
                             [](const DiskPlan& d) { return d.in_place(); }))
            p.action = Action::Correct;
        else
            p.action = Action::Build;
    }
    return plans;
}

} // namespace vt
