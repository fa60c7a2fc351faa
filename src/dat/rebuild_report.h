#pragma once

#include <QString>

// The report stage of a rebuild: what it did, in the words of the log and as JSON lines.

namespace vt {

// One thing a rebuild did, or in a dry run would do.
struct RebuildEvent {
    enum class Kind {
        Built,      // the game's archive was written: `archive`, `count` ROMs
        Incomplete, // `count` of the game's `of` ROMs were found
        Correct,    // the game's archive holds what it must already: left untouched
        Moved,      // `source` was deleted, every part of it used (`detail`: headers not kept)
        Kept,       // `source` stays (with `move`): `detail` lists what was not used
        Unwanted,   // `source`, in the folder rebuilt into, matches nothing of the DATs
        Renamed,    // the game's name is no valid file name: its archive is `archive`
        Refused,    // the game is not built: `detail` says why
        Failed,     // the game's archive could not be written: `detail` says why
        ToSort,     // what `source` held that no new archive holds went to `archive` (in
                    // ToSort): `detail` lists it
        Placed,     // the disk image `source` went to `archive` (its path in the folder),
                    // `detail` "moved" or "copied"
    };
    Kind kind = Kind::Built;
    QString game;
    QString archive; // the archive's file name
    int count = 0, of = 0;
    QString source;
    QString detail;
    bool would = false; // a dry run's
    // Kept: `detail` says why the source stays, rather than listing what was not used.
    bool reason = false;
};

// "Built <game>.zip (<n> ROMs)" ("1 ROM"), "Incomplete <game> (<k> of <n>)", "Already correct: <game>",
// "Moved from <source>", "Kept <source>: <entries> not used" (or ": <why>"), "Unwanted:
// <location>", "Moved to ToSort: <entries> of <source>, as <archive>", "Failed <game>: <why>",
// "Placed <game>/<disk>.chd (moved from <source>)",
// …; a dry run's lines start with "Would: ".
QString rebuild_line(const RebuildEvent& event);
// The same as one JSON object ("event": built, incomplete, correct, moved, kept, unwanted,
// renamed, refused, failed, tosort, placed).
QString rebuild_json(const RebuildEvent& event);

} // namespace vt
