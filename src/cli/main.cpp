// vantrel-cli: the program's operations without the window, for scripts and for collections
// too large to click through.

#include "browse/collect_files.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "common/paths.h"
#include "common/shown_text.h"
#include "common/version.h"
#include "common/archive_kind.h"
#include "common/settings_store.h"
#include "common/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <iostream>
#include <string>

namespace vt::cli {

// The commands that run() and program_help() look up by name, built once on first call; audit,
// rebuild and dir2dat are not among them and main() routes those itself.
const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        compress_command(), uncompress_command(), recompress_command(),
        test_command(),     space_command(),      clean_command(),
        rename_command(),   attributes_command(), folders_command(),
        list_command()};
    return all;
}

namespace {

// A password from the next line of standard input when `flag` is given, else from `variable`.
std::optional<QString> password_given(const QCommandLineParser& p, const char* flag,
                                      const char* variable) {
    // With the flag set, exactly one line is read from standard input and the variable is not
    // looked at, even when that line is empty. A trailing carriage return is dropped, so
    // "secret\r\n" gives "secret".
    if (p.isSet(flag)) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return QString::fromLocal8Bit(line.c_str());
    }
    // An empty or unset variable counts as no password at all (nullopt), so only an empty line
    // read from standard input can reach take_password's refusal.
    const QByteArray env = qgetenv(variable);
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return std::nullopt;
}

} // namespace

std::optional<QString> password_from(const QCommandLineParser& p) {
    return password_given(p, "password-stdin", "VANTREL_PASSWORD");
}

// The same rules as password_from, from a flag and variable of its own.
std::optional<QString> new_password_from(const QCommandLineParser& p) {
    return password_given(p, "new-password-stdin", "VANTREL_NEW_PASSWORD");
}

// The words of a usage error, or nullopt. On success `use` and `password` are always both set, so
// with no password given they become false and "", overriding what the stored settings held; on
// the error they are left as they were.
std::optional<QString> take_password(const QCommandLineParser& p, bool& use, QString& password) {
    const auto given = password_from(p);
    // An empty password would make or open archives without any: never what was asked for.
    if (given && given->isEmpty()) return QStringLiteral("the password is empty");
    use = given.has_value();
    password = given.value_or(QString());
    return std::nullopt;
}

// nullopt when `dir` can be written to. A symbolic link counts as taken even when its target is
// gone, so it is refused rather than made through; a dry run makes nothing.
std::optional<QString> target_folder(const QString& dir, bool dry_run) {
    const QFileInfo info(dir);
    if (info.isDir()) return std::nullopt;
    if (info.exists() || info.isSymLink())
        return QStringLiteral("--to %1: not a folder").arg(dir);
    if (dry_run) return std::nullopt; // the run says what it would write there
    if (!QDir().mkpath(dir)) return QStringLiteral("--to %1: the folder cannot be made").arg(dir);
    return std::nullopt;
}

// Passes as soon as one named file is a ZIP or 7z archive by archive_kind; it fails only on an
// empty list or when none is.
std::optional<QString> names_zip_or_7z(const Job& job) {
    if (job.files.isEmpty()) return QStringLiteral("name at least one ARCHIVE");
    for (const QString& f : job.files) {
        const ArchiveKind kind = archive_kind(f);
        if (kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip) return std::nullopt;
    }
    return QStringLiteral("none of the files named is a ZIP or 7z archive (.zip, .7z)");
}

namespace {

// The names given (and read with --files-from), as full paths, taken literally: a folder is
// walked with -r and refused without it (a command that takes folders takes them as they are).
// compress takes the empty folders below too, into `empty_folders`.
std::optional<QString> named_files(const Command& command, const QCommandLineParser& p,
                                   QStringList* files, QStringList* empty_folders) {
    // Names read with --files-from are added after those on the command line.
    QStringList names = p.positionalArguments();
    if (p.isSet("files-from")) {
        const QString from = p.value("files-from");
        // Both would read standard input: the password's getline and readAll here would take each
        // other's bytes.
        if (from == u"-" && p.isSet("password-stdin"))
            return QStringLiteral("--files-from - and --password-stdin both read standard input");
        QFile list;
        const bool opened = from == u"-" ? list.open(stdin, QIODevice::ReadOnly)
                                         : (list.setFileName(from), list.open(QIODevice::ReadOnly));
        if (!opened) return QStringLiteral("--files-from %1: cannot be read").arg(from);
        const QByteArray all = list.readAll();
        // With -0 names end with NUL, so a name holding a line feed survives. Empty pieces (a
        // trailing separator, a blank line) are skipped.
        const char end = p.isSet("null") ? '\0' : '\n';
        for (QByteArray name : all.split(end)) {
            if (end == '\n' && name.endsWith('\r')) name.chop(1);
            if (!name.isEmpty()) names << QFile::decodeName(name);
        }
    } else if (p.isSet("null")) {
        return QStringLiteral("-0 goes with --files-from");
    }
    const QString arguments = QString::fromLatin1(command.arguments);
    // A command whose arguments start with FOLDER keeps folders as files; one starting with MODE
    // has a first positional that is a word, not a path. With names {"+r", "a"}, "+r" stays as it
    // is and "a" becomes an absolute path.
    const bool takes_folders = arguments.startsWith(u"FOLDER");
    const qsizetype words = arguments.startsWith(u"MODE") ? 1 : 0; // not file names
    // Archives are what compress leaves out of a folder, and all that list takes of one.
    const bool compress = QLatin1String(command.name) == u"compress";
    const bool list = QLatin1String(command.name) == u"list";
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = QFileInfo(names[i]).absoluteFilePath();
        // Anything that is not a folder goes in as an absolute path, whether it exists or not; the
        // operation deals with that.
        if (i < words || takes_folders || !QFileInfo(path).isDir()) {
            *files << (i < words ? names[i] : path);
            continue;
        }
        if (!p.isSet("recursive"))
            return QStringLiteral("%1 is a folder: give -r to take the files below it")
                .arg(names[i]);
        QStringList below;
        collect_files(path, below);
        for (const QString& f : below)
            if (list ? is_archive(f) : !compress || !is_archive(f)) *files << f;
        if (compress) collect_empty_folders(path, *empty_folders);
    }
    return std::nullopt;
}

