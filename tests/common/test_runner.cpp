// The runner behind every background job of the window: what a run posts arrives in order and
// before its end; a stopped run still ends; an abandoned one (a new run took its place, or the
// runner is going) never delivers again, even what was already on its way.

#include "common/runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace vt;

namespace {

// Handles this thread's events until `done` holds (false after ten seconds).
template <class F> bool wait_until(F done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// What reached the runner's thread, in order.
struct Seen {
    QStringList items;
    std::function<void()> note(const QString& item) {
        return [this, item] { items << item; };
    }
};

} // namespace

TEST(Runner, AStoppedRunDeliversEverythingThenItsEnd) {
    Runner runner;
    Seen seen;
    QSemaphore waiting, go;
    runner.start(
        [&](Runner::Run& run) {
            run.post(seen.note("1"));
            run.post(seen.note("2"));
            waiting.release();
            go.acquire();
            run.post(seen.note(run.stop_requested() ? "stop seen" : "stop not seen"));
        },
        seen.note("ended"));
    EXPECT_TRUE(runner.running());
    waiting.acquire();
    EXPECT_FALSE(runner.stop_requested());
    runner.request_stop();
    EXPECT_TRUE(runner.stop_requested());
    go.release();
    ASSERT_TRUE(wait_until([&] { return !runner.running(); }));
    EXPECT_EQ(seen.items, (QStringList{"1", "2", "stop seen", "ended"}));
    EXPECT_FALSE(runner.stop_requested()) << "the stop went with its run";

    // The next run has a stop of its own.
    bool stopped_at_start = true;
    runner.start([&](Runner::Run& run) { stopped_at_start = run.stop_requested(); },
                 seen.note("ended again"));
    ASSERT_TRUE(wait_until([&] { return !runner.running(); }));
    EXPECT_FALSE(stopped_at_start);
    EXPECT_EQ(seen.items.back(), QStringLiteral("ended again"));
}

TEST(Runner, ANewRunAbandonsTheOneAtHandAndDropsWhatItSent) {
    Runner runner;
    Seen seen;
    QSemaphore posted, go;
    std::atomic<bool> old_saw_stop{false}, old_returned{false};
    runner.start(
        [&](Runner::Run& run) {
            run.post(seen.note("old before"));
            posted.release();
            go.acquire();
            old_saw_stop = run.stop_requested();
            run.post(seen.note("old after"));
            old_returned = true;
        },
        seen.note("old ended"));
    // "old before" is on its way, not yet handled, when the new run takes over.
    posted.acquire();
    runner.start([&](Runner::Run& run) { run.post(seen.note("new")); }, seen.note("new ended"));
    go.release();
    ASSERT_TRUE(wait_until([&] { return !runner.running() && old_returned; }));
    runner.wait();
    QCoreApplication::processEvents(); // whatever the old run still sent
    EXPECT_TRUE(old_saw_stop) << "the old run is asked to stop";
    EXPECT_EQ(seen.items, (QStringList{"new", "new ended"}));
}

TEST(Runner, GoingStopsTheRunWaitsForItAndDeliversNothing) {
    Seen seen;
    std::atomic<bool> returned{false}, saw_stop{false};
    QSemaphore started;
    auto runner = std::make_unique<Runner>();
    runner->start(
        [&](Runner::Run& run) {
            started.release();
            QElapsedTimer waited;
            waited.start();
            while (!run.stop_requested() && waited.elapsed() < 10000)
                QThread::msleep(1);
            saw_stop = run.stop_requested();
            run.post(seen.note("late"));
            returned = true;
        },
        seen.note("ended"));
    started.acquire();
    runner.reset();
    EXPECT_TRUE(returned) << "the runner waits for its worker";
    EXPECT_TRUE(saw_stop);
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.items.isEmpty());
}

TEST(Runner, AJobWaitingForThisThreadIsAnsweredWhileTheRunnerWaits) {
    Runner runner;
    QObject here;
    bool answered = false;
    runner.start([&](Runner::Run&) {
        QMetaObject::invokeMethod(
            &here, [&] { answered = true; }, Qt::BlockingQueuedConnection);
    });
    runner.abandon();
    runner.wait(true); // without the events let through, this would never return
    EXPECT_TRUE(answered);
}
