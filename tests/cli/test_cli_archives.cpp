// vantrel-cli's test, space and clean commands, run as a program over archives the tests make.

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <zip.h>

using vt::test::cli;
using vt::test::CliResult;
using vt::test::entry_names;
using vt::test::raw_archive;
using vt::test::read_all;
using vt::test::rom;
using vt::test::snapshot;
using vt::test::TempDir;
using vt::test::varied;
using vt::test::write_all;

namespace {

// A sound archive of a ROM and a text, in `dir` under `name`.
QString sound_archive(const TempDir& dir, const QString& name, const char* aes = nullptr) {
    const QString path = dir.file(name);
    // name may include folders such as roms/, so the parent is made first.
    QDir().mkpath(QFileInfo(path).path());
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns from the function and this
    // function must return a value. aes may be null, which leaves the entries without a password.
    EXPECT_TRUE(
        raw_archive(path, {{"game.nes", rom(3000, 'g')}, {"readme.txt", "hello"}}, {false, aes}));
    return path;
}

// An archive cut short: its directory and end record are gone.
QString truncated_archive(const TempDir& dir, const QString& name) {
    const QString path = sound_archive(dir, name);
    // read_all and write_all act on the whole file, so the archive is replaced by its own first
    // 1500 bytes.
    EXPECT_TRUE(write_all(path, read_all(path).left(1500)));
    return path;
}

QProcessEnvironment password_env(const QString& password) {
    // Only the password is set here; cli() adds the rest of what the run needs.
    QProcessEnvironment env;
    env.insert("VANTREL_PASSWORD", password);
    return env;
}

} // namespace

TEST(CliArchives, TestIsReadOnlyUnlessAskedToMarkDamagedArchives) {
    TempDir dir;
    // The damaged archive's name and extension are upper case, and it is still picked up as a ZIP
    // archive.
    truncated_archive(dir, "roms/A.ZIP");
    const QString good = sound_archive(dir, "roms/good.zip");
    const QByteArray good_bytes = read_all(good);

    // A sound archive prints nothing on standard output and exits 0.
    const CliResult sound = cli(dir, {"test", "--no-settings", "roms/good.zip"});
    EXPECT_EQ(sound.code, 0) << sound.err.toStdString();
    EXPECT_TRUE(sound.out.isEmpty()) << sound.out.toStdString();

    // As unzip -t and 7z t: damage is said, nothing changes, and a second run says it again.
    const QByteArray damaged = read_all(dir.file("roms/A.ZIP"));
    // Two runs show that the first one changed nothing that would hide the damage from the second.
    for (int run = 0; run < 2; ++run) {
        const CliResult r = cli(dir, {"test", "--no-settings", "roms/A.ZIP", "roms/good.zip"});
        EXPECT_EQ(r.code, 1);
        // Only the start of the summary is matched, because the time taken follows it.
        EXPECT_TRUE(r.err.startsWith("A.ZIP is bad!\n2 tested: 1 good, 1 bad in "))
            << r.err.toStdString();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_all(dir.file("roms/A.ZIP")), damaged);
    }
    // Without --mark-bad no .bad file appears.
    EXPECT_FALSE(QFile::exists(dir.file("roms/A.ZIP.bad")));

    const CliResult r =
        cli(dir, {"test", "--no-settings", "--mark-bad", "roms/A.ZIP", "roms/good.zip"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith("A.ZIP is bad!\n")) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("roms/A.ZIP.bad")));
    // Quiet hides what went well, never what failed.
    ASSERT_TRUE(write_all(dir.file("roms/B.ZIP"), damaged));
    const CliResult quiet = cli(dir, {"test", "--no-settings", "-q", "roms/B.ZIP", "roms/good.zip"});
    EXPECT_EQ(quiet.code, 1);
    // With -q, standard error holds only the failure, and no summary line.
    EXPECT_EQ(quiet.err, "B.ZIP is bad!\n");
    EXPECT_EQ(quiet.out, "");
    // A.ZIP is gone because --mark-bad renamed it; the sound archive is untouched throughout.
    EXPECT_FALSE(QFile::exists(dir.file("roms/A.ZIP")));
    EXPECT_EQ(read_all(good), good_bytes);
}

TEST(CliArchives, TestTakesThePasswordFromTheEnvironmentOrStandardInput) {
    TempDir dir;
    const QString aes = sound_archive(dir, "aes.zip", "secret");
    const auto before = snapshot(dir.path());

    // Without its password the archive counts as "not tested", neither good nor bad, yet the run
    // still exits 1.
    const CliResult none = cli(dir, {"test", "--no-settings", "aes.zip"});
    EXPECT_EQ(none.code, 1) << "not proven sound";
    EXPECT_TRUE(none.err.startsWith("aes.zip needs its password\n"
                                    "1 tested: 0 good, 0 bad, 1 not tested in "))
        << none.err.toStdString();
    // The password is given here through the environment and then through standard input; both
    // prove the archive sound.
    const CliResult env =
        cli(dir, {"test", "--no-settings", "aes.zip"}, {}, {}, password_env("secret"));
    EXPECT_EQ(env.code, 0) << env.out.toStdString() << env.err.toStdString();
    const CliResult piped =
        cli(dir, {"test", "--no-settings", "--password-stdin", "aes.zip"}, {}, "secret\n");
    EXPECT_EQ(piped.code, 0) << piped.out.toStdString() << piped.err.toStdString();
    // None of the three runs rewrote or renamed anything.
    EXPECT_EQ(snapshot(dir.path()), before) << "an archive needing its password is left alone";
}

