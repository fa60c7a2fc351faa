// vantrel-cli rebuild run as a program over a collection the tests lay out: loose files, an
// archive of several games, a misnamed entry, a partly usable archive, a damaged entry, a game
// already correct, names no file can carry, and games meeting under one name.

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

using Game = DatGameSpec;

// Gives the test's ROM bytes from `rom`, with a default size of 3000 bytes. The seed character
// picks the data, so each game in `games()` gets its own bytes by passing its own seed.
QByteArray data(char seed, int size = 3000) {
    return rom(size, seed);
}

// Builds the twelve-game set once, as a function-local static. `Collection` then writes the DAT
// from this same list, and `of()` reads source bytes from it, so the DAT's CRCs and the files laid
// out always agree. Each game sets up one case of the rebuild: names with ':' and '?', two names
// that map to one archive ("Meet/A" and "Meet_A"), ROM names with a folder part, and a game laid
// out with only one of its two ROMs.
const std::vector<Game>& games() {
    static const std::vector<Game> all = {
        {"Loose Game", {{"a.bin", data('a')}, {"b.bin", data('b')}}},
        {"Pair One", {{"p1.bin", data('1')}}},
        {"Pair Two", {{"p2.bin", data('2')}}},
        {"Misnamed", {{"m.bin", data('m')}}},
        {"Partly", {{"x.bin", data('x')}}},
        {"Damaged", {{"d.bin", data('d')}}},
        {"Correct Game", {{"c.bin", data('c')}}},
        {"Bad:Name?", {{"n.bin", data('n')}}},
        {"Meet/A", {{"ma.bin", data('s')}}},
        {"Meet_A", {{"mb.bin", data('t')}}},
        {"Folder Game", {{"disc/track 1.bin", data('f')}, {"disc/track 2.bin", data('g')}}},
        {"Half Game", {{"h1.bin", data('h')}, {"h2.bin", data('i')}}},
    };
    // Returns a reference to the static, so every caller sees one vector and no copies are made
    // per call.
    return all;
}

// Looks the game up by exact name and returns the bytes of its ROM at index `rom`. If no game has
// that name, it returns an empty QByteArray.
QByteArray of(const char* game, int rom = 0) {
    for (const Game& g : games())
        if (g.name == QLatin1String(game)) return g.roms[std::size_t(rom)].data;
    return {};
}

// The standard collection for these tests: a temporary folder holding the DAT at `set.dat`, the
// sources under `src/`, and an `out/` folder that already holds one correct archive and one stray
// file. Every test that makes one starts from the same layout.
struct Collection {
    TempDir dir;
    Collection() {
        // Writes the DAT first, from the same `games()` list that the sources below are taken
        // from.
        dir.write("set.dat", logiqx_dat("Test Set", games()).toUtf8());
        // Gives Loose Game's two ROMs names that match neither `a.bin` nor `b.bin`, so they can
        // only be found by their contents.
        dir.write("src/loose/first.rom", of("Loose Game", 0));
        dir.write("src/loose/anything.bin", of("Loose Game", 1));
        // Puts two games' ROMs in one archive. Since both entries get used, `--move` may remove
        // the whole archive.
        EXPECT_TRUE(raw_archive(dir.file("src/several.zip"),
                                {{"p1.bin", of("Pair One")}, {"p2.bin", of("Pair Two")}}));
        // The entry's data is Misnamed's ROM, but its name is not `m.bin`; the rebuild has to give
        // it the DAT's name.
        EXPECT_TRUE(raw_archive(dir.file("src/wrong.zip"), {{"not-m.bin", of("Misnamed")}}));
        // `junk.txt` is wanted by no game, so this archive counts as only partly used and has to
        // stay as a source.
        EXPECT_TRUE(raw_archive(dir.file("src/partly.zip"),
                                {{"x.bin", of("Partly")}, {"junk.txt", "nobody wants me"}}));
        // A stored entry whose data no longer matches its CRC: the directory still says d.bin.
        EXPECT_TRUE(raw_archive(dir.file("src/damaged.zip"), {{"d.bin", of("Damaged")}},
                                {true}));
        // Flips bits in one byte of the entry's stored data. The index is 30 bytes of ZIP local
        // header, plus the 5 bytes of the name `d.bin`, plus 100 bytes into the data. Any nonzero
        // XOR changes that byte, so the CRC stored in the directory no longer matches the data.
        QByteArray damaged = read_all(dir.file("src/damaged.zip"));
        damaged[30 + 5 + 100] = char(damaged[30 + 5 + 100] ^ 0x5A);
        // Writes the damaged bytes back over the archive under the same name.
        EXPECT_TRUE(write_all(dir.file("src/damaged.zip"), damaged));
        // The game "Bad:Name?" has characters a file name cannot carry, so the run is expected to
        // rename its archive.
        dir.write("src/n.bin", of("Bad:Name?"));
        // Gives "Meet/A" and "Meet_A" both their data. Both map to the archive `Meet_A.zip`, so
        // both games are expected to be refused even though their ROMs are here.
        dir.write("src/ma.bin", of("Meet/A"));
        dir.write("src/mb.bin", of("Meet_A"));
        dir.write("src/folder/t1.bin", of("Folder Game", 0));
        dir.write("src/folder/t2.bin", of("Folder Game", 1));
        // Only `h1.bin` of Half Game is laid out. Without `--incomplete` the game is reported
        // incomplete and gets no archive.
        dir.write("src/h1.bin", of("Half Game", 0));
        // A correct archive already in place. The first test checks that its inode and bytes are
        // unchanged after the run.
        EXPECT_TRUE(
            raw_archive(dir.file("out/Correct Game.zip"), {{"c.bin", of("Correct Game")}}));
        // A file in the output folder that no game wants; the run is expected to report it as
        // Unwanted and leave it where it is.
        dir.write("out/stray.txt", "not a ROM of the set");
    }
    // Runs the program's rebuild with this collection's DAT and output folder. The extra flags go
    // before the single source folder, `src`. Pointing `XDG_CACHE_HOME` at the temp folder gives
    // each collection its own cache, so no run reads what another test's run cached.
    CliResult rebuild(const QStringList& args) const {
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", dir.file("cache"));
        return cli(dir,
                   QStringList{"rebuild", "--dat", dir.file("set.dat"), "--to", dir.file("out")} +
                       args + QStringList{dir.file("src")},
                   {}, {}, env);
    }
};

// Lists only the plain `*.zip` files directly in `folder`, sorted by name, so the lists compared
// in the tests come out in a fixed order.
QStringList archives_in(const QString& folder) {
    return QDir(folder).entryList({"*.zip"}, QDir::Files, QDir::Name);
}

// The bytes an entry takes in its archive, as its directory says (-1 when it is not there).
qint64 packed_size(const QString& archive, const char* entry) {
    // Opens the archive read-only with libzip and returns the directory's compressed size for
    // `entry`. It returns -1 if the archive cannot be opened or has no such entry. `zip_discard`
    // closes the handle without writing anything back.
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!za) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    const qint64 packed = zip_stat(za, entry, 0, &st) == 0 ? qint64(st.comp_size) : -1;
    zip_discard(za);
    return packed;
}

