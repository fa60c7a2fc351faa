#pragma once

#include "common/options.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vt {

enum class MsgIcon { None, Information, Exclamation, Question, Critical };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// The standard dialogs an operation may open. The window shows real Qt dialogs; tests answer
// from a script. A cancelled dialog gives std::nullopt.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // An empty title shows the program's title "Vantrel".
    virtual Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                               MsgButtons buttons) = 0;
    virtual std::optional<QString> input_box(const QString& prompt, const QString& title,
                                             const QString& default_text) = 0;
    virtual std::optional<QString> browse_for_folder(const QString& title,
                                                     const QString& start_folder) = 0;
    // `filter` is written "Text|pattern|Text|pattern", as the program's captions give it.
    virtual std::optional<QString> open_file(const QString& title, const QString& filter,
                                             const QString& start_file) = 0;
    virtual std::optional<QString> save_file(const QString& title, const QString& filter,
                                             const QString& start_file) = 0;
};

// What the main window offers an operation. Operations never touch a widget: they read the
// options, the selection and the program-wide values here, and report through the frame.
// Every method may be called from the thread the operation runs on.
class Host : public Dialogs {
public:
    // The current value of every option control.
    virtual Options options() = 0;
    // The archiver's full path ("" when there is none) and the temporary folder ("" when the
    // system gave none), both noted at start-up.
    virtual QString rar_path() = 0;
    virtual QString temp_path() = 0;

    // The selected-file list of the current view: full paths in view order.
    virtual QStringList selected_filenames() = 0;
    virtual void refresh_views() = 0;
    virtual void update_count() = 0;

    // The operation frame.
    virtual void protect_form() = 0;
    virtual void release_form() = 0;
    virtual bool stop_requested() = 0;
    virtual void set_stop_requested(bool requested) = 0;
    virtual void clear_log() = 0;
    virtual void add_to_log(const QString& line) = 0;
    virtual void set_status(const QString& text) = 0;
    virtual QString idle_status_text() = 0;
    virtual void beep() = 0; // sounds only when the user enabled sound events
    virtual void process_events() = 0;

    // Ends the program after a fatal error: the window closes (so the settings are saved) once
    // the operation has returned.
    virtual void end_program() = 0;
};

} // namespace vt
