/*
 * Turns a RebuildEvent into one of two forms. The first is a log line for people, with names
 * escaped and a "Would: " prefix in a dry run. The second is one JSON object per event, whose
 * "event" key comes from kind_name. The log line picks its wording by Kind, and each Kind uses
 * count, of, source, archive and detail in its own way. The JSON keeps every non-empty field exact
 * and adds counts only for Built and Incomplete.
 */
#include "dat/rebuild_report.h"

#include "common/json_line.h"
#include "common/shown_text.h"

#include <QJsonObject>

namespace vt {

namespace {

// Failed breaks out of the switch to the shared return, so any kind the switch does not return for
// also reads as "failed".
const char* kind_name(RebuildEvent::Kind kind) {
    switch (kind) {
    case RebuildEvent::Kind::Built:
        return "built";
    case RebuildEvent::Kind::Incomplete:
        return "incomplete";
    case RebuildEvent::Kind::Correct:
        return "correct";
    case RebuildEvent::Kind::Moved:
        return "moved";
    case RebuildEvent::Kind::Kept:
        return "kept";
    case RebuildEvent::Kind::Unwanted:
        return "unwanted";
    case RebuildEvent::Kind::Renamed:
        return "renamed";
    case RebuildEvent::Kind::Refused:
        return "refused";
    case RebuildEvent::Kind::ToSort:
        return "tosort";
    case RebuildEvent::Kind::Placed:
        return "placed";
    case RebuildEvent::Kind::Failed:
        break;
    }
    return "failed";
}

} // namespace

QString rebuild_line(const RebuildEvent& event) {
    // Names are escaped as every line for people escapes them (the JSON keeps them exact); the
    // detail is the program's own words around names already escaped where they were said.
    RebuildEvent e = event;
    // The escaping works on a copy, so the caller's event keeps its exact names.
    e.game = escaped_name(e.game);
    e.archive = escaped_name(e.archive);
    e.source = escaped_name(e.source);
    e.detail = escaped_lines(e.detail);
    QString line;
    switch (e.kind) {
    case RebuildEvent::Kind::Built:
        // A non-empty detail joins the counted ROMs inside the parentheses, after a comma.
        line = e.detail.isEmpty()
                   ? QStringLiteral("Built %1 (%2)")
                         .arg(e.archive, counted(e.count, QStringLiteral("ROM"),
                                                 QStringLiteral("ROMs")))
                   : QStringLiteral("Built %1 (%2, %3)")
                         .arg(e.archive,
                              counted(e.count, QStringLiteral("ROM"), QStringLiteral("ROMs")),
                              e.detail);
        break;
    case RebuildEvent::Kind::Incomplete:
        // count is the ROMs found and of is the game's total: count 3 and of 5 give "Incomplete g
        // (3 of 5)".
        line = QStringLiteral("Incomplete %1 (%2 of %3)")
                   .arg(e.game, QString::number(e.count), QString::number(e.of));
        break;
    case RebuildEvent::Kind::Correct:
        line = QStringLiteral("Already correct: ") + e.game;
        break;
    case RebuildEvent::Kind::Moved:
        line = QStringLiteral("Moved from ") + e.source;
        if (!e.detail.isEmpty()) line += QStringLiteral(" (") + e.detail + u')';
        break;
    case RebuildEvent::Kind::Kept:
        // reason decides whether detail is itself the why, or a list of unused entries followed by
        // " not used".
        line = e.reason ? QStringLiteral("Kept %1: %2").arg(e.source, e.detail)
                        : QStringLiteral("Kept %1: %2 not used").arg(e.source, e.detail);
        break;
    case RebuildEvent::Kind::Unwanted:
        line = QStringLiteral("Unwanted: ") + e.source;
        break;
    case RebuildEvent::Kind::Renamed:
        line = QStringLiteral("Renamed %1: its name is no valid file name, its archive is %2")
                   .arg(e.game, e.archive);
        break;
    case RebuildEvent::Kind::Refused:
        line = QStringLiteral("Refused %1: %2").arg(e.game, e.detail);
        break;
    case RebuildEvent::Kind::Failed:
        line = QStringLiteral("Failed %1: %2").arg(e.game, e.detail);
        break;
    case RebuildEvent::Kind::ToSort:
        // With a detail, the line names the entries that went "of" the source; without one, it
        // names only the source and its archive in ToSort.
        line = e.detail.isEmpty()
                   ? QStringLiteral("Moved to ToSort: %1, as %2").arg(e.source, e.archive)
                   : QStringLiteral("Moved to ToSort: %1 of %2, as %3")
                         .arg(e.detail, e.source, e.archive);
        break;
    case RebuildEvent::Kind::Placed:
        // detail is the verb, so a disk moved from s reads "Placed g/d.chd (moved from s)".
        line = QStringLiteral("Placed %1 (%2 from %3)").arg(e.archive, e.detail, e.source);
        break;
    }
    // The prefix goes before whichever wording was chosen, so every kind reads "Would: …" in a dry
    // run.
    return e.would ? QStringLiteral("Would: ") + line : line;
}

QString rebuild_json(const RebuildEvent& e) {
    // The JSON takes the raw fields with no escaping, and leaves out empty strings rather than
    // writing "".
    QJsonObject o{{"event", QString::fromLatin1(kind_name(e.kind))}};
    if (!e.game.isEmpty()) o["game"] = e.game;
    if (!e.archive.isEmpty()) o["archive"] = e.archive;
    // roms and of are written for these two kinds even when they are zero; no other kind carries
    // counts.
    if (e.kind == RebuildEvent::Kind::Built || e.kind == RebuildEvent::Kind::Incomplete) {
        o["roms"] = e.count;
        o["of"] = e.of;
    }
    if (!e.source.isEmpty()) o["source"] = e.source;
    if (!e.detail.isEmpty()) o["detail"] = e.detail;
    // The dry_run key is present only when it is true.
    if (e.would) o["dry_run"] = true;
    return json_line(o);
}

} // namespace vt
