/*
 * Extracts and tests archives through libarchive. extract_through_libarchive opens an ArchiveWalk
 * and the ExtractTarget. It then takes each header in turn: it filters it by the request's
 * patterns and exclusions, creates a pending file, copies the data through a 1 MiB buffer, and
 * commits the file. Unsafe names, links and unsafe commits set the result and are skipped, while
 * any other failure ends the run at once. test_through_libarchive reads every entry with
 * read_all_entries and reports the first entry whose data failed.
 */
#include "archive/libarchive/walk_archive.h"

#include "archive/extract_target.h"
#include "archive/libarchive/libarchive_read.h"
#include "archive/results.h"
#include "archive/zip/zip.h"

#include <algorithm>
#include <vector>

namespace vt {

int extract_through_libarchive(const ExtractRequest& request, const ArchiveEvents& events,
                               QString* why) {
    ArchiveWalk walk(request.archive, request.password);
    if (walk.open_result() != kArchiveOk) {
        *why = request.archive + QStringLiteral(": ") + walk.error();
        return walk.open_result();
    }
    ExtractTarget target(request.target);
    if (!target.ok()) {
        *why = target.error();
        return kExtractWriteFailed;
    }
    target.protect(request.archive);
    int result = kArchiveOk;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (events.cancelled && events.cancelled()) {
            *why = QStringLiteral("stopped");
            return kStopped;
        }
        ArchiveWalk::Header h;
        const int r = walk.next(h);
        // next gives 0 at the end and a negative value on failure. At the end the caller gets
        // kArchiveOk, or kUnsafeEntry if any entry was skipped as unsafe along the way.
        if (r == 0) return result;
        if (r < 0) {
            *why = request.archive + QStringLiteral(": ") + walk.error();
            return walk.failure_result();
        }
        if (h.folder) continue;
        const auto matches = [&](const QStringList& patterns) {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const QString& p) { return spec_matches_entry(p, h.name); });
        };
        // With no patterns every entry is wanted. An entry matching any excluded pattern is
        // skipped even when it also matches a wanted one.
        if ((!request.patterns.isEmpty() && !matches(request.patterns)) ||
            matches(request.excluded))
            continue;
        const QStringList parts = safe_entry_parts(h.name, request.keep_folders);
        // A link is never written. The run's result becomes kUnsafeEntry, but the walk goes on so
        // the remaining entries are still extracted; `why` keeps only the last such message.
        if (parts.isEmpty() || h.link) {
            result = kUnsafeEntry;
            *why = h.name + QStringLiteral(": not extracted (unsafe name or link)");
            continue;
        }
        int created = kArchiveOk;
        QString failure;
        std::unique_ptr<PendingFile> file =
            target.create(parts, std::max<std::int64_t>(h.size, 0), &created, &failure);
        if (!file) {
            *why = created == kUnsafeEntry ? h.name + QStringLiteral(": ") + failure : failure;
            // Only an unsafe entry is skipped. Any other failure to create the file ends the whole
            // run with that code.
            if (created == kUnsafeEntry) {
                result = created;
                continue;
            }
            return created;
        }
        std::int64_t n;
        while ((n = walk.read(buffer.data(), buffer.size())) > 0)
            if (!file->write(buffer.data(), std::size_t(n))) {
                *why = file->error();
                return kExtractWriteFailed;
            }
        // A negative read means the data or the format's check at the entry's end failed. The
        // pending file is then left uncommitted.
        if (n < 0) {
            *why = h.name + QStringLiteral(": ") + walk.error();
            return walk.failure_result();
        }
        const int committed = file->commit(request.sync, h.mtime);
        if (committed != kArchiveOk) {
            *why = file->error();
            if (committed != kUnsafeEntry) return committed;
            result = committed;
            continue;
        }
        // Progress is reported once per file, and only after its commit succeeded.
        if (events.progress) events.progress(file->path(), 100);
    }
}

int test_through_libarchive(const QString& archive, const QString& password,
                            const std::function<bool()>& cancelled, QString* why) {
    int bad = kArchiveOk;
    const int r = read_all_entries(
        archive, password,
        [&](const ReadEntry& e) {
            // Only the first bad entry's name goes into `why`. Returning true keeps the walk
            // going, so later entries are still read.
            if (!e.ok && bad == kArchiveOk) {
                bad = kDataDamaged;
                *why = e.name + QStringLiteral(": ") + e.error;
            }
            return true;
        },
        why, cancelled);
    // A failure of the walk itself outranks a damaged entry.
    return r != kArchiveOk ? r : bad;
}

} // namespace vt
