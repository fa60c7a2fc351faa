// Where the outputs of one run meet: two entries, two archives, or an entry and another archive of
// the run that the file system sees as one file. Whatever meets fails that archive, and nothing is
// written over or deleted.

#include "archive/ops/uncompress.h"
#include "support/archive_fixtures.h"
#include "support/case_blind.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// Options for all tests here: ROM extraction off, folders inside archives kept, archives deleted
// once done, and output into each archive's own folder.
struct UncompressRun : OperationRun {
    UncompressRun() {
        job.options.chkExtractROMs = false;
        job.options.chkIgnoreFolders = false;
        job.options.chkDeleteZIPFiles = true; // the worst case: archives go once "done"
        job.options.chkUnziptoSameFolder = true;
    }
    Outcome& go() { return OperationRun::go(kUncompress); }
};

// Files only, hidden ones included, sorted by name; used to show that only the archive is left.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(Outputs, NamesThatDifferOnlyInCaseMeetOnAFolderThatIgnoresCase) {
    TempDir dir;
    CaseBlindFolder blind(dir.mkdir("scratch"));
    // CaseBlindFolder provides a folder whose names ignore case; the test is skipped where one
    // cannot be set up.
    if (!blind.ready()) GTEST_SKIP() << blind.why().toStdString();
    const QString roms = blind.path();
    // both.zip fails on its own because its two entries name one file. one.zip and two.zip clash
    // only with each other, and the first to write rom.bin keeps it.
    ASSERT_TRUE(raw_archive(roms + "/both.zip", {{"Game.nes", "upper"}, {"game.nes", "lower"}}));
    ASSERT_TRUE(raw_archive(roms + "/one.zip", {{"ROM.bin", "one"}}));
    ASSERT_TRUE(raw_archive(roms + "/two.zip", {{"rom.bin", "two"}}));
    ASSERT_TRUE(raw_archive(roms + "/folders.zip", {{"d1/Set.bin", "d1"}, {"d2/set.bin", "d2"}}));

    UncompressRun r;
    r.job.list_folder = roms;
    // folders.zip is left out of this run and used by the second run below.
    r.job.files = {roms + "/both.zip", roms + "/one.zip", roms + "/two.zip"};
    r.go();
    // The two failures are both.zip and two.zip.
    EXPECT_EQ(r.outcome.failures, 2) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(
        r.report.lines.contains("  two of its entries would be written to " + roms + "/game.nes"))
        << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(r.report.lines.contains("  " + roms + "/rom.bin was already written by this run"));
    EXPECT_TRUE(QFile::exists(roms + "/both.zip")) << "an archive that failed is kept";
    EXPECT_TRUE(QFile::exists(roms + "/two.zip"));
    EXPECT_FALSE(QFile::exists(roms + "/one.zip")) << "the first one was done and deleted";
    // ROM.bin is read through the case-blind folder and holds one.zip's data.
    EXPECT_EQ(read_all(roms + "/ROM.bin"), QByteArray("one"));

    // Folders dropped: d1/Set.bin and d2/set.bin would be one file.
    UncompressRun flat;
    flat.job.list_folder = roms;
    flat.job.files = {roms + "/folders.zip"};
    // Dropping folders sends d1/Set.bin and d2/set.bin to one Set.bin, so the archive fails and
    // neither entry is written.
    flat.job.options.chkIgnoreFolders = true;
    flat.go();
    EXPECT_EQ(flat.outcome.failures, 1);
    EXPECT_TRUE(QFile::exists(roms + "/folders.zip"));
    EXPECT_FALSE(QFile::exists(roms + "/Set.bin"));
}