TEST(CliArchives, DryRunsLeaveTheFolderByteIdentical) {
    TempDir dir;
    const QString damaged = truncated_archive(dir, "roms/bad.zip");
    const QString game = sound_archive(dir, "roms/game.zip");
    // The snapshot covers roms/ only, where both dry runs act.
    const auto before = snapshot(dir.file("roms"));

    const CliResult test =
        cli(dir, {"test", "--no-settings", "--mark-bad", "--dry-run", damaged, game});
    EXPECT_EQ(test.code, 1);
    EXPECT_TRUE(test.err.startsWith("bad.zip is bad!\n")) << test.err.toStdString();
    // The dry run says what --mark-bad would rename but renames nothing; standard output holds
    // that one line exactly.
    EXPECT_EQ(test.out, "Would rename " + damaged + " to " + damaged + ".bad\n");
    EXPECT_EQ(snapshot(dir.file("roms")), before);

    const CliResult clean =
        cli(dir, {"clean", "--no-settings", "--roms", "NES", "--dry-run", "roms/game.zip"});
    EXPECT_EQ(clean.code, 0) << clean.err.toStdString();
    EXPECT_EQ(clean.out, "Would remove readme.txt from " + game + "\n");
    EXPECT_EQ(snapshot(dir.file("roms")), before);
}

TEST(CliArchives, SpacePrintsTheTotalOnStandardOutput) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("a.zip"), {{"a.nes", rom(1000, 'a')}}));
    // The upper-case .ZIP extension is still taken as an archive.
    ASSERT_TRUE(raw_archive(dir.file("b.ZIP"), {{"b.nes", rom(2000, 'b')}}));
    ASSERT_TRUE(raw_archive(dir.file("c.zip"), {{"c.nes", rom(500, 'c')}}));
    // notes.txt is not an archive and is skipped without failing the run.
    dir.write("notes.txt");
    const CliResult three = cli(dir, {"space", "-q", "a.zip", "b.ZIP", "notes.txt", "c.zip"});
    EXPECT_EQ(three.code, 0) << three.err.toStdString();
    // 1000 + 2000 + 500 = 3500 bytes, printed with a thousands comma. The count is of archives, so
    // notes.txt is left out of it.
    EXPECT_EQ(three.out, "3,500 unzipped bytes in 3 files\n");
    const CliResult one = cli(dir, {"space", "a.zip"});
    // With one archive the word is "file", not "files".
    EXPECT_EQ(one.out, "1,000 unzipped bytes in 1 file\n");

    dir.write("broken.zip", "not an archive");
    // The total still reaches standard output after the failure. It holds a.zip's 1,000 bytes and,
    // as expected here, counts 2 files because broken.zip is counted too.
    const CliResult failed = cli(dir, {"space", "a.zip", "broken.zip"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.err.contains("Failed: " + dir.file("broken.zip")))
        << failed.err.toStdString();
    EXPECT_TRUE(failed.out.endsWith("1,000 unzipped bytes in 2 files\n"));
}

