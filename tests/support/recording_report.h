#pragma once

#include "common/operation.h"
#include "support/qt_print.h"
#include "support/scripted_dialogs.h"

#include <QStringList>

#include <atomic>
#include <functional>

namespace vt::test {

// A Report that records everything it is told.
class RecordingReport : public Report {
public:
    void clear_log() override {
        lines.clear();
        ++clears;
    }
    void log(const QString& line) override {
        lines << line;
        if (on_log) on_log(line);
    }
    void status(const QString& text) override {
        statuses << text;
        if (on_status) on_status(text);
    }
    void busy(bool on) override {
        busy_now = on;
        ++(on ? busy_on : busy_off);
    }
    void beep() override { ++beeps; }

    QStringList lines; // the log
    QStringList statuses;
    bool busy_now = false;
    int busy_on = 0, busy_off = 0, beeps = 0, clears = 0;
    // Called after each log line (a test may press Stop there) and each status.
    std::function<void(const QString&)> on_log;
    std::function<void(const QString&)> on_status;
};

// One operation run through the frame with a recording report and scripted questions; the
// closing messages are shown through the same questions, as a front shows them.
struct OperationRun {
    Job job;
    RecordingReport report;
    ScriptedDialogs ask;
    std::atomic<bool> stop{false};
    Outcome outcome;

    OperationRun() { job.options.chkSound = true; }

    Outcome& go(const Operation& operation) {
        Context context{report, ask, stop};
        outcome = run_in_frame(operation, job, context);
        for (const ClosingMessage& m : outcome.closing)
            ask.message_box(m.text, m.title, m.icon, MsgButtons::Ok);
        return outcome;
    }
    // The texts of every message shown, in order.
    QStringList texts() const {
        QStringList out;
        for (const ShownMessage& m : ask.messages)
            out << m.text;
        return out;
    }
};

} // namespace vt::test
