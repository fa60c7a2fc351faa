#pragma once

#include "common/host.h"

#include <QObject>
#include <QThread>

namespace vt {

// Lets an operation that runs on a worker thread use the window's Host: every call that reads
// or touches the window is carried out on the window's thread, and the worker waits for it.
// The window's thread never waits for the worker, so this cannot deadlock.
class MarshalledHost : public Host {
public:
    MarshalledHost(Host& target, QObject* ui_context)
        : m_target(target)
        , m_ui(ui_context) {}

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

    Options options() override {
        return on_ui([&] { return m_target.options(); });
    }
    QString rar_path() override {
        return on_ui([&] { return m_target.rar_path(); });
    }
    QString temp_path() override {
        return on_ui([&] { return m_target.temp_path(); });
    }
    QStringList selected_filenames() override {
        return on_ui([&] { return m_target.selected_filenames(); });
    }
    void refresh_views() override {
        on_ui([&] { m_target.refresh_views(); });
    }
    void update_count() override {
        on_ui([&] { m_target.update_count(); });
    }
    void protect_form() override {
        on_ui([&] { m_target.protect_form(); });
    }
    void release_form() override {
        on_ui([&] { m_target.release_form(); });
    }
    // The stop request is an atomic flag: read it without a round trip.
    bool stop_requested() override { return m_target.stop_requested(); }
    void set_stop_requested(bool requested) override { m_target.set_stop_requested(requested); }
    void clear_log() override {
        on_ui([&] { m_target.clear_log(); });
    }
    void add_to_log(const QString& line) override {
        on_ui([&] { m_target.add_to_log(line); });
    }
    void set_status(const QString& text) override {
        on_ui([&] { m_target.set_status(text); });
    }
    QString idle_status_text() override {
        return on_ui([&] { return m_target.idle_status_text(); });
    }
    void beep() override {
        on_ui([&] { m_target.beep(); });
    }
    // The window's thread is free while the operation runs: nothing to let through.
    void process_events() override {}
    void end_program() override {
        on_ui([&] { m_target.end_program(); });
    }

private:
    template <class F> auto on_ui(F&& f) -> decltype(f()) {
        using R = decltype(f());
        if (QThread::currentThread() == m_ui->thread()) return f();
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(
                m_ui, [&] { f(); }, Qt::BlockingQueuedConnection);
        } else {
            R result{};
            QMetaObject::invokeMethod(
                m_ui, [&] { result = f(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    Host& m_target;
    QObject* m_ui;
};

} // namespace vt
