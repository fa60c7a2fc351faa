/*
 * Tests the rule-based renames (capital, lower and upper case, inserting and removing spaces) and
 * the manual rename. Each file is moved to a free temporary name ~tempN.tmp in its own folder and
 * from there to its new name; unique_temp_name picks the first N from 1 to 999 that nothing
 * occupies. Tests run OperationRun over job.files, with a RenameFaults file system where a step
 * must fail or the renames must be recorded, and check listings, contents, log lines, failure
 * counts and the renames asked for. Read-only attributes, links, case-blind folders, missing
 * files, folders, dry runs and stop requests are covered too.
 */
#include "rename/case_rename.h"
#include "rename/manual_rename.h"
#include "rename/rename_fixtures.h"
#include "rename/rename_step.h"
#include "rename/spacing.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/case_blind.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

using namespace vt;
using namespace vt::test;

// Worked examples: capital case raises the first letter after a start, space, underscore or "("
// but not after "-" ("Mega-man"), lowers the rest, and lowers the extension ("A.NES" to "A.nes").
// Inserting spaces puts one before each capital but the first and before each "-" ("a-b" to "a
// -b", "Mega-Man" to "Mega - Man"), adds none where a space already stands and leaves the
// extension alone ("zelda.NES"). Removing spaces takes them from the extension too ("a b.n s" to
// "ab.ns").
TEST(RenameByRule, EachFileGetsItsNewNameAndItsLogLine) {
    struct Case {
        const Operation* op;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {&kToCapitalCase, "super mario (usa).nes", "Super Mario (Usa).nes"},
        {&kToCapitalCase, "game_boy.gb", "Game_Boy.gb"},
        {&kToCapitalCase, "mega-man.nes", "Mega-man.nes"},
        {&kToCapitalCase, "A.NES", "A.nes"},
        {&kToCapitalCase, "x", "X"},
        {&kToCapitalCase, "ab(", "Ab("},
        {&kToLowerCase, "GAME.NES", "game.nes"},
        {&kToUpperCase, "game.nes", "GAME.NES"},
        {&kInsertSpaces, "SuperMarioBros.nes", "Super Mario Bros.nes"},
        {&kInsertSpaces, "Mega-Man.nes", "Mega - Man.nes"},
        {&kInsertSpaces, "GAME.NES", "G A M E.NES"},
        {&kInsertSpaces, "a-b.nes", "a -b.nes"},
        {&kInsertSpaces, "Final Fantasy.nes", "Final Fantasy.nes"},
        {&kInsertSpaces, "zelda.NES", "zelda.NES"},
        {&kRemoveSpaces, "Super Mario Bros.nes", "SuperMarioBros.nes"},
        {&kRemoveSpaces, "a b.n s", "ab.ns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op->name) + ": " + c.before);
        TempDir dir;
        // The folder's own name keeps its case: only the file name changes.
        const QString folder = dir.mkdir("Roms");
        // The file holds its old name as contents, so reading it under the new name shows the same
        // file was moved.
        const QString old = dir.write(QStringLiteral("Roms/") + c.before, c.before);
        OperationRun r;
        r.job.files = {old};
        r.go(*c.op);
        EXPECT_EQ(entries(folder), QStringList{c.after});
        EXPECT_EQ(read_all(folder + u'/' + c.after), QByteArray(c.before));
        EXPECT_EQ(r.report.lines, QStringList{"Renamed " + old + " to " + folder + u'/' + c.after});
        EXPECT_TRUE(r.outcome.succeeded());
        // Success or not, these renames touch neither the busy state nor the beep.
        EXPECT_EQ(r.report.busy_on + r.report.busy_off + r.report.beeps, 0)
            << "renames run without the busy state and the beep";
    }
}

// With ~temp1 and ~temp2 present the first free name is ~temp3, whether or not the folder ends in
// a slash.
TEST(RenameByRule, GoesThroughTheFirstFreeTemporaryNameAndLeavesNoneBehind) {
    TempDir dir;
    dir.write("~temp1.tmp", "one");
    dir.write("~temp2.tmp", "two");
    const QString a = dir.write("final fantasy.nes", "rom");
    EXPECT_EQ(unique_temp_name(dir.path()), dir.file("~temp3.tmp"));
    EXPECT_EQ(unique_temp_name(dir.path() + u'/'), dir.file("~temp3.tmp"));

    RenameFaults fs;
    UseFileSystem use(&fs);
    OperationRun r;
    r.job.files = {a};
    r.go(kToCapitalCase);
    // Exactly two renames are asked for, into the temporary name and out of it, and the temporary
    // files already there keep their data.
    const std::vector<std::pair<QString, QString>> steps = {
        {a, dir.file("~temp3.tmp")}, {dir.file("~temp3.tmp"), dir.file("Final Fantasy.nes")}};
    EXPECT_EQ(fs.renames, steps);
    EXPECT_EQ(entries(dir.path()), (QStringList{"Final Fantasy.nes", "~temp1.tmp", "~temp2.tmp"}));
    EXPECT_EQ(read_all(dir.file("~temp1.tmp")), QByteArray("one"));
    EXPECT_EQ(read_all(dir.file("~temp2.tmp")), QByteArray("two"));
}

// A dangling link and a folder each occupy their name. Once ~temp1 to ~temp999 are all taken,
// unique_temp_name gives no name and the rename fails with a log line before anything moves.
TEST(RenameByRule, AnythingAtATemporaryNameTakesItAndWhenAllAreTakenNothingMoves) {
    TempDir dir;
    // A link that leads nowhere and a folder take their names as a file does.
    ASSERT_TRUE(QFile::link(dir.file("nowhere"), dir.file("~temp1.tmp")));
    dir.mkdir("~temp2.tmp");
    EXPECT_EQ(unique_temp_name(dir.path()), dir.file("~temp3.tmp"));

    // Every file written here holds its own number, so ~temp999 reading "999" afterwards shows it
    // was not overwritten.
    for (int n = 3; n <= 999; ++n)
        dir.write(QStringLiteral("~temp%1.tmp").arg(n), QByteArray::number(n));
    EXPECT_EQ(unique_temp_name(dir.path()), QString());
    const QString a = dir.write("game.nes", "rom");
    OperationRun r;
    r.job.files = {a};
    r.go(kToUpperCase);
    EXPECT_EQ(r.report.lines,
              QStringList{"Error renaming " + a + "! ~temp1.tmp to ~temp999.tmp are all taken"});
    EXPECT_EQ(r.outcome.failures, 1);
    EXPECT_EQ(read_all(a), QByteArray("rom"));
    EXPECT_EQ(read_all(dir.file("~temp999.tmp")), QByteArray("999"));
}

// Renaming clears the read-only attribute, so the renamed file is writable afterwards.
TEST(RenameByRule, AReadOnlyFileIsRenamedAndNoLongerReadOnly) {
    TempDir dir;
    const QString a = dir.write("game.nes");
    ASSERT_TRUE(QFile::setPermissions(a, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_NE(file_system().attributes(a) & kAttrReadOnly, 0);
    OperationRun r;
    r.job.files = {a};
    r.go(kToCapitalCase);
    ASSERT_EQ(entries(dir.path()), QStringList{"Game.nes"});
    EXPECT_EQ(file_system().attributes(dir.file("Game.nes")) & kAttrReadOnly, 0);
}

// A link in the selection is renamed as a link: the file it points to (outside the selection)
// keeps its name and its read-only attribute.
TEST(RenameByRule, ALinkIsRenamedAndWhatItPointsToIsLeftAlone) {
    TempDir dir;
    const QString outside = dir.write("outside/Kept.NES", "kept");
    ASSERT_TRUE(
        QFile::setPermissions(outside, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    dir.mkdir("roms");
    ASSERT_TRUE(QFile::link(outside, dir.file("roms/Link.NES")));
    OperationRun r;
    r.job.files = {dir.file("roms/Link.NES")};
    r.go(kToLowerCase);
    EXPECT_EQ(entries(dir.file("roms")), QStringList{"link.nes"});
    // The moved entry still leads to the outside file, so the link itself was renamed, not
    // replaced by a copy of what it points to.
    EXPECT_EQ(QFileInfo(dir.file("roms/link.nes")).symLinkTarget(), outside);
    EXPECT_NE(file_system().attributes(outside) & kAttrReadOnly, 0)
        << "the file behind the link stays read-only";
    EXPECT_EQ(entries(dir.file("outside")), QStringList{"Kept.NES"});
}

// Selected files are handled in order: "a b.nes" takes ab.nes, then "ab .nes" finds it taken. In
// the case-only case "a" finds "A" taken, yet "A" itself, already capital, is renamed onto its own
// name and logged, unlike a clash with another file.
TEST(RenameByRule, ANameInUseIsRefusedAndEveryFileKeepsItsData) {
    struct Case {
        const char* what;
        const Operation* op;
        QStringList present;
        QStringList selected;
        QStringList after;
        QStringList log; // %1 is the folder
    };
    const Case cases[] = {
        {"the same name in another file",
         &kToLowerCase,
         {"GAME.NES", "game.nes"},
         {"GAME.NES"},
         {"GAME.NES", "game.nes"},
         {"Error! File %1/game.nes already exists."}},
        {"a hidden file",
         &kRemoveSpaces,
         {". x", ".x"},
         {". x"},
         {". x", ".x"},
         {"Error! File %1/.x already exists."}},
        {"spaces removed onto another file",
         &kRemoveSpaces,
         {"Super Mario.nes", "SuperMario.nes"},
         {"Super Mario.nes"},
         {"Super Mario.nes", "SuperMario.nes"},
         {"Error! File %1/SuperMario.nes already exists."}},
        {"two files of one walk",
         &kRemoveSpaces,
         {"a b.nes", "ab .nes"},
         {"a b.nes", "ab .nes"},
         {"ab .nes", "ab.nes"},
         {"Renamed %1/a b.nes to %1/ab.nes", "Error! File %1/ab.nes already exists."}},
        {"two files of one walk, told apart by case only",
         &kToCapitalCase,
         {"a", "A"},
         {"a", "A"},
         {"A", "a"},
         {"Error! File %1/A already exists.", "Renamed %1/A to %1/A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Contents are the files' names, so the multiset comparison shows each file still holds
        // its own data after the renames.
        std::multiset<QByteArray> before;
        for (const QString& name : c.present) {
            dir.write(name, name.toUtf8());
            before.insert(name.toUtf8());
        }
        OperationRun r;
        for (const QString& name : c.selected)
            r.job.files << dir.file(name);
        r.go(*c.op);
        EXPECT_EQ(entries(dir.path()), c.after);
        EXPECT_EQ(contents(dir.path()), before);
        QStringList log;
        for (const QString& line : c.log)
            log << line.arg(dir.path());
        EXPECT_EQ(r.report.lines, log);
        // Each case has exactly one refused file.
        EXPECT_EQ(r.outcome.failures, 1);
    }
}

TEST(RenameByRule, WhereCaseTellsNamesApartAnotherCaseIsAnotherName) {
    // Here (a folder that keeps case) "Game.nes" takes nothing from "game.nes"; a folder that
    // ignores case refuses it (Outputs.NamesThatDifferOnlyInCase… shows the probe on exFAT).
    TempDir dir;
    dir.write("GAME.NES", "upper");
    dir.write("Game.nes", "mixed");
    dir.write("mega-man.nes", "mega");
    OperationRun r;
    // Lowering GAME.NES succeeds although Game.nes is present, and each file keeps its own
    // contents.
    r.job.files << dir.file("GAME.NES");
    r.go(kToLowerCase);
    EXPECT_EQ(r.report.lines,
              QStringList{"Renamed " + dir.file("GAME.NES") + " to " + dir.file("game.nes")});
    EXPECT_EQ(r.outcome.failures, 0);
    EXPECT_EQ(entries(dir.path()), (QStringList{"Game.nes", "game.nes", "mega-man.nes"}));
    EXPECT_EQ(read_all(dir.file("Game.nes")), QByteArray("mixed"));
    EXPECT_EQ(read_all(dir.file("game.nes")), QByteArray("upper"));

    OperationRun upper;
    upper.job.files << dir.file("mega-man.nes");
    upper.go(kToUpperCase);
    EXPECT_EQ(upper.outcome.failures, 0);
    EXPECT_EQ(read_all(dir.file("MEGA-MAN.NES")), QByteArray("mega"));

    // Where the file system ignores case, another file in another case takes the name; the
    // file's own other case does not.
    CaseBlindFolder blind(dir.mkdir("scratch"));
    // The case-blind part needs a folder that ignores case; when one cannot be set up, the test is
    // skipped with the reason why() gives.
    if (!blind.ready()) GTEST_SKIP() << blind.why().toStdString();
    const QString folder = blind.path();
    ASSERT_TRUE(write_all(folder + "/GAME.NES", "upper"));
    ASSERT_TRUE(write_all(folder + "/Other.nes", "other"));
    OperationRun refused;
    refused.job.files << folder + "/GAME.NES";
    refused.go(kToLowerCase); // "game.nes" is "GAME.NES" itself there: renamed
    EXPECT_EQ(refused.outcome.failures, 0) << refused.report.lines.join('\n').toStdString();
    EXPECT_EQ(entries(folder), (QStringList{"Other.nes", "game.nes"}));
    ASSERT_TRUE(write_all(folder + "/OTHER.txt", "text"));
    OperationRun taken;
    taken.job.files << folder + "/OTHER.txt";
    // In a folder that ignores case, "other.NES" is Other.nes, so the manual rename fails and
    // Other.nes keeps its contents.
    taken.ask.inputs = {QStringLiteral("other.NES")};
    taken.go(kToManualName);
    EXPECT_EQ(taken.outcome.failures, 1);
    EXPECT_EQ(read_all(folder + "/Other.nes"), QByteArray("other"));
}

// The refusal comes at a different step in each case: clearing attributes, moving into the
// temporary name, moving on to the new name (the file is moved back), or moving on and back (the
// file is left at ~temp1.tmp and the error line says so). Every time good.nes is renamed
// afterwards, exactly one failure is counted and closing stays empty.
TEST(RenameByRule, AFailedRenameIsLoggedTheFileIsKeptAndTheWalkGoesOn) {
    struct Case {
        const char* what;
        std::function<bool(const QString&, const QString&)> refuse;
        bool refuse_attributes;
        QStringList after;
        const char* error; // %1 is the folder
    };
    // Matching the whole last path component keeps "bad.nes" from matching "Bad.nes", since
    // endsWith is case-sensitive by default.
    const auto name_is = [](const QString& path, const char* name) {
        return path.endsWith(u'/' + QString::fromLatin1(name));
    };
    const Case cases[] = {
        {"clearing the attributes",
         nullptr,
         true,
         {"Good.nes", "bad.nes"},
         "Error renaming %1/bad.nes! Operation not permitted"},
        {"to the temporary name",
         [&](const QString& from, const QString&) { return name_is(from, "bad.nes"); },
         false,
         {"Good.nes", "bad.nes"},
         "Error renaming %1/bad.nes! Permission denied"},
        {"to the new name: moved back",
         [&](const QString&, const QString& to) { return name_is(to, "Bad.nes"); },
         false,
         {"Good.nes", "bad.nes"},
         "Error renaming %1/bad.nes! Permission denied"},
        {"to the new name and back",
         [&](const QString&, const QString& to) {
             // Refusing bad.nes as a target as well blocks the move back, leaving the file at its
             // temporary name.
             return name_is(to, "Bad.nes") || name_is(to, "bad.nes");
         },
         false,
         {"Good.nes", "~temp1.tmp"},
         "Error renaming %1/bad.nes! Permission denied (the file is now %1/~temp1.tmp)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString bad = dir.write("bad.nes", "bad");
        const QString good = dir.write("good.nes", "good");
        RenameFaults fs;
        fs.refuse = c.refuse;
        if (c.refuse_attributes)
            fs.refuse_attributes = [&](const QString& path) { return path == bad; };
        UseFileSystem use(&fs);
        OperationRun r;
        r.job.files = {bad, good};
        r.go(kToCapitalCase);
        EXPECT_EQ(entries(dir.path()), c.after);
        EXPECT_EQ(contents(dir.path()), (std::multiset<QByteArray>{"bad", "good"}));
        EXPECT_EQ(r.report.lines, (QStringList{QString::fromLatin1(c.error).arg(dir.path()),
                                               "Renamed " + good + " to " + dir.file("Good.nes")}));
        EXPECT_EQ(r.outcome.failures, 1);
        EXPECT_TRUE(r.outcome.closing.empty());
    }
}

// A missing path and a folder are each logged with their own reason and counted, and the folder is
// left as it was.
TEST(RenameByRule, AMissingFileOrAFolderIsReportedAndPassedOver) {
    TempDir dir;
    const QString folder = dir.mkdir("roms");
    OperationRun r;
    r.job.files = {dir.file("gone.nes"), folder};
    r.go(kToUpperCase);
    EXPECT_EQ(r.report.lines,
              (QStringList{"Error renaming " + dir.file("gone.nes") + "! File not found",
                           "Error renaming " + folder + "! It is a folder, not a file."}));
    EXPECT_EQ(entries(dir.path()), QStringList{"roms"});
    EXPECT_EQ(r.outcome.failures, 2);
}

// A dry run logs each rename it would make with an arrow, in order, and the names it would have
// made count as taken: "ab .nes" clashes with the ab.nes that "a b.nes" would have become, though
// nothing moved and a stays read-only.
TEST(RenameByRule, ADryRunSaysWhatWouldHappenInOrderAndTouchesNothing) {
    TempDir dir;
    const QString a = dir.write("a b.nes", "a");
    const QString b = dir.write("ab .nes", "b");
    ASSERT_TRUE(QFile::setPermissions(a, QFile::ReadOwner));
    OperationRun r;
    r.job.files = {a, b};
    r.job.dry_run = true;
    r.go(kRemoveSpaces);
    EXPECT_EQ(r.report.lines,
              (QStringList{a + " → " + dir.file("ab.nes"),
                           "Error! File " + dir.file("ab.nes") + " already exists."}));
    EXPECT_EQ(entries(dir.path()), (QStringList{"a b.nes", "ab .nes"}));
    EXPECT_NE(file_system().attributes(a) & kAttrReadOnly, 0) << "attributes are not touched";
}

// Characters a name may not hold, such as "?" and "*", are dropped from the answer; an answer
// equal to the current name is refused as already existing, while a change of case alone is
// renamed. A cancelled answer or one with nothing left after dropping gives no log line, and ".."
// is refused as no file name.
TEST(ManualRename, TheAnswerIsCleanedCheckedAndUsed) {
    struct Case {
        const char* what;
        QStringList present; // game.nes, the selected file, comes first
        std::optional<QString> answer;
        QStringList after;
        QStringList log; // %1 is the folder
    };
    const Case cases[] = {
        {"characters a name may not hold are dropped",
         {"game.nes"},
         "a?b*.nes",
         {"ab.nes"},
         {"Renamed %1/game.nes to %1/ab.nes"}},
        {"the unchanged name is found in use",
         {"game.nes"},
         "game.nes",
         {"game.nes"},
         {"Error! File %1/game.nes already exists."}},
        {"another file's name",
         {"game.nes", "other.nes"},
         "other.nes",
         {"game.nes", "other.nes"},
         {"Error! File %1/other.nes already exists."}},
        {"another file's name in another case: another name where case tells names apart",
         {"game.nes", "Other.nes"},
         "other.nes",
         {"Other.nes", "other.nes"},
         {"Renamed %1/game.nes to %1/other.nes"}},
        {"a change of case alone",
         {"game.nes"},
         "GAME.NES",
         {"GAME.NES"},
         {"Renamed %1/game.nes to %1/GAME.NES"}},
        {"cancelled", {"game.nes"}, std::nullopt, {"game.nes"}, {}},
        {"nothing left once cleaned", {"game.nes"}, "?*", {"game.nes"}, {}},
        {"the folder above",
         {"game.nes"},
         "..",
         {"game.nes"},
         {"Error renaming %1/game.nes! '..' cannot be a file name."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const QString& name : c.present)
            dir.write(name, name.toUtf8());
        OperationRun r;
        r.job.files = {dir.file("game.nes")};
        r.ask.inputs = {c.answer};
        r.go(kToManualName);
        // Each case asks once, offering the file's current name in the input box.
        EXPECT_EQ(r.ask.dialog_log, QStringList{"input_box|Enter new name: |Rename|game.nes"});
        EXPECT_EQ(entries(dir.path()), c.after);
        QStringList log;
        for (const QString& line : c.log)
            log << line.arg(dir.path());
        EXPECT_EQ(r.report.lines, log);
    }
}

// Answers are used in order, one input box per file; a's attributes are cleared before its
// question, so it is writable though Cancel left its name.
TEST(ManualRename, AsksForEachFileInTurnAndClearsTheAttributesFirst) {
    TempDir dir;
    const QString a = dir.write("a.nes");
    const QString b = dir.write("b.nes");
    ASSERT_TRUE(QFile::setPermissions(a, QFile::ReadOwner));
    OperationRun r;
    r.job.files = {a, b};
    r.ask.inputs = {std::nullopt, QStringLiteral("c.nes")};
    r.go(kToManualName);
    EXPECT_EQ(r.ask.dialog_log, (QStringList{"input_box|Enter new name: |Rename|a.nes",
                                             "input_box|Enter new name: |Rename|b.nes"}));
    EXPECT_EQ(entries(dir.path()), (QStringList{"a.nes", "c.nes"}));
    EXPECT_EQ(file_system().attributes(a) & kAttrReadOnly, 0)
        << "cleared before the question, though the answer was Cancel";
    EXPECT_EQ(r.report.lines, QStringList{"Renamed " + b + " to " + dir.file("c.nes")});
}

// on_log sets stop at the first log line, so the walk ends after a is renamed and before b is
// touched, and the outcome records that it stopped.
TEST(RenameByRule, AStopRequestEndsTheWalkBetweenTwoFiles) {
    TempDir dir;
    const QString a = dir.write("a.nes");
    const QString b = dir.write("b.nes");
    OperationRun r;
    r.job.files = {a, b};
    r.report.on_log = [&](const QString&) { r.stop = true; };
    r.go(kToUpperCase);
    EXPECT_EQ(entries(dir.path()), (QStringList{"A.NES", "b.nes"}));
    EXPECT_TRUE(r.outcome.stopped);
}
