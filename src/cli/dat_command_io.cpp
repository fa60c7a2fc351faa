#include "cli/dat_command_io.h"

#include "common/shown_text.h"

#include <QByteArray>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace vt::cli {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_dat_command_interrupt(int) {
    g_interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

void put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
    std::fflush(f);
}

void say(const QString& command, const QString& why) {
    put(stderr, QStringLiteral("vantrel-cli ") + command + QStringLiteral(": ") +
                    escaped_lines(why).replace(u'\n', QStringLiteral("\\n")) + u'\n');
}

int usage_of(const QString& command, const QString& why) {
    put(stderr, QStringLiteral("vantrel-cli %1: %2\nTry 'vantrel-cli %1 --help'.\n")
                    .arg(command, why));
    return 2;
}

void print_help(const QCommandLineParser& p, const QString& program, const QString& command,
                const QString& summary) {
    QString help = p.helpText();
    help.replace(QStringLiteral("Usage: ") + program,
                 QStringLiteral("Usage: vantrel-cli ") + command);
    put(stdout, summary + u'\n' + help);
}

InterruptStop::InterruptStop() {
    g_interrupted.store(false);
    std::signal(SIGINT, on_dat_command_interrupt);
}

InterruptStop::~InterruptStop() {
    std::signal(SIGINT, SIG_DFL);
}

CancelToken InterruptStop::token() const {
    return CancelToken(g_interrupted);
}

TerminalProgress::TerminalProgress(bool quiet)
    : m_on(!quiet && ::isatty(fileno(stderr)) == 1) {
    m_shown.start();
}

std::function<void(const QString&)> TerminalProgress::callback() {
    if (!m_on) return {};
    return [this](const QString& status) {
        if (m_shown.elapsed() < 100) return;
        m_shown.restart();
        // The status names files: escaped, so that no name draws on the terminal.
        put(stderr, u'\r' + escaped_name(status).left(120) + QStringLiteral("\x1b[K"));
        m_open = true;
    };
}

void TerminalProgress::clear() {
    if (m_open) put(stderr, QStringLiteral("\r\x1b[K"));
    m_open = false;
}

} // namespace vt::cli
