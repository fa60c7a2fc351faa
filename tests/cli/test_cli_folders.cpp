/*
 * Runs the command-line tool's "attributes" and "folders" commands in a temporary folder and
 * checks their exit codes, their standard output and error, and what they leave on disk. The
 * fixtures build the archives, and the helpers below read them back through libzip as each entry's
 * DOS attribute byte, keyed by entry name. The tests expect exit code 0 for success, 1 for a
 * failure while working and 2 for a usage error. Dry runs and failed runs are compared against a
 * snapshot taken beforehand, so they must leave every file as it was.
 */
#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <zip.h>

using namespace vt::test;

namespace {

// The DOS attribute byte of each entry, and the entries' names.
std::map<QString, unsigned> dos_bytes(const QString& archive) {
    // Keyed by entry name, so the map also gives the names in sorted order. An archive libzip
    // cannot open gives an empty map, and the callers' loops then have no entries to check.
    std::map<QString, unsigned> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attributes);
        // Only the low byte of the external attributes is kept, because the DOS attributes sit
        // there: read-only is 0x01, hidden 0x02 and archive 0x20.
        out[QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0))] = attributes & 0xFF;
    }
    // zip_discard closes the archive without writing anything back, so reading it never alters the
    // file under test.
    zip_discard(za);
    return out;
}

// The entries' names in order of name.
QStringList sorted_entry_names(const QString& archive) {
    QStringList out;
    // std::map orders QString keys by code unit, so "a.nes" comes before "disc/b.bin" and
    // upper-case names sort before lower-case ones.
    for (const auto& [name, bits] : dos_bytes(archive))
        out << name;
    return out;
}

} // namespace

TEST(CliAttributes, GivesExactlyTheNamedAttributes) {
    TempDir dir;
    const QString a = dir.file("a.zip");
    ASSERT_TRUE(raw_archive(a, {{"x.nes", rom(500, 1)}, {"y.nes", rom(600, 2)}}));
    const QString b = dir.file("b.ZIP");
    ASSERT_TRUE(raw_archive(b, {{"z.nes", rom(500, 3)}}));

    struct Case {
        QStringList flags;
        unsigned bits;
    };
    // The cases run in order on the same two archives, so the named bits must replace the previous
    // case's bits: after 0x03, --archive must give 0x20 alone, and no flags must clear the byte to
    // 0x00.
    const Case cases[] = {
        {{"--read-only", "--hidden"}, 0x03},
        {{"--archive"}, 0x20},
        {{}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.join(' ').toStdString());
        // notes.txt is named but never created and is not an archive, yet the run must still exit
        // 0 and print nothing. b.ZIP shows that an upper-case extension counts as an archive.
        const CliResult r =
            cli(dir, QStringList{"attributes", "--no-settings"} << c.flags << "a.zip"
                                                                << "b.ZIP"
                                                                << "notes.txt");
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        for (const QString& archive : {a, b})
            for (const auto& [name, bits] : dos_bytes(archive))
                EXPECT_EQ(bits, c.bits) << name.toStdString();
        // Where an unzip program is present, the rewritten archive must still pass its test.
        EXPECT_TRUE(!have_unzip() || unzip_tests_sound(a));
    }
}