// The exit statuses program_help promises.
enum ExitCode { kSucceeded = 0, kFailed = 1, kUsage = 2 };

// Writes in the locale's 8-bit encoding and does not flush; stdio flushes at exit.
void print(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
}

// With no command: "vantrel-cli: why" and "Try 'vantrel-cli --help'."; with "list": "vantrel-cli
// list: why" and "Try 'vantrel-cli list --help'.". Returns 2.
int usage_error(const QString& command, const QString& why) {
    print(stderr, QStringLiteral("vantrel-cli%1: %2\n")
                      .arg(command.isEmpty() ? QString() : u' ' + command, why));
    print(stderr, QStringLiteral("Try 'vantrel-cli %1--help'.\n")
                      .arg(command.isEmpty() ? QString() : command + u' '));
    return kUsage;
}

QString program_help() {
    QString text = QStringLiteral(
        "Usage: vantrel-cli COMMAND [options] FILE...\n"
        "Runs Vantrel's operations on files named on the command line, taken literally (a name\n"
        "holding * or ? names that one file). The options start from the window's stored\n"
        "settings (--no-settings: the design defaults); flags override them.\n\n"
        "Commands:\n");
    // Names padded on the right to 10 columns (the -10 width). The three DAT commands are added by
    // hand below, since commands() does not hold them.
    for (const Command& c : commands())
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(c.name), -10)
                    .arg(QString::fromLatin1(c.summary));
    text += QStringLiteral("  %1  %2\n")
                .arg(QStringLiteral("audit"), -10)
                .arg(QStringLiteral("check files and archives against DAT files"));
    text += QStringLiteral("  %1  %2\n")
                .arg(QStringLiteral("rebuild"), -10)
                .arg(QStringLiteral("rebuild a collection to its DAT: one archive per game"));
    text += QStringLiteral("  %1  %2\n")
                .arg(QStringLiteral("dir2dat"), -10)
                .arg(QStringLiteral("make a DAT of what folders hold"));
    text += QStringLiteral(
        "\nThe log goes to standard output, progress to standard error where that is a\n"
        "terminal (--progress: always). Exit status: 0 when everything succeeded, 1 when\n"
        "anything failed or was stopped or nothing given was of the kind the command takes,\n"
        "2 for a usage error. --version says the version.\n"
        "Run 'vantrel-cli COMMAND --help' for a command's flags.\n");
    return text;
}

void add_common_options(QCommandLineParser& p) {
    p.addOptions({
        {"no-settings", "Start from the design defaults, not the window's stored settings."},
        {"dry-run", "Print what would be written and deleted; touch nothing."},
        {{"q", "quiet"}, "Print neither the log nor progress (messages still go to stderr)."},
        {"progress", "Show progress even where standard error is no terminal (one line each)."},
        {"json", "Print one JSON object per line on standard output in place of the log: one "
                 "per archive or file (\"result\": ok, failed, bad or skipped), then the "
                 "summary."},
        {"password-stdin",
         "Read the password from the first line of standard input (else VANTREL_PASSWORD)."},
        {{"r", "recursive"},
         "Take the files below each folder named (compress: archives left out)."},
        {"files-from", "Take the names in FILE too, one a line (- for standard input).", "FILE"},
        {{"0", "null"}, "--files-from names end with a NUL byte, not a line end."},
        {{"h", "help"}, "Show this help."},
    });
}

