#include "archive/ops/testing.h"

#include "archive/ops/progress.h"
#include "archive/results.h"
#include "archive/zip/zip.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/work_ahead.h"

namespace vt {

namespace {

bool is_zip(const QString& path) {
    return extension_part(path).toUpper() == u"ZIP";
}

// Marks a damaged archive: its attributes go back to normal, and it takes the name + ".bad"
// unless something already has that name (the archive then keeps its own).
void mark_bad(const QString& path, const Job& job, Report& report) {
    const QString name = file_part(path);
    const QString marked = path + QStringLiteral(".bad");
    FileSystem& fs = file_system();
    if (job.dry_run) {
        report.log(fs.file_exists(marked)
                       ? name + QStringLiteral(" would keep its name: ") + file_part(marked) +
                             QStringLiteral(" already exists")
                       : QStringLiteral("Would rename ") + path + QStringLiteral(" to ") + marked);
        return;
    }
    if (const FsResult r = fs.set_attributes(path, kAttrNormal); !r.ok())
        report.log(name + QStringLiteral(": its attributes could not be set to normal (") +
                   r.why + u')');
    if (fs.file_exists(marked)) {
        report.log(name + QStringLiteral(" keeps its name: ") + file_part(marked) +
                   QStringLiteral(" already exists"));
        return;
    }
    if (const FsResult r = fs.rename(path, marked); !r.ok())
        report.log(name + QStringLiteral(" could not be renamed to ") + file_part(marked) +
                   QStringLiteral(" (") + r.why + u')');
}

// Why an archive that is not damaged could not be tested, for the log.
QString untested_line(const QString& name, int result, const Zip& zip) {
    const QString why = zip.last_error().isEmpty() ? result_text(result) : zip.last_error();
    switch (result) {
    case kWrongPassword:
        return zip.password.isEmpty()
                   ? name + QStringLiteral(" needs its password")
                   : name + QStringLiteral(" needs its password: the one given does not open it");
    case kUnsupported:
        return name + QStringLiteral(" cannot be tested here (") + why + u')';
    case kArchiveUnreadable:
        return name + QStringLiteral(" could not be read (") + why + u')';
    case kStopped:
        return name + QStringLiteral(": the test was stopped");
    default:
        return name + QStringLiteral(" could not be tested (Error #%1: ").arg(result) + why + u')';
    }
}

} // namespace

namespace {

struct Tested {
    int result = kArchiveOk;
    QString error;
    QString warning;
};

} // namespace

Outcome test_zip_files(const Job& job, Context& context) {
    Report& report = context.report;
    report.busy(true);
    Outcome outcome;
    bool no_zip_met = true;
    Zip zip;
    zip.password = job.options.chkUnzipPassword ? job.options.txtUnzipPassword : QString();
    // The archives are tested on every core, ahead of the run, which reports them in order.
    WorkAhead<Tested> ahead;
    std::vector<std::size_t> item_of;
    for (const QString& path : job.files)
        if (is_zip(path))
            item_of.push_back(
                ahead.add(1, [path, password = zip.password](const std::atomic<bool>& cancelled) {
                    Zip z;
                    z.archive_path = path;
                    z.password = password;
                    z.cancel_requested = [&cancelled] { return cancelled.load(); };
                    Tested t;
                    t.result = z.test();
                    t.error = z.last_error();
                    t.warning = z.last_warning();
                    return t;
                }));
    ahead.start();
    std::size_t next = 0;
    for (const QString& path : job.files) {
        if (is_zip(path)) {
            no_zip_met = false;
            zip.archive_path = path;
            const std::size_t item = item_of[next++];
            const Tested first = ahead.take(item);
            ahead.release(item);
            int result = first.result;
            QString warning = first.warning;
            // A failure is believed only when a second run fails too (a busy disk, a file
            // being copied in).
            if (result != kArchiveOk) {
                result = zip.test();
                warning = zip.last_warning();
            }
            const QString name = file_part(path);
            if (result == kArchiveOk) {
                if (!warning.isEmpty())
                    report.log(QStringLiteral("Warning: ") + name + QStringLiteral(": ") + warning);
            } else if (result_means_damage(result)) {
                ++outcome.failures;
                report.log(name + QStringLiteral(" is bad!"));
                mark_bad(path, job, report);
            } else {
                ++outcome.failures;
                report.log(untested_line(name, result, zip));
            }
        }
        if (context.stop_requested()) {
            outcome.stopped = true;
            report.log(
                stopped_after_line("archive", std::int64_t(next), std::int64_t(item_of.size())));
            break;
        }
    }
    if (no_zip_met)
        context.ask.message_box(QStringLiteral("You didn't select any Zip files to test!"),
                                QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
    return outcome;
}

} // namespace vt