// Returns the file's inode, or 0 if `stat` fails. An unchanged inode shows that a file was left in
// place rather than replaced by a new one.
ino_t inode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// One run over the whole collection. It checks the dry run, the messages of the real run with
// `--move`, the archives written, which sources were removed or kept, and that no temporary files
// are left in the output folder.
TEST(CliRebuild, EveryGameFromWhereverItsRomsLieUnderTheNamesTheDatGives) {
    Collection c;
    const QString out = c.dir.file("out");
    // Saves the correct archive's inode and bytes, and snapshots of both folders, before any run,
    // so the checks below can show what changed.
    const ino_t correct_inode = inode_of(out + "/Correct Game.zip");
    const QByteArray correct_bytes = read_all(out + "/Correct Game.zip");
    const auto before_src = snapshot(c.dir.file("src"), true);
    // The deflated size of `p1.bin` in the source. The copy in the output is later compared to it
    // to show the compressed bytes were copied over rather than compressed again.
    const qint64 p1_packed = packed_size(c.dir.file("src/several.zip"), "p1.bin");
    ASSERT_GT(p1_packed, 0);
    const auto before_out = snapshot(out, true);

    // A dry run says what it would do and touches nothing.
    CliResult r = c.rebuild({"--dry-run", "--move"});
    // Exit code 1 even for a dry run, because four of the twelve games can never be completed.
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Would: Built Loose Game.zip (2 ROMs)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Would: Moved from " + c.dir.file("src/several.zip")))
        << r.out.toStdString();
    // Every output line except the summary starting "Test Set:" has to start with "Would: ", so a
    // dry run reports nothing as done.
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith("Test Set:")) {
            EXPECT_TRUE(line.startsWith("Would: ")) << line.toStdString();
        }
    EXPECT_EQ(snapshot(c.dir.file("src"), true), before_src) << "a dry run changes nothing";
    EXPECT_EQ(snapshot(out, true), before_out);

    // The real run. The exit code is still 1 because of the same four games.
    r = c.rebuild({"--move"});
    EXPECT_EQ(r.code, 1) << "Damaged, Half Game and the two games meeting are not built";
    const QString log = r.out;
    // Each of these lines must appear somewhere in the log, in any order. The summary "8 of 12" is
    // the seven games built plus Correct Game. Damaged, Half Game and the two Meet games are the
    // four missing.
    for (const QString& line :
         {QString("Built Loose Game.zip (2 ROMs)"), QString("Built Pair One.zip (1 ROM)"),
          QString("Built Pair Two.zip (1 ROM)"), QString("Built Misnamed.zip (1 ROM)"),
          QString("Built Partly.zip (1 ROM)"), QString("Built Bad_Name_.zip (1 ROM)"),
          QString("Built Folder Game.zip (2 ROMs)"), QString("Already correct: Correct Game"),
          QString("Incomplete Half Game (1 of 2)"),
          QString("Renamed Bad:Name?: its name is no valid file name, its archive is "
                  "Bad_Name_.zip"),
          QString("Refused Meet/A: Meet_A.zip is the file of Meet_A too"),
          QString("Refused Meet_A: Meet_A.zip is the file of Meet/A too"),
          "Moved from " + c.dir.file("src/several.zip"),
          "Moved from " + c.dir.file("src/wrong.zip"),
          "Moved from " + c.dir.file("src/loose/first.rom"),
          "Kept " + c.dir.file("src/partly.zip") + ": \"junk.txt\" not used",
          "Unwanted: " + c.dir.file("out/stray.txt"),
          QString("Test Set: 8 of 12 games complete")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    // The damaged entry holds the only copy of Damaged's ROM, so no archive is built for that
    // game.
    EXPECT_FALSE(log.contains("Built Damaged")) << "a damaged entry is not used";

    // Exactly the eight complete games have archives: no Meet_A.zip, Damaged.zip or Half Game.zip.
    EXPECT_EQ(archives_in(out),
              (QStringList{"Bad_Name_.zip", "Correct Game.zip", "Folder Game.zip",
                           "Loose Game.zip", "Misnamed.zip", "Pair One.zip", "Pair Two.zip",
                           "Partly.zip"}));
    // ROM names with a folder part stay as entry paths inside the archive.
    EXPECT_EQ(entry_names(out + "/Folder Game.zip"),
              (QStringList{"disc/track 1.bin", "disc/track 2.bin"}));
    EXPECT_EQ(entry_names(out + "/Misnamed.zip"), QStringList{"m.bin"});
    // A deflated entry goes over as it is stored, not deflated again (which would give another
    // size here: the source was deflated by another deflater at another level).
    EXPECT_EQ(packed_size(out + "/Pair One.zip", "p1.bin"), p1_packed);
    EXPECT_EQ(entry_names(out + "/Loose Game.zip"), (QStringList{"a.bin", "b.bin"}));
    // Runs the archive through the `unzip_tests_sound` helper to check it is sound.
    EXPECT_TRUE(unzip_tests_sound(out + "/Loose Game.zip"));
    // Correct Game's archive keeps the same inode and bytes, so it was neither rewritten nor
    // replaced.
    EXPECT_EQ(inode_of(out + "/Correct Game.zip"), correct_inode) << "left untouched";
    EXPECT_EQ(read_all(out + "/Correct Game.zip"), correct_bytes);
    EXPECT_EQ(read_all(out + "/stray.txt"), QByteArray("not a ROM of the set"));

    // Moved only what was used whole; the partly used, the damaged and the unused stay.
    for (const char* gone : {"src/several.zip", "src/wrong.zip", "src/loose/first.rom",
                             "src/loose/anything.bin", "src/n.bin", "src/folder/t1.bin"})
        EXPECT_FALSE(QFileInfo::exists(c.dir.file(gone))) << gone;
    for (const char* kept : {"src/partly.zip", "src/damaged.zip", "src/ma.bin", "src/mb.bin",
                             "src/h1.bin"})
        EXPECT_TRUE(QFileInfo::exists(c.dir.file(kept))) << kept;

    // Nothing of this run's is left behind in the folder: no temporary archive or work folder.
    QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Walks the output folder, hidden files and subfolders included. No name may start with '.',
    // so the run leaves no temporary archive or work folder behind.
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    }
}

