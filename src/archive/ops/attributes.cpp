#include "archive/ops/attributes.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/file_system.h"
#include "common/paths.h"

namespace vt {

namespace {

// The archives the operation takes: ZIP, and 7z to be refused with its reason (RAR archives
// are passed over).
bool taken(const QString& path) {
    const ArchiveKind kind = archive_kind(path);
    return kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip;
}

// A dry run reads the archive and asks whether it may be written, and changes nothing.
Result check_only(ArchiveBackend& backend, const QString& path) {
    if (const Result r = check_rewritable(path); !r.ok()) return r;
    return backend.list(path, {}, [](const ArchiveEntry&) { return true; });
}

} // namespace

QString attribute_names(int dos_bits) {
    QStringList names;
    if (dos_bits & kAttrReadOnly) names << QStringLiteral("Read-Only");
    if (dos_bits & kAttrHidden) names << QStringLiteral("Hidden");
    if (dos_bits & kAttrSystem) names << QStringLiteral("System");
    if (dos_bits & kAttrArchive) names << QStringLiteral("Archive");
    return names.isEmpty() ? QStringLiteral("normal") : names.join(QStringLiteral(", "));
}

Outcome change_attributes(const Job& job, Context& context) {
    const std::int64_t count = std::count_if(job.files.begin(), job.files.end(), taken);
    if (count == 0)
        return refuse(context.ask, QStringLiteral("You didn't select any zips to process!"));
    // With TorrentZip chosen the archives keep TorrentZip's fixed attributes: said before the
    // user is asked for any.
    if (job.options.chkTorrentZip)
        return refuse(context.ask, QStringLiteral("TorrentZip archives hold no attributes"));

    // Cancel, Escape and the title bar's close button all leave every archive as it is.
    const std::optional<int> chosen = context.ask.choose_attributes();
    if (!chosen) {
        Outcome outcome;
        outcome.refused = true;
        return outcome;
    }

    context.report.busy(true);
    Outcome outcome;
    std::int64_t reached = 0;
    FileSystem& fs = file_system();
    std::int64_t changed = 0;
    const QVariantMap chosen_names{{"attributes", attribute_names(*chosen)}};
    const auto failed = [&](const QString& path, const Result& r) {
        ++outcome.failures;
        const QString why = r.why.isEmpty() ? result_text(r.code) : r.why;
        context.report.problem(QStringLiteral("Error when updating attributes of ") + path);
        context.report.problem(QStringLiteral("  ") + why);
        context.report.result(
            {ItemResult::Kind::Archive, path, ItemResult::Verdict::Failed, why, chosen_names});
    };
    const auto done = [&](const QString& path) {
        ++changed;
        context.report.result(
            {ItemResult::Kind::Archive, path, ItemResult::Verdict::Ok, QString(), chosen_names});
    };
    for (const QString& path : job.files) {
        if (context.stop_requested()) break;
        if (!taken(path)) continue;
        ++reached;
        context.report.status(QStringLiteral("Updating Attributes: ") + file_part(path) +
                              QStringLiteral(" (%1 of %2)").arg(reached).arg(count));
        if (!fs.file_exists(path)) continue; // gone since it was selected: counted, left alone
        const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(path), {});
        if (!backend->can_rewrite()) {
            failed(path, backend->cannot_write(path));
            continue;
        }
        if (job.dry_run) {
            if (const Result r = check_only(*backend, path); !r.ok()) {
                failed(path, r);
            } else {
                context.report.log(QStringLiteral("Would set the attributes of the files inside ") +
                                   path + QStringLiteral(" to ") + attribute_names(*chosen));
                done(path);
            }
            continue;
        }
        // A stop leaves the archive at hand as it was: no failure.
        if (const Result r = backend->set_attributes(path, *chosen, {{}, context.cancel()});
            !r.ok() && r.code != kStopped)
            failed(path, r);
        else if (r.ok())
            done(path);
    }
    outcome.stopped = context.stop_requested();
    outcome.counts = {{"changed", qint64(changed)}, {"failed", outcome.failures}};
    return outcome;
}

} // namespace vt
