/*
 * Checks the two archive-wide commands that work by entry: the total of unpacked bytes over a
 * selection of files, and the removal of every entry the ROM filter does not match. Each test
 * builds archives in a temporary folder and runs the command through OperationRun, which records
 * the questions asked, the answers given, the log lines, the busy and beep calls, and the outcome.
 * The test then checks those records and the archives left on disk. Two helpers build the expected
 * question text and a hand-made ZIP64 archive.
 */
#include "archive/ops/space.h"
#include "archive/results.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

// Appends `value` as `size` little-endian bytes, low byte first, and drops any higher bytes. For
// example, put(b, 0x04034b50, 4) appends 50 4B 03 04, the "PK\3\4" local header signature.
void put(QByteArray& bytes, quint64 value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

// An archive of one deflated entry whose ZIP64 directory gives it `size` unpacked bytes: what
// a collection's multi-gigabyte disc images look like to a listing, in a few dozen bytes.
QByteArray zip64_listing(const QByteArray& name, quint64 size) {
    const QByteArray data("\x03\x00", 2); // deflate's empty block
    // Builds the ZIP64 extended information field: header id 1 and 16 data bytes, then the
    // unpacked size and the packed size as 64-bit values, in that order.
    QByteArray extra;
    put(extra, 0x0001, 2);
    put(extra, 16, 2);
    put(extra, size, 8);
    put(extra, quint64(data.size()), 8);
    QByteArray out;
    // Local file header: signature, version 45 (needed for ZIP64), no flags, and method 8
    // (deflate).
    put(out, 0x04034b50, 4);
    put(out, 45, 2);
    put(out, 0, 2);
    put(out, 8, 2);
    put(out, 0, 4); // time and date
    put(out, 0, 4); // crc
    // Both 32-bit sizes are set to 0xFFFFFFFF, which tells a reader to take the real sizes from
    // the ZIP64 field.
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, quint64(name.size()), 2);
    put(out, quint64(extra.size()), 2);
    out += name + extra + data;
    // The central directory begins right after the one entry's data, and the end record stores
    // this offset.
    const qsizetype central = out.size();
    // Central directory header: version made by and version needed are both 45, followed by the
    // same method, sizes and name as the local header.
    put(out, 0x02014b50, 4);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 2);
    put(out, 8, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, quint64(name.size()), 2);
    put(out, quint64(extra.size()), 2);
    put(out, 0, 2); // comment
    put(out, 0, 2); // disk
    put(out, 0, 2); // internal attributes
    put(out, 0, 4); // external attributes
    // The local header is at offset 0 because it is the first thing in the file.
    put(out, 0, 4); // local header offset
    out += name + extra;
    const qsizetype central_size = out.size() - central;
    // End of central directory record: both disk numbers are 0, there is one entry on this disk
    // and one in total, then the directory's size and offset, and no comment. Every value fits in
    // 32 bits, so no ZIP64 end record is written.
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, 1, 2);
    put(out, 1, 2);
    put(out, quint64(central_size), 4);
    put(out, quint64(central), 4);
    put(out, 0, 2);
    return out;
}

// The expected confirmation text, split into lines with \r. The message must match character for
// character.
QString question(const QString& filter) {
    return "This will delete files NOT marked as ROMs from the Zips you selected.\rThe current "
           "ROM filter is " +
           filter + ".\rDo you wish to proceed?";
}

} // namespace