// `--incomplete` builds Half Game with the one ROM found, and `--json` turns each output line into
// a JSON object. A second rebuild into a new folder must give the same bytes, and a third run into
// the first folder must write nothing.
TEST(CliRebuild, IncompleteGamesOnAskTorrentZipTheSameTwiceAndJsonLines) {
    Collection c;
    CliResult r = c.rebuild({"--torrentzip", "--incomplete", "--json"});
    EXPECT_EQ(r.code, 1);
    int built = 0;
    // Every non-empty output line must parse as a JSON object. An empty object means the line did
    // not parse, and the assert stops the test there.
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(o.isEmpty()) << line.toStdString();
        if (o["event"] == "built") ++built;
        // Half Game's built event reports 1 ROM of 2.
        if (o["event"] == "built" && o["game"] == "Half Game") {
            EXPECT_EQ(o["roms"].toInt(), 1);
            EXPECT_EQ(o["of"].toInt(), 2);
        }
    }
    // Nine archives built: the seven complete games, Half Game, and Correct Game, rewritten as
    // TorrentZip.
    EXPECT_EQ(built, 9) << "the ordinary archive of Correct Game is rebuilt as TorrentZip too";
    const QString out = c.dir.file("out");
    EXPECT_EQ(entry_names(out + "/Half Game.zip"), QStringList{"h1.bin"});
    const auto first = snapshot(out);
    // Runs the program's `test` command with `--torrentzip` on two of the archives written, and
    // expects exit code 0 for them.
    CliResult t = cli(c.dir, {"test", "--no-settings", "--torrentzip", out + "/Half Game.zip",
                              out + "/Folder Game.zip"});
    EXPECT_EQ(t.code, 0) << t.out.toStdString();

    // Rebuilt from the same sources into another folder: the same bytes, archive for archive.
    QProcessEnvironment env;
    // The same cache folder as the first run, so the second run reads the same cache.
    env.insert("XDG_CACHE_HOME", c.dir.file("cache"));
    r = cli(c.dir, {"rebuild", "--dat", c.dir.file("set.dat"), "--to", c.dir.file("again"),
                    "--torrentzip", "--incomplete", c.dir.file("src")},
            {}, {}, env);
    // The new folder holds 8 of the 9 archives. Correct Game has no source in `src`; its only copy
    // is in `out`.
    EXPECT_EQ(archives_in(c.dir.file("again")).size(), 8) << "all but Correct Game, whose "
                                                               "only copy is in the first folder";
    // Each archive in the new folder must match, byte for byte, the same-named archive of the
    // first run, so TorrentZip output depends only on the ROMs and their names.
    for (const QString& name : archives_in(c.dir.file("again")))
        EXPECT_EQ(read_all(c.dir.file("again/") + name), first.at(out + '/' + name))
            << name.toStdString();

    // A second run finds every archive correct (Correct Game's was made TorrentZip by the
    // first) and writes nothing.
    r = c.rebuild({"--torrentzip", "--incomplete"});
    // After the first run, these games, Correct Game included, must all be reported as already
    // correct.
    for (const char* game : {"Loose Game", "Half Game", "Correct Game", "Folder Game"})
        EXPECT_TRUE(r.out.contains(QStringLiteral("Already correct: ") + game))
            << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("Built ")) << r.out.toStdString();
    // The snapshot of `out` is unchanged, so the third run wrote nothing.
    EXPECT_EQ(snapshot(out), first);
}

// A game's ROM named in CP437 (with the pictures of its control bytes) or beyond it comes out as
// the archive other TorrentZip writers make of it, and is found again there as that name.
TEST(CliRebuild, TorrentZipNamesBeyondAsciiAreTheKnownArchivesAndFoundAgain) {
    // Builds one 4096-byte ROM of zeros under three names beyond ASCII. Each archive must match a
    // fixed MD5 digest, and a second run must find each archive correct.
    TempDir dir;
    const QByteArray zeros(4096, '\0');
    const struct {
        const char* game;
        QString rom;
        const char* md5;
    } known[] = {
        {"Cafe", QStringLiteral("caf\u00e9"), "3afbc02191a7ee92df2a4c757b92668a"},
        {"Smile", QStringLiteral("\u263a\u263b"), "41111c300b550951086d4a4267fdb22a"},
        {"Hello", QStringLiteral("\u4f60\u597d"), "69c166dbd72a3689aee86bf22c37b384"},
    };
    // The three games share one ROM, so the single file `zeros.bin` supplies all of them.
    std::vector<Game> games;
    for (const auto& k : known)
        games.push_back({k.game, {{k.rom, zeros}}});
    dir.write("set.dat", logiqx_dat("Names", games).toUtf8());
    dir.write("src/zeros.bin", zeros);
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("cache"));
    const QStringList args = {"rebuild", "--dat", dir.file("set.dat"), "--to", dir.file("out"),
                              "--torrentzip", dir.file("src")};
    CliResult r = cli(dir, args, {}, {}, env);
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // Hashes each archive's whole file with MD5 and compares it with the `md5` given for that game
    // in `known`.
    for (const auto& k : known)
        EXPECT_EQ(QCryptographicHash::hash(read_all(dir.file(QStringLiteral("out/%1.zip").arg(k.game))),
                                           QCryptographicHash::Md5)
                      .toHex(),
                  k.md5)
            << k.game;
    // The same arguments and cache again: every game must be found correct under its name beyond
    // ASCII.
    r = cli(dir, args, {}, {}, env);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    for (const auto& k : known)
        EXPECT_TRUE(r.out.contains(QStringLiteral("Already correct: ") + k.game))
            << r.out.toStdString();
}

// Kills the rebuild at points spread over its run. The sources must stay unchanged, and every
// archive present under its final name must be whole. A last run must then finish the set and
// leave no leftover files.
TEST(CliRebuild, AKilledRunLeavesTheSourcesAndNoHalfWrittenArchive) {
    // A game of a few large ROMs, killed at moments spread over the run.
    TempDir dir;
    std::vector<Game> set;
    // Four games of three ROMs each. Each ROM is `3 << 20` bytes (3 MiB), so 36 MiB in all, which
    // makes the run last long enough to be killed part-way.
    for (int g = 0; g < 4; ++g) {
        Game game{QStringLiteral("Game %1").arg(g), {}};
        for (int i = 0; i < 3; ++i) {
            const QByteArray bytes = varied(3 << 20, quint32(g * 10 + i));
            game.roms.push_back({QStringLiteral("r%1.bin").arg(i), bytes});
            dir.write(QStringLiteral("src/g%1-%2.bin").arg(g).arg(i), bytes);
        }
        set.push_back(game);
    }
    dir.write("set.dat", logiqx_dat("Big Set", set).toUtf8());
    const auto sources = snapshot(dir.file("src"));
    // The moments to kill at, spread over the run's own length here.
    QElapsedTimer whole;
    whole.start();
    // A full run without the cache, into a separate folder, just to measure how long a run takes
    // on this machine.
    ASSERT_EQ(cli(dir, {"rebuild", "--no-cache", "--dat", dir.file("set.dat"), "--to",
                        dir.file("timing"), dir.file("src")})
                  .code,
              0);
    const qint64 length = whole.elapsed();
    // Kill points at 1/5, 2/5, 3/5 and 4/5 of that time. For example, a run of 2000 ms gives 400,
    // 800, 1200 and 1600 ms.
    for (const int ms : {int(length / 5), int(length * 2 / 5), int(length * 3 / 5),
                         int(length * 4 / 5)}) {
        SCOPED_TRACE(ms);
        // Starts each attempt with an empty output folder, so what a kill leaves behind is all
        // that is checked.
        QDir(dir.file("out")).removeRecursively();
        QProcess* p = start_cli(dir, {"rebuild", "--no-cache", "--dat", dir.file("set.dat"),
                                      "--to", dir.file("out"), dir.file("src")});
        ASSERT_TRUE(p->waitForStarted());
        // `waitForFinished(ms)` returns early if the run ends by itself. Only a process still
        // running is killed.
        p->waitForFinished(ms);
        if (p->state() != QProcess::NotRunning) p->kill();
        p->waitForFinished();
        delete p;
        EXPECT_EQ(snapshot(dir.file("src")), sources) << "every source intact";
        // Every archive with its final name is whole.
        for (const QString& name : archives_in(dir.file("out"))) {
            EXPECT_TRUE(unzip_tests_sound(dir.file("out/") + name)) << name.toStdString();
            EXPECT_EQ(entry_names(dir.file("out/") + name),
                      (QStringList{"r0.bin", "r1.bin", "r2.bin"}));
        }
    }
    // The next run clears what the killed one left and builds the rest.
    const CliResult r = cli(dir, {"rebuild", "--no-cache", "--dat", dir.file("set.dat"), "--to",
                                  dir.file("out"), dir.file("src")});
    // The run after the kills, on the same output folder, must succeed.
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(archives_in(dir.file("out")).size(), 4);
    // Counting hidden entries too, the folder holds just the four archives, so nothing left by a
    // killed run remains.
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
}

