/*
 * Runs Calculate Space and Remove Non-ROMs over the job's files. Each loop acts only on paths
 * whose archive_kind is Zip or SevenZip, reports each such archive as an Archive result with an Ok
 * or Failed verdict, and checks context.stop_requested after every path. calculate_space adds up
 * the listed entry sizes and shows the total in one message. remove_non_roms_from_zips asks first
 * and then hands over to remove_non_roms_confirmed, which removes entries, or on a dry run only
 * reports what tell_removal finds. A selection with no such archive ends with the "Whoops!" box
 * and none_taken set.
 */
#include "archive/ops/space.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <cstdint>

namespace vt {

namespace {

// Shown by both calculate_space and remove_non_roms_confirmed when no selected path is a ZIP or 7z
// archive.
const QString kNoZip = QStringLiteral("You didn't select any Zip files to calculate!");

// The result's own why is preferred; result_text(code) is used only when it is empty, so the
// problem line and the Failed result always carry a reason and the error code.
void log_failure(Report& report, const QString& path, const Result& result) {
    const QString why = result.why.isEmpty() ? result_text(result.code) : result.why;
    report.problem(QStringLiteral("Failed: ") + path +
               QStringLiteral(" (Error #%1: ").arg(result.code) + why + u')');
    report.result({ItemResult::Kind::Archive, path, ItemResult::Verdict::Failed, why,
                   {{"error", result.code}}});
}

// The caller chooses the fields: none for a removal, "removed" for a dry run, and entries, bytes
// and packed for Calculate Space.
void tell_done(Report& report, const QString& path, QVariantMap fields = {}) {
    report.result({ItemResult::Kind::Archive, path, ItemResult::Verdict::Ok, QString(), fields});
}

void whoops(Ask& ask) {
    ask.message_box(kNoZip, QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
}

// A dry run says which entries the back end would remove, by its own reading of the filter,
// and whether the archive may be written at all.
void tell_removal(ArchiveBackend& backend, const QString& path, const EntryFilter& filter,
                  Context& context, Outcome& outcome) {
    QStringList removed;
    const Result listed = backend.list(path, {}, [&](const ArchiveEntry& e) {
        if (filter.takes(e.name)) removed << e.name;
        return true;
    });
    if (!listed.ok()) {
        ++outcome.failures;
        log_failure(context.report, path, listed);
        return;
    }
    // Only an archive that would change must be writable: when nothing matches, even a read-only
    // archive is reported Ok with removed 0.
    if (!removed.isEmpty())
        if (const Result writable = check_rewritable(path); !writable.ok()) {
            ++outcome.failures;
            // The failure is reported as kArchiveReadOnly, and only the why text of the write
            // check is kept.
            log_failure(context.report, path, Result::failure(kArchiveReadOnly, writable.why));
            return;
        }
    for (const QString& name : removed)
        context.report.log(QStringLiteral("Would remove ") + name + QStringLiteral(" from ") +
                           path);
    tell_done(context.report, path, {{"removed", int(removed.size())}});
}

} // namespace

// Inserts commas from the right, every three digits. For "1234567", at=4 gives "1234,567", at=1
// gives "1,234,567", and at=-2 ends the loop. A number of three digits or fewer starts at 0 or
// below and gets no comma.
QString with_thousands(std::uint64_t number) {
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return digits;
}

QString space_text(std::uint64_t bytes, int archives) {
    return with_thousands(bytes) + QStringLiteral(" unzipped bytes ") +
           QStringLiteral("in %1 file").arg(archives) +
           (archives != 1 ? QStringLiteral("s") : QString());
}

// Only the ';'-separated parts that start with "*." become exclusions. "*.nes;*.smc;rom?" excludes
// "*.nes" and "*.smc" and drops "rom?". An empty filter string excludes nothing, which leaves only
// the "*" include.
EntryFilter non_rom_filter(const QString& rom_filter) {
    EntryFilter filter;
    filter.include << QStringLiteral("*");
    for (const QString& part : rom_filter.split(u';'))
        if (part.startsWith(QStringLiteral("*."))) filter.exclude << part;
    return filter;
}

Outcome calculate_space(const Job& job, Context& context) {
    context.report.busy(true);
    Outcome outcome;
    std::uint64_t listed_bytes = 0;
    // zips counts the archives that were met and failed counts those whose listing failed; both go
    // into counts.
    int zips = 0, failed = 0;
    for (const QString& path : job.files) {
        const ArchiveKind kind = archive_kind(path);
        if (kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip) {
            ++zips;
            // Sizes come as 64-bit numbers, -1 for none; a size past the signed range is still a
            // size. Sizes an archive only claims can add up past any number: the sum stops at
            // the largest.
            std::uint64_t bytes = 0; // this archive's
            qint64 entries = 0;
            const Result r = backend_for(kind, {})->list(path, {}, [&](const ArchiveEntry& e) {
                const auto size = std::uint64_t(e.size);
                if (e.size != -1) {
                    // The test size > UINT64_MAX - sum detects overflow without causing it. With
                    // sum = UINT64_MAX-5 and size 10, the sum stays at UINT64_MAX. The same rule
                    // keeps the run total and this archive's total.
                    listed_bytes =
                        size > UINT64_MAX - listed_bytes ? UINT64_MAX : listed_bytes + size;
                    bytes = size > UINT64_MAX - bytes ? UINT64_MAX : bytes + size;
                }
                // Folder entries are left out of the entry count, but any size they list other
                // than -1 still adds to both sums.
                if (!e.folder) ++entries;
                return true;
            });
            if (!r.ok()) {
                ++outcome.failures;
                ++failed;
                log_failure(context.report, path, r);
            } else {
                QVariantMap fields{{"entries", entries}, {"bytes", quint64(bytes)}};
                // "packed" is the archive file's own size on disk. It is added only when stamp_of
                // finds the file.
                if (const auto s = stamp_of(path)) fields.insert(QStringLiteral("packed"), qint64(s->size));
                tell_done(context.report, path, fields);
            }
        }
        // The stop is checked after every path, whether or not it is an archive, so the run ends
        // between archives.
        if (context.stop_requested()) {
            outcome.stopped = true;
            break;
        }
    }
    // The total is shown whenever at least one archive was met, even if every listing failed.
    if (zips != 0)
        context.ask.message_box(space_text(listed_bytes, zips), QStringLiteral("Information"),
                                MsgIcon::Information, MsgButtons::Ok);
    else
        whoops(context.ask);
    outcome.none_taken = zips == 0;
    outcome.counts = {{"archives", zips}, {"failed", failed}, {"bytes", quint64(listed_bytes)}};
    return outcome;
}

Outcome remove_non_roms_from_zips(const Job& job, Context& context) {
    const QString filter = job.options.lblROMFilter;
    // QChar(13) breaks the question into lines. It names the filter string as given, not the
    // parsed filter.
    const Answer answer = context.ask.message_box(
        QStringLiteral("This will delete files NOT marked as ROMs from the Zips you selected.") +
            QChar(13) + QStringLiteral("The current ROM filter is ") + filter + u'.' + QChar(13) +
            QStringLiteral("Do you wish to proceed?"),
        QStringLiteral("Are you sure?"), MsgIcon::Question, MsgButtons::YesNo);
    // On a refusal the outcome is only marked refused: the log is untouched and no archive is
    // opened.
    if (answer != Answer::Yes) {
        Outcome outcome;
        outcome.refused = true;
        return outcome;
    }
    // kRemoveNonRoms is declared with clears_log false, so the log is cleared here, only after the
    // user says Yes.
    context.report.clear_log();
    return remove_non_roms_confirmed(job, context);
}

Outcome remove_non_roms_confirmed(const Job& job, Context& context) {
    context.report.busy(true);
    Outcome outcome;
    int zips = 0;
    // The filter is built once and used for every archive of the run.
    const EntryFilter filter = non_rom_filter(job.options.lblROMFilter);
    for (const QString& path : job.files) {
        const ArchiveKind kind = archive_kind(path);
        if (kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip) {
            ++zips;
            const std::unique_ptr<ArchiveBackend> backend = backend_for(kind, {});
            // The write check comes before the dry run, so a back end that cannot rewrite fails an
            // archive even when nothing would be written.
            if (!backend->can_rewrite()) {
                ++outcome.failures;
                log_failure(context.report, path, backend->cannot_write(path));
            } else if (job.dry_run) {
                tell_removal(*backend, path, filter, context, outcome);
            } else if (const Result r =
                           backend->remove_entries(path, filter, {{}, context.cancel()});
                       !r.ok()) {
                ++outcome.failures;
                log_failure(context.report, path, r);
            } else {
                tell_done(context.report, path);
            }
        }
        if (context.stop_requested()) {
            outcome.stopped = true;
            break;
        }
    }
    if (zips == 0) whoops(context.ask);
    outcome.none_taken = zips == 0;
    // Only archive failures add to outcome.failures, so "failed" counts the archives that failed.
    outcome.counts = {{"archives", zips}, {"failed", outcome.failures}};
    return outcome;
}

} // namespace vt
