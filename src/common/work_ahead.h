#pragma once

#include "common/cancel.h"
#include "common/worker_pool.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace vt {

// Work done ahead of a run on the pool, handed back in the order the run asks for it: the run
// adds items in the order it will want them, takes each result when it comes to it, and
// releases it when done. Items start while the pool's memory budget allows (each item says
// what it will hold), never more than a few per thread; an item taken before it started is
// started at once, whatever the budget, so taking never waits on the budget. Used from one
// thread (the run's); the items' work runs on the pool and must not touch the run's state.
//
// Dropping it stops the items that have not started and waits for the ones under way, so no
// work outlives the run that asked for it. The run's stop (the token it is made with) reaches
// every item: one not started yet is skipped, one under way sees it through its token.
template <class R> class WorkAhead {
public:
    using Job = std::function<R(const CancelToken& cancel)>;

    explicit WorkAhead(CancelToken run = {}, WorkerPool& pool = WorkerPool::shared())
        : m_pool(pool)
        , m_cancel(run.also(*m_cancelled)) {}
    ~WorkAhead() { cancel(); }
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // Adds an item; its number is its place in the order. Nothing starts before start() or
    // the first take().
    std::size_t add(std::int64_t cost, Job job) {
        Item& item = m_items.emplace_back();
        item.cost = std::max<std::int64_t>(cost, 1);
        item.job = std::move(job);
        if (m_started) schedule();
        return m_items.size() - 1;
    }
    std::size_t size() const { return m_items.size(); }

    void start() {
        m_started = true;
        schedule();
    }

    // Item i's result, once its work is done.
    R& take(std::size_t i) {
        m_started = true;
        Item& item = m_items[i];
        if (!item.submitted) start_item(item, true);
        if (!item.value) {
            m_pool.wait(item.future);
            item.value.emplace(item.future.get());
        }
        schedule();
        return *item.value;
    }

    // Item i is done with: its result and its share of the budget go, and more work starts.
    void release(std::size_t i) {
        Item& item = m_items[i];
        if (item.submitted && !item.value) { // never taken: let it end first
            m_pool.wait(item.future);
            item.future.get();
        }
        item.value.reset();
        item.job = {}; // what a job that never ran holds goes with it
        if (item.reserved) {
            m_pool.release(item.cost);
            item.reserved = false;
            --m_holding;
        }
        item.done = true;
        schedule();
    }

    // Items not started will not start; the ones under way are waited for.
    void cancel() {
        m_cancelled->store(true);
        m_next = m_items.size();
        for (Item& item : m_items) {
            if (item.submitted && !item.value && item.future.valid()) {
                m_pool.wait(item.future);
                item.future.get();
            }
            item.value.reset();
            if (item.reserved) m_pool.release(item.cost);
            item.reserved = false;
        }
        m_holding = 0;
    }

private:
    struct Item {
        std::int64_t cost = 1;
        Job job;
        std::future<R> future;
        std::optional<R> value;
        bool submitted = false;
        bool reserved = false;
        bool done = false;
    };

    bool start_item(Item& item, bool force) {
        if (!m_pool.reserve(item.cost, force)) return false;
        item.reserved = true;
        item.submitted = true;
        ++m_holding;
        // The flag lives as long as the last item that may look at it.
        item.future = m_pool.submit([job = std::move(item.job), flag = m_cancelled,
                                     cancel = m_cancel] { return job(cancel); });
        return true;
    }

    void schedule() {
        if (!m_started || m_cancelled->load()) return;
        const int most = 2 * m_pool.size() + 2;
        while (m_next < m_items.size()) {
            Item& item = m_items[m_next];
            if (item.submitted || item.done) {
                ++m_next;
                continue;
            }
            if (m_holding >= most || !start_item(item, m_holding == 0)) return;
            ++m_next;
        }
    }

    WorkerPool& m_pool;
    std::deque<Item> m_items;
    std::size_t m_next = 0;
    int m_holding = 0; // items started and not yet released
    bool m_started = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    CancelToken m_cancel; // the run's stop, and this work's own
};

} // namespace vt
