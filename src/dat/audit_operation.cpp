#include "dat/audit_operation.h"

#include "archive/results.h"
#include "dat/audit.h"
#include "dat/audit_report.h"

#include <QElapsedTimer>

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

Outcome audit_collection(const Job& job, Context& context) {
    const std::optional<QStringList> dats = context.ask.open_files(
        QStringLiteral("Select the DAT files to audit against"),
        QStringLiteral("DAT Files|*.dat;*.xml;*.zip|All Files|*.*"), job.list_folder);
    Outcome outcome;
    if (!dats || dats->isEmpty()) {
        outcome.refused = true;
        return outcome;
    }
    context.report.clear_log();
    context.report.busy(true);
    // A large DAT takes a while to read before the first file is looked at.
    context.report.status(QStringLiteral("Reading the DAT files"));

    AuditRequest request;
    request.dats = *dats;
    request.skip_unreadable_dats = true;
    request.paths =
        job.list_selection.isEmpty() ? QStringList{job.list_folder} : job.list_selection;
    AuditEvents events;
    events.cancel = context.cancel();
    QElapsedTimer shown;
    events.progress = [&](const QString& status) {
        if (shown.isValid() && shown.elapsed() < kStatusEveryMs) return;
        shown.start();
        context.report.status(status);
    };

    auto audit = std::make_shared<Audit>();
    const Result r = audit->run(request, events);
    if (r.code == kStopped) {
        outcome.stopped = true;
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

} // namespace vt
