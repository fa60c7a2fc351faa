#include "dat/audit_operation.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/shown_text.h"
#include "dat/audit.h"
#include "dat/audit_report.h"
#include "dat/dir2dat.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>

#include <memory>

namespace vt {

namespace {

// The status line is redrawn at most this often: a collection of small files scans thousands
// a second, and every status crosses to the window's thread.
constexpr qint64 kStatusEveryMs = 250;

} // namespace

// An audit changes nothing on the disk: the views stay as they are after it.
const Operation kAuditCollection{
    .name = "Audit", .run = &audit_collection, .clears_log = false, .refreshes_views = false};

const Operation kAuditCollectionFolder{.name = "Audit",
                                       .run = &audit_collection_folder,
                                       .clears_log = false,
                                       .refreshes_views = false};

const Operation kSaveAsDat{.name = "Save as DAT", .run = &save_as_dat};

const Operation kAuditTreeFolder{
    .name = "Audit", .run = &audit_tree_folder, .clears_log = false, .refreshes_views = false};

namespace {

Outcome audit_against(const QStringList& dats, const QStringList& paths, Context& context,
                      bool verify = false);

// The collection the file list shows: its selection, else its whole folder.
QStringList listed(const Job& job) {
    return job.list_selection.isEmpty() ? QStringList{job.list_folder} : job.list_selection;
}

// Asks for the DAT files (and Verify), then audits `paths`; a cancel turns the run away.
Outcome ask_dats_and_audit(const Job& job, Context& context, const QStringList& paths) {
    bool verify = false;
    const std::optional<QStringList> dats = context.ask.open_dats(
        QStringLiteral("Select the DAT files to audit against"),
        QStringLiteral("DAT Files|*.dat;*.xml;*.zip|All Files|*.*"), job.list_folder, &verify);
    if (!dats || dats->isEmpty()) {
        Outcome outcome;
        outcome.refused = true;
        return outcome;
    }
    return audit_against(*dats, paths, context, verify);
}

} // namespace

Outcome audit_collection(const Job& job, Context& context) {
    return ask_dats_and_audit(job, context, listed(job));
}

Outcome audit_tree_folder(const Job& job, Context& context) {
    return ask_dats_and_audit(job, context, {job.tree_folder});
}

Outcome audit_collection_folder(const Job& job, Context& context) {
    const std::optional<QString> folder = context.ask.browse_for_folder(
        QStringLiteral("Select the folder of DAT files to audit against"), job.list_folder);
    if (!folder || folder->isEmpty()) {
        Outcome outcome;
        outcome.refused = true;
        return outcome;
    }
    return audit_against({*folder}, listed(job), context);
}

Outcome save_as_dat(const Job& job, Context& context) {
    Outcome outcome;
    const QStringList paths =
        job.list_selection.isEmpty() ? QStringList{job.list_folder} : job.list_selection;
    // Offered beside the folder it describes, never inside it: a DAT saved there would be
    // described as a game of its own next time.
    const QFileInfo listed(job.list_folder);
    const QString start = listed.absolutePath() + u'/' + listed.fileName() + QStringLiteral(".dat");
    const std::optional<QString> chosen = context.ask.save_file(
        QStringLiteral("Save as DAT"), QStringLiteral("DAT Files|*.dat"), start);
    if (!chosen || chosen->isEmpty()) {
        outcome.refused = true;
        return outcome;
    }
    const QString out = QFileInfo(*chosen).absoluteFilePath();
    for (const QString& path : paths) {
        // However it is reached: through a link to the folder, or by another spelling.
        if (QFileInfo::exists(out) && lies_within(out, path)) {
            outcome.refused = true;
            context.ask.message_box(
                QStringLiteral("%1 is one of the files it would describe; it is not written "
                               "over.")
                    .arg(escaped_name(out)),
                QStringLiteral("Save as DAT"), MsgIcon::Exclamation, MsgButtons::Ok);
            return outcome;
        }
    }
    if (QFileInfo::exists(out) &&
        context.ask.message_box(
            QStringLiteral("%1 already exists. Replace it?").arg(escaped_name(out)),
            QStringLiteral("Save as DAT"), MsgIcon::Question, MsgButtons::YesNo) != Answer::Yes) {
        outcome.refused = true;
        return outcome;
    }
    context.report.busy(true);
    DirDatRequest request;
    request.paths = paths;
    request.name = QFileInfo(out).completeBaseName();
    AuditEvents events;
    events.cancel = context.cancel();
    QElapsedTimer shown;
    events.progress = [&](const QString& status) {
        if (shown.isValid() && shown.elapsed() < kStatusEveryMs) return;
        shown.start();
        context.report.status(status);
    };
    Dat dat;
    QStringList warnings, left_out;
    const Result made = dat_of_folders(request, events, &dat, &warnings, &left_out);
    for (const QString& w : std::as_const(warnings))
        context.report.log(w);
    // What the DAT does not describe is named, each a failure; the rest is written even so.
    for (const QString& line : std::as_const(left_out)) {
        ++outcome.failures;
        context.report.problem(line);
    }
    if (made.code == kStopped) {
        outcome.stopped = true;
        context.report.log(QStringLiteral("Stopped: %1 not written").arg(escaped_name(out)));
        return outcome;
    }
    Result written = made;
    if (written.ok()) written = write_logiqx(out, dat);
    if (!written.ok()) {
        ++outcome.failures;
        context.report.problem(written.why);
        outcome.closing.push_back({written.why, QStringLiteral("Save as DAT"),
                                   MsgIcon::Exclamation});
        return outcome;
    }
    int roms = 0;
    for (const DatGame& g : dat.games)
        roms += int(g.roms.size());
    context.report.log(
        QStringLiteral("Wrote %1: %2, %3%4")
            .arg(escaped_name(out),
                 counted(qint64(dat.games.size()), QStringLiteral("game"), QStringLiteral("games")),
                 counted(roms, QStringLiteral("ROM"), QStringLiteral("ROMs")),
                 left_out.isEmpty() ? QString()
                                    : QStringLiteral("; %1 left out").arg(left_out.size())));
    return outcome;
}

namespace {

Outcome audit_against(const QStringList& dats, const QStringList& paths, Context& context,
                      bool verify) {
    Outcome outcome;
    context.report.clear_log();
    context.report.busy(true);
    // A large DAT takes a while to read before the first file is looked at.
    context.report.status(QStringLiteral("Reading the DAT files"));

    AuditRequest request;
    request.dats = dats;
    request.skip_unreadable_dats = true;
    request.paths = paths;
    request.verify = verify;
    AuditEvents events;
    events.cancel = context.cancel();
    QElapsedTimer shown;
    events.progress = [&](const QString& status) {
        if (shown.isValid() && shown.elapsed() < kStatusEveryMs) return;
        shown.start();
        context.report.status(status);
    };

    int done = 0, of = 0;
    events.scanned = [&](int d, int o) {
        done = d;
        of = o;
    };
    auto audit = std::make_shared<Audit>();
    const Result r = audit->run(request, events);
    if (r.code == kStopped) {
        // Said, with how far it got: an audit is read-only, so nothing needs undoing.
        outcome.stopped = true;
        const QString why =
            of == 0 ? QStringLiteral("Audit stopped: no file was looked at yet. Nothing was "
                                     "changed.")
                    : QStringLiteral("Audit stopped: %1 of %2 files looked at, no result to "
                                     "show. Nothing was changed.")
                          .arg(QLocale(QLocale::English).toString(done),
                               QLocale(QLocale::English).toString(of));
        context.report.log(why);
        outcome.closing.push_back({why, QStringLiteral("Audit"), MsgIcon::Information});
        return outcome;
    }
    // A DAT that cannot be read is said and passed over; the others are audited.
    for (const QString& why : audit->dat_failures()) {
        ++outcome.failures;
        context.report.log(why);
        outcome.closing.push_back({why, QStringLiteral("Audit"), MsgIcon::Exclamation});
    }
    if (!r.ok()) {
        // Nothing was audited.
        if (audit->dat_failures().isEmpty()) {
            ++outcome.failures;
            context.report.log(r.why);
            outcome.closing.push_back({r.why, QStringLiteral("Audit"), MsgIcon::Exclamation});
        }
        return outcome;
    }
    for (const QString& warning : audit->warnings())
        context.report.log(warning);
    for (const DatAudit& d : audit->results())
        context.report.log(audit_summary(d));
    // Over every DAT: a file is unknown only when no DAT has it.
    context.report.log(QStringLiteral("%1 unknown, %2 damaged files")
                           .arg(audit->unknown().size())
                           .arg(audit->damaged().size()));
    if (!audit->unreadable().isEmpty()) {
        context.report.log(QStringLiteral("%1 %2 could not be read:")
                               .arg(audit->unreadable().size())
                               .arg(audit->unreadable().size() == 1 ? QStringLiteral("path")
                                                                    : QStringLiteral("paths")));
        for (const QString& path : audit->unreadable())
            context.report.log(QStringLiteral("Cannot read: ") + path);
    }
    outcome.result = std::shared_ptr<const Audit>(std::move(audit));
    return outcome;
}

} // namespace

} // namespace vt
