#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vt {

enum class MsgIcon { None, Information, Exclamation, Question, Critical };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// What the "Find and Replace" dialog answers: the text to find in names and its replacement.
struct FindReplace {
    QString find;
    QString replace;
};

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
    // Several files chosen at once (never an empty list). A front that can only take one file
    // at a time (the command line's answers) gets a list of that one.
    virtual std::optional<QStringList> open_files(const QString& title, const QString& filter,
                                                  const QString& start_file) {
        const std::optional<QString> file = open_file(title, filter, start_file);
        if (!file) return std::nullopt;
        return QStringList{*file};
    }
    // The DAT files to audit against, and whether to verify (every file read through and its
    // data checked): the dialog shows a box for it. A front without one never verifies.
    virtual std::optional<QStringList> open_dats(const QString& title, const QString& filter,
                                                 const QString& start_file, bool* verify) {
        *verify = false;
        return open_files(title, filter, start_file);
    }
    // "Change Attributes": the DOS attribute bits chosen for the files inside archives
    // (read-only 1, hidden 2, archive 32; 0 for none); nothing when cancelled or closed.
    virtual std::optional<int> choose_attributes() = 0;
    // "Find and Replace": the texts to use; nothing when cancelled.
    virtual std::optional<FindReplace> find_and_replace() = 0;
};

// Passes every question on to another; a subclass answers the ones it knows itself.
class ForwardingDialogs : public Dialogs {
public:
    explicit ForwardingDialogs(Dialogs& inner)
        : m_inner(inner) {}
    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override {
        return m_inner.message_box(text, title, icon, buttons);
    }
    std::optional<QString> input_box(const QString& prompt, const QString& title,
                                     const QString& default_text) override {
        return m_inner.input_box(prompt, title, default_text);
    }
    std::optional<QString> browse_for_folder(const QString& title,
                                             const QString& start_folder) override {
        return m_inner.browse_for_folder(title, start_folder);
    }
    std::optional<QString> open_file(const QString& title, const QString& filter,
                                     const QString& start_file) override {
        return m_inner.open_file(title, filter, start_file);
    }
    std::optional<QString> save_file(const QString& title, const QString& filter,
                                     const QString& start_file) override {
        return m_inner.save_file(title, filter, start_file);
    }
    std::optional<QStringList> open_files(const QString& title, const QString& filter,
                                          const QString& start_file) override {
        return m_inner.open_files(title, filter, start_file);
    }
    std::optional<QStringList> open_dats(const QString& title, const QString& filter,
                                         const QString& start_file, bool* verify) override {
        return m_inner.open_dats(title, filter, start_file, verify);
    }
    std::optional<int> choose_attributes() override { return m_inner.choose_attributes(); }
    std::optional<FindReplace> find_and_replace() override { return m_inner.find_and_replace(); }

protected:
    Dialogs& m_inner;
};

} // namespace vt
