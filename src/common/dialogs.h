#pragma once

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

} // namespace vt
