/*
 * Defines the rename command, whose first positional word picks one renaming operation and whose
 * other words name the files. apply looks that word up in kModes, stores the match in g_chosen and
 * drops the word from job.files. kRenameCommand's run function then forwards to g_chosen, so apply
 * has to run before the operation does. For replace, apply also checks --find and --with, puts
 * them into the flag answers and switches to the case-matching operation when --match-case is
 * given.
 */
#include "cli/command.h"
#include "rename/archived_name.h"
#include "rename/case_rename.h"
#include "rename/find_replace.h"
#include "rename/spacing.h"

#include <utility>

namespace vt::cli {

namespace {

// The renaming the first word after "rename" chose; a command line runs one command, so it is
// chosen once, by apply(), before the run.
const Operation* g_chosen = nullptr;

// Forwards the job to the operation apply chose, so the outcome is that operation's outcome.
Outcome run_chosen(const Job& job, Context& context) {
    return g_chosen->run(job, context);
}

// Registered once for every mode: its name stays "rename", and the renaming that actually runs is
// decided through g_chosen.
const Operation kRenameCommand{"rename", &run_chosen, false};

// Words must match exactly, so "Upper" is an unknown MODE; "replace" starts out as the any-case
// operation, and apply swaps in kFindAndReplace when --match-case is given.
const std::pair<const char*, const Operation*> kModes[] = {{"capital", &kToCapitalCase},
                                                           {"upper", &kToUpperCase},
                                                           {"lower", &kToLowerCase},
                                                           {"insert-spaces", &kInsertSpaces},
                                                           {"remove-spaces", &kRemoveSpaces},
                                                           {"to-archived", &kToZipFilename},
                                                           {"replace", &kFindAndReplaceAnyCase}};

} // namespace

Command rename_command() {
    Command c;
    c.name = "rename";
    c.summary = "rename files: case, blanks, find and replace, or after an archive's one file";
    c.arguments = "FILE...";
    c.operation = &kRenameCommand;
    c.add_options = [](QCommandLineParser& p) {
        p.addPositionalArgument(
            "MODE", "capital (Capital Case), upper, lower, insert-spaces (a blank before each "
                    "capital and hyphen), remove-spaces, to-archived (a ZIP archive holding one "
                    "file takes that file's name) or replace (--find X --with Y).");
        p.addOptions({
            {"find", "replace: the text to find in the file names.", "X"},
            {"with", "replace: the text put in its place (may be empty).", "Y"},
            {"match-case",
             "replace: find the text only in the same letter case (as the window does); "
             "without it, matching ignores case."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job,
                 FlagAnswers& answers) -> std::optional<QString> {
        const QStringList words = p.positionalArguments();
        if (words.isEmpty()) return QStringLiteral("name a MODE and at least one FILE");
        const QString mode = words.front();
        // Reset before the lookup, so an unknown word leaves no operation from an earlier choice
        // in place.
        g_chosen = nullptr;
        for (const auto& [name, operation] : kModes)
            if (mode == QLatin1String(name)) g_chosen = operation;
        if (!g_chosen) return QStringLiteral("unknown MODE '%1'").arg(mode);
        // Dropping the mode word leaves only the file names: "rename upper a.txt" keeps just
        // a.txt.
        job.files.removeFirst(); // the mode, not a file
        const bool replace = mode == u"replace";
        // The replace-only flags are refused with any other mode rather than silently ignored.
        if (!replace && (p.isSet("find") || p.isSet("with") || p.isSet("match-case")))
            return QStringLiteral("--find, --with and --match-case belong to 'rename replace'");
        if (replace) {
            if (!p.isSet("find") || !p.isSet("with"))
                return QStringLiteral("replace needs --find X and --with Y");
            const QString find = p.value("find"), with = p.value("with");
            if (find.isEmpty()) return QStringLiteral("--find is empty");
            // The characters the window's dialog refuses in a replacement.
            static const QString forbidden = QStringLiteral("|><?*:/\\\"");
            // Each character of the replacement is checked, so "a/b" fails and names '/'; an empty
            // --with never enters the loop and is allowed.
            for (QChar ch : with)
                if (forbidden.contains(ch)) return QStringLiteral("--with may not hold %1").arg(ch);
            answers.replacement = FindReplace{find, with};
            // Without --match-case, the any-case operation taken from kModes stays chosen.
            if (p.isSet("match-case")) g_chosen = &kFindAndReplace;
            // The file list's selection is the files named here.
            job.list_selection = job.files;
        }
        // Checked after the mode word is removed, so "rename upper" with no file fails here.
        if (job.files.isEmpty()) return QStringLiteral("name at least one FILE");
        return std::nullopt;
    };
    return c;
}

} // namespace vt::cli
