#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt {

// The threads that do the heavy work of a run (compressing, checking, inflating) while the
// run itself keeps its order: results are handed back in the order they were asked for.
//
// A job that waits for work of the pool runs queued work meanwhile, so work that waits on
// other work (an archive tested entry by entry, inside a run over many archives) never
// deadlocks, whatever the number of threads; a thread outside the pool that waits does so
// only while a worker is free, so that no more jobs run at once than there are workers.
//
// The pool also keeps the budget of memory that work ahead of the run may hold, shared by
// every run: reading ahead stops when the budget is spent, so memory stays flat however many
// cores there are and however large the files.
class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The pool every run shares: worker_count() threads, made on first use.
    static WorkerPool& shared();

    int size() const { return int(m_threads.size()); }

    template <class F> auto submit(F fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        std::future<R> result = task->get_future();
        enqueue([task] { (*task)(); });
        return result;
    }

    // Waits until `f` is ready, running queued work meanwhile.
    template <class T> void wait(const std::future<T>& f) {
        while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!run_one()) f.wait_for(std::chrono::milliseconds(2));
        }
    }

    // Takes `bytes` from the budget when that much is left (or `force`); false otherwise.
    bool reserve(std::int64_t bytes, bool force = false);
    void release(std::int64_t bytes);
    std::int64_t budget() const { return m_budget; }

private:
    void enqueue(std::function<void()> job);
    bool run_one();
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
    int m_running = 0; // jobs at work, counted once per thread (under m_mutex)
    bool m_ending = false;
    std::vector<std::thread> m_threads;

    std::mutex m_budget_mutex;
    const std::int64_t m_budget;
    std::int64_t m_reserved = 0;
};

// Threads for the shared pool: VANTREL_WORKERS when set to a number from 1 to 256, else the
// number of cores.
int worker_count();

// Memory that work ahead of a run may hold at once, in bytes.
constexpr std::int64_t kAheadBudget = std::int64_t(64) << 20;

} // namespace vt