TEST(CliArchives, CleanKeepsTheRomsOfTheFilterOnceConfirmed) {
    TempDir dir;
    const QString game = sound_archive(dir, "game.zip");
    const QByteArray before = read_all(game);

    // clean without --yes is refused as usage and leaves the archive byte for byte as it was.
    const CliResult unconfirmed = cli(dir, {"clean", "--no-settings", "--roms", "NES", "game.zip"});
    EXPECT_EQ(unconfirmed.code, 2);
    EXPECT_TRUE(unconfirmed.err.contains("--yes")) << unconfirmed.err.toStdString();
    EXPECT_EQ(read_all(game), before);

    // The filter is matched without regard to case, and a type with no entries (gb) does no harm.
    const CliResult r =
        cli(dir, {"clean", "--no-settings", "--roms", "nes,gb", "--yes", "game.zip"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(entry_names(game), QStringList{"game.nes"});

    // The stored ROM filter serves when no --roms is given.
    const QString other = dir.file("other.zip");
    ASSERT_TRUE(raw_archive(other, {{"a.gb", "a"}, {"a.nes", "n"}, {"a.txt", "t"}}));
    // lblROMFilter in the "other settings" group is the stored filter; %20 stands for the space,
    // as QSettings writes it.
    dir.write("config/vantrel/vantrel.ini", "[other%20settings]\nlblROMFilter=*.GB\n");
    // There is neither --no-settings nor --roms, so the stored *.GB filter decides which entries
    // stay.
    const CliResult stored = cli(dir, {"clean", "--yes", "other.zip"});
    EXPECT_EQ(stored.code, 0) << stored.err.toStdString();
    EXPECT_EQ(entry_names(other), QStringList{"a.gb"});
}

TEST(CliArchives, UsageErrorsChangeNothing) {
    TempDir dir;
    sound_archive(dir, "game.zip");
    dir.write("notes.txt");
    const auto before = snapshot(dir.path());
    const struct {
        QStringList args;
        const char* why;
    } usage[] = {
        {{"test", "--no-settings"}, "name at least one ARCHIVE"},
        {{"test", "--no-settings", "notes.txt"}, "none of the files named is a ZIP or 7z archive"},
        {{"space", "--no-settings", "notes.txt"}, "none of the files named is a ZIP or 7z archive"},
        {{"clean", "--no-settings", "--yes", "game.zip"}, "--roms"},
        {{"clean", "--no-settings", "--yes", "--roms", "NESX", "game.zip"}, "'NESX'"},
        {{"clean", "--no-settings", "--yes", "--roms", "NES,,GB", "game.zip"}, "''"},
        {{"clean", "--no-settings", "--yes", "--roms", "N-S", "game.zip"}, "'N-S'"},
        {{"clean", "--no-settings", "--roms", "NES", "game.zip"}, "--yes"},
        {{"clean", "--no-settings", "--roms", "NES", "--yes"}, "name at least one ARCHIVE"},
    };
    for (const auto& u : usage) {
        const CliResult r = cli(dir, u.args);
        EXPECT_EQ(r.code, 2) << u.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(u.why))) << r.err.toStdString();
    }
    // A lone line end and no input both give an empty password, which is refused just as it is for
    // compress.
    for (const QByteArray& input : {QByteArray("\n"), QByteArray()}) {
        const CliResult r =
            cli(dir, {"test", "--no-settings", "--password-stdin", "game.zip"}, {}, input);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("the password is empty")) << r.err.toStdString();
    }
    // Each command's own --help exits 0 without touching anything.
    for (const char* command : {"test", "space", "clean"})
        EXPECT_EQ(cli(dir, {command, "--help"}).code, 0) << command;
    EXPECT_TRUE(cli(dir, {"clean", "--help"}).out.contains("--yes"));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Archives made on one core or on several are the same bytes: the same files at the same level
// give the same archive, one per file or one for all, small files and a file deflated in
// chunks alike.
TEST(CliArchives, ArchivesAreTheSameBytesWhateverTheNumberOfWorkers) {
    TempDir dir;
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << dir.write(QStringLiteral("roms/game%1.nes").arg(i),
                           varied(40000 + 90000 * i, quint32(i)));
    files << dir.write("roms/disc.iso", varied(18 << 20, 99)); // above the whole-file limit
    std::map<QString, QByteArray> first;
    // The same work is done with one worker and with three; the second pass is compared with the
    // first.
    for (const char* workers : {"1", "3"}) {
        SCOPED_TRACE(workers);
        QProcessEnvironment env;
        // VANTREL_WORKERS sets how many workers the program uses.
        env.insert("VANTREL_WORKERS", workers);
        // Each worker count writes into its own folder, out1 or out3.
        const QString out = dir.file(QStringLiteral("out%1").arg(workers));
        QDir().mkpath(out);
        // First one archive per file, then one archive of all the files in the same folder.
        ASSERT_EQ(
            cli(dir,
                QStringList{"compress", "--no-settings", "-q", "--to", out, "--level", "6"} + files,
                {}, {}, env)
                .code,
            0);
        ASSERT_EQ(cli(dir,
                      QStringList{"compress", "--no-settings", "-q", "--single", out + "/all.zip",
                                  "--level", "6"} +
                          files,
                      {}, {}, env)
                      .code,
                  0);
        std::map<QString, QByteArray> made;
        // Keyed by bare file name, so out1/a.zip and out3/a.zip meet under the same key.
        for (const auto& [path, bytes] : snapshot(out))
            made[QFileInfo(path).fileName()] = bytes;
        // 7 archives, one per file, plus all.zip make 8.
        ASSERT_EQ(made.size(), 8u);
        // The first pass only records; every later pass must match it name by name.
        if (first.empty())
            first = made;
        else
            for (const auto& [name, bytes] : made)
                EXPECT_TRUE(bytes == first[name]) << name.toStdString() << " differs";
    }
}

