/*
 * Tests the operation that renames a ZIP archive holding exactly one file after that file's base
 * name with a .zip extension, and leaves archives with no entry, several entries or a lone folder
 * entry as they were. Each test writes archives into a TempDir, runs kToZipFilename through
 * OperationRun over job.files and checks the folder listing, the log lines, the failure count and
 * the messages put to the user. Clashes between archives, unreadable files, refused renames and a
 * name taken at the last moment are covered, with RenameFaults standing in for the file system
 * where a rename must fail.
 */
#include "rename/archived_name.h"
#include "rename/rename_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

using Entries = std::vector<std::pair<QByteArray, QByteArray>>;

// A ZIP archive with the given entries; libzip writes no file for an archive without any, so
// that one is its bare end record.
bool archive(const QString& path, const Entries& files) {
    // Only an empty list takes the hand-written bytes, so the "no entry" case still has a file on
    // disk for the operation to open.
    if (!files.empty()) return raw_archive(path, files);
    return write_all(path, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

} // namespace

// Each case keeps the archive's bytes before the run and reads them back under the expected name,
// so a passing case shows the archive was moved, not rewritten. Both separator cases end in
// game.zip: "sub\\game.nes" and "d/sub/game.nes" lose their folder part whichever separator it
// uses.
TEST(ToArchivedName, AnArchiveHoldingOneFileIsNamedAfterIt) {
    struct Case {
        const char* what;
        const char* archive;
        Entries files;
        const char* after; // the archive's name afterwards
        // arg puts the TempDir path in place of every %1; an empty string expects no line at all.
        const char* log;   // %1 is the folder; "" for none
    };
    const Case cases[] = {
        {"one file",
         "game.zip",
         {{"Super Game (U).nes", "rom"}},
         "Super Game (U).zip",
         "Renamed %1/game.zip to %1/Super Game (U).zip"},
        {"the extension is always .zip",
         "X.ZIP",
         {{"y.NES", "rom"}},
         "y.zip",
         "Renamed %1/X.ZIP to %1/y.zip"},
        {"a folder part with backslashes",
         "a.zip",
         {{"sub\\game.nes", "rom"}},
         "game.zip",
         "Renamed %1/a.zip to %1/game.zip"},
        {"a folder part with slashes",
         "a.zip",
         {{"d/sub/game.nes", "rom"}},
         "game.zip",
         "Renamed %1/a.zip to %1/game.zip"},
        {"no entry", "empty.zip", {}, "empty.zip", ""},
        {"two entries", "two.zip", {{"a.nes", "a"}, {"b.nes", "b"}}, "two.zip", ""},
        {"a lone folder entry", "folder.zip", {{"Game/", ""}}, "folder.zip", ""},
        {"already named after its file",
         "game.zip",
         {{"game.nes", "rom"}},
         "game.zip",
         "Error renaming %1/game.zip! %1/game.zip already exists."},
    };
    // An archive already named after its file is not passed over: game.zip holding game.nes is
    // reported as already existing, the same line a clash with another archive gives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // ASSERT_TRUE inside the loop ends the whole test, not just this case, when the archive
        // cannot be written.
        ASSERT_TRUE(archive(dir.file(c.archive), c.files));
        const QByteArray bytes = read_all(dir.file(c.archive));
        OperationRun r;
        r.job.files = {dir.file(c.archive)};
        r.go(kToZipFilename);
        EXPECT_EQ(entries(dir.path()), QStringList{c.after});
        EXPECT_EQ(read_all(dir.file(c.after)), bytes);
        EXPECT_EQ(r.report.lines,
                  *c.log ? QStringList{QString(c.log).arg(dir.path())} : QStringList{});
        // Neither the busy state nor a beep is used, even in the case that logs an error.
        EXPECT_EQ(r.report.busy_on + r.report.beeps, 0);
    }
}

