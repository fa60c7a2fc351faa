/*
 * Answers dialog requests from queues a test fills beforehand, recording each request: message
 * boxes in `messages`, the other dialogs as pipe-joined lines in `dialog_log`. Each call takes its
 * answer from the front of its queue, so answers match requests by order.
 */
#include "support/scripted_dialogs.h"

namespace vt::test {

namespace {
// Moves the front entry out; an empty queue and a queued nullopt both give nullopt, which the
// callers return as a cancelled dialog.
template <class Q> std::optional<QString> take(Q& queue) {
    std::optional<QString> v;
    if (queue.empty()) return v;
    v.swap(queue.front());
    queue.pop_front();
    return v;
}
} // namespace

Answer ScriptedDialogs::message_box(const QString& text, const QString& title, MsgIcon icon,
                                    MsgButtons buttons) {
    messages.push_back({text, title, icon, buttons});
    // A scripted answer is used as given, whatever buttons were offered.
    if (!answers.empty()) {
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    // With no scripted answer each button set gets its first button: Ok, Yes, Retry or Abort.
    switch (buttons) {
    case MsgButtons::Ok:
    case MsgButtons::OkCancel:
        return Answer::Ok;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return Answer::Yes;
    case MsgButtons::RetryCancel:
        return Answer::Retry;
    case MsgButtons::AbortRetryIgnore:
        return Answer::Abort;
    }
    // Reached only for a buttons value outside the listed cases.
    return Answer::Ok;
}

std::optional<QString> ScriptedDialogs::input_box(const QString& prompt, const QString& title,
                                                  const QString& default_text) {
    dialog_log << QStringList{"input_box", prompt, title, default_text}.join(u'|');
    return take(inputs);
}

std::optional<QString> ScriptedDialogs::browse_for_folder(const QString& title,
                                                          const QString& start_folder) {
    dialog_log << QStringList{"browse_for_folder", title, start_folder}.join(u'|');
    return take(folders);
}

std::optional<QString> ScriptedDialogs::open_file(const QString& title, const QString& filter,
                                                  const QString& start_file) {
    dialog_log << QStringList{"open_file", title, filter, start_file}.join(u'|');
    return take(files);
}

std::optional<QString> ScriptedDialogs::save_file(const QString& title, const QString& filter,
                                                  const QString& start_file) {
    dialog_log << QStringList{"save_file", title, filter, start_file}.join(u'|');
    return take(files);
}

std::optional<QStringList> ScriptedDialogs::open_files(const QString& title, const QString& filter,
                                                       const QString& start_file) {
    dialog_log << QStringList{"open_files", title, filter, start_file}.join(u'|');
    // Without a queued list, one path from `files` is returned as a one-element list, and an empty
    // or nullopt entry cancels.
    if (file_lists.empty()) {
        const std::optional<QString> one = take(files);
        if (!one) return std::nullopt;
        return QStringList{*one};
    }
    std::optional<QStringList> v;
    v.swap(file_lists.front());
    file_lists.pop_front();
    return v;
}

std::optional<QStringList> ScriptedDialogs::open_dats(const QString& title, const QString& filter,
                                                      const QString& start_file, bool* verify) {
    *verify = false;
    if (!verify_choices.empty()) {
        *verify = verify_choices.front();
        verify_choices.pop_front();
    }
    return open_files(title, filter, start_file);
}

std::optional<int> ScriptedDialogs::choose_attributes() {
    dialog_log << QStringLiteral("choose_attributes");
    std::optional<int> v;
    // An empty queue yields no choice, which reads as a cancel.
    if (!attribute_choices.empty()) {
        v = attribute_choices.front();
        attribute_choices.pop_front();
    }
    return v;
}

std::optional<FindReplace> ScriptedDialogs::find_and_replace() {
    dialog_log << QStringLiteral("find_and_replace");
    std::optional<FindReplace> v;
    if (!replacements.empty()) {
        v = replacements.front();
        replacements.pop_front();
    }
    return v;
}

} // namespace vt::test