// 7z archives: read like ZIP and RAR by every command that reads, refused with the reason by
// every command that would write one, and left as they were.
TEST(CliArchives, SevenZipIsReadAndNeverRewritten) {
    TempDir dir;
    const QString archive = dir.file("set.7z");
    // libarchive_7z writes a 7z archive holding a 3000-byte game.nes and a 1-byte notes.txt.
    ASSERT_TRUE(
        vt::test::libarchive_7z(archive, {{"game.nes", rom(3000, 'g')}, {"notes.txt", "n"}}));
    const QByteArray before = read_all(archive);

    const CliResult tested = cli(dir, {"test", "--no-settings", "set.7z"});
    EXPECT_EQ(tested.code, 0) << tested.err.toStdString();
    const CliResult space = cli(dir, {"space", "--no-settings", "set.7z"});
    EXPECT_EQ(space.code, 0) << space.err.toStdString();
    // 3000 + 1 = 3,001 bytes. "1 file" counts the archives named, not their entries.
    EXPECT_TRUE(space.out.contains("3,001 unzipped bytes in 1 file")) << space.out.toStdString();
    const CliResult out = cli(dir, {"uncompress", "--no-settings", "--to", dir.mkdir("out"),
                                    "--only-roms", "--roms", "NES", "set.7z"});
    EXPECT_EQ(out.code, 0) << out.err.toStdString();
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files), QStringList{"game.nes"});

    const QString refused = QStringLiteral("set.7z: 7z archives can be read but not rewritten");
    for (const QStringList& args :
         {QStringList{"attributes", "--read-only", "set.7z"}, QStringList{"recompress", "set.7z"},
          QStringList{"clean", "--yes", "--roms", "NES", "set.7z"}}) {
        // --no-settings goes right after the command name, ahead of that command's own arguments.
        const CliResult r = cli(dir, QStringList{args.first(), "--no-settings"} + args.mid(1));
        EXPECT_EQ(r.code, 1) << args.first().toStdString();
        EXPECT_TRUE(r.err.contains(refused)) << r.err.toStdString();
    }
    const CliResult made =
        cli(dir, {"compress", "--no-settings", "--single", "new.7z", "out/game.nes"});
    // Only a nonzero code is required. No new.7z may appear, and set.7z must stay byte for byte
    // the same.
    EXPECT_NE(made.code, 0);
    EXPECT_TRUE(made.err.contains("new.7z: 7z archives can be read but not rewritten"))
        << made.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("new.7z")));
    EXPECT_EQ(read_all(archive), before);
}

TEST(CliArchives, AnArchiveThatGivesOneNameTwiceIsLeftAndTheNameIsSaid) {
    TempDir dir;
    const QString plain = dir.file("plain.zip");
    ASSERT_TRUE(
        raw_archive(plain, {{"a.nes", rom(3000, 1)}, {"b.nes", rom(3000, 2)}, {"note.txt", "n"}}));
    QByteArray bytes = read_all(plain);
    // PK\x01\x02 is the signature of a ZIP central directory record, so central is where those
    // records begin.
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    // The first b.nes is the name in the local header. The second search starts at central and
    // finds the name in the central directory, so both records now say a.nes.
    bytes.replace(bytes.indexOf("b.nes"), 5, "a.nes");
    bytes.replace(bytes.indexOf("b.nes", central), 5, "a.nes");
    const QString extra = dir.write("extra.nes", "extra");
    // Four commands that would each write twice.zip; each one must refuse it.
    const QStringList commands[] = {
        {"attributes", "--read-only"},
        {"clean", "--yes", "--roms", "NES"},
        {"recompress"},
        {"compress", "--single", "twice.zip", "extra.nes"},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        // Each command starts from a fresh copy of the bytes, so one command's outcome cannot
        // affect the next.
        ASSERT_TRUE(write_all(dir.file("twice.zip"), bytes));
        QStringList args = command;
        args.insert(1, "--no-settings");
        // compress names twice.zip through --single, so the archive is appended only for the other
        // commands.
        if (command.first() != "compress") args << "twice.zip";
        const CliResult r = cli(dir, args);
        EXPECT_EQ(r.code, 1);
        // The message may come on either stream, so the two are joined before searching.
        EXPECT_TRUE(
            (r.out + r.err).contains(dir.file("twice.zip") + " holds the name \"a.nes\" twice"))
            << (r.out + r.err).toStdString();
        EXPECT_EQ(read_all(dir.file("twice.zip")), bytes);
    }
    // The file compress would have added is left unchanged.
    EXPECT_EQ(read_all(extra), QByteArray("extra"));
}

