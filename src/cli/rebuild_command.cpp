// vantrel-cli rebuild: a collection rebuilt to its DAT, one archive per game.

#include "archive/results.h"
#include "cli/command.h"
#include "cli/dat_command_io.h"
#include "cli/interrupt.h"
#include "common/json_line.h"
#include "common/disk.h"
#include "common/shown_text.h"
#include "dat/audit_report.h"
#include "dat/rebuild.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <QCommandLineParser>

#include <cerrno>
#include <sys/stat.h>


namespace vt::cli {

namespace {

int usage(const QString& why) {
    return usage_of(QStringLiteral("rebuild"), why);
}

} // namespace

int run_rebuild_command(const QStringList& args) {
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.addOptions({
        {"dat",
         "A DAT file (Logiqx XML, ClrMamePro text, a software list, a hash list: SFV, "
         "md5sum, sha1sum, SMDB; or a .zip holding one or many), or a folder of them (walked "
         "through; other files there are passed over); give it once per file or folder.",
         "DAT"},
        {"to", "The folder the games' archives go into, <game>.zip each (made when missing).",
         "DIR"},
        {"torrentzip", "Write TorrentZip archives (the same bytes for the same set everywhere)."},
        {"move", "Delete a source file or archive once every file or entry in it went into an "
                 "archive written and read back in this run."},
        {"incomplete", "Build games with only some of their ROMs found, too."},
        {"flat", "With several DATs, put every game in DIR itself rather than each DAT's in "
                 "DIR/<the DAT's folder>/<DAT name>/."},
        {"remove-headers",
         "Write ROMs without the copier or emulator header a file carries, where their DAT "
         "names a header skipper too (by default such files are written as found), and let "
         "--move delete a source whose header went; =EXTS only for files and entries of "
         "these extensions, or written as ROMs named so (e.g. =.smc,.lnx).",
         "EXTS"},
        {"dry-run", "Print what would be done (each line starting \"Would: \"); touch nothing."},
        {"verify", "Read every file and entry through to match it (by SHA-1 wherever the DAT "
                   "has one)."},
        {"no-cache", "Neither use nor fill the hash cache."},
        {"json", "Print one JSON object per line instead of the log lines."},
        {{"q", "quiet"}, "Print neither the log nor progress (failures still go to stderr)."},
        {{"h", "help"}, "Show this help."},
    });
    p.addOptions(dat_filter_options());
    p.addOptions(shared_options());
    p.addPositionalArgument("PATH", "Files and folders to take ROMs from (folders are walked).",
                            "PATH...");
    // --remove-headers takes its list of extensions only after '=': alone it means all.
    QStringList given = args;
    for (QString& a : given)
        if (a == u"--remove-headers" || a == u"-remove-headers") a = QStringLiteral("--remove-headers=");
    if (!p.parse(given)) return usage(p.errorText());
    if (p.isSet("help")) {
        print_help(p, args.value(0), QStringLiteral("rebuild"),
                   QStringLiteral("rebuild a collection to its DAT: one archive per game"));
        return 0;
    }
    AuditRequest audit_request;
    audit_request.dats = p.values("dat");
    audit_request.paths = p.positionalArguments();
    audit_request.verify = p.isSet("verify");
    audit_request.use_cache = !p.isSet("no-cache");
    // A DAT that cannot be read is said and passed over, as audit passes it over; the rebuild
    // then takes nothing where its games could be for unwanted.
    audit_request.skip_unreadable_dats = true;
    DatRebuildRequest request;
    request.to = p.value("to");
    request.torrentzip = p.isSet("torrentzip");
    request.move = p.isSet("move");
    request.incomplete = p.isSet("incomplete");
    request.flat = p.isSet("flat");
    request.dry_run = p.isSet("dry-run");
    if (p.isSet("remove-headers")) {
        const QString value = p.value("remove-headers").trimmed();
        if (value.isEmpty()) request.headers.all = true;
        for (const QString& part : value.split(u',', Qt::SkipEmptyParts)) {
            const QString e = part.trimmed();
            if (e.isEmpty()) continue;
            if (e.contains(u'/') || e.contains(QChar(0)))
                return usage(QStringLiteral("--remove-headers takes extensions such as .smc,.lnx"));
            request.headers.extensions << (e.startsWith(u'.') ? e : u'.' + e);
        }
    }
    if (audit_request.dats.isEmpty()) return usage(QStringLiteral("name a DAT with --dat DAT"));
    if (request.to.isEmpty()) return usage(QStringLiteral("say where the games go: --to DIR"));
    if (audit_request.paths.isEmpty()) return usage(QStringLiteral("name at least one PATH"));
    if (const QString why = read_dat_filters(p, &audit_request.filters); !why.isEmpty())
        return usage(why);
    const bool quiet = p.isSet("quiet"), json = p.isSet("json");
    // A PATH that is not there or cannot be taken is an error before any work: a rebuild from
    // fewer sources than asked could plan other games, or delete for the wrong reasons.
    bool unusable = false;
    for (const QString& given : std::as_const(audit_request.paths)) {
        struct stat st {};
        QString why;
        if (::lstat(QFile::encodeName(given).constData(), &st) != 0)
            why = system_failure(errno).why;
        else if (S_ISLNK(st.st_mode))
            // A link to a folder is walked as the folder; to anything else it is not followed.
            why = QFileInfo(given).isDir() ? QString() : QStringLiteral("a link, not followed");
        else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            why = QStringLiteral("not a regular file");
        if (why.isEmpty()) continue;
        say(QStringLiteral("rebuild"), escaped_name(given) + QStringLiteral(": ") + why);
        unusable = true;
    }
    if (unusable) return 1;

    InterruptStop interrupt;
    TerminalProgress progress(quiet, p.isSet("progress"));
    DatRebuildEvents events;
    events.cancel = interrupt.token();
    events.progress = progress.callback();
    bool failures = false;
    int moved = 0, kept = 0, unwanted = 0; // what the summary counts beside the games
    events.event = [&](const RebuildEvent& e) {
        const bool bad = e.kind == RebuildEvent::Kind::Failed ||
                         e.kind == RebuildEvent::Kind::Refused;
        failures = failures || bad;
        moved += e.kind == RebuildEvent::Kind::Moved;
        kept += e.kind == RebuildEvent::Kind::Kept;
        unwanted += e.kind == RebuildEvent::Kind::Unwanted;
        progress.clear();
        if (!quiet)
            put(stdout, (json ? rebuild_json(e) : rebuild_line(e)) + u'\n');
        else if (bad)
            put(stderr, rebuild_line(e) + u'\n'); // quiet hides what is well, never what is wrong
    };
    DatRebuildSummary summary;
    // The folder first (a file named as the folder is refused before anything is scanned), then
    // the audit (the DATs read once, the collection walked once), then the rebuild of it.
    Audit audit;
    QStringList cleared; // what killed runs left in DIR, at any depth
    Result r = prepare_rebuild_folder(request.to, request.dry_run, &cleared);
    for (const QString& line : std::as_const(cleared)) {
        const bool done = line.startsWith(u"Removed ") || line.startsWith(u"Completed ") ||
                          line.startsWith(u"Undid ");
        if (!quiet)
            put(stdout, json ? json_line({{"event", "leftover"}, {"line", line}}) + u'\n'
                             : escaped_lines(line) + u'\n');
        else if (!done)
            put(stderr, escaped_lines(line) + u'\n'); // a leftover that stays is said even so
    }
    if (r.ok()) r = audit.run(audit_request, {events.progress, events.cancel});
    progress.clear();
    for (const QString& why : audit.dat_failures())
        say(QStringLiteral("rebuild"), why);
    // No DAT could be read: nothing was audited, nothing is built.
    if (!r.ok() && r.code != kStopped && !audit.dat_failures().isEmpty()) return 1;
    failures = failures || !audit.dat_failures().isEmpty();
    // What could not be read below the PATHs and in DIR is said, as audit says it, and fails
    // the run.
    QSet<QString> told;
    const auto tell_unreadable = [&] {
        progress.clear();
        for (const QString& path : audit.unreadable())
            if (!told.contains(path)) {
                told.insert(path);
                put(stderr, QStringLiteral("Cannot read: ") + escaped_name(path) + u'\n');
                failures = true;
            }
    };
    tell_unreadable();
    if (r.ok() && !quiet && p.isSet("explain")) {
        progress.clear();
        for (const QString& line : json ? choice_json_lines(audit) : choice_lines(audit))
            put(stdout, line + u'\n');
    }
    // What the DAT folders held besides DATs, silent in the log as in audit's.
    if (r.ok() && json && !quiet)
        for (const QString& path : audit.dats_passed_over())
            put(stdout, json_line({{"event", "skipped"}, {"path", path}}) + u'\n');
    if (r.ok()) r = rebuild_to_dat(audit, request, events, &summary);
    tell_unreadable();
    progress.clear();
    for (const QString& w : summary.warnings)
        say(QStringLiteral("rebuild"), w);
    if (!r.ok()) {
        if (r.code == kStopped) {
            put(stderr, QStringLiteral("vantrel-cli rebuild: stopped\n"));
            return 1;
        }
        say(QStringLiteral("rebuild"), r.why);
        return 2;
    }
    if (json) {
        // The run in numbers, a dry run's too, and printed when quiet as well: it is the
        // command's answer. "lines" are the log's closing lines (the folder's audit, a line per
        // DAT); "line" holds them as one text, as it always has.
        QJsonObject o{{"event", "summary"},
                      {"command", "rebuild"},
                      {"built", summary.built},
                      {"correct", summary.correct},
                      {"incomplete", summary.incomplete},
                      {"missing", summary.missing},
                      {"failed", summary.failed},
                      {"refused", summary.refused},
                      {"moved", moved},
                      {"kept", kept},
                      {"unwanted", unwanted},
                      {"lines", QJsonArray::fromStringList(summary.audit_lines)}};
        if (!summary.audit_lines.isEmpty())
            o.insert("line", summary.audit_lines.join(u'\n'));
        if (request.dry_run) o.insert("dry_run", true);
        put(stdout, json_line(o) + u'\n');
    } else if (!quiet) {
        for (const QString& line : summary.audit_lines)
            put(stdout, line + u'\n');
    }
    // A DAT read with ROMs or games left out (said among the warnings) was not built whole.
    for (const Dat& dat : audit.dats_read())
        if (!dat.warnings.isEmpty()) failures = true;
    return summary.all_done && !failures ? 0 : 1;
}

} // namespace vt::cli
