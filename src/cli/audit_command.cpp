// vantrel-cli audit: a collection checked against DAT files, with its report and fixdat.

#include "archive/results.h"
#include "cli/command.h"
#include "cli/dat_command_io.h"
#include "cli/interrupt.h"
#include "common/disk.h"
#include "common/json_line.h"
#include "common/shown_text.h"
#include "dat/audit.h"
#include "dat/audit_report.h"
#include "dat/dir2dat.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>


namespace vt::cli {

namespace {

// Usage errors of audit are told under the command's name, and the code from usage_of is what
// run_audit_command returns.
int usage(const QString& why) {
    return usage_of(QStringLiteral("audit"), why);
}

} // namespace

// Exit codes: 0 when the audit is all well and every requested file was written. 1 when it found
// problems, was stopped, could read no DAT, or a report or fixdat failed. 2 for any other failure
// of the audit itself. A usage error returns whatever usage_of gives.
int run_audit_command(const QStringList& args) {
    QCommandLineParser p;
    // Single-dash words such as -dat are read as long options, not as runs of short ones.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.addOptions({
        {"dat",
         "A DAT file (Logiqx XML, ClrMamePro text, a software list, a hash list: SFV, "
         "md5sum, sha1sum, SMDB; or a .zip holding one or many), or a folder of them (walked "
         "through; other files there are passed over); give it once per file or folder.",
         "DAT"},
        {"verify", "Read every file and entry through: check its CRC, match by SHA-1 wherever "
                   "the DAT has one."},
        {"no-cache", "Neither use nor fill the hash cache (everything is read again)."},
        {"report", "Write a CSV report: one row per ROM, and per unknown or damaged file.",
         "FILE.csv"},
        {"fixdat", "Write a DAT of the games not complete, with only their missing ROMs; given a "
                   "folder (or a name ending in /), one per DAT, named after it.",
         "FILE.dat|DIR"},
        {"json", "Print one JSON object per line instead of the log lines."},
        {{"q", "quiet"}, "Print neither the log nor progress (failures still go to stderr)."},
        {{"h", "help"}, "Show this help."},
    });
    p.addOptions(dat_filter_options());
    p.addOptions(shared_options());
    p.addPositionalArgument("PATH", "Files and folders of the collection (folders are walked).",
                            "PATH...");
    // Help is checked after parsing, so an unknown option is a usage error even when --help is
    // also given.
    if (!p.parse(args)) return usage(p.errorText());
    if (p.isSet("help")) {
        print_help(p, args.value(0), QStringLiteral("audit"),
                   QStringLiteral("audit a collection against DAT files"));
        return 0;
    }
    AuditRequest request;
    request.dats = p.values("dat");
    request.paths = p.positionalArguments();
    request.verify = p.isSet("verify");
    request.use_cache = !p.isSet("no-cache");
    // Unreadable DATs are passed over instead of ending the run, and dat_failures names them
    // afterwards.
    request.skip_unreadable_dats = true;
    if (request.dats.isEmpty()) return usage(QStringLiteral("name a DAT with --dat DAT"));
    if (request.paths.isEmpty()) return usage(QStringLiteral("name at least one PATH"));
    // One would take the other's place, however each is spelled.
    if (p.isSet("report") && p.isSet("fixdat") && same_file(p.value("report"), p.value("fixdat")))
        return usage(QStringLiteral("--report and --fixdat name the same file"));
    // The DAT filter options are read into the request. Any text that comes back is the reason
    // they were refused.
    if (const QString why = read_dat_filters(p, &request.filters); !why.isEmpty())
        return usage(why);
    const bool quiet = p.isSet("quiet"), json = p.isSet("json");
    // A mistyped PATH would make every game it holds missing, without a word of why.
    if (!paths_are_there(QStringLiteral("audit"), request.paths)) return 1;

    // The audit polls the interrupt token to stop. The progress display is cleared as soon as the
    // run ends, so its line does not mix with what is printed next.
    InterruptStop interrupt;
    TerminalProgress progress(quiet, p.isSet("progress"));
    AuditEvents events;
    events.cancel = interrupt.token();
    events.progress = progress.callback();
    Audit audit;
    const Result r = audit.run(request, events);
    progress.clear();
    if (!r.ok()) {
        // A stop is told on stderr and exits with 1.
        if (r.code == kStopped) {
            put(stderr, QStringLiteral("vantrel-cli audit: stopped\n"));
            return 1;
        }
        // No DAT could be read: nothing was audited.
        if (!audit.dat_failures().isEmpty()) {
            for (const QString& why : audit.dat_failures())
                say(QStringLiteral("audit"), why);
            return 1;
        }
        // Any other failure exits with 2, the only path that gives that code.
        say(QStringLiteral("audit"), r.why);
        return 2;
    }
    // Even on success, DATs that could not be read are named, followed by the audit's warnings.
    for (const QString& why : audit.dat_failures())
        say(QStringLiteral("audit"), why);
    for (const QString& w : audit.warnings())
        say(QStringLiteral("audit"), w);
    if (!quiet) {
        QStringList lines = json ? audit_json_lines(audit) : audit_log_lines(audit);
        // With --explain, the choice lines go before the log lines. JSON output never gets them.
        if (!json && p.isSet("explain")) lines = choice_lines(audit) + lines;
        // A final newline is added only when there are lines, so an empty log prints nothing.
        put(stdout, lines.join(u'\n') + (lines.isEmpty() ? QString() : QStringLiteral("\n")));
    } else {
        // Quiet hides what is well, never what is wrong.
        for (const QString& line : audit_log_lines(audit))
            if (line.startsWith(u"Damaged: ") || line.startsWith(u"Cannot read: "))
                put(stderr, line + u'\n');
    }
    // The code starts from the audit's verdict. A failed report or fixdat can raise it to 1 but
    // never lowers it.
    int code = audit.all_well() ? 0 : 1;
    if (p.isSet("report"))
        if (const Result w = write_audit_csv(p.value("report"), audit); !w.ok()) {
            say(QStringLiteral("audit"), w.why);
            code = 1;
        }
    if (p.isSet("fixdat")) {
        // A folder (one there, or a name ending in '/'): a fixdat per DAT, named after it.
        const QString fixdat = p.value("fixdat");
        // A name ending in "/" counts as a folder even if it does not exist yet.
        const bool folder = fixdat.endsWith(u'/') || QFileInfo(fixdat).isDir();
        if (const Result w = folder ? write_fixdats(fixdat, audit) : write_fixdat(fixdat, audit);
            !w.ok()) {
            say(QStringLiteral("audit"), w.why);
            code = 1;
        }
    }
    return code;
}

