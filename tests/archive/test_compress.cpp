/*
 * Tests for the Compress operation, each driven through the shared OperationRun frame. A test
 * fills `r.job` with files, options and an optional `rar_path`, and queues dialog replies in
 * `r.ask` (folders, save names, answers). It then calls `go()` once and checks three things: the
 * files left on disk, the lines and statuses recorded in `r.report`, and the messages and flags of
 * `r.outcome`. Some tests swap the process-wide file system for one that fails or watches
 * deletions, through `set_file_system` or the scoped `UseFileSystem`, and they must restore it
 * before later runs touch the disk.
 */
#include "archive/ops/compress.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "archive/zip/torrentzip.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/rar_standin.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

// One Compress run through the frame.
struct CompressRun : OperationRun {
    // Runs the frame with kCompress and hands back its Outcome, so `job`, `ask`, `report`
    // callbacks and `stop` must all be set before calling.
    Outcome& go() { return OperationRun::go(kCompress); }
};

} // namespace

// The arguments are folder, file, keep-original-extension flag, archive type and case level. With
// level 0 and the flag off, the name is lowercased and its extension replaced by ".zip". With the
// flag on and level 1, "game.nes" becomes "GAME.NES.ZIP". Level 2 keeps the name's case. A folder
// given with or without a trailing slash yields a single separator either way.
TEST(Compress, IndividualArchiveNames) {
    EXPECT_EQ(individual_archive_path("/roms", "/roms/Super Game (U).smc", false, "ZIP", 0),
              QStringLiteral("/roms/super game (u).zip"));
    EXPECT_EQ(individual_archive_path("/Roms/", "/x/game.nes", true, "ZIP", 1),
              QStringLiteral("/Roms/GAME.NES.ZIP"))
        << "the folder keeps its case";
    EXPECT_EQ(individual_archive_path("/r", "/x/Readme", false, "RAR", 2),
              QStringLiteral("/r/Readme.rar"));
}

// With chkSaveZIPsinSameFolder each archive lands beside its source file. Files sharing a base
// name ("game.nes", "game.smc") share one archive, and a file with no extension still gets a
// lowercased ".zip" name while its entry keeps the original case.
TEST(Compress, IndividualArchivesBesideTheirFilesWithProgress) {
    TempDir dir;
    CompressRun r;
    r.job.files = {dir.write("roms/Super Game (U).smc", "s"), dir.write("roms/game.nes", "n"),
                   dir.write("roms/game.smc", "m"), dir.write("other/Noext", "x")};
    r.job.options.chkSaveZIPsinSameFolder = true;
    r.go();
    EXPECT_TRUE(QFile::exists(dir.file("roms/super game (u).zip")));
    EXPECT_EQ(entry_names(dir.file("roms/game.zip")), (QStringList{"game.nes", "game.smc"}))
        << "two files of one name go into one archive";
    EXPECT_EQ(entry_names(dir.file("other/noext.zip")), QStringList{"Noext"});
    // The heading names only the folder of the first file, even though other/Noext is archived
    // elsewhere; every selected path then follows as its own log line.
    EXPECT_EQ(r.report.lines.first(),
              "Individually Archiving the Following Files to " + dir.file("roms/"));
    EXPECT_EQ(r.report.lines.mid(1), r.job.files);
    // The status carries a ten-character bar: empty at the first of four files, full at the last.
    EXPECT_TRUE(r.report.statuses.contains("Zipping File 1 of 4 [..........]"));
    EXPECT_TRUE(r.report.statuses.contains("Zipping File 4 of 4 [||||||||||]"));
    EXPECT_EQ(r.report.statuses.last(), QStringLiteral("Ready"));
    // One busy on, one busy off and one beep mark a single pass through the end steps.
    EXPECT_EQ(r.report.busy_on, 1);
    EXPECT_EQ(r.report.busy_off, 1);
    EXPECT_EQ(r.report.beeps, 1);
    EXPECT_TRUE(r.texts().isEmpty());
    EXPECT_TRUE(r.outcome.succeeded());
    for (const QString& f : r.job.files)
        EXPECT_TRUE(QFile::exists(f)) << "originals kept";
}

// Each option maps to one part of the result: chkUseOriginalExtensions keeps ".nes", cmbFileCase 1
// uppercases the whole name, and chkZIPPassword with txtZIPPassword encrypts the archive.
// Same-folder saving is off, so the folder chooser is asked once and answered from `ask.folders`.
TEST(Compress, NamesCaseLevelsAndPasswordFromTheOptions) {
    TempDir dir;
    CompressRun r;
    r.job.files = {dir.write("in/game.nes", QByteArray(4000, 'a'))};
    r.job.options.chkUseOriginalExtensions = true;
    r.job.options.cmbFileCase = 1;
    r.job.options.sliCompression = 9;
    r.job.options.chkZIPPassword = true;
    r.job.options.txtZIPPassword = "pw";
    r.ask.folders.push_back(dir.mkdir("Out"));
    r.go();
    const QString archive = dir.file("Out/GAME.NES.ZIP");
    ASSERT_TRUE(QFile::exists(archive));
    // The dialog log records each dialog as kind, prompt and any further fields, separated by "|".
    EXPECT_EQ(r.ask.dialog_log,
              QStringList{"browse_for_folder|Select the folder you store the ZIP files in.|"});
    vt::test::ZipCall check;
    check.archive_path = archive;
    // Testing without a password must fail with kWrongPassword and succeed once "pw" is given,
    // which shows the entry is really encrypted.
    EXPECT_EQ(check.test(), kWrongPassword);
    check.password = "pw";
    EXPECT_EQ(check.test(), kArchiveOk);
}

