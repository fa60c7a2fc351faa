#include "archive/results.h"
#include "archive/ops/uncompress.h"
#include "support/archive_fixtures.h"
#include "support/rar4.h"
#include "support/rar_standin.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// Turns off the two options the tests assume off, so each case names only what it changes.
struct UncompressRun : OperationRun {
    UncompressRun() {
        job.options.chkExtractROMs = false; // every entry unless a test says otherwise
        job.options.chkIgnoreFolders = false;
    }
    Outcome& go() { return OperationRun::go(kUncompress); }
};

// Every file under a folder, relative to it, sorted.
QStringList tree(const QString& folder) {
    QStringList out;
    // Hidden is included so dot-files a run leaves are counted too; sorting makes the result
    // comparable with a literal list whatever order the directory yields.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

// Each case gets a fresh Set (E).zip, so the folder-per-archive cases show a folder named after
// the archive without .zip, and the only-ROMs case shows readme.txt dropped by the upper-case
// *.NES;*.SMC filter while the lower-case a.nes and b.smc pass.
TEST(Uncompress, EveryOptionAloneAndTheOnesThatMeet) {
    const std::vector<std::pair<QByteArray, QByteArray>> entries = {
        {"d1/a.nes", "a"}, {"d2/b.smc", "b"}, {"readme.txt", "r"}};
    const struct {
        const char* what;
        bool ignore_folders, folder_per_archive, only_roms;
        QStringList expected; // under the target
    } cases[] = {
        {"as stored", false, false, false, {"d1/a.nes", "d2/b.smc", "readme.txt"}},
        {"folders ignored", true, false, false, {"a.nes", "b.smc", "readme.txt"}},
        {"a folder per archive",
         false,
         true,
         false,
         {"Set (E)/d1/a.nes", "Set (E)/d2/b.smc", "Set (E)/readme.txt"}},
        {"a folder per archive, folders ignored",
         true,
         true,
         false,
         {"Set (E)/a.nes", "Set (E)/b.smc", "Set (E)/readme.txt"}},
        {"only ROMs", true, false, true, {"a.nes", "b.smc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(raw_archive(dir.file("in/Set (E).zip"), entries));
        UncompressRun r;
        r.job.files = {dir.file("in/Set (E).zip"), dir.write("in/notes.txt")};
        r.job.options.chkIgnoreFolders = c.ignore_folders;
        r.job.options.chkZIPsToFolders = c.folder_per_archive;
        r.job.options.chkExtractROMs = c.only_roms;
        r.job.options.lblROMFilter = "*.NES;*.SMC";
        // One queued folder answer; the dialog log below shows the chooser is opened exactly once
        // for the run.
        r.ask.folders.push_back(dir.mkdir("out"));
        r.go();
        EXPECT_EQ(tree(dir.file("out")), c.expected);
        EXPECT_EQ(r.ask.dialog_log,
                  QStringList{"browse_for_folder|Select the folder you wish to unzip to.|"});
        EXPECT_EQ(r.report.lines, QStringList{"Unzipped " + dir.file("in/Set (E).zip")})
            << "non-archives are passed over without a word";
        EXPECT_EQ(r.report.busy_on, 1);
        EXPECT_EQ(r.report.beeps, 1);
        EXPECT_TRUE(r.outcome.succeeded());
        EXPECT_TRUE(QFile::exists(dir.file("in/Set (E).zip")));
    }
}

TEST(Uncompress, SameFolderChooserCancelledAndNothingToUncompress) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("batch/a.zip"), {{"a.nes", "a"}}));
    {
        // "unCompress to Same Folder" means the file list's folder, whatever view chose them.
        UncompressRun r;
        r.job.files = {dir.file("batch/a.zip")};
        // Output goes to list_folder, not to batch where the archive sits, and no dialog is
        // opened.
        r.job.list_folder = dir.mkdir("listed");
        r.job.options.chkUnziptoSameFolder = true;
        r.go();
        EXPECT_EQ(tree(dir.file("listed")), QStringList{"a.nes"});
        EXPECT_TRUE(r.ask.dialog_log.isEmpty());
    }
    {
        UncompressRun r; // the chooser cancelled: nothing, and no end steps
        r.job.files = {dir.file("batch/a.zip")};
        // Nothing is queued in ask.folders, so the chooser comes back empty: the run is refused,
        // no beep sounds and batch still holds only the archive.
        r.go();
        EXPECT_TRUE(r.outcome.refused);
        EXPECT_EQ(r.report.beeps, 0);
        EXPECT_EQ(tree(dir.file("batch")), QStringList{"a.zip"});
    }
    {
        UncompressRun r; // no archive selected
        r.job.files = {dir.write("x.nes")};
        r.go();
        EXPECT_EQ(r.texts(), QStringList{"You didn't select any files to UnZIP!"});
        EXPECT_EQ(r.ask.messages.at(0).title, QStringLiteral("Whoops!"));
        EXPECT_TRUE(r.ask.dialog_log.isEmpty()) << "no folder dialog";
        EXPECT_EQ(r.report.beeps, 1);
    }
}

