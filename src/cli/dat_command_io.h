#pragma once

#include "dat/dat_filters.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>

// What the commands that work over DAT files (audit, rebuild) share: their text to the streams,
// their usage errors and help, and progress drawn on a terminal only (Ctrl+C as a stop is every
// command's: cli/interrupt.h).

namespace vt::cli {

// Writes `text` and flushes it.
void put(std::FILE* f, const QString& text);
// "vantrel-cli <command>: <why>" on stderr, on one line: every control character the message
// carries (a name's line feed or escape sequence) escaped as every line for people escapes it.
void say(const QString& command, const QString& why);
// "vantrel-cli <command>: <why>" and the hint to --help, on stderr; the usage exit status (2).
int usage_of(const QString& command, const QString& why);
// The help text of `p` under "vantrel-cli <command>", after `summary`, on stdout.
void print_help(const QCommandLineParser& p, const QString& program, const QString& command,
                const QString& summary);

// The options that make the DATs into the sets a collection keeps: the layout (--merge), the
// games left out, one game per family (--1g1r and its preferences), and --explain.
QList<QCommandLineOption> dat_filter_options();
// Reads them into `filters`; the words of a usage error, "" when all is well.
QString read_dat_filters(const QCommandLineParser& p, DatFilters* filters);

// The options every command takes whatever it does with them: --progress, and -r (a command
// over a collection walks the folders it is given anyway).
QList<QCommandLineOption> shared_options();

// Says each PATH that is not there (or cannot be looked at) on stderr, naming it; whether every
// one is there. Nothing is done with a list of paths that is not what was meant.
bool paths_are_there(const QString& command, const QStringList& paths);

// Progress on standard error: where someone watches it (a terminal), redrawn on one line a few
// times a second; elsewhere, with `always` (--progress), each status a line of its own, as the
// other commands print it. Nothing when quiet.
class TerminalProgress {
public:
    explicit TerminalProgress(bool quiet, bool always = false);
    // What a run calls with its status (empty when nothing is drawn).
    std::function<void(const QString&)> callback();
    // Clears the line before anything else is written.
    void clear();

private:
    bool m_on = false;
    bool m_tty = false;
    bool m_open = false;
    QElapsedTimer m_shown;
};

} // namespace vt::cli
