#include "common/worker_pool.h"

#include <QByteArray>

#include <algorithm>

namespace vt {

WorkerPool::WorkerPool(int threads)
    : m_budget(kAheadBudget) {
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_ready.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(worker_count());
    return pool;
}

void WorkerPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_ready.notify_one();
}

namespace {

// How deep in the pool's work this thread is: 0 for a thread outside it (the run's), 1 for a
// worker at a job, more for work run while a job waits on other work.
thread_local int t_depth = 0;

struct Deeper {
    Deeper() { ++t_depth; }
    ~Deeper() { --t_depth; }
};

} // namespace

bool WorkerPool::run_one() {
    std::function<void()> job;
    const bool outside = t_depth == 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) return false;
        // A thread outside the pool lends a hand only while a worker is free: one thread more
        // at work than there are workers leaves the last job alone on a core at the end (four
        // equal jobs on two cores take three rounds, not two). A job waiting on other work runs
        // it itself, so waiting never deadlocks.
        if (outside && m_running >= size()) return false;
        job = std::move(m_queue.front());
        m_queue.pop_front();
        if (outside) ++m_running;
    }
    {
        const Deeper deeper;
        job();
    }
    if (outside) {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    return true;
}

void WorkerPool::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty()) return; // ending, and nothing left to do
            job = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
        }
        {
            const Deeper deeper;
            job();
        }
        std::lock_guard lock(m_mutex);
        --m_running;
    }
}

bool WorkerPool::reserve(std::int64_t bytes, bool force) {
    std::lock_guard lock(m_budget_mutex);
    if (!force && m_reserved + bytes > m_budget) return false;
    m_reserved += bytes;
    return true;
}

void WorkerPool::release(std::int64_t bytes) {
    std::lock_guard lock(m_budget_mutex);
    m_reserved -= bytes;
}

int worker_count() {
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("VANTREL_WORKERS", &ok);
    if (ok && asked >= 1 && asked <= 256) return asked;
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace vt