// Upper case touches only the new archive-derived name: the first rom.bin becomes GAME (E).BIN,
// Readme becomes GAME (E). and extra.bin, the second .bin in that archive, keeps its name and
// case; renaming before Game (U).zip is opened keeps its rom.bin from meeting the first.
TEST(Uncompress, RenamesAfterTheArchiveRightAfterEachArchive) {
    TempDir dir;
    // Two archives holding a file of one name: each is renamed before the next is extracted.
    ASSERT_TRUE(raw_archive(dir.file("in/Game (E).zip"),
                            {{"rom.bin", "E"}, {"extra.bin", "e2"}, {"Readme", "txt"}}));
    ASSERT_TRUE(raw_archive(dir.file("in/Game (U).zip"), {{"rom.bin", "U"}}));
    UncompressRun r;
    r.job.files = {dir.file("in/Game (E).zip"), dir.file("in/Game (U).zip")};
    r.job.options.chkRenameFiles = true;
    r.job.options.cmbUnzipCase = 1; // upper case: the new name only
    r.ask.folders.push_back(dir.mkdir("out"));
    r.go();
    EXPECT_EQ(tree(dir.file("out")),
              (QStringList{"GAME (E).", "GAME (E).BIN", "GAME (U).BIN", "extra.bin"}))
        << "the second file of one extension keeps its name; a file without one gets \".\"";
    EXPECT_EQ(read_all(dir.file("out/GAME (E).BIN")), QByteArray("E"));
    EXPECT_EQ(read_all(dir.file("out/GAME (U).BIN")), QByteArray("U"));

    // The folder with or without a trailing slash yields one separator; x.nes.zip gives x.nes
    // rather than x.nes.nes, and case mode 0 lowers the whole name, Mario (J) with .Bin becoming
    // mario (j).bin.
    EXPECT_EQ(renamed_after_archive("/o/x.nes", "/r/x.nes.zip", "/o", 2), "/o/x.nes");
    EXPECT_EQ(renamed_after_archive("/o/Game.Bin", "/r/Mario (J).zip", "/o/", 0),
              "/o/mario (j).bin");
}

TEST(Uncompress, OutputsThatWouldMeetFailTheirArchiveAndNothingIsLost) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("in/two.zip"), {{"d1/a.nes", "one"}, {"d2/a.nes", "two"}}));
    ASSERT_TRUE(raw_archive(dir.file("in/A.zip"), {{"rom.bin", "A"}}));
    ASSERT_TRUE(raw_archive(dir.file("in/B.zip"), {{"rom.bin", "B"}}));
    ASSERT_TRUE(raw_archive(dir.file("in/self.zip"), {{"self.zip", "not the archive"}}));
    const QByteArray self = read_all(dir.file("in/self.zip"));
    UncompressRun r;
    r.job.files = {dir.file("in/two.zip"), dir.file("in/A.zip"), dir.file("in/B.zip"),
                   dir.file("in/self.zip")};
    r.job.list_folder = dir.file("in");
    r.job.options.chkUnziptoSameFolder = true;
    r.job.options.chkIgnoreFolders = true;
    r.job.options.chkDeleteZIPFiles = true;
    r.go();
    EXPECT_EQ(r.report.lines,
              (QStringList{"Error unzipping " + dir.file("in/two.zip"),
                           "  two of its entries would be written to " + dir.file("in/a.nes"),
                           "Unzipped " + dir.file("in/A.zip"), "Deleted " + dir.file("in/A.zip"),
                           "Error unzipping " + dir.file("in/B.zip"),
                           "  " + dir.file("in/rom.bin") + " was already written by this run",
                           "Error unzipping " + dir.file("in/self.zip"),
                           "  an entry would replace the archive itself"}));
    // rom.bin still holds A, so B.zip was refused before any of its bytes were written.
    EXPECT_EQ(read_all(dir.file("in/rom.bin")), QByteArray("A"));
    EXPECT_FALSE(QFile::exists(dir.file("in/a.nes")));
    EXPECT_TRUE(QFile::exists(dir.file("in/two.zip")));
    EXPECT_TRUE(QFile::exists(dir.file("in/B.zip")));
    EXPECT_EQ(read_all(dir.file("in/self.zip")), self);
    EXPECT_EQ(r.outcome.failures, 3);
}

