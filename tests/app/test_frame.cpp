/*
 * Tests the main window's frame around operations. The busy state disables the tabs and action
 * buttons and enables Stop, and only one operation runs at a time. A stop ends a walk between
 * steps, the log trims itself on overflow, a beep marks the end, and closing or ending the program
 * while busy is deferred. The walking operations block on semaphores released by the test, so the
 * test controls when a step ends on the other thread. `wait_until` waits for the
 * `operation_finished` signal or a visibility change before the test checks the results.
 */
#include "rename/case_rename.h"
#include "rename/manual_rename.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QCursor>
#include <QFile>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTabWidget>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// An operation in the usual frame: it enters the busy state, walks `files` steps and looks at
// the stop request between them; the frame does the rest.
Operation walk(int files, std::function<void(int)> step) {
    // Both `files` and `step` are captured by copy, so the operation holds its own copies of them
    // after `walk` returns.
    return {"walk", [files, step](const Job&, Context& ctx) {
                // A walk enters the busy state itself; renames do not, and the window holds that
                // state for them instead.
                ctx.report.busy(true);
                Outcome outcome;
                for (int i = 0; i < files; ++i) {
                    // The status is set before the step runs, so during the first step it reads
                    // "Working on 1 of 10".
                    ctx.report.status(QStringLiteral("Working on %1 of %2").arg(i + 1).arg(files));
                    step(i);
                    ctx.report.log(QStringLiteral("file %1").arg(i + 1));
                    // The stop is checked only after the step and its log line, so a stop that
                    // arrives during step i still logs "file i+1" before the loop breaks.
                    if (ctx.stop_requested()) {
                        outcome.stopped = true;
                        break;
                    }
                }
                return outcome;
            }};
}

// Holds the enabled state of Stop, the Tabs widget, Zip, Unzip and Exit; the defaulted `==` lets a
// single `EXPECT_EQ` compare all five.
struct BusyControls {
    bool stop, tabs, zip, unzip, exit;
    bool operator==(const BusyControls&) const = default;
};

BusyControls controls(frmVantrel& w) {
    return {child<QPushButton>(w, "cmdStop")->isEnabled(),
            child<QTabWidget>(w, "Tabs")->isEnabled(),
            child<QPushButton>(w, "cmdZipFiles")->isEnabled(),
            child<QPushButton>(w, "cmdUnzipFiles")->isEnabled(),
            child<QPushButton>(w, "cmdExit")->isEnabled()};
}

} // namespace

TEST(Frame, BusyStateTogglesTheFiveControls) {
    WindowFixture fx;
    auto w = fx.open();
    // When idle only Stop is disabled; the busy state inverts every one of the five.
    EXPECT_EQ(controls(*w), (BusyControls{false, true, true, true, true}));
    w->protect_form();
    EXPECT_EQ(controls(*w), (BusyControls{true, false, false, false, false}));
    w->release_form();
    EXPECT_EQ(controls(*w), (BusyControls{false, true, true, true, true}));
    w->release_form(); // leaving when not busy changes nothing
    EXPECT_EQ(controls(*w), (BusyControls{false, true, true, true, true}));
}

// Renames have no busy state of their own, yet run on the runner's thread: the window holds
// the busy state (and the busy cursor) for them until they end, so nothing else starts under
// them and Stop can reach them.
TEST(Frame, RenamesHoldTheWindowBusyUntilTheyEnd) {
    WindowFixture fx;
    const QString game = fx.dir.write("start/mega man.nes", "m");
    auto w = fx.open();
    bool finished = false;
    QObject::connect(w.get(), &frmVantrel::operation_finished, [&] { finished = true; });
    // The cases run in order on the same file: the manual rename turns "mega man.nes" into
    // "Rockman.nes", and capital case then keeps "Rockman.nes" as it is.
    const struct {
        const Operation* op;
        const char* to;
    } cases[] = {{&kToManualName, "Rockman.nes"}, {&kToCapitalCase, "Rockman.nes"}};
    QString from = game;
    for (const auto& c : cases) {
        ASSERT_TRUE(w->show_in_file_list(from));
        // Only the manual rename asks for a name, so only it gets an input queued in the fixture's
        // dialogs.
        if (c.op == &kToManualName) fx.dialogs.inputs.push_back(QString::fromLatin1(c.to));
        finished = false;
        ASSERT_TRUE(w->run_operation(*c.op)) << c.op->name;
        // The controls are read at once, with no wait, because the window itself enters the busy
        // state for a rename before `run_operation` returns.
        EXPECT_EQ(controls(*w), (BusyControls{true, false, false, false, false})) << c.op->name;
        // This is an ASSERT, so a missing override cursor stops the test before `shape()` is
        // called through a null pointer.
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << c.op->name;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        EXPECT_FALSE(w->run_operation(kToLowerCase)) << "one operation at a time";
        ASSERT_TRUE(wait_until([&] { return finished; }));
        EXPECT_EQ(controls(*w), (BusyControls{false, true, true, true, true})) << c.op->name;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.op->name;
        // The next case starts from the file this case produced.
        from = fx.dir.file(QStringLiteral("start/") + QString::fromLatin1(c.to));
        EXPECT_TRUE(QFile::exists(from)) << c.op->name;
    }
    EXPECT_FALSE(QFile::exists(game));
}

