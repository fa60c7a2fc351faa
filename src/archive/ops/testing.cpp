/*
 * Runs Test on each selected ZIP or 7z archive. WorkAhead tests the archives on worker threads,
 * and checks their TorrentZip layout when the job asks for it, while the main loop takes the
 * results back in job.files order. A failed test other than a stop is run once more before it
 * counts. The final result puts each archive into one of four groups: good, not TorrentZip, bad
 * (which can be renamed with ".bad" by mark_bad), or untested. Every archive gets a log or problem
 * line and an ItemResult, and the group counts become the outcome's summary and counts.
 */
#include "archive/ops/testing.h"

#include "archive/backend.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/work_ahead.h"

#include <QLocale>

namespace vt {

namespace {

// The archives Test takes: ZIP and 7z (RAR archives are passed over).
bool tested_kind(const QString& path) {
    const ArchiveKind kind = archive_kind(path);
    return kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip;
}

// Marks a damaged archive: its attributes go back to normal, and it takes the name + ".bad"
// unless something already has that name (the archive then keeps its own). The name it has
// (or would have) afterwards.
QString mark_bad(const QString& path, const Job& job, Report& report) {
    const QString name = file_part(path);
    const QString marked = path + QStringLiteral(".bad");
    FileSystem& fs = file_system();
    // A dry run changes nothing: it logs what would happen and returns the name the rename would
    // give.
    if (job.dry_run) {
        report.log(fs.file_exists(marked)
                       ? name + QStringLiteral(" would keep its name: ") + file_part(marked) +
                             QStringLiteral(" already exists")
                       : QStringLiteral("Would rename ") + path + QStringLiteral(" to ") + marked);
        return fs.file_exists(marked) ? path : marked;
    }
    // A failure to reset the attributes is only reported, and the rename is still tried.
    if (const FsResult r = fs.set_attributes(path, kAttrNormal); !r.ok())
        report.problem(name + QStringLiteral(": its attributes could not be set to normal (") + r.why +
                   u')');
    // An existing ".bad" file is never replaced. The archive keeps its name, and this is logged as
    // a plain line, not as a problem.
    if (fs.file_exists(marked)) {
        report.log(name + QStringLiteral(" keeps its name: ") + file_part(marked) +
                   QStringLiteral(" already exists"));
        return path;
    }
    if (const FsResult r = fs.rename(path, marked); !r.ok()) {
        report.problem(name + QStringLiteral(" could not be renamed to ") + file_part(marked) +
                   QStringLiteral(" (") + r.why + u')');
        // Returning the old path lets the "marked" field name the file where it actually is.
        return path;
    }
    return marked;
}

// Why an archive that is not damaged could not be tested, for the log.
QString untested_line(const QString& name, const Result& result, const QString& password) {
    const QString why = result.why.isEmpty() ? result_text(result.code) : result.why;
    // For kWrongPassword, the text depends on whether any password was given: none at all, or one
    // that does not open the archive.
    switch (result.code) {
    case kWrongPassword:
        return password.isEmpty()
                   ? name + QStringLiteral(" needs its password")
                   : name + QStringLiteral(" needs its password: the one given does not open it");
    case kUnsupported:
        return name + QStringLiteral(" cannot be tested here (") + why + u')';
    case kArchiveUnreadable:
        return name + QStringLiteral(" could not be read (") + why + u')';
    case kStopped:
        return name + QStringLiteral(": the test was stopped");
    default:
        return name + QStringLiteral(" could not be tested (Error #%1: ").arg(result.code) + why +
               u')';
    }
}

// Each call makes a new back end, so the retry does not share state with the worker's first test.
Result test_one(const QString& path, const QString& password, const CancelToken& cancel) {
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(path), {});
    return backend->test(path, password, {{}, cancel});
}

// What one archive's test found: its data, and where asked whether it is TorrentZip.
struct Tested {
    Result data;
    // Left default when TorrentZip is not checked. A default Result is ok, so such an archive
    // counts as good.
    Result layout;
};

Result layout_of(const QString& path) {
    return check_archive_layout(path, ArchiveLayout::TorrentZip);
}

} // namespace

