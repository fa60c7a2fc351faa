#pragma once

#include "dat/plan.h"
#include "dat/rebuild_aside.h"
#include "dat/rebuild_ledger.h"
#include "dat/rebuild_run.h"

#include <QHash>

#include <vector>

// The place part of a rebuild's write stage for a game's archive: found correct and read
// through, or its ROMs gathered and written beside where it goes, read back against the DAT,
// flushed and only then given its name. What an archive it replaces holds besides is kept in
// ToSort first (rebuild_aside.h); every copy read back is entered in the ledger.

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
    Result write(const GamePlan& plan, const std::vector<NewEntry>& files,
                 const std::vector<const DatRom*>& roms, std::vector<Hashes>* read_back);

    RebuildRun& m_run;
    RebuildLedger& m_ledger;
    AsideKeeper m_aside{m_run, m_ledger};
};

} // namespace vt