// The info file is stored after the ROM in each individual archive. It is left out of the file
// count and kept on disk, while the archived originals are deleted.
TEST(Compress, InfoFileGoesIntoEveryArchiveAndIsNeitherCountedNorDeleted) {
    TempDir dir;
    CompressRun r;
    const QString info = dir.write("info/group.nfo", "greetings");
    r.job.files = {dir.write("roms/a.nes", "a"), dir.write("roms/b.nes", "b")};
    r.job.options.chkSaveZIPsinSameFolder = true;
    r.job.options.chkInfoFile = true;
    r.job.options.txtInfoFile = info;
    r.job.options.chkDeleteFiles = true;
    r.go();
    EXPECT_EQ(entry_names(dir.file("roms/a.zip")), (QStringList{"a.nes", "group.nfo"}));
    EXPECT_EQ(entry_names(dir.file("roms/b.zip")), (QStringList{"b.nes", "group.nfo"}));
    EXPECT_FALSE(QFile::exists(dir.file("roms/a.nes"))) << "originals deleted once archived";
    EXPECT_FALSE(QFile::exists(dir.file("roms/b.nes")));
    EXPECT_TRUE(QFile::exists(info));
    // With an info file, each log entry is the ROM path and the info path, each followed by a
    // carriage return.
    EXPECT_EQ(r.report.lines.at(1), dir.file("roms/a.nes") + QChar(13) + info + QChar(13));
    EXPECT_TRUE(r.report.statuses.contains("Zipping File 2 of 2 [||||||||||]"));
    EXPECT_FALSE(r.report.statuses.join("\n").contains("of 3")) << "the info file is not counted";
}