TEST(CliAttributes, ADryRunAFailureAndAUsageError) {
    TempDir dir;
    const QString good = dir.file("good.zip");
    ASSERT_TRUE(raw_archive(good, {{"x.nes", rom(500, 1)}}));
    const QString cut = dir.file("cut.zip");
    ASSERT_TRUE(raw_archive(cut, {{"x.nes", rom(5000, 2)}}, {true}));
    // Keeping only the first 3000 bytes cuts into the archive, so updating its attributes must
    // fail.
    ASSERT_TRUE(write_all(cut, read_all(cut).left(3000)));
    // The snapshot is taken before all three runs and compared after the dry run and after the
    // failed one, so neither may change any file.
    const auto before = snapshot(dir.path(), true);

    const CliResult dry =
        cli(dir, {"attributes", "--no-settings", "--dry-run", "--hidden", "good.zip"});
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_EQ(dry.out, "Would set the attributes of the files inside " + good + " to Hidden\n");

    const CliResult failed = cli(dir, {"attributes", "--no-settings", "--hidden", "cut.zip"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.err.startsWith("Error when updating attributes of " + cut + "\n"))
        << failed.err.toStdString();
    EXPECT_EQ(snapshot(dir.path(), true), before);

    // a.nes is not an archive and no other file is named, which is a usage error with code 2.
    const CliResult usage = cli(dir, {"attributes", "--no-settings", "--hidden", "a.nes"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_TRUE(usage.err.contains("none of the files named is a ZIP or 7z archive"))
        << usage.err.toStdString();
}

TEST(CliFolders, EachSubFolderBecomesAnArchiveAndIsDeletedOnlyWhenAsked) {
    TempDir dir;
    // The nested folder shows how paths inside a sub folder are stored, and .hidden shows that
    // folders whose names begin with a dot are skipped.
    dir.write("roms/Game One/a.nes", rom(3000, 1));
    dir.write("roms/Game One/disc/b.bin", rom(4000, 2));
    dir.write("roms/B/c.nes", rom(500, 3));
    dir.write("roms/.hidden/d.nes");

    const auto before = snapshot(dir.path(), true);
    const CliResult dry =
        cli(dir, {"folders", "--no-settings", "--dry-run", "--delete-folders", "roms"});
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    const QString roms = dir.file("roms");
    // Sub folders are reported in name order, B before Game One, each with its file count, and the
    // deletions come after all the writes.
    EXPECT_EQ(dry.out, "Would write " + roms + "/B.zip with 1 file\nWould write " + roms +
                           "/Game One.zip with 2 files\nWould delete " + roms +
                           "/B\nWould delete " + roms + "/Game One\n");
    EXPECT_EQ(snapshot(dir.path(), true), before);

    const CliResult kept = cli(dir, {"folders", "--no-settings", "roms"});
    EXPECT_EQ(kept.code, 0) << kept.out.toStdString() << kept.err.toStdString();
    // Without --store-paths the entries are flattened, so disc/b.bin is stored as b.bin.
    EXPECT_EQ(sorted_entry_names(roms + "/Game One.zip"), (QStringList{"a.nes", "b.bin"}));
    EXPECT_TRUE(QFileInfo::exists(roms + "/Game One/disc/b.bin")) << "no flag: the folders stay";
    EXPECT_FALSE(QFileInfo::exists(roms + "/.hidden.zip"));
    // The archives are removed so that the next run writes them afresh.
    ASSERT_TRUE(QFile::remove(roms + "/Game One.zip") && QFile::remove(roms + "/B.zip"));

    const CliResult gone =
        cli(dir, {"folders", "--no-settings", "--store-paths", "--delete-folders", "roms"});
    EXPECT_EQ(gone.code, 0) << gone.out.toStdString() << gone.err.toStdString();
    EXPECT_EQ(sorted_entry_names(roms + "/Game One.zip"), (QStringList{"a.nes", "disc/b.bin"}));
    EXPECT_TRUE(!have_unzip() || unzip_tests_sound(roms + "/Game One.zip"));
    // Only the hidden folder and the two new archives remain, because --delete-folders removed
    // both zipped sub folders.
    EXPECT_EQ(QDir(roms).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{".hidden", "B.zip", "Game One.zip"}));
}

TEST(CliFolders, AFailedFolderIsKeptAndTheExitIsOne) {
    TempDir dir;
    dir.write("roms/odd/a.nes");
    // A named pipe inside roms/odd is what zipping that folder fails on, while roms/fine holds
    // only a plain file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("roms/odd/pipe")).constData(), 0600), 0);
    dir.write("roms/fine/b.nes");
    const CliResult r = cli(dir, {"folders", "--no-settings", "--delete-folders", "roms"});
    EXPECT_EQ(r.code, 1);
    // What failed goes to standard error, as every command's failures do.
    EXPECT_TRUE(r.err.startsWith("Error when zipping folder " + dir.file("roms/odd") + "\n"))
        << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Error when zipping folder")) << r.out.toStdString();
    // The failed folder and its files stay, yet roms/fine, zipped in the same run, is still
    // deleted.
    EXPECT_TRUE(QFile::exists(dir.file("roms/odd/a.nes")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("roms/fine")));

    dir.mkdir("flat");
    // A folder with no sub folders is a failure with code 1, not a usage error.
    const CliResult none = cli(dir, {"folders", "--no-settings", "flat"});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("This folder has no sub folders to zip!"))
        << none.err.toStdString();

    // Naming two folders is a usage error, and so is naming a file instead of a folder;
    // roms/fine.zip was written by the run above.
    EXPECT_EQ(cli(dir, {"folders", "--no-settings", "flat", "roms"}).code, 2);
    EXPECT_EQ(cli(dir, {"folders", "--no-settings", "roms/fine.zip"}).code, 2);
}
