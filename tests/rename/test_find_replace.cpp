/*
 * Tests the find-and-replace renames: each file selected in the file list has every occurrence of
 * a search string in its name replaced, case-sensitively with kFindAndReplace and ignoring case
 * with kFindAndReplaceAnyCase. ReplaceRun fills job.list_selection and the answer the dialog
 * gives, then go runs the operation; tests check the folder listing, the file contents, the log
 * and the messages asked. Clashes, replacements that are no file name, refused renames and a name
 * taken during the rename each leave every file with its data, count one failure and let the walk
 * go on.
 */
#include "rename/find_replace.h"
#include "rename/rename_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// A run over files of one folder selected in the file list, with the dialog's answer.
struct ReplaceRun : OperationRun {
    // Selected names become full paths in the TempDir; the dialog yields exactly one replacement
    // pair.
    ReplaceRun(const TempDir& dir, const QStringList& selected, const QString& find,
               const QString& replace) {
        for (const QString& name : selected)
            job.list_selection << dir.file(name);
        // A run that sets no replacements acts as a cancelled dialog, as CancelRenamesNothing
        // shows.
        ask.replacements = {FindReplace{find, replace}};
    }
};

} // namespace

// A file without the search string, Zelda.nes, keeps its name. A successful run adds no log line
// and does not clear the lines already there, so the earlier line survives.
TEST(FindAndReplace, TheDialogsDefaultsPutUnderscoresForBlanksAndTheLogIsLeftAsItWas) {
    TempDir dir;
    dir.write("Super Mario.nes", "mario");
    dir.write("Zelda.nes", "zelda");
    ReplaceRun r(dir, {"Super Mario.nes", "Zelda.nes"}, " ", "_");
    r.report.lines = {"an earlier line"};
    r.go(kFindAndReplace);
    EXPECT_EQ(r.ask.dialog_log, QStringList{"find_and_replace"});
    EXPECT_EQ(entries(dir.path()), (QStringList{"Super_Mario.nes", "Zelda.nes"}));
    EXPECT_EQ(read_all(dir.file("Super_Mario.nes")), QByteArray("mario"));
    EXPECT_EQ(r.report.lines, QStringList{"an earlier line"});
    EXPECT_EQ(r.report.clears, 0);
    EXPECT_TRUE(r.outcome.succeeded());
}