TEST(Compress, StopEndsTheWalkAndAbandonsOnlyTheArchiveAtHand) {
    // Stopped once the first archive is complete (its file reported at 100 %, which moves the
    // count on): the walk ends there.
    TempDir dir;
    CompressRun r;
    r.job.files = {dir.write("a.nes"), dir.write("b.nes"), dir.write("c.nes")};
    r.job.options.chkSaveZIPsinSameFolder = true;
    // The callback runs inside the walk, so setting `r.stop` here is seen before the next archive
    // is begun.
    r.report.on_status = [&](const QString& text) {
        if (text == "Zipping File 2 of 3 [||||||||||]") r.stop = true;
    };
    r.go();
    EXPECT_TRUE(QFile::exists(dir.file("a.zip")));
    EXPECT_FALSE(QFile::exists(dir.file("b.zip")));
    EXPECT_FALSE(QFile::exists(dir.file("c.zip")));
    EXPECT_EQ(r.report.busy_off, 1);
    // A stop is not a refusal: `refused` stays false, so the end steps and the refresh still
    // happen.
    EXPECT_FALSE(r.outcome.refused) << "the views are brought up to date";
    EXPECT_TRUE(r.outcome.stopped);
    EXPECT_TRUE(r.texts().isEmpty());

    // Stopped while an archive is being written: that archive is abandoned, not finished, and
    // its file stays as it was, even with Delete Originals.
    TempDir dir2;
    CompressRun s;
    s.job.files = {dir2.write("a.nes", "a"), dir2.write("b.nes", "b")};
    s.job.options.chkSaveZIPsinSameFolder = true;
    s.job.options.chkDeleteFiles = true;
    // on_log fires when the line for b.nes is logged, which happens before b's archive is
    // finished, so the stop lands mid-archive.
    s.report.on_log = [&](const QString& line) {
        if (line.endsWith("b.nes")) s.stop = true;
    };
    s.go();
    EXPECT_TRUE(QFile::exists(dir2.file("a.zip")));
    EXPECT_FALSE(QFile::exists(dir2.file("a.nes"))) << "archived before the stop";
    // Hidden entries are listed too, so a leftover temporary or partial archive would fail the
    // check.
    EXPECT_EQ(QDir(dir2.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.zip", "b.nes"}))
        << "no archive, whole or half-written, for the file at hand";
    EXPECT_EQ(read_all(dir2.file("b.nes")), QByteArray("b"));
    EXPECT_TRUE(s.outcome.stopped);
    EXPECT_EQ(s.texts(), QStringList{"The current process has been stopped"});
    // The closing log line counts only the archives finished before the stop: 1 of 2.
    EXPECT_EQ(s.report.lines.last(), QStringLiteral("Stopped after file 1 of 2."));
}

TEST(Compress, RefusalsAndCancelledDialogs) {
    TempDir dir;
    // An empty selection is refused in both modes, even with an info file set; the info file alone
    // does not count as something to zip.
    for (bool single : {false, true}) {
        CompressRun r;
        r.job.options.radOneZIP = single;
        r.job.options.radMultipleZIPs = !single;
        r.job.options.chkInfoFile = true;
        r.job.options.txtInfoFile = dir.write("x.nfo");
        r.go();
        EXPECT_EQ(r.texts(), QStringList{"You didn't select any files to ZIP!"});
        EXPECT_EQ(r.ask.messages.at(0).title, QStringLiteral("Whoops!"));
        // busy_on of 0 shows the refusal comes before any work begins.
        EXPECT_EQ(r.report.busy_on, 0);
        EXPECT_TRUE(r.outcome.refused) << "no end steps, no refresh";
    }
    {
        // No folder is queued in `ask`, so the chooser answers as cancelled. The end steps still
        // run, giving one busy off and one beep.
        CompressRun r; // the folder chooser cancelled: nothing compressed, the end steps run
        r.job.files = {dir.write("a.nes")};
        r.go();
        EXPECT_EQ(QDir(dir.path()).entryList({"*.zip"}, QDir::Files), QStringList());
        EXPECT_EQ(r.report.busy_off, 1);
        EXPECT_EQ(r.report.beeps, 1);
        EXPECT_TRUE(r.texts().isEmpty());
    }
    {
        // With radOneZIP and no queued save name, the save dialog is cancelled before busy is
        // turned on, so neither busy nor beep happens.
        CompressRun r; // the save dialog cancelled: nothing at all
        r.job.files = {dir.write("a.nes")};
        r.job.options.radOneZIP = true;
        r.go();
        EXPECT_EQ(r.report.busy_on, 0);
        EXPECT_EQ(r.report.beeps, 0);
    }
}

// In one archive for all, the info file comes first and the files follow in selection order.
// Entries are stored by name alone, so sub/b.smc becomes "b.smc". The whole run is a single log
// line: the CRLF-joined sources, then " to " and the target.
TEST(Compress, SingleArchiveWithTheInfoFileFirstAndANameWithoutExtension) {
    TempDir dir;
    const QString info = dir.write("info.nfo", "i");
    CompressRun r;
    r.job.files = {dir.write("a.nes", "a"), dir.write("sub/b.smc", "b")};
    r.job.options.radOneZIP = true;
    r.job.options.chkInfoFile = true;
    r.job.options.txtInfoFile = info;
    r.ask.files.push_back(dir.file("All.zip"));
    r.go();
    EXPECT_EQ(entry_names(dir.file("All.zip")), (QStringList{"info.nfo", "a.nes", "b.smc"}));
    EXPECT_EQ(r.report.lines,
              QStringList{"Archiving files: " + info + "\r\n" + dir.file("a.nes") + "\r\n" +
                          dir.file("sub/b.smc") + " to " + dir.file("All.zip")});
    // The save dialog offers the ZIP filter before the RAR filter.
    EXPECT_TRUE(r.ask.dialog_log.at(0).startsWith(
        "save_file|Where do you want to Archive the files?|Zip Files|*.zip|Rar Files|*.rar|"));

    // A name typed without the type's extension gets it, as the dialog's default suffix.
    CompressRun other;
    other.job.files = {dir.file("a.nes")};
    other.job.options.radOneZIP = true;
    other.ask.files.push_back(dir.file("typed-without-extension"));
    other.go();
    EXPECT_EQ(entry_names(dir.file("typed-without-extension.zip")), QStringList{"a.nes"});
    EXPECT_TRUE(other.texts().isEmpty());
    EXPECT_EQ(other.report.busy_off, 1);

    // RAR chosen while there is no archiver: said, not silently skipped.
    CompressRun rar;
    rar.job.files = {dir.file("a.nes")};
    rar.job.options.radOneZIP = true;
    rar.ask.files.push_back(dir.file("all.rar"));
    rar.go();
    EXPECT_EQ(rar.texts(),
              QStringList{"RAR archives cannot be created: the RAR archiver was not found"});
    EXPECT_FALSE(QFile::exists(dir.file("all.rar")));
}

TEST(Compress, OriginalsSurviveEveryFailureAndTheFailureIsReported) {
    TempDir dir;
    // The sentence, then how many archives of the run failed and the first one's cause.
    const auto warning = [](int result, int failed, int of, const char* cause) {
        return QStringLiteral("Error #%1 occurred while unzipping the files.").arg(result) +
               QChar(13) + QStringLiteral("The zip file may not have been created.") + QChar(13) +
               QStringLiteral("%1 of %2 archives could not be written: %3")
                   .arg(failed)
                   .arg(of)
                   .arg(QString::fromUtf8(cause));
    };
    {
        // A target folder without write access.
        const QString locked = dir.mkdir("locked");
        // set_file_system returns the previous file system, which is put back right after `go()`
        // so that the later blocks use the real disk.
        NoWriteAccess faulty(locked);
        FileSystem* previous = set_file_system(&faulty);
        CompressRun r;
        r.job.files = {dir.write("a.nes"), dir.write("b.nes")};
        r.job.options.chkDeleteFiles = true;
        r.ask.folders.push_back(locked);
        r.go();
        set_file_system(previous);
        EXPECT_TRUE(QFile::exists(dir.file("a.nes")));
        EXPECT_TRUE(QFile::exists(dir.file("b.nes")));
        // Each of the two files gets its own "Failed: " line; the log is printed on failure to
        // show what was written instead.
        EXPECT_TRUE(r.report.lines.filter("Failed: ").size() == 2)
            << r.report.lines.join("|").toStdString();
        // Both archives failed, so the count reads 2 of 2, and Delete Originals removed nothing.
        EXPECT_EQ(r.texts(), QStringList{warning(kArchiveReadOnly, 2, 2, "Permission denied")});
    }
    {
        // A read-only existing archive; the later file of the walk succeeds, the earlier
        // failure is still reported.
        CompressRun first;
        first.job.files = {dir.write("ro/game.nes", "old")};
        first.job.options.chkSaveZIPsinSameFolder = true;
        first.go();
        ASSERT_TRUE(file_system().set_attributes(dir.file("ro/game.zip"), kAttrReadOnly).ok());
        CompressRun r;
        r.job.files = {dir.write("ro/game.smc", "new"), dir.write("ro/zelda.nes", "z")};
        r.job.options.chkSaveZIPsinSameFolder = true;
        r.job.options.chkDeleteFiles = true;
        r.go();
        EXPECT_TRUE(QFile::exists(dir.file("ro/game.smc")));
        EXPECT_EQ(entry_names(dir.file("ro/game.zip")), QStringList{"game.nes"});
        EXPECT_FALSE(QFile::exists(dir.file("ro/zelda.nes")))
            << "the sound one is archived and gone";
        EXPECT_EQ(r.texts(), QStringList{warning(kArchiveReadOnly, 1, 2, "Permission denied")});
    }
    {
        // A failing engine call: the file vanished after it was selected.
        CompressRun r;
        // `dir.file` only builds the path without creating the file, so the source is missing and
        // the result is kSourceUnreadable.
        r.job.files = {dir.file("gone.nes")};
        r.job.options.chkSaveZIPsinSameFolder = true;
        r.job.options.chkDeleteFiles = true;
        r.go();
        EXPECT_EQ(r.texts(),
                  QStringList{warning(kSourceUnreadable, 1, 1, "No such file or directory")});
        // Failures are shown under the title "Warning", unlike the "Whoops!" used for refusals.
        EXPECT_EQ(r.ask.messages.at(0).title, QStringLiteral("Warning"));
    }
}

TEST(Compress, RarThroughTheArchiverWithFilesListAndNoPasswordOnTheCommandLine) {
    TempDir dir;
    const QString rar = install_rar_standin(dir);
    const QString info = dir.write("info.nfo");
    CompressRun single;
    single.job.rar_path = rar;
    single.job.files = {dir.write("a.nes"), dir.write("b.nes")};
    single.job.options.radOneZIP = true;
    single.job.options.chkInfoFile = true;
    single.job.options.txtInfoFile = info;
    single.job.options.chkZIPPassword = true;
    single.job.options.txtZIPPassword = "secret";
    single.ask.files.push_back(dir.file("all.rar"));
    single.go();
    // standin_calls returns one string list per archiver start. Judging by the checks below, index
    // 1 holds the RAR environment variable and the arguments start at index 2.
    auto calls = standin_calls(dir);
    ASSERT_EQ(calls.size(), 1);
    // The list file is the run's own, named by its full path, and gone afterwards.
    const QString list = calls[0].filter("arg=@").value(0).mid(5);
    // The list file must not sit inside dir's "program" folder.
    EXPECT_TRUE(list.endsWith("/files.txt") && !list.startsWith(dir.file("program")))
        << list.toStdString();
    EXPECT_FALSE(QFile::exists(list));
    // Each line of the list file ends with a carriage return, and the info file is listed first.
    // `-ep1` stores names without their folders.
    EXPECT_EQ(
        calls[0].mid(2),
        (QStringList{"arg=a", "arg=-inul", "arg=-y", "arg=-o+", "arg=-ed", "arg=-ep1",
                     "arg=" + dir.file("all.rar"), "arg=@" + list, "list=" + info + "\r",
                     "list=" + dir.file("a.nes") + "\r", "list=" + dir.file("b.nes") + "\r"}));
    // The password travels in the RAR environment variable, never among the arguments.
    EXPECT_EQ(calls[0].at(1), QStringLiteral("RAR=-psecret"));
    EXPECT_TRUE(single.report.statuses.contains("Compressing"));
    EXPECT_TRUE(single.texts().isEmpty());

    // Individual RAR with "Delete Original Files": deleted only after the run and a test run.
    QFile::remove(dir.file("program/tools/calls.log"));
    CompressRun each;
    each.job.rar_path = rar;
    each.job.files = {dir.file("a.nes")};
    // cmbCompressionType 1 selects RAR for the individual archives.
    each.job.options.cmbCompressionType = 1;
    each.job.options.chkSaveZIPsinSameFolder = true;
    each.job.options.chkDeleteFiles = true;
    each.go();
    EXPECT_TRUE(QFile::exists(dir.file("a.rar")));
    EXPECT_FALSE(QFile::exists(dir.file("a.nes")));
    calls = standin_calls(dir);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].mid(2),
              (QStringList{"arg=a", "arg=-inul", "arg=-y", "arg=-o+", "arg=-ed", "arg=-ep1",
                           "arg=" + dir.file("a.rar"), "arg=" + dir.file("a.nes")}));
    // The second start is the test ("t") of the new archive; only after it does a.nes get deleted.
    EXPECT_EQ(calls[1].mid(2), (QStringList{"arg=t", "arg=-inul", "arg=" + dir.file("a.rar")}));
    EXPECT_EQ(each.report.statuses.at(0), "Compressing " + dir.file("a.nes"));

    // A failing archiver or a failing test keeps the originals and says so.
    dir.write("program/tools/failtest");
    CompressRun untested;
    untested.job.rar_path = rar;
    untested.job.files = {dir.write("b2.nes")};
    untested.job.options = each.job.options;
    untested.go();
    EXPECT_TRUE(QFile::exists(dir.file("b2.nes")));
    EXPECT_EQ(untested.ask.messages.size(), 1u);
    // With "fail" present the add itself fails. The result is one "Failed: " line and a warning
    // starting with the kArchiverFailed code.
    dir.write("program/tools/fail");
    CompressRun failed;
    failed.job.rar_path = rar;
    failed.job.files = {dir.file("b2.nes")};
    failed.job.options = each.job.options;
    failed.go();
    EXPECT_TRUE(QFile::exists(dir.file("b2.nes")));
    EXPECT_TRUE(failed.report.lines.filter("Failed: ").size() == 1);
    EXPECT_EQ(failed.texts().at(0).left(9), QStringLiteral("Error #%1").arg(kArchiverFailed));

    // Without an archiver nothing is written, and the user is told why.
    QFile::remove(dir.file("b2.rar"));
    // No `rar_path` is set, so the run is refused with the archiver-not-found message.
    CompressRun none;
    none.job.files = {dir.file("b2.nes")};
    none.job.options = each.job.options;
    none.go();
    EXPECT_FALSE(QFile::exists(dir.file("b2.rar")));
    EXPECT_EQ(none.texts(),
              QStringList{"RAR archives cannot be created: the RAR archiver was not found"});
    EXPECT_TRUE(none.outcome.refused);
}

