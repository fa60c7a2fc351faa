/*
 * Console pieces for commands that parse their own arguments: UTF-8 output flushed on each write,
 * one-line error and usage messages, help text, the shared and DAT filter options, a check that
 * named paths exist, and a progress line on standard error. read_dat_filters turns the filter
 * flags into a DatFilters and returns the first usage error as text, or an empty text when all is
 * well. TerminalProgress hands out a status callback that draws over one line on a terminal, and
 * clear() erases that line before other output.
 */
#include "cli/dat_command_io.h"

#include "common/disk.h"
#include "common/shown_text.h"
#include "dat/game_names.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::cli {

// Unlike the console report's writer, this one encodes UTF-8 and flushes on every call.
void put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
    std::fflush(f);
}

void say(const QString& command, const QString& why) {
    // Any line break that remains after escaped_lines becomes the two characters \n, so each
    // message takes exactly one line of standard error.
    put(stderr, QStringLiteral("vantrel-cli ") + command + QStringLiteral(": ") +
                    escaped_lines(why).replace(u'\n', QStringLiteral("\\n")) + u'\n');
}

// Returns 2, the usage exit code, so a caller can return it directly.
int usage_of(const QString& command, const QString& why) {
    put(stderr, QStringLiteral("vantrel-cli %1: %2\nTry 'vantrel-cli %1 --help'.\n")
                    .arg(command, why));
    return 2;
}

void print_help(const QCommandLineParser& p, const QString& program, const QString& command,
                const QString& summary) {
    QString help = p.helpText();
    // The parser names the program in its usage line; it is rewritten to name the sub-command,
    // giving "Usage: vantrel-cli audit [options]".
    help.replace(QStringLiteral("Usage: ") + program,
                 QStringLiteral("Usage: vantrel-cli ") + command);
    put(stdout, summary + u'\n' + help);
}

QList<QCommandLineOption> shared_options() {
    return {
        {"progress", "Show progress even where standard error is no terminal (one line each)."},
        {{"r", "recursive"}, "Accepted as every command accepts it: the folders given are "
                             "walked in any case."},
    };
}

// Every path is checked, not just up to the first missing one, so each missing path gets its own
// message; true only when all exist.
bool paths_are_there(const QString& command, const QStringList& paths) {
    bool all = true;
    for (const QString& given : paths) {
        struct stat st {};
        // lstat does not follow a symbolic link, so a link whose target is gone still counts as
        // present.
        if (::lstat(QFile::encodeName(given).constData(), &st) == 0) continue;
        say(command, escaped_name(given) + QStringLiteral(": ") + system_failure(errno).why);
        all = false;
    }
    return all;
}

TerminalProgress::TerminalProgress(bool quiet, bool always)
    : m_tty(::isatty(fileno(stderr)) == 1) {
    // Progress is shown only when not quiet, and only on a terminal unless `always` asks for it
    // elsewhere.
    m_on = !quiet && (m_tty || always);
    m_shown.start();
}

std::function<void(const QString&)> TerminalProgress::callback() {
    // When progress is off, the callback is an empty std::function, which callers must test before
    // calling.
    if (!m_on) return {};
    if (!m_tty) // a log or a pipe: every status kept, none drawn over
        return [](const QString& status) { put(stderr, escaped_name(status) + u'\n'); };
    return [this](const QString& status) {
        // At most one redraw every 100 ms; statuses arriving in between are dropped.
        if (m_shown.elapsed() < 100) return;
        m_shown.restart();
        // The status names files: escaped, so that no name draws on the terminal.
        put(stderr, u'\r' + escaped_name(status).left(120) + QStringLiteral("\x1b[K"));
        m_open = true;
    };
}

void TerminalProgress::clear() {
    // Erases the progress line in place rather than ending it, so the next output takes that same
    // line.
    if (m_open) put(stderr, QStringLiteral("\r\x1b[K"));
    m_open = false;
}

