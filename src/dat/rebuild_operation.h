#pragma once

#include "common/operation.h"
#include "dat/audit.h"
#include "dat/rebuild.h"

#include <functional>
#include <memory>
#include <optional>

// Rebuild Into Folder as an operation of the window: run on the window's runner with the run's
// stop, its lines told as log lines and what it is at as the status.

namespace vt {

// What a rebuild hands the front when it ends (in Outcome::result).
struct RebuildRun {
    Result result;
    DatRebuildSummary summary;
    // The audit brought up to date with what the run changed; null after a dry run, a failure
    // or a stop.
    std::shared_ptr<const Audit> audit;
    // The audit the run worked on, whatever came of it: what it scanned (the folder rebuilt
    // into), and what it changed marked stale after a stop; the next run starts from it.
    std::shared_ptr<const Audit> worked;
};

// A rebuild of `audit`'s games as `request` asks. The audit is not changed: the run works on a
// copy of its own (sharing the DATs), laid out with `filters` first when they differ from the
// audit's. `worker_status`, when set, is told each status on the worker before it is shown.
Operation rebuild_operation(std::shared_ptr<const Audit> audit, DatRebuildRequest request,
                            std::function<void(const QString&)> worker_status = {},
                            std::optional<DatFilters> filters = std::nullopt);

} // namespace vt