TEST(Compress, SelectedNamesAreTakenLiterally) {
    // Each hostile name beside the files its pattern would match.
    const struct {
        const char* name;
        const char* decoys[2];
    } cases[] = {
        {"a*.nes", {"abc.nes", "a.nes"}},  {"b?.nes", {"bx.nes", "by.nes"}},
        {"c[1].nes", {"c1.nes", "c.nes"}}, {"<d.nes", {"d.nes", "e.nes"}},
        {"e\rf.nes", {"e", "f.nes"}},      {"g\nh.nes", {"g", "h.nes"}},
    };
    for (const bool single : {false, true}) {
        for (const auto& c : cases) {
            TempDir dir;
            const QString hostile = dir.write(QString::fromLatin1(c.name), "hostile");
            QStringList decoys;
            for (const char* d : c.decoys)
                decoys << dir.write(QString::fromLatin1(d), "decoy");
            CompressRun r;
            r.job.files = {hostile};
            r.job.options.chkSaveZIPsinSameFolder = true;
            r.job.options.chkDeleteFiles = true;
            r.job.options.radOneZIP = single;
            r.job.options.radMultipleZIPs = !single;
            // The save name is queued in both modes, but only the one-archive mode asks for it.
            r.ask.files.push_back(dir.file("all.zip"));
            r.go();
            // For individual archives, section(u'.', 0, -2) drops the last extension: "c[1].nes"
            // gives "c[1].zip".
            const QString archive =
                single ? dir.file("all.zip")
                       : dir.file(QString::fromLatin1(c.name).section(u'.', 0, -2) + ".zip");
            EXPECT_EQ(entry_names(archive), QStringList{QString::fromLatin1(c.name)})
                << c.name << (single ? " single" : " individual");
            EXPECT_FALSE(QFile::exists(hostile)) << c.name;
            for (const QString& d : decoys)
                EXPECT_TRUE(QFile::exists(d)) << c.name << ": " << d.toStdString();
            // Exactly one archive proves the name was not split into several targets.
            EXPECT_EQ(QDir(dir.path()).entryList({"*.zip"}, QDir::Files).size(), 1) << c.name;
        }
    }
}

