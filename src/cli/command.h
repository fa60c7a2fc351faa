#pragma once

#include "cli/cli_front.h"
#include "common/operation.h"

#include <QCommandLineParser>

#include <functional>
#include <optional>

namespace vt::cli {

// A sub-command of vantrel-cli: its flags, and how they fill the job and the answers of the
// questions its operation asks.
struct Command {
    const char* name;
    const char* summary;   // one line for the program's --help
    const char* arguments; // the positional part of the synopsis
    const Operation* operation;
    // Adds the command's own flags.
    std::function<void(QCommandLineParser&)> add_options;
    // Applies the flags to the job (which holds the stored or design options and the files)
    // and the answers; a text is a usage error.
    std::function<std::optional<QString>(const QCommandLineParser&, Job&, FlagAnswers&)> apply;
};

// Every sub-command, in the order the help lists them.
const std::vector<Command>& commands();

// The sub-commands.
Command compress_command();
Command uncompress_command();
Command recompress_command();
// The test, space and clean sub-commands.
Command test_command();
Command space_command();
Command clean_command();
Command rename_command();
// The attributes and folders sub-commands.
Command attributes_command();
Command folders_command();
// Lists archives' entries; writes nothing.
Command list_command();

// The folder --to names, made with its parents when missing (as unzip -d and 7z -o do; a dry
// run only says it would be); why it cannot be used otherwise.
std::optional<QString> target_folder(const QString& dir, bool dry_run);

// vantrel-cli audit: its own flags and exit codes (0 all complete, 1 not, 2 usage or DAT).
int run_audit_command(const QStringList& args);
// vantrel-cli rebuild: its own flags and exit codes (0 every game built or already correct, 1
// not, 2 usage or DAT).
int run_rebuild_command(const QStringList& args);
// vantrel-cli dir2dat: a DAT of what folders hold (0 written, 1 failed, 2 usage).
int run_dir2dat_command(const QStringList& args);

// The password for new or encrypted archives: from the VANTREL_PASSWORD environment variable,
// or the first line of standard input with --password-stdin; never from the command line.
std::optional<QString> password_from(const QCommandLineParser& parser);
// The password for rebuilt archives: VANTREL_NEW_PASSWORD, or the next line of standard input
// with --new-password-stdin.
std::optional<QString> new_password_from(const QCommandLineParser& parser);
// The usage error of a command whose operation takes ZIP and 7z archives when none of the files
// named is one (nullopt when one is).
std::optional<QString> names_zip_or_7z(const Job& job);

// Sets a password option pair (the box and its text) from password_from, or to none: a stored
// password is never used behind the user's back. The failure in words (an empty password).
std::optional<QString> take_password(const QCommandLineParser& parser, bool& use,
                                     QString& password);

} // namespace vt::cli
