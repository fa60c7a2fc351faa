#pragma once

#include "dat/plan.h"
#include "dat/rebuild_ledger.h"
#include "dat/rebuild_run.h"

#include <QHash>

#include <vector>

// The place part of a rebuild's write stage for a game's archive: found correct and read
// through, or its ROMs gathered and written beside where it goes, read back against the DAT,
// flushed and only then given its name. What an archive it replaces holds besides is kept in
// ToSort first; every copy read back is entered in the ledger.

namespace vt {

class ArchivePlacer {
public:
    ArchivePlacer(RebuildRun& run, RebuildLedger& ledger)
        : m_run(run)
        , m_ledger(ledger) {}

    enum class Outcome { Failed, Correct, Built };
    // The game's archive: found correct, or written; `got` its ROMs. A failure is said.
    Outcome place(const GamePlan& plan, int* got);

private:
    Outcome failed(const GamePlan& plan, const Result& r);
    Outcome place_dry(const GamePlan& plan, int* got);
    // What is at the game's target: nothing (`there` false), or an archive that can be read, its
    // entries in `held` and its stamp as it was listed.
    Result check_target(const GamePlan& plan, std::vector<ArchiveEntry>* held, bool* there,
                        FileStamp* stamp);
    // What the old archive holds that neither the new one (`fresh`, as read back) nor the
    // folder holds: entries whose data is not known by its SHA-1 to be held are read for it.
    Result leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                     const std::vector<Hashes>& fresh, const std::vector<const DatRom*>& roms,
                     std::vector<ArchiveEntry>* left);
    Result keep_leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& entries);
    // What of the archive at the target lies outside its entries (a prefix, a comment, gaps),
    // which a copy of its entries would not keep: "" for nothing.
    QString outside_entries(const GamePlan& plan) const;
    // The old archive kept whole in ToSort (a second name for it, else a copy read back), for
    // what it holds outside its entries.
    Result keep_whole(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                      const QString& outside);
    Result write(const GamePlan& plan, const std::vector<NewEntry>& files,
                 const std::vector<const DatRom*>& roms, std::vector<Hashes>* read_back);

    RebuildRun& m_run;
    RebuildLedger& m_ledger;
    std::optional<RebuildEvent> m_pending_to_sort;
    // Where the entries of the archive being replaced will lie once it is: noted in the ledger
    // only when the new archive took its name.
    std::vector<std::pair<QString, RebuildLedger::Place>> m_pending_moves;
};

} // namespace vt