// A comma is put every three digits. "file" stays singular only for a count of 1, and 0 bytes in 1
// file still reads "1 file". The largest 64-bit value is printed in full.
TEST(Space, TotalsAreWrittenWithThousandsSeparators) {
    const struct {
        std::uint64_t bytes;
        int archives;
        const char* text;
    } cases[] = {
        {0, 1, "0 unzipped bytes in 1 file"},
        {999, 2, "999 unzipped bytes in 2 files"},
        {1000, 3, "1,000 unzipped bytes in 3 files"},
        {123456, 1, "123,456 unzipped bytes in 1 file"},
        {4294967296ull, 12, "4,294,967,296 unzipped bytes in 12 files"},
        {5000003000ull, 2, "5,000,003,000 unzipped bytes in 2 files"},
        {18446744073709551615ull, 1000, "18,446,744,073,709,551,615 unzipped bytes in 1000 files"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(space_text(c.bytes, c.archives), QString::fromLatin1(c.text)) << c.text;
}

// The filter includes "*" and excludes the ROM patterns, so takes() returns true for an entry that
// will be removed. The cases show that matching ignores case, works on the last extension only
// ("a.nes.txt" goes), needs the dot ("nes" goes), and works after a slash or a backslash.
TEST(Space, ExclusionListKeepsEveryRomExtension) {
    const EntryFilter filter = non_rom_filter("*.GB;*.NES");
    EXPECT_EQ(filter.include, QStringList{"*"});
    EXPECT_EQ(filter.exclude, (QStringList{"*.GB", "*.NES"}));
    const struct {
        const char* name;
        bool removed;
    } cases[] = {{"readme.txt", true}, {"game.nes", false}, {"sub/GAME.Gb", false},
                 {"nes", true},        {"a.nes.txt", true}, {"sub\\x.NES", false}};
    for (const auto& c : cases)
        EXPECT_EQ(filter.takes(QString::fromUtf8(c.name)), c.removed) << c.name;
    // An empty filter excludes nothing, so every entry is taken.
    EXPECT_TRUE(non_rom_filter("").takes("game.nes")) << "an empty filter keeps nothing";
}

// The selection holds lower- and upper-case ".zip" names, an archive with no entries, and a text
// file. The expected 6,500 is 1000 + 2000 + 3500, because the "docs/" folder entry adds 0. The
// text file is not counted, which leaves 3 files.
TEST(Space, TheTotalCountsEveryZipArchiveOfTheSelection) {
    TempDir dir;
    const QString a = dir.file("a.zip"), b = dir.file("B.ZIP");
    ASSERT_TRUE(raw_archive(a, {{"a.nes", rom(1000, 'a')}, {"b.nes", rom(2000, 'b')}}));
    ASSERT_TRUE(raw_archive(b, {{"c.nes", rom(3500, 'c')}, {"docs/", ""}}));
    // An archive without entries adds nothing but counts.
    const QString empty = dir.file("empty.zip");
    // Writes 22 bytes: the end-of-central-directory signature followed by 18 zero bytes, which is
    // an archive with no entries.
    ASSERT_TRUE(write_all(empty, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')));
    const QString other = dir.write("notes.txt", "not an archive");
    const struct {
        QStringList files;
        const char* text;
        const char* title;
        MsgIcon icon;
    } cases[] = {
        {{a, other, b, empty},
         "6,500 unzipped bytes in 3 files",
         "Information",
         MsgIcon::Information},
        {{b}, "3,500 unzipped bytes in 1 file", "Information", MsgIcon::Information},
        {{empty}, "0 unzipped bytes in 1 file", "Information", MsgIcon::Information},
        {{other, dir.write("x.rar")},
         "You didn't select any Zip files to calculate!",
         "Whoops!",
         MsgIcon::Exclamation},
    };
    // Every case shows exactly one message, writes no log line, turns busy off once and beeps
    // once. Only a run that counted some archive succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OperationRun r;
        r.job.files = c.files;
        r.go(kCalculateSpace);
        ASSERT_EQ(r.ask.messages.size(), 1u);
        EXPECT_EQ(r.ask.messages[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(r.ask.messages[0].title, QString::fromLatin1(c.title));
        EXPECT_EQ(r.ask.messages[0].icon, c.icon);
        EXPECT_TRUE(r.report.lines.isEmpty()) << "no log lines";
        EXPECT_EQ(r.report.busy_off, 1);
        EXPECT_EQ(r.report.beeps, 1);
        EXPECT_EQ(r.outcome.succeeded(), c.icon == MsgIcon::Information)
            << "nothing taken is no success (the command line exits 1)";
    }
}

// 5,000,000,000 + 3000 = 5,000,003,000. This is past 2^32, so the sum only comes out right if the
// 64-bit ZIP64 size is read and added whole.
TEST(Space, EntriesPastFourGigabytesAreSummedWhole) {
    TempDir dir;
    const QString big = dir.file("disc.zip");
    ASSERT_TRUE(write_all(big, zip64_listing("disc.iso", 5000000000ull)));
    const QString small = dir.file("small.zip");
    ASSERT_TRUE(raw_archive(small, {{"a.nes", rom(3000, 'a')}}));
    OperationRun r;
    r.job.files = {big, small};
    r.go(kCalculateSpace);
    EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
    EXPECT_EQ(r.texts(), QStringList{"5,000,003,000 unzipped bytes in 2 files"});

    // Sizes no disk holds (two archives claiming 2^63 bytes each) never wrap round to a small
    // sum: the total stops at the largest number.
    const QString liar = dir.file("liar.zip"), other = dir.file("other.zip");
    // Two claims of 2^63 add up to 2^64, which would wrap to 0 and give 3,000 with the small
    // archive. The expected text instead shows the total held at 18,446,744,073,709,551,615.
    ASSERT_TRUE(write_all(liar, zip64_listing("a.iso", 1ull << 63)));
    ASSERT_TRUE(write_all(other, zip64_listing("b.iso", 1ull << 63)));
    OperationRun huge;
    huge.job.files = {liar, other, small};
    huge.go(kCalculateSpace);
    EXPECT_EQ(huge.texts(), QStringList{"18,446,744,073,709,551,615 unzipped bytes in 3 files"});
}

// The unreadable archive comes first. It gets a "Failed: <path> (Error #" line and counts as one
// failure, but it still counts as one of the 2 files. The byte total comes from good.zip alone.
TEST(Space, AnArchiveThatCannotBeListedIsLoggedAndStillCounted) {
    TempDir dir;
    const QString good = dir.file("good.zip");
    ASSERT_TRUE(raw_archive(good, {{"a.nes", rom(1234, 'a')}}));
    const QString broken = dir.write("broken.zip", "not an archive at all");
    OperationRun r;
    r.job.files = {broken, good};
    r.go(kCalculateSpace);
    ASSERT_EQ(r.report.lines.size(), 1);
    EXPECT_TRUE(r.report.lines[0].startsWith("Failed: " + broken + " (Error #"))
        << r.report.lines[0].toStdString();
    EXPECT_EQ(r.texts(), QStringList{"1,234 unzipped bytes in 2 files"});
    EXPECT_EQ(r.outcome.failures, 1);
}

// With "*.GB;*.NES", game.nes, Hack.NES and x.gb stay, while readme.txt, docs/info.nfo,
// game.nes.bak and x.sav go. The loose readme.txt in the selection is not an archive and is left
// out. No answers are set here, and the run still goes on to remove entries after the Yes/No
// question.
TEST(RemoveNonRoms, RomEntriesSurviveWhateverTheirCase) {
    TempDir dir;
    const QString a = dir.file("game.zip"), b = dir.file("MORE.ZIP");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", rom(2000, 'g')},
                                {"readme.txt", "read me"},
                                {"Hack.NES", rom(1000, 'h')},
                                {"docs/info.nfo", "info"},
                                {"game.nes.bak", "old"}}));
    ASSERT_TRUE(raw_archive(b, {{"x.gb", rom(500, 'x')}, {"x.sav", "save"}}));
    OperationRun r;
    r.job.files = {a, dir.write("readme.txt"), b};
    r.job.options.lblROMFilter = "*.GB;*.NES";
    r.go(kRemoveNonRoms);
    ASSERT_EQ(r.ask.messages.size(), 1u);
    EXPECT_EQ(r.ask.messages[0].text, question("*.GB;*.NES"));
    EXPECT_EQ(r.ask.messages[0].title, "Are you sure?");
    EXPECT_EQ(r.ask.messages[0].icon, MsgIcon::Question);
    EXPECT_EQ(r.ask.messages[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(entry_names(a), (QStringList{"game.nes", "Hack.NES"}));
    EXPECT_EQ(entry_names(b), QStringList{"x.gb"});
    vt::test::ZipCall check;
    check.archive_path = a;
    // Tests the rewritten archive so that the kept entries are shown to still read back whole.
    EXPECT_EQ(check.test(), kArchiveOk) << "the ROMs' data is intact";
    EXPECT_TRUE(r.report.lines.isEmpty());
    EXPECT_TRUE(r.outcome.succeeded());
    EXPECT_EQ(r.report.beeps, 1);
}

// Answering No ends the run at the question. Nothing is cleared or rewritten, busy is never turned
// on, no beep or status is shown, and the outcome is marked refused.
TEST(RemoveNonRoms, AnsweringNoChangesNothing) {
    TempDir dir;
    const QString a = dir.file("game.zip");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", rom(2000, 'g')}, {"readme.txt", "read me"}}));
    const QByteArray before = read_all(a);
    OperationRun r;
    r.job.files = {a};
    r.job.options.lblROMFilter = "*.NES";
    r.ask.answers = {Answer::No};
    r.go(kRemoveNonRoms);
    EXPECT_EQ(r.report.clears, 0) << "the log is left as it was";
    EXPECT_EQ(read_all(a), before);
    EXPECT_EQ(r.texts(), QStringList{question("*.NES")});
    EXPECT_TRUE(r.outcome.refused);
    EXPECT_EQ(r.report.busy_on, 0);
    EXPECT_EQ(r.report.beeps, 0);
    EXPECT_TRUE(r.report.statuses.isEmpty());
}

TEST(RemoveNonRoms, AnArchiveLeftWithoutEntriesStaysAnEmptyArchive) {
    // Both filters leave none of these entries. The file must still exist afterwards as a valid
    // archive with no entries.
    for (const QString& filter : {QStringLiteral("*.NES"), QString()}) {
        SCOPED_TRACE(filter.toStdString());
        TempDir dir;
        const QString a = dir.file("docs.zip");
        ASSERT_TRUE(raw_archive(a, {{"readme.txt", "read me"}, {"b.nfo", "info"}}));
        OperationRun r;
        r.job.files = {a};
        r.job.options.lblROMFilter = filter;
        r.go(kRemoveNonRoms);
        EXPECT_EQ(r.texts(), QStringList{question(filter)});
        ASSERT_TRUE(QFile::exists(a)) << "the archive is not deleted";
        EXPECT_EQ(entry_names(a), QStringList());
        vt::test::ZipCall check;
        check.archive_path = a;
        EXPECT_EQ(check.test(), kArchiveOk);
        EXPECT_TRUE(r.outcome.succeeded());
    }
}

// The archive in "ro" sits in a folder the file system replacement refuses to write to. Its
// failure is logged with Error #14 and its bytes stay the same, while the archive in "rw" is still
// cleaned.
TEST(RemoveNonRoms, AnArchiveThatMayNotBeWrittenIsLoggedNotCleanedSilently) {
    TempDir dir;
    const QString a = dir.file("ro/game.zip");
    dir.mkdir("ro");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", rom(2000, 'g')}, {"readme.txt", "read me"}}));
    const QString b = dir.file("rw/other.zip");
    dir.mkdir("rw");
    ASSERT_TRUE(raw_archive(b, {{"x.nes", rom(200, 'x')}, {"x.txt", "x"}}));
    const QByteArray before = read_all(a);
    NoWriteAccess locked(dir.file("ro"));
    // The replacement file system is in force for this test's scope, and is destroyed before
    // `locked`, which it points to.
    UseFileSystem use(&locked);
    OperationRun r;
    r.job.files = {a, b};
    r.job.options.lblROMFilter = "*.NES";
    r.go(kRemoveNonRoms);
    ASSERT_EQ(r.report.lines.size(), 1);
    EXPECT_TRUE(r.report.lines[0].startsWith("Failed: " + a + " (Error #14: "))
        << r.report.lines[0].toStdString();
    EXPECT_EQ(read_all(a), before);
    EXPECT_EQ(entry_names(b), QStringList{"x.nes"}) << "the next archive is still cleaned";
    EXPECT_EQ(r.outcome.failures, 1);
}

// The question still comes first. Only after it does the run say that no archive was selected,
// with the Whoops title, and busy is turned off once.
TEST(RemoveNonRoms, WithoutAZipArchiveTheUserIsToldAfterTheQuestion) {
    TempDir dir;
    OperationRun r;
    r.job.files = {dir.write("a.nes"), dir.write("b.rar")};
    r.job.options.lblROMFilter = "*.NES";
    r.go(kRemoveNonRoms);
    EXPECT_EQ(r.texts(),
              (QStringList{question("*.NES"), "You didn't select any Zip files to calculate!"}));
    EXPECT_EQ(r.ask.messages[1].title, "Whoops!");
    EXPECT_EQ(r.ask.messages[1].icon, MsgIcon::Exclamation);
    EXPECT_EQ(r.report.busy_off, 1);
}

// The confirmed command asks nothing. A dry run logs one "Would remove <entry> from <archive>"
// line for each entry that would go, and the archive's bytes stay as they were.
TEST(RemoveNonRoms, ADryRunSaysWhatWouldGoAndTouchesNothing) {
    TempDir dir;
    const QString a = dir.file("game.zip");
    ASSERT_TRUE(raw_archive(a, {{"game.nes", rom(2000, 'g')}, {"readme.txt", "read me"}}));
    const QByteArray before = read_all(a);
    OperationRun r;
    r.job.dry_run = true;
    r.job.files = {a};
    r.job.options.lblROMFilter = "*.NES";
    r.go(kRemoveNonRomsConfirmed);
    EXPECT_TRUE(r.texts().isEmpty()) << "confirmed beforehand: no question";
    EXPECT_EQ(r.report.lines, QStringList{"Would remove readme.txt from " + a});
    EXPECT_EQ(read_all(a), before);
}
