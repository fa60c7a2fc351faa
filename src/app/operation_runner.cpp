/*
 * Runs an Operation's job on a worker thread and routes its reports and questions to the window's
 * thread. QueuedReport collects report calls under a mutex and replays them in batches through one
 * queued drain. BlockingAsk first shows everything reported so far, then asks the question on the
 * window's thread while the worker waits. OperationRunner starts the worker with a Context built
 * on these two, and when the work ends it drains the last reports and emits finished with the
 * outcome.
 */
#include "app/operation_runner.h"

#include <QThread>

#include <mutex>
#include <vector>

namespace vt {

// Report calls made on the worker, kept in order and shown on the window's thread in
// batches: one queued event carries every call made since the last one was shown.
class QueuedReport final : public Report {
public:
    // Calls are queued or run at once depending on whether the caller is on ui's thread.
    QueuedReport(Report& target, QObject* ui)
        : m_target(target)
        , m_ui(ui) {}

    void clear_log() override { push({Kind::Clear, {}, false}); }
    void log(const QString& line) override { push({Kind::Log, line, false}); }
    void status(const QString& text) override { push({Kind::Status, text, false}); }
    void busy(bool on) override { push({Kind::Busy, {}, on}); }
    void beep() override { push({Kind::Beep, {}, false}); }

    // Shows everything told so far (on the window's thread).
    void drain() {
        std::vector<Item> items;
        {
            std::lock_guard lock(m_mutex);
            // The batch is swapped out under the lock and replayed after the lock is released, so
            // the target's handlers never run while the mutex is held, and pushes made during the
            // replay start a new batch.
            items.swap(m_items);
            // Cleared together with the swap: any item pushed after this point posts a fresh
            // drain, so no item waits without one pending.
            m_posted = false;
        }
        for (const Item& item : items) {
            switch (item.kind) {
            case Kind::Clear:
                m_target.clear_log();
                break;
            case Kind::Log:
                m_target.log(item.text);
                break;
            case Kind::Status:
                m_target.status(item.text);
                break;
            case Kind::Busy:
                m_target.busy(item.on);
                break;
            case Kind::Beep:
                m_target.beep();
                break;
            }
        }
    }

private:
    enum class Kind { Clear, Log, Status, Busy, Beep };
    struct Item {
        Kind kind;
        QString text;
        bool on;
    };

    void push(Item item) {
        const bool here = QThread::currentThread() == m_ui->thread();
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
            // From the worker only the first push of a batch posts a drain. Later pushes join the
            // vector that drain will take.
            if (!here) {
                if (m_posted) return;
                m_posted = true;
                QMetaObject::invokeMethod(
                    m_ui, [this] { drain(); }, Qt::QueuedConnection);
                return;
            }
        }
        // Any batch still pending from the worker is replayed ahead of this item, so the order
        // holds. The queued drain that arrives later finds an empty vector.
        drain(); // told on the window's own thread: shown at once, after what came before
    }

    Report& m_target;
    QObject* m_ui;
    std::mutex m_mutex;
    std::vector<Item> m_items;
    bool m_posted = false;
};

// Questions asked on the worker, answered on the window's thread once everything reported
// before them has been shown.
class OperationRunner::BlockingAsk final : public Ask {
public:
    BlockingAsk(Ask& target, QueuedReport& report, QObject* ui)
        : m_target(target)
        , m_report(report)
        , m_ui(ui) {}

    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override {
        return on_ui([&] { return m_target.message_box(text, title, icon, buttons); });
    }
    std::optional<QString> input_box(const QString& prompt, const QString& title,
                                     const QString& default_text) override {
        return on_ui([&] { return m_target.input_box(prompt, title, default_text); });
    }
    std::optional<QString> browse_for_folder(const QString& title,
                                             const QString& start_folder) override {
        return on_ui([&] { return m_target.browse_for_folder(title, start_folder); });
    }
    std::optional<QString> open_file(const QString& title, const QString& filter,
                                     const QString& start_file) override {
        return on_ui([&] { return m_target.open_file(title, filter, start_file); });
    }
    std::optional<QString> save_file(const QString& title, const QString& filter,
                                     const QString& start_file) override {
        return on_ui([&] { return m_target.save_file(title, filter, start_file); });
    }
    std::optional<QStringList> open_files(const QString& title, const QString& filter,
                                          const QString& start_file) override {
        return on_ui([&] { return m_target.open_files(title, filter, start_file); });
    }
    // (The DAT dialog with its Verify box, not a plain file dialog.)
    std::optional<QStringList> open_dats(const QString& title, const QString& filter,
                                         const QString& start_file, bool* verify) override {
        return on_ui([&] { return m_target.open_dats(title, filter, start_file, verify); });
    }

    std::optional<int> choose_attributes() override {
        return on_ui([&] { return m_target.choose_attributes(); });
    }
    std::optional<FindReplace> find_and_replace() override {
        return on_ui([&] { return m_target.find_and_replace(); });
    }

private:
    template <class F> auto on_ui(F&& f) -> decltype(f()) {
        // The answer type must be default-constructible. Capturing by reference is sound because
        // the caller waits until the lambda has run.
        decltype(f()) result{};
        const auto ask = [&] {
            // Draining first puts every line logged before the question on screen before the
            // dialog opens.
            m_report.drain();
            result = f();
        };
        // A blocking queued call made from the window's own thread would wait on itself, so that
        // thread calls directly.
        if (QThread::currentThread() == m_ui->thread())
            ask();
        else
            QMetaObject::invokeMethod(m_ui, ask, Qt::BlockingQueuedConnection);
        return result;
    }

    Ask& m_target;
    QueuedReport& m_report;
    QObject* m_ui;
};

// m_blocking_ask is built from *m_report, so m_report must be constructed first. Both use this
// runner as the object that marks the window's thread.
OperationRunner::OperationRunner(Report& front, Ask& ask, QObject* parent)
    : QObject(parent)
    , m_front(front)
    , m_ask(ask)
    , m_report(std::make_unique<QueuedReport>(front, this))
    , m_blocking_ask(std::make_unique<BlockingAsk>(ask, *m_report, this)) {}

OperationRunner::~OperationRunner() {
    // The worker may be waiting for an answer: let the window's events through until it ends.
    // What it still reports is shown; its end is not.
    m_runner.abandon();
    m_runner.wait(true);
}

bool OperationRunner::start(const Operation& operation, Job job) {
    // One operation at a time: a start while another runs does nothing and returns false.
    if (m_runner.running()) return false;
    // Shared by the work lambda and the finish lambda, so the result written on the worker is
    // still there when the finish callback reads it.
    auto outcome = std::make_shared<Outcome>();
    m_runner.start(
        [this, operation, job = std::move(job), outcome](Runner::Run& run) {
            Context context{*m_report, *m_blocking_ask, run.stop_flag()};
            *outcome = run_in_frame(operation, job, context);
        },
        [this, outcome] {
            // Reports still queued are shown before finished is emitted, so listeners see the
            // complete log.
            m_report->drain();
            Q_EMIT finished(*outcome);
        });
    return true;
}

} // namespace vt