QList<QCommandLineOption> dat_filter_options() {
    return {
        {"merge",
         "The layout the collection is kept in: fullnonmerged (each set holds every ROM it "
         "needs), nonmerged (without its BIOS's and devices'), split (without its parent's "
         "either), merged (a parent with its clones). Without it a DAT's forcemerging "
         "decides, else fullnonmerged.",
         "MODE"},
        {"1g1r", "Keep one game per family (a parent and its clones, or the games of one "
                 "title): by the preferred regions, then languages, retail over pre-release, "
                 "the newest revision, an original over a re-release (a collection, Virtual "
                 "Console), verified, the parent."},
        {"prefer-present", "With --1g1r: keep a game whose ROMs are all present and sound "
                           "before a preferred one that is not."},
        {"prefer-region", "Regions in the order preferred (World counts for each).", "LIST"},
        {"prefer-language", "Languages in the order preferred (En,Fr,…).", "LIST"},
        {"only-region", "Leave out the games of no region listed.", "LIST"},
        {"only-language", "Leave out the games of no language listed.", "LIST"},
        {"no-bios", "Leave out the BIOS sets."},
        {"no-device", "Leave out the device sets."},
        {"no-unlicensed", "Leave out unlicensed games."},
        {"only-retail", "Leave out demos, betas, prototypes, samples, programs, debug, pirate "
                        "and aftermarket releases."},
        {"no-bad", "Leave out bad dumps."},
        {"explain", "Say for each family what was kept and why the others were not."},
    };
}

// Fills `filters` from the flags and returns the usage error, or an empty text on success.
QString read_dat_filters(const QCommandLineParser& p, DatFilters* filters) {
    if (p.isSet("merge")) {
        filters->merge = merge_mode_named(p.value("merge"));
        if (!filters->merge)
            return QStringLiteral("--merge takes fullnonmerged, nonmerged, split or merged, not ") +
                   escaped_name(p.value("merge"));
    }
    // Names are split on commas with empty parts skipped; each must be a known region or language,
    // and its returned name is stored once, with repeats dropped. A value of only commas, such as
    // ",", names nothing and is refused.
    const auto list = [&](const char* option, bool regions, QStringList* out) -> QString {
        if (!p.isSet(QLatin1String(option))) return {};
        for (const QString& item : p.value(QLatin1String(option)).split(u',', Qt::SkipEmptyParts)) {
            const std::optional<QString> known = regions ? region_named(item) : language_named(item);
            if (!known)
                return QStringLiteral("--%1: %2 is no %3")
                    .arg(QLatin1String(option), escaped_name(item.trimmed()),
                         regions ? QStringLiteral("region (USA, Europe, Japan, World, …)")
                                 : QStringLiteral("language (En, Fr, De, Ja, …)"));
            if (!out->contains(*known)) *out << *known;
        }
        if (out->isEmpty())
            return QStringLiteral("--%1 names nothing").arg(QLatin1String(option));
        return {};
    };
    // All four lists are filled before any error is looked at, and the first error in this order
    // is returned.
    for (const QString& why : {list("prefer-region", true, &filters->prefer_regions),
                               list("prefer-language", false, &filters->prefer_languages),
                               list("only-region", true, &filters->only_regions),
                               list("only-language", false, &filters->only_languages)})
        if (!why.isEmpty()) return why;
    filters->one_per_family = p.isSet("1g1r");
    filters->no_bios = p.isSet("no-bios");
    filters->no_device = p.isSet("no-device");
    filters->no_unlicensed = p.isSet("no-unlicensed");
    filters->only_retail = p.isSet("only-retail");
    filters->no_bad = p.isSet("no-bad");
    filters->prefer_present = p.isSet("prefer-present");
    // Preferences only rank the games within a family, so without --1g1r they would have nothing
    // to act on.
    if (filters->prefer_present && !filters->one_per_family)
        return QStringLiteral("--prefer-present chooses within a family: give --1g1r");
    if ((p.isSet("prefer-region") || p.isSet("prefer-language")) && !filters->one_per_family)
        return QStringLiteral("--prefer-region and --prefer-language choose within a family: "
                              "give --1g1r");
    // The conflict is blamed on --1g1r when one game per family meets the split or merged layout,
    // and on --no-bios otherwise.
    if (const QString why = filters_conflict(*filters); !why.isEmpty())
        return (filters->one_per_family && filters->merge &&
                        *filters->merge != MergeMode::FullNonMerged &&
                        *filters->merge != MergeMode::NonMerged
                    ? QStringLiteral("--1g1r: ")
                    : QStringLiteral("--no-bios: ")) +
               why;
    return {};
}

} // namespace vt::cli