TEST(CliArchives, TorrentZipArchivesAreTheKnownBytesAndReCompressMakesThem) {
    TempDir dir;
    const auto sha1 = [](const QString& path) {
        return QString::fromLatin1(
            QCryptographicHash::hash(read_all(path), QCryptographicHash::Sha1).toHex());
    };
    // The contents are fixed, so the TorrentZip archives made from them can be checked against
    // fixed SHA-1 values.
    dir.write("test.txt", "testing...testing...testing...\n");
    dir.write("x", "x\n");
    dir.write("y", "y\n");
    CliResult r =
        cli(dir, {"compress", "--no-settings", "--torrentzip", "--single", "one.zip", "test.txt"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(sha1(dir.file("one.zip")), "620ffa8889f35967846ab079995cfd9abf0c78c6");
    // The files are given as y then x, and the result must still be one fixed archive.
    r = cli(dir, {"compress", "--no-settings", "--torrentzip", "--single", "two.zip", "y", "x"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(sha1(dir.file("two.zip")), "6cfd0a7b99b24981d17c622cf95671f5dc9e4a21");

    // An ordinary archive rebuilt as TorrentZip; once it is, it is left as it is.
    ASSERT_TRUE(raw_archive(dir.file("plain.zip"), {{"x", "x\n"}, {"y", "y\n"}}));
    r = cli(dir, {"recompress", "--no-settings", "--torrentzip", "plain.zip"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // Rebuilding an ordinary archive of the same two entries gives the same SHA-1 as two.zip
    // above.
    EXPECT_EQ(sha1(dir.file("plain.zip")), "6cfd0a7b99b24981d17c622cf95671f5dc9e4a21");
    // The modification time is recorded so the check below can show the second rebuild did not
    // rewrite the archive.
    const QFileInfo before(dir.file("plain.zip"));
    r = cli(dir, {"recompress", "--no-settings", "--torrentzip", "plain.zip"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("Already TorrentZip: " + dir.file("plain.zip")))
        << r.out.toStdString();
    EXPECT_EQ(QFileInfo(dir.file("plain.zip")).lastModified(), before.lastModified());

    // What a TorrentZip archive cannot hold is refused before anything is written.
    QProcessEnvironment secret;
    secret.insert("VANTREL_PASSWORD", "pw");
    // A password conflicts with --torrentzip and is refused as usage (exit 2) before any file is
    // made.
    r = cli(dir, {"compress", "--no-settings", "--torrentzip", "--single", "pw.zip", "x"}, {}, {},
            secret);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("TorrentZip archives hold no password")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("pw.zip")));
    const QByteArray one = read_all(dir.file("one.zip"));
    // one.zip exists already; adding to it under --torrentzip fails with exit 1 and leaves it as
    // it was.
    r = cli(dir, {"compress", "--no-settings", "--torrentzip", "--single", "one.zip", "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("TorrentZip")) << r.err.toStdString();
    EXPECT_EQ(read_all(dir.file("one.zip")), one) << "an existing archive is not added to";
}

// The archives other TorrentZip writers made, of one name each and of empty folders only, come
// out of compress from files and folders, and of recompress from ordinary archives of the same
// entries. An archive of nothing is one too.
TEST(CliArchives, TorrentZipOfEveryNameAndOfFoldersOnlyIsTheKnownArchive) {
    TempDir dir;
    const auto md5 = [](const QString& path) {
        return QString::fromLatin1(
            QCryptographicHash::hash(read_all(path), QCryptographicHash::Md5).toHex());
    };
    // 4096 zero bytes serve as the data for each non-ASCII name. The fourth case, "small", has no
    // data at all.
    const QByteArray zeros(4096, '\0');
    const struct {
        QString name;
        QByteArray data;
        const char* md5;
    } known[] = {
        {QStringLiteral("caf\u00e9"), zeros, "3afbc02191a7ee92df2a4c757b92668a"},
        {QStringLiteral("\u263a\u263b"), zeros, "41111c300b550951086d4a4267fdb22a"},
        {QStringLiteral("\u4f60\u597d"), zeros, "69c166dbd72a3689aee86bf22c37b384"},
        {QStringLiteral("small"), {}, "a52c8dc34d9876338e3f2c99658436e5"},
    };
    // n numbers the in, made and plain names, so each case gets its own folder and archives.
    int n = 0;
    for (const auto& k : known) {
        SCOPED_TRACE(k.md5);
        // The file sits alone in its folder, under the name being tested.
        const QString file = dir.write(QStringLiteral("in%1/").arg(n) + k.name, k.data);
        const QString made = dir.file(QStringLiteral("made%1.zip").arg(n));
        CliResult r = cli(dir, {"compress", "--no-settings", "--torrentzip", "--single", made, file});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(md5(made), k.md5);
        // n++ after use makes the next case's names distinct.
        const QString plain = dir.file(QStringLiteral("plain%1.zip").arg(n++));
        // The ordinary archive stores the name as UTF-8 bytes; its rebuild must give the same MD5
        // as compress did.
        ASSERT_TRUE(raw_archive(plain, {{k.name.toUtf8(), k.data}}));
        r = cli(dir, {"recompress", "--no-settings", "--torrentzip", plain});
        ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(md5(plain), k.md5);
    }

    // Empty folders: taken with -r into the one archive of the selection.
    const char* const folders_md5 = "c9c03c1fa878389cd3f573610c6ceee6";
    dir.mkdir("folders/one");
    dir.mkdir("folders/two");
    // With -r and --single, the two empty folders become entries of the one archive.
    CliResult r = cli(dir, {"compress", "--no-settings", "--torrentzip", "-r", "--single",
                            "folders.zip", "folders"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(md5(dir.file("folders.zip")), folders_md5);
    // Beside files, an empty folder keeps its entry.
    dir.write("mixed/a.bin", "a");
    dir.mkdir("mixed/empty");
    r = cli(dir, {"compress", "--no-settings", "--torrentzip", "-r", "--single", "mixed.zip",
                  "mixed"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Beside a file, the empty folder keeps an entry ending in /.
    EXPECT_EQ(entry_names(dir.file("mixed.zip")), (QStringList{"a.bin", "empty/"}));
    // Nothing at all is still nothing selected, and empty folders make no archive of their
    // own, one per file.
    dir.mkdir("nothing");
    // Two cases: --single over a folder with nothing in it, and one archive per file over folders
    // that hold only empty folders. Both are "name at least one FILE" (exit 2).
    for (const QStringList& where : {QStringList{"--single", "nothing.zip"},
                                     QStringList{"--to", dir.mkdir("each")}}) {
        r = cli(dir, QStringList{"compress", "--no-settings", "--torrentzip", "-r"} + where +
                         QStringList{where.first() == "--single" ? "nothing" : "folders"});
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("name at least one FILE")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("nothing.zip")));
    // No per-file archive was made for the empty folders.
    EXPECT_TRUE(QDir(dir.file("each")).isEmpty());

    // Ordinary archives of folders only, and of nothing at all, rebuilt as TorrentZip.
    ASSERT_TRUE(raw_archive(dir.file("two.zip"), {{"two/", {}}, {"one/", {}}}));
    // parent/ is implied by parent/child/, and only the deeper entry is expected to survive.
    ASSERT_TRUE(raw_archive(dir.file("nested.zip"), {{"parent/", {}}, {"parent/child/", {}}}));
    // The end-of-central-directory signature PK\x05\x06 followed by 18 zero bytes makes a 22-byte
    // ZIP archive with no entries.
    ASSERT_TRUE(write_all(dir.file("none.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, 0)));
    const QByteArray plain_two = read_all(dir.file("two.zip"));
    // An ordinary rebuild stores files only: these stay as they are.
    r = cli(dir, {"recompress", "--no-settings", "two.zip", "none.zip"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Holds no file, left as it is: " + dir.file("two.zip")))
        << r.out.toStdString();
    EXPECT_EQ(read_all(dir.file("two.zip")), plain_two);
    r = cli(dir, {"recompress", "--no-settings", "--torrentzip", "two.zip", "nested.zip",
                  "none.zip"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // two.zip, rebuilt as TorrentZip, matches the archive compress made from the folders one and
    // two on disk.
    EXPECT_EQ(md5(dir.file("two.zip")), folders_md5);
    EXPECT_EQ(entry_names(dir.file("nested.zip")), QStringList{"parent/child/"});
    // The empty archive, rebuilt, must have this fixed SHA-1.
    EXPECT_EQ(QCryptographicHash::hash(read_all(dir.file("none.zip")), QCryptographicHash::Sha1)
                  .toHex(),
              "d8c3162a15eaf48af447de30e5b390db2f519e38");
    // All three rebuilt archives pass the TorrentZip layout check.
    r = cli(dir, {"test", "--no-settings", "--torrentzip", "two.zip", "nested.zip", "none.zip"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // Once the empty archive is TorrentZip, another rebuild leaves it alone.
    r = cli(dir, {"recompress", "--no-settings", "--torrentzip", "none.zip"});
    EXPECT_TRUE(r.out.contains("Already TorrentZip: " + dir.file("none.zip")))
        << r.out.toStdString();

    // Names written with '\\' between their folders come out with '/', an empty folder's entry
    // too; an ordinary rebuild drops that folder with the others. One that holds data is no
    // folder and is refused.
    ASSERT_TRUE(raw_archive(dir.file("dos.zip"), {{"dir\\a.bin", "a"},
                                                  {"dir\\sub\\b.bin", "b"},
                                                  {"empty\\", ""}}));
    // The copy keeps the backslash names so the ordinary rebuild can be checked on the same
    // entries.
    ASSERT_TRUE(QFile::copy(dir.file("dos.zip"), dir.file("plain.zip")));
    r = cli(dir, {"recompress", "--no-settings", "--torrentzip", "dos.zip"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // The backslashes become /, and the empty folder keeps its entry.
    EXPECT_EQ(entry_names(dir.file("dos.zip")),
              (QStringList{"dir/a.bin", "dir/sub/b.bin", "empty/"}));
    r = cli(dir, {"recompress", "--no-settings", "--level", "9", "plain.zip"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // As expected here, the ordinary rebuild keeps only the files, stored under their bare names.
    EXPECT_EQ(entry_names(dir.file("plain.zip")), (QStringList{"a.bin", "b.bin"}));
    ASSERT_TRUE(raw_archive(dir.file("full.zip"), {{"a.bin", "a"}, {"full\\", "data"}}));
    const QByteArray full = read_all(dir.file("full.zip"));
    r = cli(dir, {"recompress", "--no-settings", "--torrentzip", "full.zip"});
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(read_all(dir.file("full.zip")), full);

    // Names whose CP437 bytes another reader would take for tab, DEL or UTF-8 text are read back
    // as written: the originals go once their entries were found and match.
    const QStringList odd = {QStringLiteral("\u25cb.bin"), QStringLiteral("a\u2302"),
                             QStringLiteral("\u251c\u2310.bin")}; // 09; 7F; C3 A9 (é in UTF-8)
    QStringList files;
    for (const QString& name : odd)
        files << dir.write("odd/" + name, name.toUtf8());
    // --delete-originals removes each file only after its entry has been found and matched. So all
    // three being gone shows their names were read back as written.
    r = cli(dir, QStringList{"compress", "--no-settings", "--torrentzip", "--delete-originals",
                             "--single", "odd.zip"} + files);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
}

TEST(CliArchives, TorrentZipGivesTheSameBytesWhateverTheWorkersTimesModesAndOrder) {
    TempDir dir;
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        // Sizes 300000 to 305000 bytes, each file's contents drawn from its own seed.
        dir.write(name, varied(300000 + i * 1000, quint32(i)));
        names << name;
    }
    const auto run = [&](const QString& archive, const QStringList& files, const char* workers) {
        QProcessEnvironment env;
        env.insert("VANTREL_WORKERS", workers);
        return cli(dir,
                   QStringList{"compress", "--no-settings", "--torrentzip", "--single", archive} +
                       files,
                   {}, {}, env);
    };
    // The reference archive is made with one worker, from files as written.
    ASSERT_EQ(run("a.zip", names, "1").code, 0);
    // Other times and modes, the files given the other way round, three workers.
    for (const QString& n : names) {
        QFile f(dir.file(n));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Every file gets the same modification time, different from the one it had, and then the
        // owner-read permission only.
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1234567890),
                                  QFileDevice::FileModificationTime));
        f.close();
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner));
    }
    QStringList reversed = names;
    // The files are given in reverse order, and with three workers, for the second archive.
    std::reverse(reversed.begin(), reversed.end());
    ASSERT_EQ(run("b.zip", reversed, "3").code, 0);
    // Despite the new times, the new permissions, the reversed order and the worker count, both
    // archives must be the same bytes.
    EXPECT_EQ(read_all(dir.file("a.zip")), read_all(dir.file("b.zip")));
}

TEST(CliArchives, TestWithTorrentZipNamesWhatIsNotAndStillTestsTheData) {
    TempDir dir;
    dir.write("a.nes", rom(3000, 'a'));
    dir.write("b.nes", rom(2000, 'b'));
    ASSERT_EQ(cli(dir, {"compress", "--no-settings", "--torrentzip", "--single", "tz.zip", "a.nes",
                        "b.nes"})
                  .code,
              0);
    // The same files, the data of one entry changed where its headers cannot see it.
    QByteArray changed = read_all(dir.file("tz.zip"));
    // 30 is the fixed size of a ZIP local header and 5 the length of "a.nes", so the XOR with 0x55
    // changes a byte 100 bytes into the first entry's data, with no header or comment touched.
    changed[30 + 5 + 100] = char(changed[30 + 5 + 100] ^ 0x55);
    ASSERT_TRUE(write_all(dir.file("changed.zip"), changed));
    ASSERT_TRUE(raw_archive(dir.file("plain.zip"), {{"a.nes", rom(3000, 'a')}}));
    const QByteArray plain = read_all(dir.file("plain.zip"));

    // An archive compress made with --torrentzip passes the layout check.
    CliResult r = cli(dir, {"test", "--no-settings", "--torrentzip", "tz.zip"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("not TorrentZip") || r.err.contains("not TorrentZip"));

    r = cli(dir, {"test", "--no-settings", "--torrentzip", "plain.zip", "tz.zip"});
    // plain.zip fails the layout check because of its comment, giving exit 1; tz.zip in the same
    // run is not named.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("plain.zip is not TorrentZip: its comment is not TorrentZip's"))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("tz.zip is not")) << r.err.toStdString();
    // Failing the layout check is no damage, so even with no --mark-bad given, nothing is renamed
    // or changed.
    EXPECT_EQ(read_all(dir.file("plain.zip")), plain) << "not being TorrentZip is no damage";
    EXPECT_FALSE(QFileInfo::exists(dir.file("plain.zip.bad")));
    // Without the option nothing is said of the layout.
    r = cli(dir, {"test", "--no-settings", "plain.zip"});
    // Without --torrentzip the same archive passes, and the layout is not mentioned.
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.out.contains("TorrentZip") || r.err.contains("TorrentZip"));

    // A changed entry in an archive whose headers and comment are TorrentZip's is caught.
    r = cli(dir, {"test", "--no-settings", "--torrentzip", "changed.zip"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("changed.zip is bad!")) << r.err.toStdString();
}

TEST(CliArchives, ReCompressAsTorrentZipKeepsWhatZipAnd7zzArchivesHold) {
    // seven_zip_program returns an empty string where no 7-Zip program is found; the test then
    // skips along with zip and unzip.
    const QString seven = vt::test::seven_zip_program();
    if (!vt::test::have_unzip() || QStandardPaths::findExecutable("zip").isEmpty() ||
        seven.isEmpty())
        GTEST_SKIP() << "needs zip, unzip and 7-Zip";
    TempDir dir;
    dir.write("set/Game (Europe).nes", rom(40000, 'e'));
    dir.write("set/sub/Track 01.bin", varied(200000, 3));
    dir.write("set/sub/deeper/notes.txt", "notes\n");
    dir.write("set/empty.bin", "");
    // An empty folder, so that both writers give it an entry.
    QDir().mkpath(dir.file("set/empty folder"));
    // What `unzip -lv` says of each entry: name → size and CRC; a folder entry only where it
    // is empty (TorrentZip keeps no other).
    const auto listed = [&](const QString& archive) {
        std::map<QString, QString> out;
        int status = -1;
        // program_output runs unzip -lv and puts its exit status in status.
        const QString text = vt::test::program_output("unzip", {"-lv", archive}, &status);
        EXPECT_EQ(status, 0) << text.toStdString();
        bool inside = false;
        // The entry lines lie between the first two lines of dashes; the second one ends the loop.
        for (const QString& line : text.split('\n')) {
            if (line.startsWith("--------")) {
                if (inside) break;
                inside = true;
                continue;
            }
            if (!inside) continue;
            const QStringList f = line.simplified().split(' ');
            // After simplified(), an entry line has Length, Method, Size, Cmpr, Date, Time, CRC-32
            // and then the name. Lines with fewer than 8 fields are skipped.
            if (f.size() < 8) continue;
            // The name is every field from the eighth on, joined back with single spaces, so names
            // such as "Game (Europe).nes" survive.
            const QString name = f.mid(7).join(' ');
            out[name] = f[0] + ' ' + f[6];
        }
        // A folder entry that another name starts with is dropped, so only empty folders remain,
        // as they do in a TorrentZip archive.
        for (auto it = out.begin(); it != out.end();) {
            const bool redundant =
                it->first.endsWith('/') &&
                std::any_of(out.begin(), out.end(), [&](const auto& other) {
                    return other.first != it->first && other.first.startsWith(it->first);
                });
            // erase returns the iterator after the one removed, so the loop neither skips nor
            // revisits an entry.
            it = redundant ? out.erase(it) : std::next(it);
        }
        return out;
    };
    QProcess zip;
    zip.setWorkingDirectory(dir.file("set"));
    // zip -r takes the folder recursively, -q keeps it quiet, and -X leaves out extra file
    // attributes.
    zip.start(QStandardPaths::findExecutable("zip"), {"-r", "-q", "-X", "../by-zip.zip", "."});
    ASSERT_TRUE(zip.waitForFinished(60000) && zip.exitCode() == 0);
    // 7-Zip writes the same set as a ZIP archive at level 5, from the same folder.
    ASSERT_TRUE(vt::test::run_seven_zip({"a", "-tzip", "-mx=5", "../by-7zz.zip", "."},
                                        dir.file("set")));
    for (const QString archive : {"by-zip.zip", "by-7zz.zip"}) {
        SCOPED_TRACE(archive.toStdString());
        const auto before = listed(dir.file(archive));
        // At least the five entries made above must be listed, since the redundant folder entries
        // are already dropped.
        ASSERT_GE(before.size(), 5u);
        ASSERT_TRUE(before.count("empty folder/")) << "the empty folder is an entry";
        const CliResult r = cli(dir, {"recompress", "--no-settings", "--torrentzip", archive});
        ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        // Every name keeps its size and CRC through the rebuild, and the empty folder stays.
        EXPECT_EQ(listed(dir.file(archive)), before);
        const CliResult t = cli(dir, {"test", "--no-settings", "--torrentzip", archive});
        EXPECT_EQ(t.code, 0) << t.out.toStdString();
        int status = -1;
        // 7-Zip's own test must also pass on the rebuilt archive.
        vt::test::program_output(seven, {"t", dir.file(archive)}, &status);
        EXPECT_EQ(status, 0);
    }
    // The two archives began as different bytes from different writers and end as the same
    // TorrentZip archive.
    EXPECT_EQ(read_all(dir.file("by-zip.zip")), read_all(dir.file("by-7zz.zip")))
        << "the same files make the same TorrentZip archive whichever tool wrote them first";
}