// The .rar and .txt files in job.files give no log line, while a .zip that is no archive does in
// the next test. Between a and b, the one listed first takes game.zip and the other is refused;
// c's "GAME.nes" leads to GAME.zip, a separate name in this folder.
TEST(ToArchivedName, OnlyTheFirstArchiveForANameGetsItAndOtherFilesArePassedOver) {
    TempDir dir;
    const QString a = dir.file("a.zip");
    const QString b = dir.file("b.zip");
    const QString c = dir.file("c.zip");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", "first"}}));
    ASSERT_TRUE(raw_archive(b, {{"game.nes", "second"}}));
    ASSERT_TRUE(raw_archive(c, {{"GAME.nes", "third"}}));
    const QString rar = dir.write("game.rar", "not a zip");
    const QString text = dir.write("notes.txt");
    OperationRun r;
    r.job.files = {rar, a, text, b, c};
    r.go(kToZipFilename);
    // "GAME.zip" is another name than "game.zip" where case tells names apart.
    EXPECT_EQ(entries(dir.path()),
              (QStringList{"GAME.zip", "b.zip", "game.rar", "game.zip", "notes.txt"}));
    EXPECT_EQ(r.report.lines,
              (QStringList{"Renamed " + a + " to " + dir.file("game.zip"),
                           "Error renaming " + b + "! " + dir.file("game.zip") + " already exists.",
                           "Renamed " + c + " to " + dir.file("GAME.zip")}));
    // Only b's clash counts; the passed-over files are not failures.
    EXPECT_EQ(r.outcome.failures, 1);
}

// The unreadable archive is logged with the reader's own message and counted as a failure, yet no
// message is put to the user, and good.zip after it is still renamed.
TEST(ToArchivedName, AnArchiveThatCannotBeReadIsReportedAndTheWalkGoesOn) {
    TempDir dir;
    const QString broken = dir.write("broken.zip", "not a zip at all");
    const QString good = dir.file("good.zip");
    ASSERT_TRUE(raw_archive(good, {{"Good Game.nes", "rom"}}));
    OperationRun r;
    r.job.files = {broken, good};
    r.go(kToZipFilename);
    ASSERT_EQ(r.report.lines.size(), 2);
    EXPECT_EQ(r.report.lines[0],
              "Error renaming " + broken + "! " + broken + ": not a ZIP archive");
    EXPECT_TRUE(r.ask.messages.empty()) << "a file that is no archive is no unexpected error";
    EXPECT_EQ(r.report.lines[1], "Renamed " + good + " to " + dir.file("Good Game.zip"));
    EXPECT_EQ(entries(dir.path()), (QStringList{"Good Game.zip", "broken.zip"}));
    EXPECT_EQ(r.outcome.failures, 1);
}

// A rename the file system refuses gives a log line with its error text and, at the end, one
// message titled "Error!".
TEST(ToArchivedName, AFailedRenameIsLoggedAndToldAtTheEnd) {
    TempDir dir;
    const QString a = dir.file("a.zip");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", "rom"}}));
    RenameFaults fs;
    fs.refuse = [](const QString&, const QString&) { return true; };
    // UseFileSystem installs fs for this scope, so every rename the operation asks for passes
    // through RenameFaults.
    UseFileSystem use(&fs);
    OperationRun r;
    r.job.files = {a};
    r.go(kToZipFilename);
    EXPECT_EQ(entries(dir.path()), QStringList{"a.zip"});
    EXPECT_EQ(r.report.lines, QStringList{"Error renaming " + a + "! Permission denied"});
    ASSERT_EQ(r.ask.messages.size(), 1u);
    EXPECT_EQ(r.ask.messages[0].text, QString("Unexpected Error #75"));
    EXPECT_EQ(r.ask.messages[0].title, QString("Error!"));
}

// A refusal coded kFileAlreadyExists takes another path than other refusals: nothing is logged,
// and a warning naming the wanted path is shown instead.
TEST(ToArchivedName, ANameTakenAtTheLastMomentGivesTheWarning) {
    TempDir dir;
    const QString a = dir.file("a.zip");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", "rom"}}));
    RenameFaults fs;
    fs.refuse = [](const QString&, const QString&) { return true; };
    fs.refusal = kFileAlreadyExists;
    UseFileSystem use(&fs);
    OperationRun r;
    r.job.files = {a};
    r.go(kToZipFilename);
    EXPECT_EQ(entries(dir.path()), QStringList{"a.zip"});
    EXPECT_TRUE(r.report.lines.isEmpty());
    ASSERT_EQ(r.ask.messages.size(), 1u);
    // The message joins its two sentences with a carriage return.
    EXPECT_EQ(r.ask.messages[0].text,
              "'" + dir.file("game.zip") + "' already exists.\rCheck for Dupes.");
    EXPECT_EQ(r.ask.messages[0].title, QString("Warning."));
}