TEST(Frame, LogOverflowKeepsTheNewerHalfInTheWindow) {
    WindowFixture fx;
    auto w = fx.open();
    // "abcde" plus CR LF is exactly 7 characters, which fills the log.
    w->set_log_capacity(7);
    w->add_to_log("abcde"); // 7 characters with CR LF
    // This line overflows the log: the text keeps its newer four characters, "de\r\n", and
    // "refused" itself is not added.
    w->add_to_log("refused");
    EXPECT_EQ(w->log_text(), QStringLiteral("de\r\n"));
    // The edit box shows the lines without CR LF and without a trailing line break.
    EXPECT_EQ(child<QPlainTextEdit>(*w, "txtLog")->toPlainText(), QStringLiteral("de"));
    w->clear_log();
    EXPECT_EQ(child<QPlainTextEdit>(*w, "txtLog")->toPlainText(), QString());
    w->set_log_capacity(100);
    w->add_to_log("one");
    w->add_to_log("two");
    // Separate log lines appear in the box joined by a bare line feed.
    EXPECT_EQ(child<QPlainTextEdit>(*w, "txtLog")->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_TRUE(child<QPlainTextEdit>(*w, "txtLog")->isReadOnly());
}

TEST(Frame, StopDuringALongStepEndsTheWalkAfterThatStep) {
    WindowFixture fx;
    auto w = fx.open();
    w->show();
    QSemaphore started, go;
    std::atomic<int> steps{0};
    bool finished = false;
    QObject::connect(w.get(), &frmVantrel::operation_finished, [&] { finished = true; });

    const Operation long_walk = walk(10, [&](int) {
        ++steps;
        started.release();
        go.acquire(); // a long step: it ends when the test says so
    });
    ASSERT_TRUE(w->run_operation(long_walk));
    EXPECT_FALSE(w->run_operation(walk(1, [](int) {}))) << "one operation at a time";

    // While the step runs the window keeps handling its events.
    ASSERT_TRUE(wait_until([&] { return started.available() > 0; }));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    // The timer ticks on the test's thread while the step blocks, which shows that the step runs
    // elsewhere.
    ASSERT_TRUE(wait_until([&] { return ticks >= 3; })) << "the window is not blocked";
    // Stop is enabled once the busy state the walk reports reaches the window, so the test waits
    // for it rather than reading it at once.
    ASSERT_TRUE(wait_until([&] { return child<QPushButton>(*w, "cmdStop")->isEnabled(); }));
    EXPECT_FALSE(child<QPushButton>(*w, "cmdExit")->isEnabled());
    EXPECT_EQ(w->status_text(), QStringLiteral("Working on 1 of 10"));

    child<QPushButton>(*w, "cmdStop")->click();
    // The stop flag is set synchronously by the click, before the step ends.
    EXPECT_TRUE(w->stop_requested());
    // Until the step at hand ends the status says the stop is on its way, whatever progress
    // the step still reports.
    EXPECT_EQ(w->status_text(), QStringLiteral("Stopping\u2026"));
    w->set_status(QStringLiteral("Working on 1 of 10 [|||.......]"));
    EXPECT_EQ(w->status_text(), QStringLiteral("Stopping\u2026"));
    // Releasing 10 permits means no step could block again, so the count of 1 at the check below
    // shows that the loop stopped rather than stalled.
    go.release(10);
    ASSERT_TRUE(wait_until([&] { return finished; }));

    EXPECT_EQ(steps.load(), 1) << "the step at hand finished, no other began";
    EXPECT_EQ(w->log_text(), QStringLiteral("file 1\r\n"));
    EXPECT_EQ(controls(*w), (BusyControls{false, true, true, true, true}));
    // Once the operation ends, the status returns to "Ready" and the stop flag is cleared for the
    // next operation.
    EXPECT_EQ(w->status_text(), QStringLiteral("Ready"));
    EXPECT_FALSE(w->stop_requested());
    // A stopped operation still sounds the completion beep.
    EXPECT_EQ(w->beeps_sounded(), 1);

    // The next operation runs through.
    finished = false;
    const Operation short_walk = walk(3, [](int) {});
    ASSERT_TRUE(w->run_operation(short_walk));
    ASSERT_TRUE(wait_until([&] { return finished; }));
    // The log holds only this walk's three lines, so "file 1" from the stopped walk is no longer
    // in it.
    EXPECT_EQ(w->log_text(), QStringLiteral("file 1\r\nfile 2\r\nfile 3\r\n"));
    EXPECT_EQ(w->beeps_sounded(), 2);
}

TEST(Frame, NoBeepWithSoundEventsOff) {
    WindowFixture fx;
    auto w = fx.open();
    // Unchecking Sound is the only difference from the walks above that beep.
    child<QCheckBox>(*w, "chkSound")->setChecked(false);
    bool finished = false;
    QObject::connect(w.get(), &frmVantrel::operation_finished, [&] { finished = true; });
    const Operation two = walk(2, [](int) {});
    ASSERT_TRUE(w->run_operation(two));
    ASSERT_TRUE(wait_until([&] { return finished; }));
    EXPECT_EQ(w->beeps_sounded(), 0);
}

TEST(Frame, ClosingWhileBusyFinishesTheFileAtHandThenClosesAndSaves) {
    WindowFixture fx;
    fx.install_rar();
    auto w = fx.open();
    w->show();
    QSemaphore started, go;
    std::atomic<int> steps{0};
    const Operation five = walk(5, [&](int) {
        ++steps;
        started.release();
        go.acquire();
    });
    ASSERT_TRUE(w->run_operation(five));
    ASSERT_TRUE(wait_until([&] { return started.available() > 0; }));
    // `close()` returns false while an operation runs, and nothing is written to settings yet.
    EXPECT_FALSE(w->close()) << "the close waits for the operation";
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(fx.settings.value("zip settings", "sliCompression").has_value());
    go.release(5);
    // Releasing the step lets it finish; the deferred close then stops the walk, hides the window
    // and runs the shutdown that writes settings.
    ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }));
    // Only one step ran, so the pending close also acts as a stop request between steps.
    EXPECT_EQ(steps.load(), 1);
    EXPECT_EQ(fx.settings.value("zip settings", "sliCompression"), QStringLiteral("6"))
        << "shut-down ran";
}