TEST(Compress, TheInfoFileIsResolvedOnceNeverDeletedAndInEveryArchive) {
    TempDir dir;
    const QString info = dir.write("info/group.nfo", "greetings");
    dir.write("info/other.txt", "not an info file");
    const QString a = dir.write("roms/a.nes", "a"), b = dir.write("roms/b.nes", "b");
    for (const bool single : {false, true}) {
        CompressRun r;
        r.job.files = {a, info, b}; // the info file is selected as well
        r.job.options.radOneZIP = single;
        r.job.options.radMultipleZIPs = !single;
        r.job.options.chkSaveZIPsinSameFolder = true;
        r.job.options.chkInfoFile = true;
        // The info file is given as a pattern; it must resolve to group.nfo once for the whole
        // run.
        r.job.options.txtInfoFile = dir.file("info/*.nfo");
        r.job.options.chkDeleteFiles = true;
        r.ask.files.push_back(dir.file("all.zip"));
        r.go();
        EXPECT_TRUE(QFile::exists(info)) << "the info file is never deleted";
        if (single) {
            EXPECT_EQ(entry_names(dir.file("all.zip")),
                      (QStringList{"group.nfo", "a.nes", "b.nes"}))
                << "once, first";
        } else {
            EXPECT_EQ(entry_names(dir.file("roms/a.zip")), (QStringList{"a.nes", "group.nfo"}));
            EXPECT_EQ(entry_names(dir.file("roms/b.zip")), (QStringList{"b.nes", "group.nfo"}));
            // When the info file is also selected, it gets its own archive in individual mode,
            // holding it only once.
            EXPECT_EQ(entry_names(dir.file("info/group.zip")), QStringList{"group.nfo"});
        }
        // Put the originals back for the next round.
        dir.write("roms/a.nes", "a");
        dir.write("roms/b.nes", "b");
    }
}

