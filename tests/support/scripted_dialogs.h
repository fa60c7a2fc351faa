#pragma once

#include "common/dialogs.h"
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
    std::optional<QStringList> open_files(const QString& title, const QString& filter,
                                          const QString& start_file) override;
    // Asked as open_files (and logged so); the Verify box from `verify_choices` (else off).
    std::optional<QStringList> open_dats(const QString& title, const QString& filter,
                                         const QString& start_file, bool* verify) override;

    std::optional<int> choose_attributes() override;
    std::optional<FindReplace> find_and_replace() override;

    std::vector<ShownMessage> messages;
    std::deque<Answer> answers;
    std::deque<std::optional<QString>> inputs;           // input_box
    std::deque<std::optional<QString>> folders;          // browse_for_folder
    std::deque<std::optional<QString>> files;            // open_file and save_file
    std::deque<std::optional<QStringList>> file_lists;   // open_files (else one of `files`)
    std::deque<bool> verify_choices;                     // open_dats' Verify box
    std::deque<std::optional<int>> attribute_choices;    // choose_attributes
    std::deque<std::optional<FindReplace>> replacements; // find_and_replace
    QStringList dialog_log; // "open_file|title|filter|start" etc., in order
};

} // namespace vt::test
