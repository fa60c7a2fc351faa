#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/audit.h"

#include <QString>
#include <QStringList>

#include <functional>

// A collection rebuilt to its DAT: the ROMs are taken from wherever the audit finds them (loose
// files, archives named anything, several games to one archive, the right data under a wrong
// name) and every game gets one archive, "<game>.zip" in the folder given, each ROM under the
// name the DAT gives it. Nothing is lost on the way: every archive is written under a temporary
// name, read back against the DAT (size, CRC-32 and the stronger hashes the DAT has) and flushed
// before it takes its name; a source is deleted (with `move`) only once every file or entry in it
// went into an archive that was written and read back in this run.

namespace vt {

struct DatRebuildRequest {
    AuditRequest audit; // the DATs, where the ROMs are taken from, verify and the cache
    QString to;         // the folder the games' archives go into (made when missing)
    bool torrentzip = false;
    bool move = false;       // delete the sources every part of which was used
    bool incomplete = false; // build games with only some of their ROMs found
    bool dry_run = false;    // say what would be done; touch nothing
    int level = 9;           // deflate level of ordinary archives
};

// One thing a rebuild did, or in a dry run would do.
struct RebuildEvent {
    enum class Kind {
        Built,      // the game's archive was written: `archive`, `count` ROMs
        Incomplete, // `count` of the game's `of` ROMs were found
        Correct,    // the game's archive holds what it must already: left untouched
        Moved,      // `source` was deleted, every part of it used
        Kept,       // `source` stays (with `move`): `detail` lists what was not used
        Unwanted,   // `source`, in the folder rebuilt into, matches nothing of the DATs
        Renamed,    // the game's name is no valid file name: its archive is `archive`
        Refused,    // the game is not built: `detail` says why
        Failed,     // the game's archive could not be written: `detail` says why
    };
    Kind kind = Kind::Built;
    QString game;
    QString archive; // the archive's file name
    int count = 0, of = 0;
    QString source;
    QString detail;
    bool would = false; // a dry run's
};

// "Built <game>.zip (<n> ROMs)", "Incomplete <game> (<k> of <n>)", "Already correct: <game>",
// "Moved from <source>", "Kept <source>: <entries> not used", "Unwanted: <location>", …; a dry
// run's lines start with "Would: ".
QString rebuild_line(const RebuildEvent& event);
// The same as one JSON object ("event": built, incomplete, correct, moved, kept, unwanted,
// renamed, refused, failed).
QString rebuild_json(const RebuildEvent& event);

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

// Runs the rebuild. A DAT that cannot be read, a folder that cannot be made, a stop: the
// failure (kStopped for a stop: what was written stays, complete; nothing is half-written).
Result rebuild_to_dat(const DatRebuildRequest& request, const DatRebuildEvents& events,
                      DatRebuildSummary* summary);

} // namespace vt
