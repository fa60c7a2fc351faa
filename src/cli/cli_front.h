#pragma once

#include "common/operation.h"

#include <QStringList>

#include <cstdio>
#include <optional>

namespace vt::cli {

// The log on standard output, what failed on standard error; progress on standard error,
// redrawn on one line, only where
// someone watches it: a terminal, or with `progress` (then plain lines where it is no terminal).
// With `json` standard output carries one JSON object a line in place of the log: one per
// archive or file as the run ends it, then the summary (summary()).
class ConsoleReport final : public Report {
public:
    ConsoleReport(bool quiet, std::FILE* out = stdout, std::FILE* err = stderr,
                  bool progress = false, bool json = false);
    ~ConsoleReport() override;
    void clear_log() override {}
    void log(const QString& line) override;
    // Failures go to standard error, quiet or not.
    void problem(const QString& line) override;
    void status(const QString& text) override;
    void busy(bool) override {}
    void beep() override {}
    void result(const ItemResult& item) override;
    void detail(const QString& line) override { log(line); }
    // Ends a progress line left open on the terminal.
    void finish_progress();
    // Results and the summary are those of a dry run.
    void set_dry_run(bool dry_run) { m_dry_run = dry_run; }
    // With `json`, the run summed up as the closing JSON object: the outcome's counts, its
    // failures, whether it was stopped or turned away, and how long it took. Printed also
    // when quiet: it is the command's answer.
    void summary(const QString& command, const Outcome& outcome, double seconds);

private:
    bool m_json;
    bool m_dry_run = false;
    bool m_quiet;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_tty;
    bool m_progress;
    bool m_open_line = false;
};

// The answers the window's dialogs would give, taken from the command line's flags. A
// question without a flag to answer it is refused with a message, never guessed.
class FlagAnswers final : public Ask {
public:
    explicit FlagAnswers(ConsoleReport& report, std::FILE* err = stderr)
        : m_report(report)
        , m_err(err) {}

    std::optional<QString> folder;          // the folder chooser's answer
    std::optional<QString> save_name;       // the save dialog's answer
    std::optional<int> attributes;          // "Change Attributes"
    std::optional<FindReplace> replacement; // "Find and Replace"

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
    std::optional<int> choose_attributes() override;
    std::optional<FindReplace> find_and_replace() override;
    // Says a message on standard error.
    void say(const QString& title, const QString& text);

private:
    std::optional<QString> unanswered(const QString& question);

    ConsoleReport& m_report;
    std::FILE* m_err;
};

} // namespace vt::cli
