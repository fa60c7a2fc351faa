#pragma once

#include "common/host.h"
#include "support/qt_print.h"

#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vt::test {

struct ShownMessage {
    QString text;
    QString title;
    MsgIcon icon;
    MsgButtons buttons;
};

// Dialogs that record what they were asked and answer from queues. An empty queue answers a
// message box with its first button (OK or Yes) and cancels every other dialog.
class ScriptedDialogs : public Dialogs {
public:
    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override;
    std::optional<QString> input_box(const QString& prompt, const QString& title,
                                     const QString& default_text) override;
    std::optional<QString> browse_for_folder(const QString& title,
                                             const QString& start_folder) override;
    std::optional<QString> open_file(const QString& title, const QString& filter,
                                     const QString& start_file) override;
    std::optional<QString> save_file(const QString& title, const QString& filter,
                                     const QString& start_file) override;

    std::vector<ShownMessage> messages;
    std::deque<Answer> answers;
    std::deque<std::optional<QString>> inputs;  // input_box
    std::deque<std::optional<QString>> folders; // browse_for_folder
    std::deque<std::optional<QString>> files;   // open_file and save_file
    QStringList dialog_log;                     // "open_file|title|filter|start" etc., in order
};

// A Host for operations under test: options and selection are plain data; the frame records
// everything it is told.
class ScriptedHost : public Host {
public:
    // Dialogs go to `dialogs` (its own when none is given).
    explicit ScriptedHost(ScriptedDialogs* dialogs = nullptr);

    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override {
        return d->message_box(text, title, icon, buttons);
    }
    std::optional<QString> input_box(const QString& p, const QString& t,
                                     const QString& def) override {
        return d->input_box(p, t, def);
    }
    std::optional<QString> browse_for_folder(const QString& t, const QString& s) override {
        return d->browse_for_folder(t, s);
    }
    std::optional<QString> open_file(const QString& t, const QString& f,
                                     const QString& s) override {
        return d->open_file(t, f, s);
    }
    std::optional<QString> save_file(const QString& t, const QString& f,
                                     const QString& s) override {
        return d->save_file(t, f, s);
    }

    Options options() override { return opts; }
    QString rar_path() override { return rar; }
    QString temp_path() override { return temp; }
    QStringList selected_filenames() override { return selection; }
    void refresh_views() override { ++refreshes; }
    void update_count() override { ++count_updates; }
    void protect_form() override;
    void release_form() override;
    bool stop_requested() override { return stop; }
    void set_stop_requested(bool requested) override { stop = requested; }
    void clear_log() override { log.clear(); }
    void add_to_log(const QString& line) override;
    void set_status(const QString& text) override { statuses << text; }
    QString idle_status_text() override { return QStringLiteral("Ready"); }
    void beep() override {
        if (opts.chkSound) ++beeps;
    }
    void process_events() override {}
    void end_program() override { ended = true; }

    ScriptedDialogs& dialogs() { return *d; }

    Options opts;
    QString rar;
    QString temp;
    QStringList selection;
    QStringList log;
    QStringList statuses;
    std::atomic<bool> stop{false};
    bool busy = false;
    int protects = 0, releases = 0, refreshes = 0, count_updates = 0, beeps = 0;
    bool ended = false;
    // Called after each log line (a test may press Stop there).
    std::function<void(const QString&)> on_log;

private:
    ScriptedDialogs own;
    ScriptedDialogs* d;
};

} // namespace vt::test