TEST(Uncompress, ArchivesAreDeletedOnlyWhenEveryFileIsOut) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("in/good.zip"), {{"a.nes", rom(5000, 1)}}));
    // A damaged second entry: the first comes out, the archive stays.
    ASSERT_TRUE(raw_archive(dir.file("in/bad.zip"),
                            {{"a2.nes", rom(3000, 2)}, {"b2.nes", rom(3000, 3)}}, {true}));
    QByteArray bytes = read_all(dir.file("in/bad.zip"));
    // indexOf finds the name first in the local header, before the data and central directory;
    // taking the data as following the 6-byte name, the flip lands 1000 bytes into b2.nes's data.
    const qsizetype second = bytes.indexOf("b2.nes"); // its local header: data follows
    bytes[second + 6 + 1000] = char(bytes[second + 6 + 1000] ^ 0x10);
    ASSERT_TRUE(write_all(dir.file("in/bad.zip"), bytes));
    // With a password: the wrong one fails, the archive stays.
    ASSERT_TRUE(raw_archive(dir.file("in/locked.zip"), {{"c.nes", "c"}}, {false, "right"}));
    UncompressRun r;
    r.job.files = {dir.file("in/good.zip"), dir.file("in/bad.zip"), dir.file("in/locked.zip")};
    r.job.options.chkDeleteZIPFiles = true;
    r.job.options.chkUnzipPassword = true;
    r.job.options.txtUnzipPassword = "wrong";
    r.ask.folders.push_back(dir.mkdir("out"));
    r.go();
    EXPECT_FALSE(QFile::exists(dir.file("in/good.zip")));
    EXPECT_TRUE(QFile::exists(dir.file("in/bad.zip")));
    EXPECT_TRUE(QFile::exists(dir.file("in/locked.zip")));
    // One error for the damaged bad.zip and one for locked.zip's wrong password; good.zip reports
    // none.
    EXPECT_EQ(r.report.lines.filter("Error unzipping ").size(), 2);
    EXPECT_EQ(read_all(dir.file("out/a.nes")), rom(5000, 1));
    EXPECT_FALSE(QFile::exists(dir.file("out/b2.nes"))) << "nothing damaged is left behind";
    EXPECT_TRUE(r.report.statuses.contains("Unzipping " + dir.file("out/a.nes") + " [||||||||||]"));

    // The same run is reused with the right password and a fresh folder answer; success now
    // deletes locked.zip.
    r.job.files = {dir.file("in/locked.zip")};
    r.job.options.txtUnzipPassword = "right";
    r.ask.folders.push_back(dir.file("out"));
    r.go();
    EXPECT_EQ(read_all(dir.file("out/c.nes")), QByteArray("c"));
    EXPECT_FALSE(QFile::exists(dir.file("in/locked.zip")));
}

