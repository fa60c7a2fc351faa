#include "dat/rebuild_operation.h"

#include "archive/results.h"

namespace vt {

Operation rebuild_operation(std::shared_ptr<const Audit> audit, DatRebuildRequest request,
                            std::function<void(const QString&)> worker_status,
                            std::optional<DatFilters> filters) {
    const auto run = [audit, request, worker_status, filters](const Job&, Context& context) {
        Outcome outcome;
        auto work = std::make_shared<Audit>(*audit);
        if (filters && *filters != audit->request().filters)
            work->relayout(*filters);
        DatRebuildEvents events;
        events.cancel = context.cancel();
        events.event = [&](const RebuildEvent& e) {
            const bool bad =
                e.kind == RebuildEvent::Kind::Failed || e.kind == RebuildEvent::Kind::Refused;
            if (bad)
                context.report.problem(rebuild_line(e));
            else
                context.report.log(rebuild_line(e));
        };
        events.progress = [&](const QString& status) {
            if (worker_status) worker_status(status);
            context.report.status(status);
        };
        auto ran = std::make_shared<RebuildRun>();
        ran->result = rebuild_to_dat(*work, request, events, &ran->summary);
        // What was said once (leftovers of killed runs cleared from the folder, a cache that
        // could not be used) joins the run's log.
        for (const QString& line : std::as_const(ran->summary.warnings))
            context.report.log(line);
        if (ran->result.ok() && !request.dry_run) ran->audit = work;
        ran->worked = std::move(work);
        outcome.stopped = ran->result.code == kStopped;
        outcome.failures = ran->result.ok() || outcome.stopped ? 0 : 1;
        outcome.result = std::shared_ptr<const RebuildRun>(std::move(ran));
        return outcome;
    };
    // The dialog shows its own state around the run: no frame steps, nothing for the window's
    // views, and the folder rebuilt into is cleared of leftovers by the rebuild itself.
    return Operation{.name = "Rebuild",
                     .run = run,
                     .end_steps = false,
                     .beep = false,
                     .clears_log = false,
                     .refreshes_views = false,
                     .clears_leftovers = false};
}

} // namespace vt
