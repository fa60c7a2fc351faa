/*
 * Each start makes a Run shared by the worker's lambda, its Worker record and m_current. The
 * worker runs the job, then queues worker_ended on the runner's thread, which joins and deletes
 * that thread and calls `ended` unless the run was abandoned. Run::post queues onto the same
 * runner object, so posts and the end arrive in order, and every queued call keeps its run alive.
 * abandon only flags the run and drops it as current; its worker stays in m_workers until reaped
 * or waited for.
 */
#include "common/runner.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace vt {

// m_abandoned is read on the runner's thread, where abandon sets it, so a call queued before an
// abandon is dropped when it arrives.
void Runner::Run::post(std::function<void()> f) {
    QMetaObject::invokeMethod(
        &m_runner,
        [self = shared_from_this(), f = std::move(f)] {
            if (!self->m_abandoned) f();
        },
        Qt::QueuedConnection);
}

Runner::Runner(QObject* parent)
    : QObject(parent) {}

// abandon comes first so the current run's stop flag is set before blocking; threads are deleted
// only once every one has finished.
Runner::~Runner() {
    abandon();
    wait();
    for (const Worker& w : m_workers)
        delete w.thread;
}

void Runner::start(Work work, std::function<void()> ended) {
    abandon();
    // Built with new rather than make_shared because Run's constructor is private to Runner.
    auto run = std::shared_ptr<Run>(new Run(*this));
    // The end is posted by the worker itself, after everything the job posted.
    QThread* thread =
        QThread::create([this, run, work = std::move(work), ended = std::move(ended)]() mutable {
            work(*run);
            QMetaObject::invokeMethod(
                this, [this, run, ended = std::move(ended)] { worker_ended(run, ended); },
                Qt::QueuedConnection);
        });
    m_workers.push_back({thread, run});
    m_current = run;
    // Set before thread->start() so the job's first stop_requested() already sees its own run.
    m_current_run = run.get();
    thread->start();
}

void Runner::request_stop() {
    if (m_current) m_current->m_stop = true;
}

bool Runner::stop_requested() const {
    const Run* run = m_current_run.load();
    return run && run->stop_requested();
}

void Runner::abandon() {
    if (!m_current) return;
    m_current->m_stop = true;
    m_current->m_abandoned = true;
    m_current.reset();
    m_current_run = nullptr;
}

void Runner::wait(bool let_events_through) {
    if (!let_events_through) {
        for (const Worker& w : m_workers)
            w.thread->wait();
        return;
    }
    // Handling events may reap workers (and end runs): look for one still at work each time.
    for (;;) {
        const auto busy = std::find_if(m_workers.begin(), m_workers.end(),
                                       [](const Worker& w) { return !w.thread->isFinished(); });
        if (busy == m_workers.end()) return;
        // Waits at most 5 ms on one worker, then handles up to 20 ms of events, so a job blocked
        // on a reply from this thread can get it.
        if (busy->thread->wait(5)) continue;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void Runner::worker_ended(const std::shared_ptr<Run>& run, std::function<void()> ended) {
    // The job has returned, so its thread is at its very end: reaped at once.
    const auto it = std::find_if(m_workers.begin(), m_workers.end(),
                                 [&](const Worker& w) { return w.run == run; });
    if (it != m_workers.end()) {
        QThread* thread = it->thread;
        m_workers.erase(it);
        // Returns almost at once, since only the thread's exit remains after the job; a running
        // QThread must not be deleted.
        thread->wait();
        delete thread;
    }
    // An abandoned run's thread is still reaped, but its end is dropped and m_current, perhaps a
    // newer run by now, is left alone.
    if (run->m_abandoned) return;
    m_current.reset();
    m_current_run = nullptr;
    if (ended) ended();
}

} // namespace vt
