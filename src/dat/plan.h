#pragma once

#include "common/archive_kind.h"
#include "dat/match.h"

#include <QString>

#include <vector>

// The plan of a rebuild: from the matcher's results and index, what becomes of each game of
// each DAT — a pure function of the data, reading nothing from the disk, linear in games and
// items. Writing, reading back and deleting are the next stages'.

namespace vt {

// One ROM of a game to write, and the items that hold its data, best first: the copy already in
// place, then loose files, then entries of other archives (each in the order the scan found it).
struct RomPlan {
    const DatRom* rom = nullptr;
    std::vector<const AuditItem*> holders;
};

// One disk of a game to place: its CHD image goes, as it is, to `target` ("<folder>/<game's
// file name without .zip>/<disk>.chd"), from the first of its holders (the one in place, when
// there is one).
struct DiskPlan {
    const DatRom* rom = nullptr;
    QString target;
    std::vector<const AuditItem*> holders;
    bool in_place() const { return !holders.empty() && holders.front()->location == target; }
};

struct GamePlan {
    enum class Action {
        NothingToLookFor, // no ROM or disk to look for: nothing to build
        Missing,          // no ROM of it was found
        Refused,          // not built: `refusal` says why
        Incomplete,       // some ROMs were found, and incomplete games are not built
        Correct,          // its archive holds what it must already (the layout aside), and
                          // its disks are in place
        Build,            // built from the holders (with some ROMs missing when incomplete)
    };
    Action action = Action::Missing;
    const Dat* dat = nullptr;
    const DatGame* game = nullptr;
    ArchiveKind kind = ArchiveKind::Zip; // what the game's archive is written as
    QString file;   // "<game>.zip", made a valid file name
    QString shown;  // its path below the folder rebuilt into ("<DAT>/<game>.zip", or the file)
    QString target; // in the folder rebuilt into
    int of = 0;     // the ROMs and disks looked for
    std::vector<RomPlan> wanted; // the ROMs found, in the DAT's order
    std::vector<DiskPlan> disks; // the disks found, in the DAT's order
    QString refusal;
    // Its archive holds exactly the ROMs found, each whole under its name (the layout aside).
    bool archive_correct = false;

    int found() const { return int(wanted.size() + disks.size()); }
    // The folder the game's disks go into.
    // (Its archive's name without the extension.)
    QString disk_folder() const {
        const qsizetype dot = target.lastIndexOf(u'.');
        return dot > target.lastIndexOf(u'/') ? target.left(dot) : target;
    }
    // The game's archive is not named after it: its name is no valid file name.
    bool renamed() const { return file != game->name + archive_extension(kind); }
};

// Where a DAT's games go below the folder rebuilt into when each DAT has a folder of its own:
// the folder it was found in below the DAT folder, then its name, each part made a valid file
// name ("Nintendo/Nintendo - NES").
QString dat_place(const Dat& dat);

// The plan of every game of every DAT, in the DATs' order, for a rebuild into `to` (a clean
// absolute path). `index` was built over `items`; `results` came from matching them. With
// `incomplete`, games with only some of their ROMs found are built too. A name too long for a
// file is shortened (file_name_for). A game is refused when one of its ROMs has no safe entry
// name, when it names one ROM or disk twice for other data (the same ROM listed twice is one
// entry), when two of its disks' names differ only in case,
// or when another game (of any DAT) would be written to the same file; where `ignores_case`
// (the folder rebuilt into does not tell names apart by their case), a game whose file differs
// from an earlier game's only in case is refused too, naming that game. With `folder_per_dat`
// each DAT's games go below `to` into the folder the DAT was found in (below a folder of DATs)
// and a folder named after the DAT. A ROM held behind a header is in its place as it is where
// the header is kept (`headers` does not take it off, and its DAT names a skipper).
std::vector<GamePlan> plan_rebuild(const std::vector<DatAudit>& results,
                                   const std::vector<AuditItem>& items, const ItemIndex& index,
                                   const QString& to, bool incomplete,
                                   bool folder_per_dat = false, bool ignores_case = true,
                                   const HeaderRemoval& headers = {});

} // namespace vt
