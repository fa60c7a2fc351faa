#pragma once

#include "common/operation.h"
#include "common/runner.h"

#include <QObject>

#include <memory>

namespace vt {

class QueuedReport;

// Runs one operation at a time on the window's runner, so the window stays responsive. What
// the operation reports is queued to the window's thread and shown in order without making the
// worker wait; its questions are put to the user on the window's thread and the worker waits
// for the answer.
class OperationRunner final : public QObject {
    Q_OBJECT
public:
    // `front` shows the reports and `ask` puts the questions, both on this object's thread.
    OperationRunner(Report& front, Ask& ask, QObject* parent = nullptr);
    // Waits for a running operation, answering its questions meanwhile.
    ~OperationRunner() override;

    // Starts `operation` on `job`; false (and nothing happens) while one is running.
    bool start(const Operation& operation, Job job);
    bool running() const { return m_runner.running(); }
    void request_stop() { m_runner.request_stop(); }
    // Also asked by the operation's own worker.
    bool stop_requested() const { return m_runner.stop_requested(); }

Q_SIGNALS:
    // The operation returned and everything it reported has been shown.
    void finished(const vt::Outcome& outcome);

private:
    class BlockingAsk;

    Report& m_front;
    Ask& m_ask;
    std::unique_ptr<QueuedReport> m_report;
    std::unique_ptr<BlockingAsk> m_blocking_ask;
    Runner m_runner;
};

} // namespace vt
