#pragma once

#include "common/cancel.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace vt {

// Runs background jobs, one current run at a time, each on a worker thread with a stop request
// of its own. What a run hands back reaches the runner's thread (the one that made it) through
// Run::post, in the order it was posted, and its end comes after all of it.
//
// A run is either stopped (asked to end early: what it posts and its end still arrive, so the
// front sees how it ended) or abandoned (stopped, and nothing more of it arrives: a new run took
// its place, or its front is going). A new start abandons the run at hand, so a stale run's
// results are never shown. The runner waits for every worker, abandoned ones too, before it is
// destroyed, so a job may use what outlives the runner.
class Runner final : public QObject {
public:
    // One run as its job sees it, on the worker.
    class Run : public std::enable_shared_from_this<Run> {
    public:
        // The run's stop request, for what takes the flag itself (an operation's context).
        std::atomic<bool>& stop_flag() { return m_stop; }
        CancelToken cancel() const { return CancelToken(m_stop); }
        bool stop_requested() const { return m_stop.load(); }
        // Has `f` called on the runner's thread, after everything posted before it, unless the
        // run has been abandoned by the time it gets there.
        void post(std::function<void()> f);

    private:
        friend class Runner;
        explicit Run(Runner& runner)
            : m_runner(runner) {}

        Runner& m_runner;
        std::atomic<bool> m_stop{false};
        bool m_abandoned = false; // on the runner's thread only
    };
    using Work = std::function<void(Run&)>;

    explicit Runner(QObject* parent = nullptr);
    // Abandons the run at hand and waits for every worker.
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts `work` on a worker of its own, abandoning the run at hand (which winds down on its
    // worker meanwhile). `ended` is called on this thread once the work has returned and what it
    // posted has arrived, unless the run is abandoned first.
    void start(Work work, std::function<void()> ended = {});
    // Whether a run is current: started, neither ended nor abandoned.
    bool running() const { return m_current != nullptr; }
    // Asks the current run to stop; it still ends as usual.
    void request_stop();
    // Whether the current run was asked to stop; also asked by that run's own worker.
    bool stop_requested() const;
    // Stops the current run and drops everything of it that has not arrived yet, its end too.
    void abandon();
    // Waits until every worker has returned, the abandoned ones too. With `let_events_through`,
    // this thread's events are handled meanwhile: for a job that waits for an answer from it.
    void wait(bool let_events_through = false);

private:
    struct Worker {
        QThread* thread;
        std::shared_ptr<Run> run;
    };
    void worker_ended(const std::shared_ptr<Run>& run, std::function<void()> ended);

    std::shared_ptr<Run> m_current;
    // The current run as its own worker reads it (the pointer only: the run lives as long as
    // that worker does).
    std::atomic<Run*> m_current_run{nullptr};
    std::vector<Worker> m_workers; // every worker not yet reaped, abandoned ones too
};

} // namespace vt
