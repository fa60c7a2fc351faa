/*
 * Carries a command-line run's output to the console and answers its questions from flags in place
 * of dialogs. ConsoleReport sends the log and the JSON results to `out`, and problems and progress
 * to `err`. A progress line drawn on a terminal stays open (m_open_line) until the next output or
 * the destructor ends it with a line feed, so no other text lands on that line. FlagAnswers holds
 * the same report so it can close that line before it writes, and it answers with a value set in
 * its public fields or refuses with a message.
 */
#include "cli/cli_front.h"

#include "common/json_line.h"
#include "common/shown_text.h"

#include <unistd.h>

namespace vt::cli {

namespace {

// Encodes in the locale's 8-bit encoding and writes without flushing; each caller flushes when its
// line is complete.
void put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
}

// The program's texts use a lone carriage return between lines; a terminal wants line feeds.
// Every other control character is escaped: the lines carry file and entry names, and a name
// must never reach the terminal as a command (an escape sequence, a cursor move).
QString lines(const QString& text) {
    return escaped_lines(text);
}

} // namespace

// Only `err` is tested for a terminal, since progress is the only thing drawn over.
ConsoleReport::ConsoleReport(bool quiet, std::FILE* out, std::FILE* err, bool progress,
                             bool json)
    : m_json(json)
    , m_quiet(quiet)
    , m_out(out)
    , m_err(err)
    , m_tty(::isatty(fileno(err)) == 1)
    , m_progress(progress) {}

// Closes an open progress line so that whatever the terminal prints next starts on a fresh line.
ConsoleReport::~ConsoleReport() {
    finish_progress();
}

void ConsoleReport::log(const QString& line) {
    if (m_quiet || m_json) return; // JSON's lines are the results, told apart

    // The log and the progress line may share one terminal, so the progress line is ended first.
    finish_progress();
    put(m_out, lines(line) + u'\n');
    std::fflush(m_out);
}

void ConsoleReport::problem(const QString& line) {
    finish_progress();
    put(m_err, lines(line) + u'\n');
    std::fflush(m_err);
}

// The two tables are indexed by the enums' numeric values, so their order must follow the enums'
// order.
void ConsoleReport::result(const ItemResult& item) {
    if (!m_json || m_quiet) return;
    static const char* const kinds[] = {"archive", "file", "folder"};
    static const char* const verdicts[] = {"ok", "failed", "bad", "skipped"};
    // The item's own fields come first; event, path and result are inserted after them and replace
    // any field of the same name.
    QJsonObject o = QJsonObject::fromVariantMap(item.fields);
    o.insert(QStringLiteral("event"), QLatin1String(kinds[int(item.kind)]));
    o.insert(QStringLiteral("path"), item.path);
    o.insert(QStringLiteral("result"), QLatin1String(verdicts[int(item.verdict)]));
    if (!item.reason.isEmpty()) o.insert(QStringLiteral("reason"), item.reason);
    if (m_dry_run) o.insert(QStringLiteral("dry_run"), true);
    finish_progress();
    put(m_out, json_line(o) + u'\n');
    std::fflush(m_out);
}

void ConsoleReport::summary(const QString& command, const Outcome& outcome, double seconds) {
    if (!m_json) return;
    QJsonObject o = QJsonObject::fromVariantMap(outcome.counts);
    o.insert(QStringLiteral("event"), QStringLiteral("summary"));
    o.insert(QStringLiteral("command"), command);
    o.insert(QStringLiteral("failures"), outcome.failures);
    o.insert(QStringLiteral("stopped"), outcome.stopped);
    if (outcome.refused) o.insert(QStringLiteral("refused"), true);
    if (outcome.none_taken) o.insert(QStringLiteral("none_taken"), true);
    if (m_dry_run) o.insert(QStringLiteral("dry_run"), true);
    // Rounded to milliseconds: 1.23456 s gives qRound64(1234.56) = 1235, so 1.235.
    o.insert(QStringLiteral("seconds"), double(qRound64(seconds * 1000)) / 1000);
    finish_progress();
    put(m_out, json_line(o) + u'\n');
    std::fflush(m_out);
}

void ConsoleReport::status(const QString& text) {
    if (m_quiet) return;
    if (text == QLatin1String(kIdleStatus)) { // the run is over: no progress to show
        finish_progress();
        return;
    }
    if (m_tty) {
        // The carriage return goes back to the line's start, and ESC [K erases to its end, so a
        // shorter status leaves no tail of a longer one.
        put(m_err, u'\r' + lines(text) + QStringLiteral("\x1b[K"));
        m_open_line = true;
    } else if (m_progress) {
        // Without a terminal, each status becomes a line of its own, and none is drawn over.
        put(m_err, lines(text) + u'\n');
    } else {
        return; // into a pipe or a file nobody watches it come
    }
    std::fflush(m_err);
}

void ConsoleReport::finish_progress() {
    // Only an open line gets the line feed, so repeated calls add no blank lines.
    if (!m_open_line) return;
    put(m_err, QStringLiteral("\n"));
    m_open_line = false;
}

void FlagAnswers::say(const QString& title, const QString& text) {
    // Closes the report's progress line first, even though the message goes to this object's own
    // `err`.
    m_report.finish_progress();
    put(m_err, QStringLiteral("vantrel-cli: ") + (title.isEmpty() ? QString() : title + u' ') +
                   lines(text) + u'\n');
}

// The icon is not used; only the buttons choose the answer.
Answer FlagAnswers::message_box(const QString& text, const QString& title, MsgIcon,
                                MsgButtons buttons) {
    say(title, text);
    switch (buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        // "Do you want to try to continue?": without a person to answer, the safe answer.
        put(m_err, QStringLiteral("vantrel-cli: answered No\n"));
        return Answer::No;
    case MsgButtons::Ok:
        return Answer::Ok;
    // Any other set of buttons is answered Cancel.
    default:
        return Answer::Cancel;
    }
}

// Always returns nullopt after writing the question with the refusal on standard error.
std::optional<QString> FlagAnswers::unanswered(const QString& question) {
    say(QString(), question + QStringLiteral(": no flag answers this question; nothing done"));
    return std::nullopt;
}

std::optional<QString> FlagAnswers::input_box(const QString& prompt, const QString&,
                                              const QString&) {
    return unanswered(prompt);
}

std::optional<QString> FlagAnswers::browse_for_folder(const QString& title, const QString&) {
    // The --to flag fills `folder`; the title and start folder matter only when nothing was set.
    if (folder) return folder;
    return unanswered(title);
}

std::optional<QString> FlagAnswers::open_file(const QString& title, const QString&,
                                              const QString&) {
    return unanswered(title);
}

std::optional<QString> FlagAnswers::save_file(const QString& title, const QString&,
                                              const QString&) {
    if (save_name) return save_name;
    return unanswered(title);
}

std::optional<int> FlagAnswers::choose_attributes() {
    if (attributes) return attributes;
    // The refusal's text is already written; nullopt of the right type is returned in its place.
    unanswered(QStringLiteral("Change Attributes"));
    return std::nullopt;
}

std::optional<FindReplace> FlagAnswers::find_and_replace() {
    if (replacement) return replacement;
    unanswered(QStringLiteral("Find and Replace"));
    return std::nullopt;
}

} // namespace vt::cli