// The order matters: parse, help, options, named files, folder check, then the command's apply,
// and only then the interrupt handler and the run, so a usage error never starts any work.
int run(const Command& command, const QStringList& args) {
    QCommandLineParser p;
    // A single dash before a word parses it as a long option, so "-quiet" means --quiet.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add_common_options(p);
    command.add_options(p);
    p.addPositionalArgument(QString::fromLatin1(command.arguments), QString());
    const QString name = QString::fromLatin1(command.name);
    if (!p.parse(args)) return usage_error(name, p.errorText());
    if (p.isSet("help")) {
        QString help = p.helpText();
        // Qt's help begins "Usage: " and the executable's name; it is replaced so the line names
        // the command.
        help.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                     QStringLiteral("Usage: vantrel-cli ") + name);
        if (!help.endsWith(u'\n')) help += u'\n';
        print(stdout, QString::fromLatin1(command.summary) + u'\n' + help);
        return kSucceeded;
    }

    Job job;
    // --no-settings starts from a default-constructed Options.
    if (p.isSet("no-settings")) {
        job.options = Options{};
    } else {
        IniSettingsStore store;
        job.options = load_options(store, nullptr);
    }
    if (const auto why = named_files(command, p, &job.files, &job.empty_folders))
        return usage_error(name, *why);
    // A folder that is not there is a mistyped name rather than a misused command: said, naming
    // it, before any work, as audit and rebuild say a PATH that is not there.
    if (QString::fromLatin1(command.arguments).startsWith(u"FOLDER"))
        for (const QString& folder : std::as_const(job.files))
            if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()) {
                print(stderr, QStringLiteral("vantrel-cli %1: %2: no such folder\n")
                                  .arg(name, escaped_name(folder)));
                return kFailed;
            }
    job.rar_path = find_rar(QCoreApplication::applicationDirPath());
    job.dry_run = p.isSet("dry-run");
    // Sound is always off on the command line, whatever the stored settings say.
    job.options.chkSound = false;

    ConsoleReport report(p.isSet("quiet"), stdout, stderr, p.isSet("progress"), p.isSet("json"));
    report.set_dry_run(job.dry_run);
    FlagAnswers answers(report);
    // apply sees the settings and files already in the job and can change them (folders moves its
    // one name into tree_folder) or refuse with the words of a usage error.
    if (const auto why = command.apply(p, job, answers)) return usage_error(name, *why);

    // Ctrl+C is caught only from here to the end of run(); the destructor gives SIGINT its default
    // action back.
    InterruptStop interrupt;
    Context context{report, answers, interrupt.flag()};
    QElapsedTimer took;
    took.start();
    const Outcome outcome = run_in_frame(*command.operation, job, context);
    // The progress line is cleared before the closing messages and the summary are written.
    report.finish_progress();
    for (const ClosingMessage& m : outcome.closing)
        answers.say(m.title, m.text);
    report.summary(name, outcome, took.elapsed() / 1000.0);
    // The run summed up, where someone reads it: counts, and how long it took.
    if (!p.isSet("quiet") && !outcome.refused && !outcome.none_taken) {
        const QString time = QStringLiteral(" in %1 s").arg(took.elapsed() / 1000.0, 0, 'f', 1);
        print(stderr, (outcome.summary.isEmpty()
                           ? QStringLiteral("%1: %2 failed").arg(name, QString::number(outcome.failures))
                           : outcome.summary) +
                          time + (outcome.stopped ? QStringLiteral(" (stopped)") : QString()) +
                          u'\n');
    }
    return outcome.succeeded() ? kSucceeded : kFailed;
}

} // namespace

} // namespace vt::cli

int main(int argc, char* argv[]) {
    // Done before QCoreApplication is made.
    vt::read_time_zone_once();
    QCoreApplication app(argc, argv);
    // Set before run() loads the stored settings.
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("vantrel"));
    const QStringList args = QCoreApplication::arguments();
    using namespace vt::cli;
    // args[0] is the program itself, so fewer than two means no command was named.
    if (args.size() < 2) return usage_error(QString(), QStringLiteral("name a command"));
    const QString first = args.at(1);
    // "help" as a word is taken only as the first argument; after a command, --help goes to that
    // command's parser.
    if (first == u"--help" || first == u"-h" || first == u"help") {
        print(stdout, program_help());
        return kSucceeded;
    }
    if (first == u"--version") {
        print(stdout, QStringLiteral("vantrel-cli %1 (the window's title: %2)\n")
                          .arg(QLatin1String(vt::kVersion), QLatin1String(vt::kWindowCaption)));
        return kSucceeded;
    }
    // The DAT commands get the same argument list as run(): the program name first, the command's
    // name removed.
    if (first == u"audit" || first == u"rebuild" || first == u"dir2dat") {
        QStringList rest = args;
        rest.removeAt(1);
        return first == u"audit"   ? run_audit_command(rest)
               : first == u"dir2dat" ? run_dir2dat_command(rest)
                                     : run_rebuild_command(rest);
    }
    for (const Command& c : commands())
        if (first == QString::fromLatin1(c.name)) {
            QStringList rest = args;
            rest.removeAt(1); // the parser sees the program name, then the command's own flags
            return run(c, rest);
        }
    // Anything else in first place, an option included, is an unknown command and exits with 2.
    return usage_error(QString(), QStringLiteral("unknown command '%1'").arg(first));
}