TEST(Uncompress, HostileArchivesWriteNothingOutsideTheTarget) {
    TempDir dir;
    // secret sits outside out while out/planted.nes is a symbolic link to it, so writing through
    // existing links would change secret.
    const QString secret = dir.write("outside/secret.nes", "secret");
    dir.mkdir("out");
    ASSERT_TRUE(QFile::link(secret, dir.file("out/planted.nes")));
    // Entries cover a parent-directory step, a Unix absolute name, a drive-letter name, a name
    // matching the planted link, and link.nes, which the checks show is never created.
    ASSERT_TRUE(raw_archive(dir.file("in/hostile.zip"),
                            {{"../x.nes", "x"},
                             {"/abs.nes", "abs"},
                             {"C:\\win.nes", "win"},
                             {"planted.nes", "new"},
                             {"link.nes", "/etc/passwd"}},
                            {false, nullptr, true}));
    UncompressRun r;
    r.job.files = {dir.file("in/hostile.zip")};
    r.job.options.chkDeleteZIPFiles = true;
    r.ask.folders.push_back(dir.file("out"));
    r.go();
    EXPECT_EQ(read_all(secret), QByteArray("secret"));
    EXPECT_FALSE(QFile::exists(dir.file("x.nes")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("out/link.nes")));
    // Absolute and drive-letter prefixes are stripped and these files land inside out instead of
    // being refused.
    EXPECT_EQ(read_all(dir.file("out/abs.nes")), QByteArray("abs"));
    EXPECT_EQ(read_all(dir.file("out/win.nes")), QByteArray("win"));
    // With secret unchanged and planted.nes no longer a link, the entry was not written through
    // it.
    EXPECT_FALSE(QFileInfo(dir.file("out/planted.nes")).isSymLink());
    EXPECT_TRUE(QFile::exists(dir.file("in/hostile.zip"))) << "a failed archive is kept";
    // One refused entry makes the whole archive an error, which keeps it even with
    // chkDeleteZIPFiles on.
    EXPECT_EQ(r.report.lines.first(), "Error unzipping " + dir.file("in/hostile.zip"));
}

TEST(Uncompress, RarThroughTheArchiverOrLibarchive) {
    TempDir dir;
    const QByteArray rar = rar4_archive({{"game.nes", "nes"}, {"docs/readme.txt", "r"}});
    for (const bool archiver : {true, false}) {
        SCOPED_TRACE(archiver ? "archiver" : "libarchive");
        const QString archive = dir.write("in/set.rar", rar);
        UncompressRun r;
        if (archiver) r.job.rar_path = install_rar_standin(dir);
        r.job.files = {archive};
        r.job.options.chkIgnoreFolders = true;
        r.job.options.chkExtractROMs = true;
        r.job.options.lblROMFilter = "*.NES";
        r.job.options.chkDeleteZIPFiles = true;
        const QString out = dir.mkdir(archiver ? "out1" : "out2");
        r.ask.folders.push_back(out);
        r.go();
        EXPECT_EQ(read_all(out + "/game.nes"), QByteArray("nes"));
        // RAR shows one status for the whole archive rather than ZIP's per-file Unzipping
        // statuses, while the report still says Unzipped.
        EXPECT_EQ(r.report.statuses.first(), "Uncompressing " + archive);
        EXPECT_EQ(r.report.lines, (QStringList{"Unzipped " + archive, "Deleted " + archive}));
        if (archiver) {
            const auto calls = standin_calls(dir);
            ASSERT_EQ(calls.size(), 1);
            EXPECT_EQ(calls[0].filter("arg=-x@").size(), 1) << "the run's own exclude list";
            EXPECT_FALSE(calls[0].filter("arg=-x@").first().contains("program/tools"));
        } else {
            // docs/readme.txt fails the *.NES filter and ignoring folders puts game.nes at the
            // top, so only game.nes comes out.
            EXPECT_EQ(tree(out), QStringList{"game.nes"});
        }
    }
    // A failing archiver: an error, and the archive stays.
    const QString archive = dir.write("in/set.rar", rar);
    // program/tools/fail is written before rar_path points into program/tools; the run must log an
    // error, keep the archive despite deletion being on, and not succeed.
    dir.write("program/tools/fail");
    UncompressRun r;
    r.job.rar_path = dir.file("program/tools/rar");
    r.job.files = {archive};
    r.job.options.chkDeleteZIPFiles = true;
    r.ask.folders.push_back(dir.mkdir("out3"));
    r.go();
    EXPECT_EQ(r.report.lines.first(), "Error unzipping " + archive);
    EXPECT_TRUE(QFile::exists(archive));
    EXPECT_FALSE(r.outcome.succeeded());
}

TEST(Uncompress, StopEndsTheWalkAfterTheArchiveAtHand) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("a.zip"), {{"a.nes", "a"}}));
    ASSERT_TRUE(raw_archive(dir.file("b.zip"), {{"b.nes", "b"}}));
    UncompressRun r;
    r.job.files = {dir.file("a.zip"), dir.file("b.zip")};
    r.ask.folders.push_back(dir.mkdir("out"));
    // The first log line, Unzipped for a.zip, sets stop, so a.zip finishes and b.zip is never
    // opened.
    r.report.on_log = [&](const QString&) { r.stop = true; };
    r.go();
    EXPECT_EQ(tree(dir.file("out")), QStringList{"a.nes"});
    EXPECT_TRUE(r.outcome.stopped);
}