TEST(Compress, TwoFilesUnderOneEntryNameAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const QString x = dir.write("x/game.nes", "x"), y = dir.write("y/game.nes", "y");
    const QString readme = dir.write("x/readme.txt", "r"), info = dir.write("y/readme.txt", "i");
    // Each case puts two files under one entry name. In the first two, two game.nes come from
    // different folders; in individual mode both go to the one chosen folder "out". In the last
    // two, a selected readme.txt meets an info file of the same name.
    const struct {
        bool single;
        QStringList files;
        QString info;
    } cases[] = {
        {true, {x, y}, {}},
        {false, {x, y}, {}}, // both go to the one folder chosen for the run
        {true, {readme}, info},
        {false, {readme}, info},
    };
    for (const auto& c : cases) {
        CompressRun r;
        r.job.files = c.files;
        r.job.options.radOneZIP = c.single;
        r.job.options.radMultipleZIPs = !c.single;
        r.job.options.chkDeleteFiles = true;
        r.job.options.chkInfoFile = !c.info.isEmpty();
        r.job.options.txtInfoFile = c.info;
        // Both a save name and a folder are queued, so whichever dialog the mode asks for is
        // answered.
        r.ask.files.push_back(dir.file("out/all.zip"));
        r.ask.folders.push_back(dir.mkdir("out"));
        r.go();
        ASSERT_EQ(r.ask.messages.size(), 1u) << c.files.join(',').toStdString();
        const QString text = r.ask.messages[0].text;
        EXPECT_EQ(r.ask.messages[0].title, QStringLiteral("Whoops!"));
        // The message names the clashing files in archive order. The info file comes first in a
        // single archive and after the file in an individual one, so the single case expects info
        // then readme and the individual case the reverse.
        const QString first = c.info.isEmpty() ? x : (c.single ? info : readme);
        const QString second = c.info.isEmpty() ? y : (c.single ? readme : info);
        EXPECT_TRUE(text.contains(first) && text.contains(second)) << text.toStdString();
        // The refusal comes before any archive is begun: "out" stays empty and every source
        // survives.
        EXPECT_TRUE(QDir(dir.file("out")).entryList(QDir::Files).isEmpty()) << "nothing written";
        for (const QString& f : {x, y, readme, info})
            EXPECT_TRUE(QFile::exists(f));
        EXPECT_FALSE(r.outcome.succeeded());
    }
}

TEST(Compress, OneArchiveForAllCountsFilesAsTheirDataIsWritten) {
    TempDir dir;
    CompressRun r;
    r.job.files = {dir.write("a.nes", QByteArray(5000, 'a')), dir.write("b.nes", "b"),
                   dir.write("c.nes", "c")};
    r.job.options.radOneZIP = true;
    r.job.options.chkDeleteFiles = true;
    r.ask.files.push_back(dir.file("all.zip"));
    QStringList before_commit; // what the status line said while the archive was being written
    // all.zip appears only when the archive is put in place, so statuses seen while it is absent
    // were sent during writing.
    r.report.on_status = [&](const QString& text) {
        if (!QFile::exists(dir.file("all.zip"))) before_commit << text;
    };
    r.go();
    for (const char* n : {"1", "2", "3"})
        EXPECT_EQ(before_commit.filter(QStringLiteral("Zipping File %1 of 3 [").arg(n)).isEmpty(),
                  false)
            << "the number moves while the archive is written: " << n;
    // The count never goes past the three selected files.
    EXPECT_EQ(r.report.statuses.filter("of 4").size(), 0) << "never more than were selected";
    for (const QString& f : r.job.files)
        EXPECT_FALSE(QFile::exists(f));
}

namespace {
// Deleting fails with an unexpected error, and every attempt is counted.
class BrokenDelete : public FileSystem {
public:
    // Fails every delete with kDeviceIoError and counts the calls, so a test can tell how many
    // originals were tried.
    FsResult remove_file(const QString&) override {
        ++attempts;
        return {kDeviceIoError, QStringLiteral("I/O error")};
    }
    int attempts = 0;
};
} // namespace

TEST(Compress, UhOhAnsweredNoDeletesNothingMoreAndEndsTheProgram) {
    TempDir dir;
    BrokenDelete broken;
    // UseFileSystem keeps `broken` installed for the scope of the test; `attempts` is reset for
    // each mode.
    UseFileSystem use(&broken);
    for (const bool single : {false, true}) {
        broken.attempts = 0;
        CompressRun r;
        r.job.files = {dir.write("a.nes"), dir.write("b.nes"), dir.write("c.nes")};
        r.job.options.radOneZIP = single;
        r.job.options.radMultipleZIPs = !single;
        r.job.options.chkSaveZIPsinSameFolder = true;
        r.job.options.chkDeleteFiles = true;
        r.ask.files.push_back(dir.file("all.zip"));
        // The "Uh oh!" question is answered No. That stops further deletes, shows no later message
        // and ends the program.
        r.ask.answers.push_back(Answer::No);
        r.go();
        EXPECT_EQ(broken.attempts, 1) << "no further original is tried";
        ASSERT_EQ(r.ask.messages.size(), 1u) << "no message after the answer";
        EXPECT_EQ(r.ask.messages[0].title, QStringLiteral("Uh oh!"));
        EXPECT_TRUE(r.outcome.end_program);
        if (!single) {
            // In individual mode no archive follows a.zip, so the walk stopped at the first failed
            // delete.
            EXPECT_FALSE(QFile::exists(dir.file("b.zip"))) << "the walk ends at once";
        }
    }
}