TEST(Outputs, OneFolderReachedByTwoSpellingsIsOneFolder) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("roms/a.zip"), {{"game.nes", "from a"}}));
    ASSERT_TRUE(raw_archive(dir.file("roms/b.zip"), {{"game.nes", "from b"}}));
    // link points at roms, so link/b.zip extracts into the same folder as roms/a.zip, and their
    // game.nes entries meet.
    ASSERT_TRUE(QFile::link(dir.file("roms"), dir.file("link")));
    UncompressRun r; // each archive into its own folder, as the command line's --same-folder
    r.job.files = {dir.file("roms/a.zip"), dir.file("link/b.zip")};
    r.go();
    EXPECT_EQ(r.outcome.failures, 1);
    // a's game.nes stays as first written; b fails.
    EXPECT_EQ(read_all(dir.file("roms/game.nes")), QByteArray("from a"));
    EXPECT_TRUE(QFile::exists(dir.file("roms/b.zip"))) << "the archive that met is kept";
}

TEST(Outputs, AnEntryNeverReplacesAnotherArchiveOfTheRun) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("roms/B.zip"), {{"b.nes", "b"}}));
    // A holds an entry named B.zip, which would replace the next archive of the run. A fails
    // whole, so a.nes, which meets nothing, is not written either.
    ASSERT_TRUE(raw_archive(dir.file("roms/A.zip"), {{"B.zip", "not an archive"}, {"a.nes", "a"}}));
    UncompressRun r;
    r.job.files = {dir.file("roms/A.zip"), dir.file("roms/B.zip")};
    r.go();
    EXPECT_EQ(r.outcome.failures, 1) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("roms/A.zip"))) << "A failed: it stays";
    EXPECT_FALSE(QFile::exists(dir.file("roms/a.nes"))) << "nothing of A was written";
    EXPECT_EQ(read_all(dir.file("roms/b.nes")), QByteArray("b")) << "B was read as it was";
    EXPECT_FALSE(QFile::exists(dir.file("roms/B.zip"))) << "and deleted once done";
}

TEST(Outputs, AnEntryNeverReplacesAnotherArchiveOfTheRunSpelledInAnotherCase) {
    // On exFAT through FUSE a file need not keep one inode number: "b.zip" and "B.zip" are one
    // file, whatever the numbers say.
    TempDir dir;
    CaseBlindFolder blind(dir.mkdir("scratch"));
    if (!blind.ready()) GTEST_SKIP() << blind.why().toStdString();
    const QString roms = blind.path();
    ASSERT_TRUE(raw_archive(roms + "/B.zip", {{"b.nes", "b"}}));
    // The entry's name differs from the archive's only in case, and the case-blind folder makes
    // them one file.
    ASSERT_TRUE(raw_archive(roms + "/A.zip", {{"b.zip", "not an archive"}, {"a.nes", "a"}}));
    UncompressRun r;
    r.job.list_folder = roms;
    r.job.files = {roms + "/A.zip", roms + "/B.zip"};
    r.go();
    EXPECT_EQ(r.outcome.failures, 1) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(roms + "/A.zip")) << "A failed: it stays";
    EXPECT_FALSE(QFile::exists(roms + "/a.nes")) << "nothing of A was written";
    EXPECT_EQ(read_all(roms + "/b.nes"), QByteArray("b")) << "B was read as it was";
}

TEST(Outputs, AFolderPerArchiveIsOneFolderBelowTheTarget) {
    TempDir dir;
    // Taking ".zip" off "...zip" leaves "..", which as a folder name would be t, the parent of
    // roms, where the user's x.nes already lives.
    ASSERT_TRUE(raw_archive(dir.file("t/roms/...zip"), {{"x.nes", "x"}}));
    dir.write("t/x.nes", "the user's own");
    UncompressRun r;
    r.job.files = {dir.file("t/roms/...zip")};
    r.job.options.chkZIPsToFolders = true;
    r.go();
    EXPECT_EQ(r.outcome.failures, 1);
    EXPECT_TRUE(r.report.lines.contains("  \"..\" is no folder name to extract into"));
    EXPECT_EQ(read_all(dir.file("t/x.nes")), QByteArray("the user's own"));
    // Nothing was extracted below roms either.
    EXPECT_EQ(files_in(dir.file("t/roms")), QStringList{"...zip"});
}
