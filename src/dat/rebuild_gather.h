#pragma once

#include "archive/backend.h"
#include "dat/plan.h"
#include "dat/rebuild_ledger.h"
#include "dat/rebuild_run.h"

#include <QStringList>

#include <vector>

// The gather part of a rebuild's write stage: each ROM of a game taken from the first of its
// holders that reads back as the ROM (size, CRC and the DAT's stronger hash). Loose files are
// taken as they are, entries of archives out into a work folder (a deflated ZIP entry is copied
// as it is stored, only its data checked here). A holder that does not read back as the scan
// said is refuted in the ledger, and its ROM goes on to its next holder.

namespace vt {

struct Gathered {
    std::vector<NewEntry> files;            // the data of each ROM found, under the ROM's name
    std::vector<const DatRom*> roms;        // which ROM each is
    std::vector<const AuditItem*> holders;  // and which holder gave it
    QStringList why;                        // what was wrong with each holder that did not
};

// ROMs no holder gives are left out of `out`. A work folder that takes nothing, a stop: the
// failure.
Result gather_roms(const RebuildRun& run, RebuildLedger& ledger, const GamePlan& plan,
                   const QString& work, Gathered* out);

} // namespace vt