TEST(Compress, RarOriginalsAreDeletedOnlyWhenFoundWholeInTheArchive) {
    TempDir dir;
    const QString rar = install_rar_standin(dir);
    // One name twice: paths were asked for, so the run is not refused, but the archiver stores
    // names alone (-ep1); neither copy can be proved.
    const QString x = dir.write("x/game.nes", "xx"), y = dir.write("y/game.nes", "yyy");
    const QString z = dir.write("z/other.nes", "zz");
    CompressRun twice;
    twice.job.rar_path = rar;
    twice.job.files = {x, z, y};
    twice.job.options.radOneZIP = true;
    twice.job.options.chkUseZIPPaths = true;
    twice.job.options.chkDeleteFiles = true;
    twice.ask.files.push_back(dir.file("all.rar"));
    twice.go();
    EXPECT_TRUE(QFile::exists(x));
    EXPECT_TRUE(QFile::exists(y));
    // Only z, whose entry can be matched to its file, is deleted; the run expects a single
    // "Failed: " line.
    EXPECT_FALSE(QFile::exists(z)) << "the one found whole is deleted";
    EXPECT_EQ(twice.report.lines.filter("Failed: ").size(), 1);

    // An archiver that stores less than it was given: every original stays.
    dir.write("program/tools/short");
    const QString w = dir.write("w.nes", QByteArray(1000, 'w'));
    CompressRun shorted;
    shorted.job.rar_path = rar;
    shorted.job.files = {w};
    shorted.job.options.cmbCompressionType = 1;
    shorted.job.options.chkSaveZIPsinSameFolder = true;
    shorted.job.options.chkDeleteFiles = true;
    shorted.go();
    EXPECT_TRUE(QFile::exists(dir.file("w.rar")));
    EXPECT_TRUE(QFile::exists(w));
    EXPECT_FALSE(shorted.outcome.succeeded());
}

TEST(Compress, AnArchiveNeverStoresItselfAndAnotherFilesEntryIsNeverReplaced) {
    TempDir dir;
    // game.zip already holds game.smc, whose original is gone.
    CompressRun first;
    first.job.files = {dir.write("roms/game.smc", "smc")};
    first.job.options.chkSaveZIPsinSameFolder = true;
    first.job.options.chkDeleteFiles = true;
    first.go();
    ASSERT_EQ(entry_names(dir.file("roms/game.zip")), QStringList{"game.smc"});
    ASSERT_FALSE(QFile::exists(dir.file("roms/game.smc")));

    // Selecting the archive along with a ROM: the ROM goes in, the archive is not its own
    // original.
    CompressRun r;
    // The selection includes the archive that game.nes goes into. game.nes is appended after the
    // existing entry, and the archive is logged once as "is the archive being written" instead of
    // being stored or deleted.
    r.job.files = {dir.write("roms/game.nes", "nes"), dir.file("roms/game.zip")};
    r.job.options = first.job.options;
    r.go();
    EXPECT_EQ(entry_names(dir.file("roms/game.zip")), (QStringList{"game.smc", "game.nes"}));
    EXPECT_FALSE(QFile::exists(dir.file("roms/game.nes")));
    EXPECT_EQ(r.report.lines.filter("is the archive being written").size(), 1);
    EXPECT_FALSE(r.outcome.succeeded());

    // Another file of the same name for the same archive: refused, both kept.
    const QString other = dir.write("other/game.smc", "another smc");
    CompressRun clash;
    clash.job.files = {other};
    clash.job.options = first.job.options;
    // Same-folder saving is turned off, so the folder chooser is asked and answered with "roms",
    // which leads the other game.smc to game.zip.
    clash.job.options.chkSaveZIPsinSameFolder = false;
    clash.ask.folders.push_back(dir.file("roms"));
    clash.go();
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_EQ(clash.report.lines.filter("already holds a different").size(), 1);
    vt::test::ZipCall z;
    z.archive_path = dir.file("roms/game.zip");
    z.target_folder = dir.mkdir("check");
    // Extracting shows the stored game.smc still holds its first content, "smc".
    ASSERT_EQ(z.extract(), kArchiveOk);
    EXPECT_EQ(read_all(dir.file("check/game.smc")), QByteArray("smc"));

    // One archive for all that names itself.
    CompressRun single;
    single.job.files = {dir.write("s/c.nes", "c"), dir.file("s/all.zip")};
    single.job.options.radOneZIP = true;
    single.job.options.chkDeleteFiles = true;
    // raw_archive pre-fills the target with "old.nes". Since the target is also selected, nothing
    // is written, and c.nes is kept.
    ASSERT_TRUE(raw_archive(dir.file("s/all.zip"), {{"old.nes", "old"}}));
    single.ask.files.push_back(dir.file("s/all.zip"));
    single.go();
    EXPECT_TRUE(QFile::exists(dir.file("s/all.zip")));
    EXPECT_TRUE(QFile::exists(dir.file("s/c.nes")));
    EXPECT_EQ(entry_names(dir.file("s/all.zip")), QStringList{"old.nes"}) << "nothing written";
}

namespace {
// Deletes as the system would, noting whether the archive was already in place each time.
class WatchedDelete : public FileSystem {
public:
    explicit WatchedDelete(QString archive)
        : m_archive(std::move(archive)) {}
    // Records whether the archive exists at each delete, then deletes through the base FileSystem.
    FsResult remove_file(const QString& path) override {
        archive_there << QFile::exists(m_archive);
        return FileSystem::remove_file(path);
    }
    QList<bool> archive_there;

private:
    QString m_archive;
};
} // namespace

TEST(Compress, OriginalsGoOnlyOnceTheirArchiveIsInPlace) {
    TempDir dir;
    WatchedDelete watched(dir.file("all.zip"));
    UseFileSystem use(&watched);
    CompressRun r;
    // Two 50000-byte inputs give the writer real work between the two deletes.
    r.job.files = {dir.write("a.nes", rom(50000, 1)), dir.write("b.nes", rom(50000, 2))};
    r.job.options.radOneZIP = true;
    r.job.options.chkDeleteFiles = true;
    r.ask.files.push_back(dir.file("all.zip"));
    r.go();
    // Both deletes saw all.zip already in place, so no original went before its archive was
    // committed.
    EXPECT_EQ(watched.archive_there, (QList<bool>{true, true}));
}

