#include "dat/rebuild_disks.h"

#include "archive/results.h"
#include "common/crash_point.h"
#include "common/disk.h"
#include "common/paths.h"

#include <sys/stat.h>

namespace vt {

// With `move` an image is renamed there when it lies on the same file system and is no other
// game's disk in place, else copied beside the target, read back against what was read from the
// source, flushed and named; a moved image copied across file systems then goes from where it
// was, while it is still the file the scan saw. Whatever is at the target already (other data
// under the disk's name) goes to ToSort first.
Result DiskPlacer::place(const DiskPlan& disk, bool* placed) {
    *placed = false;
    if (disk.in_place()) return {};
    const AuditItem* holder = disk.holders.front();
    const bool moved_here = m_at.contains(holder);
    const QString source = m_at.value(holder, holder->location);
    const bool take = m_run.request.move && !moved_here && !m_places.contains(source) &&
                      !m_run.in_to_sort(source);
    RebuildEvent e = about_source(RebuildEvent::Kind::Placed, source);
    e.archive = disk.target.mid(m_run.to.size() + 1);
    e.detail = take ? QStringLiteral("moved") : QStringLiteral("copied");
    if (const Result r = m_run.folder_for(disk.target, false); !r.ok()) return r;
    const std::optional<FileStamp> occupant = stamp_of_entry(disk.target);
    if (occupant) {
        // The image itself, reached under another name (a folder given through a link, a
        // name in another case): it is in place already.
        for (const AuditItem* h : disk.holders) {
            const std::optional<FileStamp> seen = m_run.audit.scanned_as(h->location);
            if (seen && seen->same_file(*occupant) && !m_at.contains(h)) return {};
        }
        if (!S_ISREG(entry_mode(disk.target)))
            return Result::failure(kPathFileAccessError,
                                   disk.target + QStringLiteral(" is in the way: not a file"));
    }
    if (m_run.request.dry_run) {
        if (occupant) {
            RebuildEvent aside = about_source(RebuildEvent::Kind::ToSort, disk.target);
            aside.archive = m_run.to_sort_name(file_part(disk.target));
            m_run.say(aside);
        }
        if (take) m_at.insert(holder, disk.target);
        m_run.say(e);
        *placed = true;
        return {};
    }
    // The image first: under its claim when it is to go, and still the file the scan saw.
    FileClaim claim;
    if (take)
        if (const Result r = claim_archive(source, &claim); !r.ok()) return r;
    const std::optional<FileStamp> scanned =
        moved_here ? stamp_of_entry(source) : m_run.audit.scanned_as(source);
    if (!scanned || stamp_of_entry(source) != scanned) {
        m_run.changed << source;
        return Result::failure(kVerifyFailed,
                               source + QStringLiteral(" changed since it was read"));
    }
    if (const Result r = m_run.folder_for(disk.target); !r.ok()) return r;
    // Whatever happens next, what is at the target and where the image was are looked at again.
    m_run.changed << disk.target;
    if (take) m_run.changed << source;
    if (occupant)
        if (const Result r = set_aside(disk.target, occupant); !r.ok()) return r;
    if (take && on_one_device(source, folder_part(disk.target))) {
        if (const Result r = rename_if_free(source, disk.target); !r.ok())
            return Result::failure(r.code, source + QStringLiteral(" cannot be moved to ") +
                                               disk.target + QStringLiteral(": ") + r.why);
        m_at.insert(holder, disk.target);
        if (const Result r = sync_to_disk(disk.target); !r.ok()) return r.about(disk.target);
    } else {
        if (const Result r = m_run.copy_checked(source, disk.target, scanned); !r.ok()) return r;
        if (take) {
            // The copy read back as what was read from the image: the image may go, if it is
            // still that file.
            if (stamp_of_entry(source) != scanned)
                return Result::failure(kVerifyFailed,
                                       source + QStringLiteral(" changed while it was copied"));
            if (!remove_file(source).ok())
                return Result::failure(kPathFileAccessError,
                                       source + QStringLiteral(" cannot be deleted"));
            m_at.insert(holder, disk.target);
        }
    }
    crash_point("rebuild-disk-placed");
    m_run.say(e);
    *placed = true;
    return {};
}

// Other data under the disk's name: kept in ToSort, renamed within the folder, under its claim,
// and flushed there before anything takes its old name.
Result DiskPlacer::set_aside(const QString& target, const std::optional<FileStamp>& occupant) {
    FileClaim held;
    if (const Result r = claim_archive(target, &held); !r.ok()) return r;
    if (stamp_of_entry(target) != occupant)
        return Result::failure(kVerifyFailed,
                               target + QStringLiteral(" changed while it was looked at"));
    if (const Result r = m_run.make_to_sort(); !r.ok()) return r;
    const QString aside = m_run.to_sort_name(file_part(target));
    if (const Result r = rename_if_free(target, aside); !r.ok())
        return Result::failure(r.code,
                               target + QStringLiteral(" cannot be moved to ToSort: ") + r.why);
    m_run.changed << aside;
    if (const Result r = sync_to_disk(aside); !r.ok()) return r.about(aside);
    RebuildEvent kept = about_source(RebuildEvent::Kind::ToSort, target);
    kept.archive = aside;
    m_run.say(kept);
    return {};
}

} // namespace vt
