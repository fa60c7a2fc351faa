#pragma once

#include "dat/plan.h"
#include "dat/rebuild_run.h"

#include <QHash>
#include <QSet>

#include <optional>

// The place part of a rebuild's write stage for a game's disks: each CHD image put where its
// game's disks go, as it is (an image is never written again).

namespace vt {

class DiskPlacer {
public:
    explicit DiskPlacer(RebuildRun& run)
        : m_run(run) {}

    // Every place a disk of any game belongs: an image is never moved away from one.
    void belongs(const QString& target) { m_places.insert(target); }
    // `placed` when the image was moved or copied there (not when it was in place already).
    Result place(const DiskPlan& disk, bool* placed);

private:
    Result set_aside(const QString& target, const std::optional<FileStamp>& occupant);

    RebuildRun& m_run;
    // Where this run put the images it moved (a disk two games share is copied from there for
    // the second).
    QHash<const AuditItem*, QString> m_at;
    QSet<QString> m_places;
};

} // namespace vt