// Sends one SIGINT once writing has begun. The run must stop by itself, with exit code 1 and a
// closing "stopped" message; only whole archives may be left, and the sources must be unchanged.
TEST(CliRebuild, CtrlCStopsTheRunBetweenWholeArchivesAndSaysSo) {
    TempDir dir;
    std::vector<Game> set;
    // Sixteen games of three 1 MiB ROMs, so the signal arrives while most games are still to be
    // written.
    for (int g = 0; g < 16; ++g) {
        Game game{QStringLiteral("Game %1").arg(g), {}};
        for (int i = 0; i < 3; ++i) {
            const QByteArray bytes = varied(1 << 20, quint32(g * 10 + i));
            game.roms.push_back({QStringLiteral("r%1.bin").arg(i), bytes});
            dir.write(QStringLiteral("src/g%1-%2.bin").arg(g).arg(i), bytes);
        }
        set.push_back(game);
    }
    dir.write("set.dat", logiqx_dat("Many", set).toUtf8());
    const auto sources = snapshot(dir.file("src"));
    std::unique_ptr<QProcess> p(
        start_cli(dir, {"rebuild", "--no-cache", "--progress", "--dat", dir.file("set.dat"), "--to",
                        dir.file("out"), dir.file("src")}));
    ASSERT_TRUE(p->waitForStarted());
    // Once the first game is being written: fifteen more are still to come.
    QByteArray err;
    // Reads stderr in 100 ms steps until the `--progress` line "Rebuilding 1 of " appears. It also
    // stops if the process ends first.
    while (!err.contains("Rebuilding 1 of ") && p->state() == QProcess::Running) {
        p->waitForReadyRead(100);
        err += p->readAllStandardError();
    }
    ::kill(pid_t(p->processId()), SIGINT);
    // Allows up to 60 s for the run to wind down after the signal.
    ASSERT_TRUE(p->waitForFinished(60000));
    err += p->readAllStandardError();
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << "one Ctrl+C stops, it does not kill";
    EXPECT_EQ(p->exitCode(), 1) << "a stopped run is not a success";
    // The final message must be the last thing on stderr.
    EXPECT_TRUE(err.endsWith("vantrel-cli rebuild: stopped\n")) << err.toStdString();
    EXPECT_EQ(snapshot(dir.file("src")), sources) << "every source intact";
    // Fewer than sixteen archives shows the run really stopped early; each one left must still
    // test sound.
    EXPECT_LT(archives_in(dir.file("out")).size(), 16);
    for (const QString& name : archives_in(dir.file("out")))
        EXPECT_TRUE(unzip_tests_sound(dir.file("out/") + name)) << name.toStdString();
}

namespace {

// Two games, A and B, and what a test lays out for them.
struct Pair {
    // A temp folder with a two-game DAT: A has ROM `a.bin`, B has ROM `b.bin`. Unlike
    // `Collection`, each test lays out its own sources and chooses which paths to pass.
    TempDir dir;
    QByteArray a = data('A'), b = data('B');
    Pair() {
        dir.write("set.dat",
                  logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    }
    // Like `Collection::rebuild`, but the test passes the source paths. Passing `out` itself
    // rebuilds in place.
    CliResult rebuild(const QStringList& args, const QStringList& paths) const {
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", dir.file("cache"));
        return cli(dir,
                   QStringList{"rebuild", "--dat", dir.file("set.dat"), "--to", dir.file("out")} +
                       args + paths,
                   {}, {}, env);
    }
};

} // namespace

// A.zip holds the only copy of B's ROM and a note. B must be built from it before A.zip is
// replaced; only the note, which no archive holds now, goes to ToSort. Files made must get the
// usual mode from the umask.
TEST(CliRebuild, WhatAnArchiveBeingReplacedHoldsBesidesIsKeptInToSort) {
    // out/A.zip holds A's ROM, the only copy of B's and a note; nothing else is given.
    Pair c;
    ASSERT_TRUE(raw_archive(c.dir.file("out/A.zip"),
                            {{"a.bin", c.a}, {"b.bin", c.b}, {"notes.txt", "my notes"}}));
    const QString a_zip = c.dir.file("out/A.zip"), to_sort = c.dir.file("out/ToSort/A.zip");
    const QString kept_line = "Moved to ToSort: \"notes.txt\" of " + a_zip + ", as " + to_sort;

    // The dry run reports the move to ToSort but creates no ToSort file.
    CliResult r = c.rebuild({"--dry-run"}, {c.dir.file("out")});
    EXPECT_TRUE(r.out.contains("Would: " + kept_line)) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(to_sort));