TEST(Compress, RarIsGivenOnlyRegularFilesNamedLiterally) {
    TempDir dir;
    const QString rar = install_rar_standin(dir);
    const QString fifo = dir.file("pipe.nes");
    // mkfifo makes a named pipe that exists as a path but is not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const struct {
        QString file;
        const char* why;
    } cases[] = {
        {dir.write("a*.nes", "star"), "as a pattern"},
        {dir.write("b?.nes", "question"), "as a pattern"},
        {fifo, "not a regular file"},
    };
    for (const auto& c : cases) {
        // The call log is cleared each round so that an empty log proves the archiver was not
        // started for this case.
        QFile::remove(dir.file("program/tools/calls.log"));
        CompressRun r;
        r.job.rar_path = rar;
        r.job.files = {c.file};
        r.job.options.cmbCompressionType = 1;
        r.job.options.chkSaveZIPsinSameFolder = true;
        r.job.options.chkDeleteFiles = true;
        r.go();
        EXPECT_TRUE(QFileInfo::exists(c.file)) << c.file.toStdString();
        // Each rejection is logged once with its reason, before the archiver is started.
        EXPECT_EQ(r.report.lines.filter(QString::fromLatin1(c.why)).size(), 1)
            << r.report.lines.join('|').toStdString();
        EXPECT_TRUE(standin_calls(dir).isEmpty()) << "the archiver was never started";
    }
    // A RAR archive that holds another file of that name keeps it.
    const QString first = dir.write("x/game.nes", "first");
    CompressRun one;
    one.job.rar_path = rar;
    one.job.files = {first};
    one.job.options.cmbCompressionType = 1;
    one.job.options.chkDeleteFiles = true;
    one.ask.folders.push_back(dir.mkdir("out"));
    one.go();
    // The first game.nes went into out/game.rar and was deleted.
    ASSERT_FALSE(QFile::exists(first));
    const QString second = dir.write("y/game.nes", "second");
    CompressRun two;
    // Copying the job keeps `rar_path` and the options, but `ask` is new, so the folder must be
    // queued again.
    two.job = one.job;
    two.job.files = {second};
    two.ask.folders.push_back(dir.file("out"));
    two.go();
    EXPECT_TRUE(QFile::exists(second));
    // A different game.nes bound for out/game.rar is refused and kept, and the stored one is left
    // as it was.
    EXPECT_EQ(two.report.lines.filter("already holds a different").size(), 1);
}

TEST(Compress, TheTorrentZipOptionLaysTheArchivesOutAsTorrentZipAndRefusesWhatTheyCannotHold) {
    TempDir dir;
    CompressRun r;
    r.job.files = {dir.write("roms/game.nes", rom(5000, 'g')), dir.write("roms/game.smc", "m")};
    r.job.options.chkSaveZIPsinSameFolder = true;
    r.job.options.chkTorrentZip = true;
    r.job.options.chkDeleteFiles = true;
    r.go();
    ASSERT_TRUE(r.outcome.succeeded()) << r.report.lines.join('\n').toStdString();
    // check_torrentzip gives an `ok()` result plus a `why` text that is printed when the check
    // fails.
    EXPECT_TRUE(check_torrentzip(dir.file("roms/game.zip")).ok())
        << check_torrentzip(dir.file("roms/game.zip")).why.toStdString();
    // Entries come in name order, game.nes before game.smc.
    EXPECT_EQ(entry_names(dir.file("roms/game.zip")), (QStringList{"game.nes", "game.smc"}));
    EXPECT_FALSE(QFile::exists(dir.file("roms/game.nes"))) << "deleted once read back";

    const struct {
        const char* what;
        // Each refusal case turns on exactly one option that TorrentZip cannot honour.
        bool password, info, rar;
        const char* text;
    } refusals[] = {
        {"a password", true, false, false, "TorrentZip archives hold no password"},
        {"an info file", false, true, false, "TorrentZip archives hold no info file"},
        {"RAR", false, false, true, "TorrentZip archives are ZIP archives"},
    };
    for (const auto& c : refusals) {
        // SCOPED_TRACE tags every failure in this round with the case's name.
        SCOPED_TRACE(c.what);
        CompressRun no;
        no.job.files = {dir.write("more/x.nes", "x")};
        no.job.options.chkSaveZIPsinSameFolder = true;
        no.job.options.chkTorrentZip = true;
        no.job.options.chkZIPPassword = c.password;
        no.job.options.txtZIPPassword = "pw";
        no.job.options.chkInfoFile = c.info;
        // info.txt is rewritten each round but is used only where `info` is true.
        no.job.options.txtInfoFile = dir.write("info.txt", "info");
        no.job.options.cmbCompressionType = c.rar ? 1 : 0;
        // In the RAR case `rar_path` is set to /bin/false, so the refusal comes from TorrentZip
        // and not from a missing archiver.
        no.job.rar_path = c.rar ? QStringLiteral("/bin/false") : QString();
        no.go();
        EXPECT_TRUE(no.outcome.refused);
        EXPECT_EQ(no.texts(), QStringList{c.text});
        // After a refusal, "more" still holds only the source file.
        EXPECT_EQ(QDir(dir.file("more")).entryList(QDir::Files), QStringList{"x.nes"})
            << "nothing written";
    }
}