TEST(Frame, ExitClosesTheWindowAndWritesTheSettings) {
    WindowFixture fx;
    auto w = fx.open();
    w->show();
    child<QPushButton>(*w, "cmdExit")->click();
    EXPECT_FALSE(w->isVisible());
    // Sound is checked by default, so it is saved as "1".
    EXPECT_EQ(fx.settings.value("other settings", "chkSound"), QStringLiteral("1"));
    EXPECT_TRUE(fx.settings.value("form", "windowstate").has_value());
}

TEST(Frame, EndingTheProgramClosesTheWindowOnceTheOperationReturns) {
    WindowFixture fx;
    auto w = fx.open();
    w->show();
    // `end_program` is only a flag in the outcome; the operation keeps running to its return,
    // which is why its later log line survives.
    const Operation fatal{"fatal", [](const Job&, Context& ctx) {
                              Outcome outcome;
                              outcome.end_program = true;
                              ctx.report.log("after the fatal message"); // it unwinds normally
                              return outcome;
                          }};
    ASSERT_TRUE(w->run_operation(fatal));
    // The window closes only after the operation has returned its outcome.
    ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }));
    EXPECT_EQ(w->log_text(), QStringLiteral("after the fatal message\r\n"));
    EXPECT_TRUE(fx.settings.value("zip settings", "sliCompression").has_value())
        << "settings saved";
}