// Worked examples: "banana" with a→aa gives "baanaanaa", so inserted text is not searched again;
// "aaa" with aa→a replaces the leftmost "aa" and leaves the last "a", giving "aa"; ".nes" removed
// from "x.nes.nes" gives "x", so the extension is not spared. The plain operation does not find
// "Mario" in "super mario", while the any-case one finds "mario" and puts "Luigi" in as typed.
TEST(FindAndReplace, EveryOccurrenceIsReplacedOnceFromLeftToRight) {
    struct Case {
        const Operation* op;
        const char* find;
        const char* replace;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {&kFindAndReplace, "Mario", "Luigi", "Super Mario.nes", "Super Luigi.nes"},
        {&kFindAndReplace, "Mario", "Luigi", "super mario.nes", "super mario.nes"},
        {&kFindAndReplace, "a", "aa", "banana.nes", "baanaanaa.nes"},
        {&kFindAndReplace, "aa", "a", "aaa.nes", "aa.nes"},
        {&kFindAndReplace, ".nes", "", "x.nes.nes", "x"},
        {&kFindAndReplaceAnyCase, "MARIO", "Luigi", "super mario.nes", "super Luigi.nes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op->name) + ": " + c.before);
        TempDir dir;
        dir.write(c.before, "rom");
        ReplaceRun r(dir, {c.before}, c.find, c.replace);
        r.go(*c.op);
        EXPECT_EQ(entries(dir.path()), QStringList{c.after});
        // On failure the unexpected log lines are shown joined by '|'.
        EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
    }
}

// job.files names another file, which is left alone: only list_selection is renamed.
TEST(FindAndReplace, WorksOnTheFileListsSelectionNotTheCurrentViews) {
    TempDir dir;
    dir.write("in batch.nes");
    dir.write("in list.nes");
    ReplaceRun r(dir, {"in list.nes"}, " ", "_");
    r.job.files = {dir.file("in batch.nes")};
    r.go(kFindAndReplace);
    EXPECT_EQ(entries(dir.path()), (QStringList{"in batch.nes", "in_list.nes"}));
}

// Without an answer the run ends as refused and the file keeps its name.
TEST(FindAndReplace, CancelRenamesNothing) {
    TempDir dir;
    dir.write("a b.nes");
    OperationRun r;
    r.job.list_selection = {dir.file("a b.nes")};
    r.go(kFindAndReplace);
    EXPECT_TRUE(r.outcome.refused);
    EXPECT_EQ(entries(dir.path()), QStringList{"a b.nes"});
}

// Selected files are handled in order: "a b.nes" becomes ab.nes first, so "a  b.nes" then finds it
// taken. A clash is logged as "'path' already exists." without the "Error renaming" prefix, while
// a result holding a separator, or ".", ".." or nothing at all, is refused as no file name.
TEST(FindAndReplace, ANameInUseOrOneThatIsNoFileNameIsLoggedAndNothingIsLost) {
    struct Case {
        const char* what;
        QStringList present; // all selected
        const char* find;
        const char* replace;
        QStringList after;
        QStringList log; // %1 is the folder
    };
    const Case cases[] = {
        {"two files of one walk",
         {"a b.nes", "a  b.nes"},
         " ",
         "",
         {"a  b.nes", "ab.nes"},
         {"'%1/ab.nes' already exists."}},
        {"a hidden file",
         {"x.nes", ".nes"},
         "x",
         "",
         {".nes", "x.nes"},
         {"'%1/.nes' already exists."}},
        {"a separator",
         {"a b.nes"},
         " ",
         "/",
         {"a b.nes"},
         {"Error renaming %1/a b.nes! 'a/b.nes' cannot be a file name."}},
        {"a backslash",
         {"a b.nes"},
         " ",
         "\\",
         {"a b.nes"},
         {"Error renaming %1/a b.nes! 'a\\b.nes' cannot be a file name."}},
        {"the folder itself",
         {"ab"},
         "ab",
         ".",
         {"ab"},
         {"Error renaming %1/ab! '.' cannot be a file name."}},
        {"the folder above",
         {"ab"},
         "ab",
         "..",
         {"ab"},
         {"Error renaming %1/ab! '..' cannot be a file name."}},
        {"no name at all",
         {"ab"},
         "ab",
         "",
         {"ab"},
         {"Error renaming %1/ab! '' cannot be a file name."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each file holds its own name as contents, so comparing the multisets shows no file was
        // lost or overwritten whichever names moved.
        std::multiset<QByteArray> before;
        for (const QString& name : c.present) {
            dir.write(name, name.toUtf8());
            before.insert(name.toUtf8());
        }
        ReplaceRun r(dir, c.present, c.find, c.replace);
        r.go(kFindAndReplace);
        EXPECT_EQ(entries(dir.path()), c.after);
        EXPECT_EQ(contents(dir.path()), before);
        QStringList log;
        for (const QString& line : c.log)
            log << line.arg(dir.path());
        EXPECT_EQ(r.report.lines, log);
        EXPECT_EQ(r.outcome.failures, 1);
        EXPECT_TRUE(r.ask.messages.empty());
    }
}

// Only the rename to bad_one.nes is refused: bad one.nes keeps its name, good one.nes is still
// renamed, and the single critical message comes at the end without ending the program.
TEST(FindAndReplace, AFailedRenameIsUndoneLoggedAndToldAtTheEndAndTheWalkGoesOn) {
    TempDir dir;
    const QString bad = dir.write("bad one.nes", "bad");
    dir.write("good one.nes", "good");
    RenameFaults fs;
    fs.refuse = [](const QString&, const QString& to) { return to.endsWith("/bad_one.nes"); };
    UseFileSystem use(&fs);
    ReplaceRun r(dir, {"bad one.nes", "good one.nes"}, " ", "_");
    r.go(kFindAndReplace);
    EXPECT_EQ(entries(dir.path()), (QStringList{"bad one.nes", "good_one.nes"}));
    EXPECT_EQ(r.report.lines, QStringList{"Error renaming " + bad + "! Permission denied"});
    ASSERT_EQ(r.ask.messages.size(), 1u);
    EXPECT_EQ(r.ask.messages[0].text, QString("Unexpected Error #75"));
    EXPECT_EQ(r.ask.messages[0].title, QString("Error!"));
    EXPECT_EQ(r.ask.messages[0].icon, MsgIcon::Critical);
    EXPECT_FALSE(r.outcome.end_program);
    EXPECT_EQ(r.outcome.failures, 1);
}

// The refused final step leaves the file under its old name, and the warning here has only one
// sentence, with an information icon, and counts as a failure.
TEST(FindAndReplace, ANameTakenAtTheLastMomentGivesTheWarningAndTheFileIsMovedBack) {
    TempDir dir;
    dir.write("a b.nes", "rom");
    RenameFaults fs;
    fs.refuse = [](const QString&, const QString& to) { return to.endsWith("/a_b.nes"); };
    fs.refusal = kFileAlreadyExists;
    UseFileSystem use(&fs);
    ReplaceRun r(dir, {"a b.nes"}, " ", "_");
    r.go(kFindAndReplace);
    EXPECT_EQ(entries(dir.path()), QStringList{"a b.nes"});
    ASSERT_EQ(r.ask.messages.size(), 1u);
    EXPECT_EQ(r.ask.messages[0].text, "'" + dir.file("a_b.nes") + "' already exists.");
    EXPECT_EQ(r.ask.messages[0].title, QString("Warning."));
    EXPECT_EQ(r.ask.messages[0].icon, MsgIcon::Information);
    EXPECT_EQ(r.outcome.failures, 1);
}
