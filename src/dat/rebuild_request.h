#pragma once

#include "common/cancel.h"
#include "dat/headers.h"
#include "dat/rebuild_report.h"

#include <QString>
#include <QStringList>

#include <functional>

// What a rebuild is asked, where it says what it does, and what it sums up.

namespace vt {

struct DatRebuildRequest {
    QString to;         // the folder the games' archives go into (made when missing)
    bool torrentzip = false;
    bool move = false;       // delete the sources every part of which was used
    bool incomplete = false; // build games with only some of their ROMs found
    bool dry_run = false;    // say what would be done; touch nothing
    // With several DATs, every game in the one folder rather than each DAT's in its own
    // ("<to>/<DAT's folder below the DATs' folder>/<DAT name>/").
    bool flat = false;
    int level = 9;           // deflate level of ordinary archives
    // Headers left out besides those the DATs leave out (and so deleted with a source under
    // `move`: the user's choice, never a default).
    HeaderRemoval headers;
};

struct DatRebuildEvents {
    std::function<void(const RebuildEvent& event)> event;
    std::function<void(const QString& status)> progress;
    CancelToken cancel;
};

struct DatRebuildSummary {
    int built = 0, correct = 0, incomplete = 0, missing = 0, failed = 0, refused = 0;
    // The audit of the folder rebuilt into, after the run: one summary line per DAT.
    QStringList audit_lines;
    // Every game of every DAT built complete or already correct (games without a ROM to look
    // for count as such).
    bool all_done = false;
    QStringList warnings; // said once (a cache that could not be used, …)
};

} // namespace vt