    // The child process inherits this umask from the test process. New files must then come out as
    // 0666 less 027, which is 0640; the old mask is put back right after the run.
    const mode_t umask_was = ::umask(027); // the run's, inherited
    r = c.rebuild({}, {c.dir.file("out")});
    ::umask(umask_was);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // New files are the user's as any new file is (0666 less the umask), not the temporary 0600.
    for (const QString& made : {c.dir.file("out/B.zip"), to_sort}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
        // Only the permission bits are compared; 0640 shows the run did not leave its temporary
        // 0600 on B.zip or on the ToSort archive.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << made.toStdString();
    }
    // B is built first, from A.zip as it was; then A.zip is replaced and only the note, which
    // no archive holds now, goes aside.
    EXPECT_TRUE(r.out.contains("Built B.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(kept_line)) << r.out.toStdString();
    // B's line must come before A's; B.zip is built while A.zip still holds `b.bin`.
    EXPECT_LT(r.out.indexOf("Built B.zip"), r.out.indexOf("Built A.zip"));
    EXPECT_EQ(entry_names(a_zip), QStringList{"a.bin"});
    EXPECT_EQ(entry_names(c.dir.file("out/B.zip")), QStringList{"b.bin"});
    EXPECT_EQ(entry_names(to_sort), QStringList{"notes.txt"});
    EXPECT_TRUE(unzip_tests_sound(to_sort));
    // ToSort sits inside `out` but is not reported as unwanted.
    EXPECT_FALSE(r.out.contains("Unwanted")) << "ToSort is not part of the set";
}

// Each case leaves at `out/A.zip` something the run cannot use safely as an archive. The rebuild
// must report "Failed A" with the case's reason and leave the file, whatever a link points at, and
// the source unchanged.
TEST(CliRebuild, AnArchiveThatCannotBeReadOrALinkIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void(Pair&)> lay;
        const char* why; // what the Failed line says after the archive's path
    };
    const Case cases[] = {
        {"plain bytes", [](Pair& c) { c.dir.write("out/A.zip", "not an archive at all"); },
         " cannot be read: "},
        {"an archive cut short",
         [](Pair& c) {
             // Takes the last 40 bytes off a valid archive. ZIP keeps its directory at the end of
             // the file, so the result no longer opens as a ZIP.
             ASSERT_TRUE(raw_archive(c.dir.file("out/A.zip"), {{"a.bin", c.a}, {"n.txt", "x"}}));
             const QByteArray whole = read_all(c.dir.file("out/A.zip"));
             ASSERT_TRUE(write_all(c.dir.file("out/A.zip"), whole.left(whole.size() - 40)));
         },
         " cannot be read: "},
        {"a 7z archive named .zip",
         [](Pair& c) { c.dir.write("out/A.zip", QByteArray("7z\xBC\xAF\x27\x1C\0\x04", 8)); },
         " cannot be read: "},
        {"a link to a file outside",
         [](Pair& c) {
             // A real archive outside `out`. A symbolic link at `out/A.zip` points to it, so
             // writing through the link would change this outside file.
             ASSERT_TRUE(raw_archive(c.dir.file("elsewhere.zip"), {{"mine.txt", "mine"}}));
             c.dir.mkdir("out");
             ASSERT_TRUE(QFile::link(c.dir.file("elsewhere.zip"), c.dir.file("out/A.zip")));
         },
         " is a link; it is not written through"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Pair c;
        c.dir.write("src/a.bin", c.a);
        k.lay(c);
        const QString outside = c.dir.file("elsewhere.zip");
        // Saves the bytes at A.zip, read through the link in the last case, and those of the
        // outside file, to compare after the run.
        const QByteArray before = read_all(c.dir.file("out/A.zip"));
        const QByteArray outside_before = read_all(outside);
        const CliResult r = c.rebuild({}, {c.dir.file("src")});
        // Exit code 1: A cannot be written, even though its ROM is in `src`.
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.contains("Failed A: " + c.dir.file("out/A.zip") + k.why))
            << r.out.toStdString();
        EXPECT_EQ(read_all(c.dir.file("out/A.zip")), before) << "left as it is";
        EXPECT_EQ(read_all(outside), outside_before);
        EXPECT_TRUE(QFileInfo::exists(c.dir.file("src/a.bin")));
    }
}

// With `--move`, a source is read again just before it is removed, and it goes only when every
// entry it holds now is accounted for.
TEST(CliRebuild, ASourceGoesOnlyWhenWhatItHoldsNowIsAccountedFor) {
    // --move: a source is listed again as it is deleted. An entry no archive took (a link, an
    // entry the cache never saw) keeps it; an archive of copies of games already correct, read
    // through in the folder, goes.
    Pair c;
    // A is already correct in `out`, so the copy of A in dups.zip is accounted for by A.zip, and
    // the file can go.
    ASSERT_TRUE(raw_archive(c.dir.file("out/A.zip"), {{"a.bin", c.a}}));
    ASSERT_TRUE(raw_archive(c.dir.file("src/dups.zip"), {{"a copy.bin", c.a}}));
    // The entry `b-link` is made with the helper's third option set; the test expects it to be
    // reported as not used, so the archive stays.
    ASSERT_TRUE(raw_archive(c.dir.file("src/linked.zip"), {{"b.bin", c.b}, {"b-link", "b.bin"}},
                            {false, nullptr, true}));
    // A folder entry with what lies below it gone goes with it; an empty one stays.
    ASSERT_TRUE(raw_archive(c.dir.file("src/foldered.zip"), {{"sub/", ""}, {"sub/a.bin", c.a}}));
    // lonely.zip's `empty/` has nothing below it, so it is not used and keeps the archive.
    // foldered.zip's `sub/` goes with `sub/a.bin`.
    ASSERT_TRUE(raw_archive(c.dir.file("src/lonely.zip"), {{"empty/", ""}, {"a.bin", c.a}}));
    // The cache learns swapped.zip as a copy of B and of A; then it is written over in place
    // (same file, same size, its time given back) holding other data than A's.
    QByteArray other = c.a;
    // Flips the low bit of the first byte: other data of the same length as A's.
    other[0] = char(other[0] ^ 0x01);
    const QString swapped = c.dir.file("src2/swapped.zip");
    // The dry run on src2 lets the cache learn swapped.zip with entries `b.bin` and `x1`, the
    // latter holding A.
    ASSERT_TRUE(raw_archive(swapped, {{"b.bin", c.b}, {"x1", c.a}}, {true}));
    CliResult r = c.rebuild({"--dry-run"}, {c.dir.file("src2")});
    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(swapped).constData(), &was), 0);
    // scratch.zip has the same shape: names of the same length and data of the same size. So its
    // bytes are just as long as swapped.zip's, which the write below asserts.
    ASSERT_TRUE(raw_archive(c.dir.file("scratch.zip"), {{"b.bin", c.b}, {"x2", other}}, {true}));
    {
        QFile f(swapped);
        // Opened ReadWrite, without truncation, so the same inode is written over from offset 0.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(read_all(c.dir.file("scratch.zip"))), qint64(was.st_size));
    }
    // Gives back the access and modification times taken before the overwrite. Size, mtime and
    // inode then match what the cache saw, and only reading the bytes shows the change.
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(swapped).constData(), times, 0), 0);
    ASSERT_EQ(QFileInfo(swapped).size(), qint64(was.st_size));
    ASSERT_EQ(inode_of(swapped), was.st_ino);

    // Both source folders go into one run: src holds the cases above, and src2 holds swapped.zip.
    r = c.rebuild({"--move"}, {c.dir.file("src"), c.dir.file("src2")});
    EXPECT_TRUE(r.out.contains("Already correct: A")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Moved from " + c.dir.file("src/dups.zip"))) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(c.dir.file("src/dups.zip")));
    EXPECT_TRUE(r.out.contains("Kept " + c.dir.file("src/linked.zip") + ": \"b-link\" not used"))
        << r.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(c.dir.file("src/linked.zip")));
    EXPECT_TRUE(r.out.contains("Moved from " + c.dir.file("src/foldered.zip"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Kept " + c.dir.file("src/lonely.zip") + ": \"empty/\" not used"))
        << r.out.toStdString();
    // The cache says both of its entries are accounted for; listed again, "x2" is not.
    EXPECT_TRUE(r.out.contains("Kept " + swapped + ": \"x2\" not used")) << r.out.toStdString();
    EXPECT_EQ(read_all(swapped), read_all(c.dir.file("scratch.zip")));
}