// Describes the given paths as a DAT and writes it as Logiqx XML unless --dry-run is given. Exits
// with 0 when everything was described and written. Exits with 1 when a file was left out, the run
// stopped or failed, or the write failed.
int run_dir2dat_command(const QStringList& args) {
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.addOptions({
        {"name", "The DAT's name.", "NAME"},
        {"out", "The DAT file to write (default: <NAME>.dat here).", "FILE.dat"},
        {"dry-run", "Read and count everything; write nothing (the line starts \"Would: \")."},
        {"json", "Print the summary as a JSON object."},
        {"no-cache", "Neither use nor fill the hash cache (everything is read again)."},
        {{"h", "help"}, "Show this help."},
    });
    p.addOptions(shared_options());
    p.addPositionalArgument("PATH", "Folders, archives and files to describe.", "PATH...");
    const auto usage = [](const QString& why) { return usage_of(QStringLiteral("dir2dat"), why); };
    if (!p.parse(args)) return usage(p.errorText());
    if (p.isSet("help")) {
        print_help(p, args.value(0), QStringLiteral("dir2dat"),
                   QStringLiteral("make a DAT of what the folders hold: each archive a game, "
                                  "each folder a game, each file beside them a game"));
        return 0;
    }
    const QString name = p.value("name").trimmed();
    if (name.isEmpty()) return usage(QStringLiteral("name the DAT with --name NAME"));
    if (p.positionalArguments().isEmpty()) return usage(QStringLiteral("name at least one PATH"));
    // Without --out, the DAT goes to the current folder under a name made from --name by
    // file_name_for.
    const QString out = p.isSet("out") ? p.value("out") : file_name_for(name) + ".dat";
    if (!paths_are_there(QStringLiteral("dir2dat"), p.positionalArguments())) return 1;
    // Never over what it describes: a file below a PATH (reached through a link to its folder
    // too), or a PATH itself. Said before anything is read.
    if (QFileInfo::exists(out))
        for (const QString& path : p.positionalArguments())
            if (lies_within(out, path)) {
                // Refused with exit code 1 before anything is read, but only when the output
                // already exists and lies within a PATH.
                say(QStringLiteral("dir2dat"),
                    escaped_name(out) + QStringLiteral(": a file it describes; not written over"));
                return 1;
            }
    InterruptStop interrupt;
    TerminalProgress progress(false, p.isSet("progress"));
    Dat dat;
    DirDatRequest request;
    request.paths = p.positionalArguments();
    request.name = name;
    request.use_cache = !p.isSet("no-cache");
    AuditEvents events;
    events.cancel = interrupt.token();
    events.progress = progress.callback();
    QStringList warnings, left_out;
    // Warnings and left-out files come back as text lines, and the DAT is filled even when files
    // are left out.
    const Result made = dat_of_folders(request, events, &dat, &warnings, &left_out);
    progress.clear();
    for (const QString& w : std::as_const(warnings))
        say(QStringLiteral("dir2dat"), w);
    // Each file the DAT does not describe is named; the DAT of the rest is written even so,
    // and the run fails.
    for (const QString& line : std::as_const(left_out))
        say(QStringLiteral("dir2dat"), line);
    // A left-out file makes the exit code 1 even though the DAT is still written.
    const int code = left_out.isEmpty() ? 0 : 1;
    // A stop or failure in dat_of_folders exits with 1 and writes nothing.
    if (!made.ok()) {
        say(QStringLiteral("dir2dat"),
            made.code == kStopped ? QStringLiteral("stopped") : made.why);
        return 1;
    }
    const bool dry_run = p.isSet("dry-run");
    // A dry run skips only the write. The counts and the summary are still printed, prefixed with
    // "Would: ".
    if (!dry_run)
        if (const Result r = write_logiqx(out, dat); !r.ok()) {
            say(QStringLiteral("dir2dat"), r.why);
            return 1;
        }
    // ROMs are summed over every game for the summary.
    int roms = 0;
    for (const DatGame& g : dat.games)
        roms += int(g.roms.size());
    if (p.isSet("json")) {
        QJsonObject o{{"event", "written"}, {"dat", out}, {"games", int(dat.games.size())},
                      {"roms", roms}};
        // The dry_run and left_out keys appear only when they apply.
        if (dry_run) o.insert("dry_run", true);
        if (!left_out.isEmpty()) o.insert("left_out", QJsonArray::fromStringList(left_out));
        put(stdout, json_line(o) + u'\n');
        return code;
    }
    // The summary line, for example "Wrote out.dat: 3 games, 12 ROMs; 2 left out", with counted
    // choosing singular or plural.
    put(stdout,
        QStringLiteral("%1Wrote %2: %3, %4%5\n")
            .arg(dry_run ? QStringLiteral("Would: ") : QString(), escaped_name(out),
                 counted(qint64(dat.games.size()), QStringLiteral("game"), QStringLiteral("games")),
                 counted(roms, QStringLiteral("ROM"), QStringLiteral("ROMs")),
                 left_out.isEmpty() ? QString()
                                    : QStringLiteral("; %1 left out").arg(left_out.size())));
    return code;
}

} // namespace vt::cli