Outcome test_zip_files(const Job& job, Context& context) {
    Report& report = context.report;
    report.busy(true);
    Outcome outcome;
    // Stays true unless a ZIP or 7z path is met; it sets none_taken and decides whether the
    // "Whoops!" box appears.
    bool none_met = true;
    const QString password = job.options.unzip_password();
    const CancelToken cancel = context.cancel();
    // The archives are tested on every core, ahead of the run, which reports them in order.
    WorkAhead<Tested> ahead(cancel);
    // The WorkAhead index for each tested path, in order. The second loop filters job.files the
    // same way, so next lines up with it.
    std::vector<std::size_t> item_of;
    const bool torrentzip = job.check_torrentzip;
    for (const QString& path : job.files)
        if (tested_kind(path))
            item_of.push_back(ahead.add(1, [path, password, torrentzip](const CancelToken& cancel) {
                Tested t{test_one(path, password, cancel), {}};
                if (torrentzip) t.layout = layout_of(path);
                return t;
            }));
    ahead.start();
    std::size_t next = 0;
    std::int64_t good = 0, bad = 0, untested = 0, not_torrentzip = 0;
    for (const QString& path : job.files) {
        if (tested_kind(path)) {
            none_met = false;
            const std::size_t item = item_of[next++];
            Tested tested = ahead.take(item);
            ahead.release(item);
            Result result = tested.data;
            // A failure is believed only when a second run fails too (a busy disk, a file
            // being copied in).
            if (!result.ok() && result.code != kStopped) result = test_one(path, password, cancel);
            const QString name = file_part(path);
            const auto tell = [&](ItemResult::Verdict verdict, const QString& reason,
                                  QVariantMap fields = {}) {
                report.result({ItemResult::Kind::Archive, path, verdict, reason, fields});
            };
            const QString why = result.why.isEmpty() ? result_text(result.code) : result.why;
            if (result.ok()) {
                for (const QString& warning : result.warnings)
                    report.log(QStringLiteral("Warning: ") + name + QStringLiteral(": ") + warning);
                // Not being TorrentZip is no damage: counted and said, never marked.
                if (tested.layout.ok()) {
                    ++good;
                    tell(ItemResult::Verdict::Ok, QString());
                } else {
                    // An archive that is not TorrentZip is a failure of the run, though the
                    // archive is never marked. kArchiveInconsistent means the layout's why says
                    // what is wrong; any other code means the check could not be made.
                    ++not_torrentzip;
                    ++outcome.failures;
                    report.problem(tested.layout.code == kArchiveInconsistent
                                   ? name + QStringLiteral(" is ") + tested.layout.why
                                   : name + QStringLiteral(" could not be checked for TorrentZip (") +
                                         tested.layout.why + u')');
                    tell(ItemResult::Verdict::Failed, tested.layout.why,
                         {{"torrentzip", false}});
                }
            } else if (result_means_damage(result.code)) {
                ++bad;
                ++outcome.failures;
                report.problem(name + QStringLiteral(" is bad!"));
                QVariantMap fields{{"error", result.code}};
                if (job.mark_bad) fields.insert(QStringLiteral("marked"), mark_bad(path, job, report));
                tell(ItemResult::Verdict::Bad, why, fields);
            } else {
                ++untested;
                ++outcome.failures;
                report.problem(untested_line(name, result, password));
                tell(ItemResult::Verdict::Failed, why, {{"error", result.code}});
            }
        }
        // next is the number of archives taken so far: stopping after the third of ten tested
        // archives reports 3 of 10.
        if (context.stop_requested()) {
            outcome.stopped = true;
            report.log(
                stopped_after_line("archive", std::int64_t(next), std::int64_t(item_of.size())));
            break;
        }
    }
    outcome.none_taken = none_met;
    // The English locale groups digits with commas whatever the system locale is, so 1234 is shown
    // as "1,234".
    const QLocale en(QLocale::English);
    // The tested total adds all four groups. With 5 good, 1 bad and 2 untested the summary is "8
    // tested: 5 good, 1 bad, 2 not tested".
    outcome.summary = QStringLiteral("%1 tested: %2 good, %3 bad")
                          .arg(en.toString(good + bad + untested + not_torrentzip),
                               en.toString(good), en.toString(bad));
    outcome.counts = {{"tested", qint64(good + bad + untested + not_torrentzip)},
                      {"good", qint64(good)},
                      {"bad", qint64(bad)},
                      {"not_tested", qint64(untested)}};
    // "not_torrentzip" appears in counts only when the check was asked for, even when the count is
    // zero.
    if (job.check_torrentzip) outcome.counts.insert(QStringLiteral("not_torrentzip"), qint64(not_torrentzip));
    if (untested > 0) outcome.summary += QStringLiteral(", %1 not tested").arg(en.toString(untested));
    if (not_torrentzip > 0)
        outcome.summary +=
            QStringLiteral(", %1 not TorrentZip").arg(en.toString(not_torrentzip));
    if (none_met)
        context.ask.message_box(QStringLiteral("You didn't select any Zip files to test!"),
                                QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
    return outcome;
}

} // namespace vt