// Passes the output folder as its own source. Loose and misnamed files there are built into
// archives. With `--move` they go and a stray note goes to ToSort. A missing path fails before any
// work. A game whose only copy is damaged fails only once it is read.
TEST(CliRebuild, InPlaceRebuildsMissingPathsAndAGameWhoseOnlyCopyIsDamaged) {
    Pair c;
    // In place: a loose ROM and a misnamed archive in the folder itself.
    c.dir.write("out/a.bin", c.a);
    ASSERT_TRUE(raw_archive(c.dir.file("out/wrong name.zip"), {{"b.bin", c.b}}));
    // Without `--move` the loose `a.bin` stays beside A.zip. The audit after it reports it as a
    // duplicate.
    CliResult r = c.rebuild({}, {c.dir.file("out")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Built A.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Built B.zip (1 ROM)"));
    EXPECT_TRUE(r.out.contains("Pair: 2 of 2 games complete")) << r.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(c.dir.file("out/a.bin"))) << "removed only with --move";
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", c.dir.file("cache"));
    const CliResult audit =
        cli(c.dir, {"audit", "--dat", c.dir.file("set.dat"), c.dir.file("out")}, {}, {}, env);
    EXPECT_TRUE(audit.out.contains("Duplicate: " + c.dir.file("out/a.bin") + " (also in A.zip)"))
        << audit.out.toStdString();
    // In place with --move: the copy goes (read again first), what no DAT wants goes aside.
    c.dir.write("out/readme.txt", "a note");
    // The second in-place run, with `--move`: a.bin and the misnamed archive go, and readme.txt,
    // which no DAT wants, goes to ToSort.
    r = c.rebuild({"--move"}, {c.dir.file("out")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Moved from " + c.dir.file("out/a.bin"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Moved from " + c.dir.file("out/wrong name.zip")));
    EXPECT_TRUE(r.out.contains("Moved to ToSort: " + c.dir.file("out/readme.txt") + ", as " +
                               c.dir.file("out/ToSort/readme.txt")));
    EXPECT_EQ(read_all(c.dir.file("out/ToSort/readme.txt")), QByteArray("a note"));
    // Only the two archives are left as files directly in `out`.
    EXPECT_EQ(QDir(c.dir.file("out")).entryList(QDir::Files, QDir::Name),
              (QStringList{"A.zip", "B.zip"}));

    // A PATH that is not there is an error before any work.
    const QString missing = c.dir.file("no such folder");
    // The missing path comes first; the error names it on stderr and nothing is written to stdout.
    r = c.rebuild({}, {missing, c.dir.file("out")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(missing + ": ")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();

    // The only copy of B is damaged: the preview cannot know without reading, the run says so.
    Pair d;
    // The same corruption as in `Collection`: bits flipped in one byte of the stored entry's data,
    // past its header and the 5-byte name.
    ASSERT_TRUE(raw_archive(d.dir.file("src/b.zip"), {{"b.bin", d.b}}, {true}));
    QByteArray bytes = read_all(d.dir.file("src/b.zip"));
    bytes[30 + 5 + 100] = char(bytes[30 + 5 + 100] ^ 0x5A);
    ASSERT_TRUE(write_all(d.dir.file("src/b.zip"), bytes));
    // The dry run trusts the directory's CRC without reading the data, so it says it would build
    // B, "from entries not read yet".
    r = d.rebuild({"--dry-run"}, {d.dir.file("src")});
    EXPECT_TRUE(r.out.contains("Would: Built B.zip (1 ROM, from entries not read yet)"))
        << r.out.toStdString();
    // The real run reads the entry, finds the damage, fails B, and writes no B.zip.
    r = d.rebuild({}, {d.dir.file("src")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains("Failed B: " + d.dir.file("src/b.zip") + " is damaged (\"b.bin\": "))
        << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(d.dir.file("out/B.zip")));
}

// Game A's ROM is the bytes of a whole ZIP, and that ZIP's entry is B's ROM. So one source file
// must match A as a file and B through its entry, and with `--move` it goes only after both are in
// archives.
TEST(CliRebuild, AnArchiveThatIsARomItselfIsMatchedWholeAndAsItsEntries) {
    // Game A's ROM is an archive; its entry is game B's ROM.
    TempDir dir;
    const QByteArray b = data('B');
    // Builds the archive only to take its bytes as A's ROM data, then removes it so the only copy
    // is the one written to `src`.
    ASSERT_TRUE(raw_archive(dir.file("a-rom.zip"), {{"b.bin", b}}));
    const QByteArray a = read_all(dir.file("a-rom.zip"));
    ASSERT_TRUE(QFile::remove(dir.file("a-rom.zip")));
    dir.mkdir("src");
    dir.write("set.dat",
              logiqx_dat("Nested", {{"A", {{"a-rom.zip", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    ASSERT_TRUE(write_all(dir.file("src/anything.zip"), a));
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("cache"));
    const CliResult audit = cli(dir, {"audit", "--dat", dir.file("set.dat"), dir.file("src")},
                                {}, {}, env);
    // Both found, neither where the DAT puts it.
    EXPECT_TRUE(audit.out.contains("Nested: 0 of 2 games complete, 0 partial, 2 missing (2 found "
                                   "elsewhere)"))
        << audit.out.toStdString();

    const CliResult r = cli(dir, {"rebuild", "--dat", dir.file("set.dat"), "--to",
                                  dir.file("out"), "--move", dir.file("src")},
                            {}, {}, env);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Built A.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Built B.zip (1 ROM)"));
    EXPECT_TRUE(r.out.contains("Moved from " + dir.file("src/anything.zip")))
        << "both readings of it are in archives now";
    // A's archive holds the ZIP whole, as one entry named `a-rom.zip`.
    EXPECT_EQ(entry_names(dir.file("out/A.zip")), QStringList{"a-rom.zip"});
    EXPECT_EQ(entry_names(dir.file("out/B.zip")), QStringList{"b.bin"});
}

namespace {

} // namespace

// With `--move`, the run reads a source again before removing it. A file that holds other data
// than it was read as stays, whether it differs by its bytes under the same CRC or by being
// written over after the cache learned it.
TEST(CliRebuild, ASourceIsReadAgainBeforeItGoesAndOtherDataUnderTheSameCrcStays) {
    Pair c;
    ASSERT_TRUE(raw_archive(c.dir.file("out/A.zip"), {{"a.bin", c.a}}));
    // Other data with A's size and CRC, in an archive (not read by a quick scan)…
    const QByteArray forged = crc_twin(c.a);
    ASSERT_NE(forged, c.a);
    ASSERT_EQ(crc32_hex(forged), crc32_hex(c.a));
    // Inside an archive, matching goes by the directory's size and CRC, so forged.zip first looks
    // like a copy of A.
    ASSERT_TRUE(raw_archive(c.dir.file("src/forged.zip"), {{"a.bin", forged}}));
    // …and a loose copy of A that is written over in place once the cache knows it: the same
    // file, size and time, other data.
    const QString loose = c.dir.write("src/loose a.bin", c.a);
    // The dry run only fills the cache with `src` as it is now; its result is not used.
    c.rebuild({"--dry-run"}, {c.dir.file("src")}); // the cache learns src as it is now
    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(loose).constData(), &was), 0);
    {
        QFile f(loose);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Writes 'Z' bytes of A's size over the file from its start, so the size stays the same
        // and only the contents change.
        ASSERT_EQ(f.write(QByteArray(c.a.size(), 'Z')), c.a.size());
    }
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    // Puts back the old times. The inode is asserted unchanged, so size, time and inode all match
    // the cache and only the bytes differ.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(loose).constData(), times, 0), 0);
    ASSERT_EQ(inode_of(loose), was.st_ino);
    const CliResult r = c.rebuild({"--move"}, {c.dir.file("src")});
    EXPECT_TRUE(r.out.contains("Already correct: A")) << r.out.toStdString();
    // A is already correct in `out`. forged.zip is kept, because its `a.bin`, read again, is not
    // A's data.
    EXPECT_TRUE(r.out.contains("Kept " + c.dir.file("src/forged.zip") + ": \"a.bin\" is not what "
                               "it was read as"))
        << r.out.toStdString();
    // The loose file is kept too, since its contents are no longer A, and its 'Z' bytes are left
    // untouched.
    EXPECT_TRUE(r.out.contains("Kept " + loose + ": loose a.bin is not what it was read as"))
        << r.out.toStdString();
    EXPECT_EQ(read_all(loose), QByteArray(c.a.size(), 'Z'));
    EXPECT_TRUE(QFileInfo::exists(c.dir.file("src/forged.zip")));
}

// The DAT names hold escape and bell bytes and "%1"/"%2". In every command's output they must
// appear as backslash-hex text, never as raw bytes, and with the percent signs left as they are.
TEST(CliRebuild, NamesReachTheTerminalEscapedAndNeverAsPlacesForNumbers) {
    // A text DAT may carry any byte but a line end in its names: an escape sequence that would
    // set the terminal's title or its colours, "%2" that a second formatting pass would fill.
    TempDir dir;
    const QByteArray data = rom(3000, 'q');
    // A clrmamepro text DAT with two games: "G" can be built from `src/x.bin`; "Other" names a ROM
    // no source holds.
    const QByteArray dat = "clrmamepro ( name \"Set \x1b]0;owned\x07 %1%2\" )\n"
                           "game ( name \"G \x1b[31m%2\" rom ( name \"g.bin\" size 3000 crc " +
                           crc32_hex(data).toLatin1() + " ) )\n"
                           "game ( name \"Other\" rom ( name \"o.bin\" size 10 crc 12345678 ) )\n";
    dir.write("set.dat", dat);
    dir.write("src/x.bin", data);
    dir.mkdir("out");
    // An audit, a dry run and a real rebuild; the checks are the same for each.
    for (const QStringList& args :
         {QStringList{"audit", "--dat", "set.dat", "src"},
          QStringList{"rebuild", "--dry-run", "--dat", "set.dat", "--to", "out", "src"},
          QStringList{"rebuild", "--dat", "set.dat", "--to", "out", "src"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliResult r = cli(dir, args);
        // Checks stdout and stderr together, so no raw control byte may reach either stream.
        const QString all = r.out + r.err;
        EXPECT_FALSE(all.contains(QChar(0x1b))) << all.toStdString();
        EXPECT_FALSE(all.contains(QChar(0x07))) << all.toStdString();
        // The escape byte shows as the four characters `\x1b`, and "%2" is still there, so no
        // later formatting step filled it in.
        EXPECT_TRUE(all.contains(QLatin1String("\\x1b[31m%2"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QLatin1String("Set \\x1b]0;owned\\x07 %1%2: ")))
            << all.toStdString();
    }
}

// A ROM marked baddump is still matched by size and CRC and built. A game whose only ROM is nodump
// has nothing to look for: it gets no archive and is counted apart from missing.
TEST(CliRebuild, AGameWhoseOnlyRomIsABadDumpIsBuiltAndOneWithNothingToFindStandsApart) {
    TempDir dir;
    const QByteArray data = rom(3000, 'b');
    dir.write("set.dat", "clrmamepro ( name \"S\" )\n"
                         "game ( name \"B\" rom ( name \"b.bin\" size 3000 crc " +
                             crc32_hex(data).toLatin1() +
                             " baddump ) )\n"
                             "game ( name \"N\" rom ( name \"n.bin\" size 10 nodump ) )\n");
    dir.write("src/x.bin", data);
    dir.mkdir("out");
    // Game B counts as complete; N is counted only as a game with nothing to find, so the exit
    // code stays 0.
    const QString summary =
        "S: 1 of 1 game complete, 0 partial, 0 missing; 0 unknown, 0 damaged; 1 game has "
        "nothing to find";
    const CliResult built = cli(dir, {"rebuild", "--dat", "set.dat", "--to", "out", "src"});
    EXPECT_EQ(built.code, 0) << built.out.toStdString() << built.err.toStdString();
    EXPECT_TRUE(built.out.contains("Built B.zip (1 ROM)")) << built.out.toStdString();
    EXPECT_TRUE(built.out.contains(summary)) << built.out.toStdString();
    EXPECT_EQ(entry_names(dir.file("out/B.zip")), QStringList{"b.bin"});
    EXPECT_FALSE(QFile::exists(dir.file("out/N.zip")));
    // The JSON audit counts B's ROM as a bad dump and gives N the status "nothing-to-find".
    const CliResult audited = cli(dir, {"audit", "--dat", "set.dat", "--json", "out"});
    EXPECT_EQ(audited.code, 0) << audited.err.toStdString();
    EXPECT_TRUE(audited.out.contains("\"bad_dumps\":1")) << audited.out.toStdString();
    EXPECT_TRUE(audited.out.contains("\"status\":\"nothing-to-find\"")) << audited.out.toStdString();
}

// The header `forcemerging full` makes the merged layout the default. `--merge` overrides it, and
// audits with another layout judge the same archives by that layout.
TEST(CliRebuild, ADatHeadersForcemergingLaysTheSetsOutUnlessMergeSaysOtherwise) {
    TempDir dir;
    const QByteArray p = rom(1500, 'p'), c = rom(1500, 'c');
    dir.write("set.dat", "clrmamepro ( name \"S\" forcemerging full )\n"
                         "game ( name \"Par\" rom ( name \"p.bin\" size 1500 crc " +
                             crc32_hex(p).toLatin1() +
                             " ) )\n"
                             "game ( name \"Clo\" cloneof \"Par\" rom ( name \"c.bin\" size 1500 "
                             "crc " +
                             crc32_hex(c).toLatin1() + " ) )\n");
    dir.write("src/1.bin", p);
    dir.write("src/2.bin", c);
    // "full" is the header's word for merged: the clone's ROM goes into its parent's archive.
    const CliResult merged = cli(dir, {"rebuild", "--dat", "set.dat", "--to", "merged", "src"});
    EXPECT_EQ(merged.code, 0) << merged.out.toStdString() << merged.err.toStdString();
    EXPECT_EQ(entry_names(dir.file("merged/Par.zip")), (QStringList{"p.bin", "c.bin"}));
    EXPECT_FALSE(QFile::exists(dir.file("merged/Clo.zip")));
    const CliResult split =
        cli(dir, {"rebuild", "--merge", "split", "--dat", "set.dat", "--to", "split", "src"});
    EXPECT_EQ(split.code, 0) << split.out.toStdString() << split.err.toStdString();
    EXPECT_EQ(entry_names(dir.file("split/Par.zip")), QStringList{"p.bin"});
    EXPECT_EQ(entry_names(dir.file("split/Clo.zip")), QStringList{"c.bin"});
    // The merged collection audited as split: the clone's ROM is there, in the wrong archive.
    const CliResult audited =
        cli(dir, {"audit", "--merge", "split", "--dat", "set.dat", "merged"});
    EXPECT_TRUE(audited.out.contains("Misnamed: " + dir.file("merged/Par.zip/c.bin") +
                                     " is Clo/c.bin"))
        << audited.out.toStdString();
    const CliResult json = cli(dir, {"audit", "--json", "--dat", "set.dat", "merged"});
    // Without `--merge`, the JSON audit reports the layout the header chose.
    EXPECT_TRUE(json.out.contains("\"layout\":\"merged\"")) << json.out.toStdString();
    // Under nonmerged, the split folder's clone reports its parent as "Par".
    const CliResult clones = cli(dir, {"audit", "--json", "--merge", "nonmerged", "--dat",
                                       "set.dat", "split"});
    EXPECT_TRUE(clones.out.contains("\"parent\":\"Par\""))
        << clones.out.toStdString();
}

// `--dat` names a folder holding an SFV list in a subfolder and a readme. The list's two files
// become games. The readme is not read as a DAT: it is left out of the text output and reported
// only as a JSON "skipped" event.
TEST(CliRebuild, AFolderOfDatsWithAHashListRebuildsItsGamesAndPassesOverTheRest) {
    // The hash list gives no sizes: its files are found by CRC-32 alone.
    Collection c;
    // An SFV line is a path and a CRC-32 with no size, so the list's two files are matched by CRC
    // alone.
    c.dir.write("dats/lists/pairs.sfv", ("p1.bin " + crc32_hex(of("Pair One")) +
                                         "\nsub/p2.bin " + crc32_hex(of("Pair Two")) + "\n")
                                            .toUtf8());
    c.dir.write("dats/readme.txt", "DATs of the collection.\n");
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", c.dir.file("cache"));
    const QStringList args{"rebuild", "--dat", c.dir.file("dats"), "--to", c.dir.file("lists")};
    const CliResult text = cli(c.dir, args + QStringList{c.dir.file("src")}, {}, {}, env);
    EXPECT_EQ(text.code, 0) << text.out.toStdString() << text.err.toStdString();
    EXPECT_FALSE(text.out.contains("readme") || text.err.contains("readme"));
    // Output goes to `lists`, the same name as the DAT folder's subfolder, and the archives go
    // straight into it.
    EXPECT_EQ(entry_names(c.dir.file("lists/p1.zip")), QStringList{"p1.bin"});
    // A game's folder is in its name, and an archive's name holds no '/'.
    EXPECT_EQ(archives_in(c.dir.file("lists")), (QStringList{"p1.zip", "sub_p2.zip"}));

    const CliResult json = cli(c.dir, args + QStringList{"--json", c.dir.file("src")}, {}, {}, env);
    QStringList skipped;
    for (const QString& line : json.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // Collects the path of every "skipped" event; the readme must be the only one.
        if (o["event"] == "skipped") skipped << o["path"].toString();
    }
    EXPECT_EQ(skipped, QStringList{c.dir.file("dats/readme.txt")}) << json.out.toStdString();
}

// Three hash lists share the base name "list". Each gets its own output folder, named with its
// extension, and its own fixdat.
TEST(CliRebuild, HashListsOfOneBaseNameGoEachIntoAFolderOfItsOwn) {
    // Three lists beside each other, each of a file of its own: three DATs, three folders.
    TempDir dir;
    const QByteArray a = rom(600, 'a'), b = rom(600, 'b'), c = rom(600, 'c');
    // The lists are in SFV form (name then CRC) and in MD5 and SHA-1 form (digest, two spaces,
    // name).
    dir.write("dats/list.sfv", ("a.bin " + crc32_hex(a) + "\n").toUtf8());
    dir.write("dats/list.md5",
              QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex() + "  b.bin\n");
    dir.write("dats/list.sha1", sha1_hex(c).toUtf8() + "  c.bin\n");
    dir.write("src/1.bin", a);
    dir.write("src/2.bin", b);
    dir.write("src/3.bin", c);
    const CliResult r = cli(dir, {"rebuild", "--dat", "dats", "--to", "out", "src"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entry_names(dir.file("out/list.sfv/a.zip")), QStringList{"a.bin"});
    EXPECT_EQ(entry_names(dir.file("out/list.md5/b.zip")), QStringList{"b.bin"});
    EXPECT_EQ(entry_names(dir.file("out/list.sha1/c.zip")), QStringList{"c.bin"});
    // The summary names each list by its file name, extension included.
    EXPECT_TRUE(r.out.contains("list.md5: 1 of 1 game complete")) << r.out.toStdString();
    // A fixdat of each, named after its list.
    dir.write("src/3.bin", "gone");
    const CliResult audited =
        cli(dir, {"audit", "--dat", "dats", "--fixdat", dir.file("fix") + "/", "src"});
    EXPECT_EQ(QDir(dir.file("fix")).entryList(QDir::Files), QStringList{"list.sha1 (fixdat).dat"})
        << audited.out.toStdString() << audited.err.toStdString();
}

// DATs from nested folders are written under their folder path and then their DAT name, so both
// DATs can have a game "Iron (USA)". With `--flat` all archives share one folder, so the second
// "Iron (USA)" is refused while other games are still built.
TEST(CliRebuild, SeveralDatsGoEachIntoAFolderOfItsOwnAndFlatRefusesTheirCollisions) {
    TempDir dir;
    const QByteArray nes = rom(700, 'n'), snes = rom(700, 's'), other = rom(700, 'o');
    dir.write("dats/nintendo/nes.dat",
              logiqx_dat("Nintendo - NES", {{"Iron (USA)", {{"iron.nes", nes}}}}).toUtf8());
    dir.write("dats/nintendo/snes.dat",
              logiqx_dat("Nintendo - SNES", {{"Iron (USA)", {{"iron.sfc", snes}}},
                                              {"Only SNES", {{"only.sfc", other}}}})
                  .toUtf8());
    dir.write("src/a.nes", nes);
    dir.write("src/b.sfc", snes);
    dir.write("src/c.sfc", other);
    // Relative paths resolve against the temp folder, which `cli` is given.
    const CliResult r = cli(dir, {"rebuild", "--dat", "dats", "--to", "out", "src"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entry_names(dir.file("out/nintendo/Nintendo - NES/Iron (USA).zip")),
              QStringList{"iron.nes"});
    EXPECT_EQ(entry_names(dir.file("out/nintendo/Nintendo - SNES/Iron (USA).zip")),
              QStringList{"iron.sfc"});
    EXPECT_TRUE(r.out.contains("Built nintendo/Nintendo - SNES/Only SNES.zip (1 ROM)"))
        << r.out.toStdString();
    // Each DAT's files are not unknown to the other.
    EXPECT_TRUE(r.out.contains("Nintendo - NES: 1 of 1 game complete, 0 partial, 0 missing; 0 "
                               "unknown"))
        << r.out.toStdString();

    const CliResult flat = cli(dir, {"rebuild", "--flat", "--dat", "dats", "--to", "flat", "src"});
    // Exit code 1 comes from the refused game alone; "Only SNES" is still written into the flat
    // folder.
    EXPECT_EQ(flat.code, 1);
    EXPECT_TRUE(flat.out.contains("Refused Iron (USA): Iron (USA).zip is the file of Iron (USA) "
                                  "of Nintendo - SNES too"))
        << flat.out.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("flat/Only SNES.zip")));
}
