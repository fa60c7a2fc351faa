// vantrel-cli rebuild where it decides "this is the same data" or "this is the same file": data
// that agrees in size and CRC-32 alone is never taken for another's, bytes the DAT does not
// describe are never dropped, the DATs read are no collection, a link below the folder is not
// written through, and what a run keeps aside in ToSort serves the games after. And where names
// meet the file system: names that do not fit, names alike but for their case, a DAT named as
// ToSort, folders given through links, a DAT that cannot be read.

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/case_blind.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

QByteArray sha1(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

quint32 crc_of(const QByteArray& d) {
    return quint32(::crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size())));
}

// The same DAT with every SHA-1 left out, as ClrMamePro DATs often are.
QString crc_only(QString dat) {
    return dat.remove(QRegularExpression(" sha1=\"[0-9a-f]+\""));
}

CliResult rebuild(const TempDir& dir, const QStringList& args) {
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("cache"));
    return cli(dir, QStringList{"rebuild"} + args, {}, {}, env);
}

void expect_nothing_lost(const QSet<QByteArray>& before, const QString& root) {
    const QSet<QByteArray> after = every_byte_sequence(root);
    for (const QByteArray& seq : before)
        EXPECT_TRUE(after.contains(seq)) << "lost: " << seq.toHex().toStdString();
}

} // namespace

TEST(CliRebuildEdges, DataSharingOnlySizeAndCrcWithARomIsNeverDroppedOrDeleted) {
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b');
    const QByteArray b_twin = crc_twin(b), a_twin = crc_twin(a);
    ASSERT_NE(b_twin, b);
    ASSERT_EQ(crc_of(b_twin), crc_of(b));
    const QString dat = logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}});
    struct Case {
        const char* what;
        bool crc_only_dat;
        QStringList args;
    } cases[] = {
        // A replaced archive's entry with B's size and CRC, other bytes: read for its SHA-1.
        {"replaced archive, full DAT, --verify", false, {"--verify"}},
        {"replaced archive, CRC-only DAT", true, {}},
        // A source of the same size and CRC as the ROM taken: its SHA-1 is compared with the
        // copy written and read back before it may go.
        {"--move, CRC-only DAT", true, {"--move"}},
        {"--move, CRC-only DAT, --verify", true, {"--move", "--verify"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("set.dat", (c.crc_only_dat ? crc_only(dat) : dat).toUtf8());
        ASSERT_TRUE(raw_archive(dir.file("out/A.zip"), {{"a.bin", a}, {"x.dat", b_twin}}));
        dir.write("src/b.bin", b);
        dir.write("src/other.bin", a_twin);
        dir.write("src/copy of a.bin", a);
        const QSet<QByteArray> before = every_byte_sequence(dir.path());
        const CliResult r = rebuild(dir, QStringList{"--dat", dir.file("set.dat"), "--to",
                                                     dir.file("out")} +
                                             c.args + QStringList{dir.file("src")});
        EXPECT_TRUE(r.out.contains("Built B.zip (1 ROM)")) << r.out.toStdString();
        expect_nothing_lost(before, dir.path());
        EXPECT_TRUE(every_byte_sequence(dir.file("out/ToSort")).contains(sha1(b_twin)))
            << r.out.toStdString();
        if (c.args.contains("--move")) {
            EXPECT_TRUE(r.out.contains("Moved from " + dir.file("src/b.bin")))
                << r.out.toStdString();
        }
    }
}

// A header is kept where the DAT names a skipper (the file as found is what emulators read),
// left out where the DAT describes only the data after it, and left out anyway when asked; a
// source whose header (or bytes after the ROM) went into no archive stays unless the user asked
// for its header to go.
TEST(CliRebuildEdges, HeadersAreKeptAsTheDatAndTheUserSayAndNeverLostUnasked) {
    const QByteArray nes_header = QByteArray("NES\x1A\x02\x01", 6) + QByteArray(10, '\0');
    const QByteArray nes = rom(8192, 'n');
    // A skipper whose ROM ends before the file does: 10 bytes of header, 590 of ROM, 590 after.
    const QByteArray tail_header = QByteArray("CUST", 4) + QByteArray(6, '\x01');
    const QByteArray tail_rom = rom(590, 't'), after_rom = rom(590, 'u');
    const QByteArray skipper = "<?xml version=\"1.0\"?>\n<detector><name>Tail</name>"
                               "<rule start_offset=\"A\" end_offset=\"258\" operation=\"none\">"
                               "<data offset=\"0\" value=\"43555354\"/></rule></detector>\n";
    const QString kept_nes = ": its 16-byte header is not in the DAT's ROM";
    const QString kept_tail = ": its 10-byte header and the 590 bytes after the ROM are not in "
                              "the DAT's ROM";
    struct Case {
        const char* what;
        const char* nes_skipper; // named by the DAT of game.nes ("" for none)
        QStringList options;
        bool nes_whole, nes_moved;   // game.nes written with its header; its source deleted
        bool tail_whole, tail_moved; // the same of tail.bin, whose DAT names its skipper
    } cases[] = {
        {"DATs as they are", "", {}, false, false, true, true},
        {"the NES DAT names its skipper", "No-Intro_NES.xml", {}, true, true, true, true},
        {"--remove-headers", "No-Intro_NES.xml", {"--remove-headers"}, false, true, false, false},
        {"--remove-headers of other files", "", {"--remove-headers=.smc,lnx"}, false, false, true,
         true},
        {"--remove-headers of .nes files", "No-Intro_NES.xml", {"--remove-headers=.NES"}, false,
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // One file wanted whole by a game not complete (so not built) of another DAT.
        dir.write("dats/whole.dat",
                  logiqx_dat("Whole", {{"Game (Headered)", {{"game.nes", nes_header + nes},
                                                            {"missing.bin", rom(64, 'x')}}}})
                      .toUtf8());
        QString bare = logiqx_dat("Bare", {{"Game", {{"game.nes", nes}}}});
        if (*c.nes_skipper)
            bare.replace("</header>", QStringLiteral("<clrmamepro header=\"%1\"/></header>")
                                          .arg(c.nes_skipper));
        dir.write("dats/bare.dat", bare.toUtf8());
        QString tail = logiqx_dat("Tail", {{"Tail Game", {{"tail.bin", tail_rom}}}});
        tail.replace("</header>", "<clrmamepro header=\"tail.xml\"/></header>");
        dir.write("dats/tail.dat", tail.toUtf8());
        dir.write("dats/tail.xml", skipper);
        dir.write("src/game.nes", nes_header + nes);
        dir.write("src/tail.bin", tail_header + tail_rom + after_rom);
        const QSet<QByteArray> before = every_byte_sequence(dir.path());
        const QStringList args = QStringList{"--dat", dir.file("dats"), "--to", dir.file("out"),
                                             "--move"} +
                                 c.options + QStringList{dir.file("src")};
        const CliResult r = rebuild(dir, args);
        const std::string out = r.out.toStdString() + r.err.toStdString();
        EXPECT_EQ(zip_entry(dir.file("out/Bare/Game.zip"), "game.nes"),
                  c.nes_whole ? nes_header + nes : nes)
            << out;
        EXPECT_EQ(zip_entry(dir.file("out/Tail/Tail Game.zip"), "tail.bin"),
                  c.tail_whole ? tail_header + tail_rom + after_rom : tail_rom)
            << out;
        EXPECT_EQ(QFileInfo::exists(dir.file("src/game.nes")), !c.nes_moved) << out;
        EXPECT_EQ(r.out.contains("Kept " + dir.file("src/game.nes") + kept_nes),
                  !c.nes_moved && !c.nes_whole)
            << out;
        EXPECT_EQ(QFileInfo::exists(dir.file("src/tail.bin")), !c.tail_moved) << out;
        EXPECT_EQ(r.out.contains("Kept " + dir.file("src/tail.bin") + kept_tail), !c.tail_moved)
            << out;
        // What the user did not ask to let go is all still there.
        if (c.options.isEmpty()) expect_nothing_lost(before, dir.path());
        EXPECT_TRUE(
            every_byte_sequence(dir.path()).contains(sha1(c.nes_whole ? nes_header + nes : nes)));

        // Written as the DAT and the user want it, an archive is correct the next time.
        const CliResult again = rebuild(dir, args);
        EXPECT_TRUE(again.out.contains("Already correct: Game\n")) << again.out.toStdString();
        EXPECT_TRUE(again.out.contains("Already correct: Tail Game")) << again.out.toStdString();
        EXPECT_FALSE(again.out.contains("Built ")) << again.out.toStdString();
    }
}

TEST(CliRebuildEdges, TheDatsReadAndTheHashCacheAreNeverUnwantedInPlace) {
    TempDir dir;
    const QByteArray a = rom(2500, 'a');
    dir.write("roms/dats/set.dat", logiqx_dat("Set", {{"A", {{"a.bin", a}}}}).toUtf8());
    dir.write("roms/loose a.bin", a);
    dir.write("roms/junk.txt", "not a ROM");
    // The program's cache folder below the collection: its hash cache and the window's logs.
    dir.write("roms/cache/vantrel/logs/rebuild 2026-12-14.log", "Built A.zip (1 ROM)\n");
    const QStringList args{"--dat", dir.file("roms/dats"), "--to", dir.file("roms"), "--move",
                           dir.file("roms")};
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("roms/cache"));
    const CliResult first = cli(dir, QStringList{"rebuild"} + args, {}, {}, env);
    EXPECT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("roms/dats/set.dat"))) << first.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("roms/ToSort/junk.txt"))) << first.out.toStdString();
    EXPECT_FALSE(first.out.contains("set.dat")) << first.out.toStdString();
    EXPECT_FALSE(first.out.contains("hashes.sqlite")) << first.out.toStdString();
    EXPECT_FALSE(first.out.contains(".log")) << first.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("roms/cache/vantrel/logs/rebuild 2026-12-14.log")));
    const CliResult second = cli(dir, QStringList{"rebuild"} + args, {}, {}, env);
    EXPECT_EQ(second.code, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(second.out.contains("Already correct: A")) << second.out.toStdString();
}

TEST(CliRebuildEdges, ALinkToAFolderBelowTheFolderIsNotWrittenThrough) {
    TempDir dir;
    const QByteArray g = rom(2500, 'g'), h = rom(2500, 'h');
    dir.write("dats/One.dat", logiqx_dat("One", {{"GOne", {{"g.bin", g}}}}).toUtf8());
    dir.write("dats/Two.dat", logiqx_dat("Two", {{"GTwo", {{"h.bin", h}}}}).toUtf8());
    dir.write("src/g.bin", g);
    dir.write("src/h.bin", h);
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    ASSERT_TRUE(QDir().mkpath(dir.file("out")));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("out/One")));
    for (int run = 0; run < 2; ++run) {
        const CliResult r = rebuild(dir, {"--dat", dir.file("dats"), "--to", dir.file("out"),
                                          dir.file("src")});
        EXPECT_EQ(r.code, 1) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(dir.file("out/One") + " is a link; nothing is written "
                                                         "through it"))
            << r.out.toStdString();
        EXPECT_FALSE(r.out.contains("Built One/GOne.zip")) << r.out.toStdString();
        EXPECT_TRUE(QDir(dir.file("elsewhere")).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(dir.file("out/Two/GTwo.zip"))) << r.out.toStdString();
    }
}

TEST(CliRebuildEdges, WhatARunKeptInToSortServesTheGamesAfterIt) {
    // out/A.zip holds A's ROM and the only copy of B's; out/B.zip is there but wrong, so A is
    // replaced first and B's ROM goes to ToSort on the way.
    TempDir dir;
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b');
    dir.write("set.dat", logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    ASSERT_TRUE(raw_archive(dir.file("out/A.zip"), {{"a.bin", a}, {"b.bin", b}}));
    ASSERT_TRUE(raw_archive(dir.file("out/B.zip"), {{"notes.txt", "not B's ROM"}}));
    const QSet<QByteArray> before = every_byte_sequence(dir.path());
    const CliResult r = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("out"),
                                      dir.file("out")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Built A.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Built B.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_EQ(entry_names(dir.file("out/B.zip")), QStringList{"b.bin"});
    expect_nothing_lost(before, dir.path());
}

TEST(CliRebuildEdges, TheFolderReachedThroughALinkIsTheSameFolder) {
    // --to names the collection through a link, the PATH names it as it is: an archive already
    // correct there is the game's own archive, not a source to delete for itself.
    TempDir dir;
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b');
    dir.write("set.dat", logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    ASSERT_TRUE(raw_archive(dir.file("roms/A.zip"), {{"a.bin", a}}));
    dir.write("roms/b.bin", b);
    ASSERT_TRUE(QFile::link(dir.file("roms"), dir.file("view")));
    const QSet<QByteArray> before = every_byte_sequence(dir.path());
    const CliResult r = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("view"),
                                      "--move", dir.file("roms")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Already correct: A")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("Moved from " + dir.file("roms/A.zip"))) << r.out.toStdString();
    EXPECT_EQ(entry_names(dir.file("roms/A.zip")), QStringList{"a.bin"});
    EXPECT_EQ(entry_names(dir.file("roms/B.zip")), QStringList{"b.bin"});
    expect_nothing_lost(before, dir.path());
}

TEST(CliRebuildEdges, BytesOfAZipOutsideItsEntriesKeepTheArchiveWhole) {
    // A self-extractor: a program before the first entry, and a comment after the directory.
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b');
    const QByteArray prefix = QByteArray("MZ") + rom(4000, 'z');
    const auto self_extracting = [&](const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
        const QString plain = path + ".plain";
        ASSERT_TRUE(raw_archive(plain, entries));
        ASSERT_TRUE(write_all(path, with_prefix_and_comment(read_all(plain), prefix,
                                                            "a self-extractor's own words")));
        ASSERT_TRUE(QFile::remove(plain));
    };
    TempDir dir;
    dir.write("set.dat", logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    // In place: A's archive, misnamed entry, to be replaced; a source of B's, to be moved.
    self_extracting(dir.file("out/A.zip"), {{"wrong name.bin", a}});
    self_extracting(dir.file("src/b.zip"), {{"b.bin", b}});
    const QSet<QByteArray> whole{sha1(read_all(dir.file("out/A.zip"))),
                                 sha1(read_all(dir.file("src/b.zip")))};
    const CliResult dry = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("out"),
                                        "--move", "--dry-run", dir.file("out"), dir.file("src")});
    EXPECT_TRUE(dry.out.contains("Would: Moved to ToSort: all it held (a 4,002-byte prefix before "
                                 "its first entry, its comment) of " +
                                 dir.file("out/A.zip")))
        << dry.out.toStdString();
    const CliResult r = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("out"),
                                      "--move", dir.file("out"), dir.file("src")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Built A.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Built B.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Kept " + dir.file("src/b.zip") + ": a 4,002-byte prefix before its "
                               "first entry, its comment would be lost"))
        << r.out.toStdString();
    // Both archives still exist byte for byte: the replaced one in ToSort.
    QSet<QByteArray> files;
    for (const QString& path : {dir.file("out/ToSort/A.zip"), dir.file("src/b.zip")})
        files.insert(sha1(read_all(path)));
    EXPECT_EQ(files, whole);
}

TEST(CliRebuildEdges, WhatLooksLikeNothingButHoldsDataKeepsItsArchive) {
    const QByteArray a = rom(2500, 'a');
    const auto with_comment = [](const QString& path, const QByteArray& comment) {
        QByteArray zip = read_all(path);
        const qsizetype end = zip.lastIndexOf("PK\x05\x06");
        zip[end + 20] = char(comment.size());
        zip[end + 21] = 0;
        ASSERT_TRUE(write_all(path, zip + comment));
    };
    struct Case {
        const char* what;
        std::vector<std::pair<QByteArray, QByteArray>> entries;
        QByteArray comment;
        const char* said; // why the archive stays whole
    } cases[] = {
        {"an entry named as a folder that holds data",
         {{"a.bin", a}, {"notes/", "500 bytes of the user's notes"}},
         {},
         "\"notes/\", named as a folder, holding data"},
        {"a comment in TorrentZip's form, of another directory",
         {{"a.bin", a}},
         "TORRENTZIPPED-DEADBEEF",
         "its comment"},
        {"a comment in RVZSTD's form, of another directory", {{"a.bin", a}}, "RVZSTD-0BADF00D",
         "its comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool in_place : {true, false}) {
            SCOPED_TRACE(in_place ? "replaced in place" : "a source, --move");
            TempDir dir;
            dir.write("set.dat", logiqx_dat("One", {{"A", {{"a.bin", a}}}}).toUtf8());
            // In place the archive has A's name but not its layout (TorrentZip is asked).
            const QString archive = dir.file(in_place ? "out/A.zip" : "src/s.zip");
            ASSERT_TRUE(raw_archive(archive, c.entries));
            if (!c.comment.isEmpty()) with_comment(archive, c.comment);
            const QByteArray before = read_all(archive);
            const CliResult r =
                rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("out"),
                              "--torrentzip", "--move", dir.file(in_place ? "out" : "src")});
            EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.out.contains(in_place ? QString(c.said) : "Kept " + archive))
                << r.out.toStdString();
            const QString kept = in_place ? dir.file("out/ToSort/A.zip") : archive;
            EXPECT_EQ(sha1(read_all(kept)), sha1(before)) << r.out.toStdString();
        }
    }
}

TEST(CliRebuildEdges, OnlyWhatWasGivenIsASourceAndToSortIsNotWrittenThroughALink) {
    TempDir dir;
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b');
    dir.write("set.dat", logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    dir.write("data/incoming/a.bin", a);
    // Below the folder rebuilt into, not given: a backup of A's ROM is no source.
    dir.write("data/backups/keep-me.bin", a);
    // B's old archive holds a note, and ToSort leads out of the folder.
    ASSERT_TRUE(raw_archive(dir.file("data/B.zip"), {{"b.bin", b}, {"notes.txt", "mine"}}));
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("data/ToSort")));
    const QSet<QByteArray> before = every_byte_sequence(dir.path());
    const CliResult r = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("data"),
                                      "--move", "--torrentzip", dir.file("data/incoming")});
    EXPECT_TRUE(r.out.contains("Built A.zip (1 ROM)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Moved from " + dir.file("data/incoming/a.bin")))
        << r.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("data/backups/keep-me.bin"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Failed B: " + dir.file("data/ToSort") +
                               " is a link; nothing is written through it"))
        << r.out.toStdString();
    EXPECT_TRUE(QDir(dir.file("elsewhere")).isEmpty());
    expect_nothing_lost(before, dir.path());
}

TEST(CliRebuildEdges, ADatNamedToSortAndNamesPastTheLimitGetNamesThatFit) {
    TempDir dir;
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b'), c = rom(2500, 'c');
    // 300 bytes each: a DAT's name, and two games' names alike in their first 299.
    const QString long_dat = QString(300, u'D');
    const QString long_a = QString(299, u'G') + u'a', long_b = QString(299, u'G') + u'b';
    dir.write("dats/tosort.dat", logiqx_dat("ToSort", {{"A", {{"a.bin", a}}}}).toUtf8());
    dir.write("dats/long.dat",
              logiqx_dat(long_dat, {{long_a, {{"b.bin", b}}}, {long_b, {{"c.bin", c}}}}).toUtf8());
    dir.write("src/a.bin", a);
    dir.write("src/b.bin", b);
    dir.write("src/c.bin", c);
    const QStringList args{"--dat", dir.file("dats"), "--to", dir.file("out"), dir.file("src")};
    const CliResult first = rebuild(dir, args);
    EXPECT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_EQ(entry_names(dir.file("out/ToSort (DAT)/A.zip")), QStringList{"a.bin"})
        << first.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("out/ToSort")));
    // Every name made to fit, the two games' archives two files.
    QStringList folders = QDir(dir.file("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.removeAll("ToSort (DAT)"), 1) << folders.join(", ").toStdString();
    ASSERT_EQ(folders.size(), 1) << folders.join(", ").toStdString();
    const QString long_folder = folders.front();
    EXPECT_TRUE(long_folder.startsWith(QString(200, u'D'))) << long_folder.toStdString();
    EXPECT_LE(long_folder.toUtf8().size(), 255);
    const QStringList archives = QDir(dir.file("out/" + long_folder)).entryList(QDir::Files);
    ASSERT_EQ(archives.size(), 2) << first.out.toStdString();
    for (const QString& name : archives) {
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(name.startsWith(QString(200, u'G'))) << name.toStdString();
    }
    // Known for the games' own on the next run.
    const CliResult second = rebuild(dir, args);
    EXPECT_EQ(second.code, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(second.out.contains("Already correct: A")) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Already correct: " + long_a)) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Already correct: " + long_b)) << second.out.toStdString();
    EXPECT_FALSE(second.out.contains("Built")) << second.out.toStdString();
}

TEST(CliRebuildEdges, AFixdatOfADatNamedPastTheLimitIsWrittenUnderANameThatFits) {
    // audit --fixdat DIR/: a fixdat per DAT, ten DATs named alike for their first 299 bytes.
    TempDir dir;
    dir.write("src/none.bin", "no ROM of theirs");
    for (int i = 0; i < 10; ++i)
        dir.write(QStringLiteral("many/%1.dat").arg(i),
                  logiqx_dat(QString(299, u'M') + QString::number(i),
                             {{QStringLiteral("Game %1").arg(i), {{"x.bin", rom(100, char('0' + i))}}}})
                      .toUtf8());
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("cache"));
    const CliResult audit = cli(dir,
                                {"audit", "--dat", dir.file("many"), "--fixdat",
                                 dir.file("fix") + "/", dir.file("src")},
                                {}, {}, env);
    EXPECT_EQ(audit.code, 1) << audit.err.toStdString();
    EXPECT_FALSE(audit.err.contains("fixdat")) << audit.err.toStdString();
    const QStringList fixdats = QDir(dir.file("fix")).entryList(QDir::Files);
    EXPECT_EQ(fixdats.size(), 10) << audit.err.toStdString();
    for (const QString& name : fixdats) {
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(name.endsWith(" (fixdat).dat")) << name.toStdString();
    }
}

TEST(CliRebuildEdges, AnUnreadableDatIsPassedOverAndWhereItsGamesMayBeIsNotUnwanted) {
    const QByteArray a = rom(2500, 'a');
    const QByteArray broken = "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"B\">\n";
    const struct {
        const char* what;
        QStringList extra;
        const char* theirs;   // a game of the DAT that cannot be read, in the folder
        const char* a_target; // where the game of the DAT read goes
    } cases[] = {
        {"each DAT in its folder", {}, "out/Broken/B.zip", "out/Good/A.zip"},
        {"--flat", {"--flat"}, "out/B.zip", "out/A.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("dats/good.dat", logiqx_dat("Good", {{"A", {{"a.bin", a}}}}).toUtf8());
        dir.write("dats/broken.dat", broken);
        dir.write("src/a.bin", a);
        ASSERT_TRUE(raw_archive(dir.file(c.theirs), {{"b.bin", rom(900, 'b')}}));
        const QByteArray theirs = read_all(dir.file(c.theirs));
        const CliResult r = rebuild(dir, QStringList{"--dat", dir.file("dats"), "--to",
                                                     dir.file("out"), "--move"} +
                                             c.extra + QStringList{dir.file("out"), dir.file("src")});
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("vantrel-cli rebuild: " + dir.file("dats/broken.dat")))
            << r.err.toStdString();
        EXPECT_EQ(entry_names(dir.file(c.a_target)), QStringList{"a.bin"}) << r.out.toStdString();
        EXPECT_EQ(read_all(dir.file(c.theirs)), theirs) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains("Unwanted")) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/ToSort"))) << r.out.toStdString();
    }
    // In the folder of a DAT that was read, what no DAT wants is unwanted as ever.
    TempDir dir;
    dir.write("dats/good.dat", logiqx_dat("Good", {{"A", {{"a.bin", a}}}}).toUtf8());
    dir.write("dats/broken.dat", broken);
    dir.write("out/Good/junk.txt", "not a ROM");
    dir.write("src/a.bin", a);
    const CliResult r = rebuild(dir, {"--dat", dir.file("dats"), "--to", dir.file("out"),
                                      "--move", dir.file("out"), dir.file("src")});
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Unwanted: " + dir.file("out/Good/junk.txt")))
        << r.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("out/ToSort/junk.txt"))) << r.out.toStdString();
    // No DAT that can be read: nothing is built.
    const CliResult none = rebuild(dir, {"--dat", dir.file("dats/broken.dat"), "--to",
                                         dir.file("none"), dir.file("src")});
    EXPECT_EQ(none.code, 1) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(dir.file("dats/broken.dat"))) << none.err.toStdString();
    EXPECT_TRUE(QDir(dir.file("none")).isEmpty());
}

TEST(CliRebuildEdges, WhatTheFiltersDidIsJsonUnderJson) {
    TempDir dir;
    std::vector<DatGameSpec> games;
    for (const char* name : {"Game (Japan)", "Game (Europe)", "Game (USA)"})
        games.push_back({name, {{QString(name) + ".bin", rom(500, name[6])}}});
    dir.write("set.dat", logiqx_dat("Set", games).toUtf8());
    dir.write("src/usa.bin", rom(500, 'U'));
    const CliResult r = rebuild(dir, {"--json", "--explain", "--1g1r", "--prefer-region", "USA",
                                      "--dat", dir.file("set.dat"), "--to", dir.file("out"),
                                      dir.file("src")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    QStringList events;
    for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(doc.isObject()) << "not JSON: " << line.toStdString();
        events << doc.object().value("event").toString();
    }
    EXPECT_TRUE(events.contains("family")) << r.out.toStdString();
    EXPECT_TRUE(events.contains("built")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("{\"dat\":\"Set\",\"event\":\"family\",\"family\":\"Game\","
                               "\"kept\":\"Game (USA)\",\"others\":["))
        << r.out.toStdString();
}

TEST(CliRebuildEdges, GamesWhoseNamesDifferOnlyInCaseAreBothBuiltWhereTheFolderTellsThemApart) {
    const QByteArray upper = rom(2500, 'K'), lower = rom(2500, 'k');
    TempDir dir;
    dir.write("set.dat",
              logiqx_dat("Set", {{"Klax", {{"klax.bin", upper}}}, {"klax", {{"klax.bin", lower}}}})
                  .toUtf8());
    dir.write("src/upper.bin", upper);
    dir.write("src/lower.bin", lower);
    const CliResult r =
        rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("out"), dir.file("src")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entry_names(dir.file("out/Klax.zip")), QStringList{"klax.bin"});
    EXPECT_EQ(entry_names(dir.file("out/klax.zip")), QStringList{"klax.bin"});
    EXPECT_NE(read_all(dir.file("out/Klax.zip")), read_all(dir.file("out/klax.zip")));

    CaseBlindFolder blind(dir.path());
    if (!blind.ready()) GTEST_SKIP() << "no folder that ignores case here: " << blind.why().toStdString();
    const QString out = blind.path() + "/out";
    const CliResult b = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", out, dir.file("src")});
    EXPECT_EQ(b.code, 1) << b.out.toStdString() << b.err.toStdString();
    EXPECT_TRUE(b.out.contains("Built Klax.zip (1 ROM)")) << b.out.toStdString();
    EXPECT_TRUE(b.out.contains("Refused klax: klax.zip is the file of Klax too (the folder "
                               "ignores case)"))
        << b.out.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{"Klax.zip"});
    EXPECT_EQ(read_all(out + "/Klax.zip"), read_all(dir.file("out/Klax.zip")));
}

TEST(CliRebuildEdges, APathOrFolderGivenAsALinkToAFolderIsWalked) {
    const QByteArray a = rom(2500, 'a'), b = rom(2500, 'b');
    const QString dat = logiqx_dat("Pair", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}});
    // One of them a link: the other is named as it is (A's archive is there, correct).
    for (const bool path_linked : {true, false}) {
        SCOPED_TRACE(path_linked ? "a PATH given as a link" : "a DIR given as a link");
        TempDir dir;
        dir.write("set.dat", dat.toUtf8());
        dir.write("real src/a.bin", a);
        dir.write("real src/b.bin", b);
        ASSERT_TRUE(raw_archive(dir.file("real out/A.zip"), {{"a.bin", a}}));
        const QByteArray a_zip = read_all(dir.file("real out/A.zip"));
        ASSERT_TRUE(QFile::link(dir.file(path_linked ? "real src" : "real out"), dir.file("link")));
        const QStringList args{"--dat", dir.file("set.dat"), "--to",
                               dir.file(path_linked ? "real out" : "link"),
                               dir.file(path_linked ? "link" : "real src")};
        const CliResult r = rebuild(dir, args);
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("Already correct: A")) << r.out.toStdString();
        EXPECT_EQ(read_all(dir.file("real out/A.zip")), a_zip);
        EXPECT_EQ(entry_names(dir.file("real out/B.zip")), QStringList{"b.bin"});
        const CliResult again = rebuild(dir, args);
        EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
        EXPECT_TRUE(again.out.contains("Already correct: B")) << again.out.toStdString();
        // The audit walks a linked PATH too; a link below it is still not followed.
        if (path_linked) continue;
        ASSERT_TRUE(QFile::link(dir.file("real src/a.bin"), dir.file("real out/linked a.bin")));
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", dir.file("cache"));
        const CliResult audit =
            cli(dir, {"audit", "--dat", dir.file("set.dat"), dir.file("link")}, {}, {}, env);
        EXPECT_EQ(audit.code, 0) << audit.out.toStdString() << audit.err.toStdString();
        EXPECT_TRUE(audit.out.contains("Have: A")) << audit.out.toStdString();
        EXPECT_FALSE(audit.out.contains("linked a.bin")) << audit.out.toStdString();
    }
    // The collection rebuilt in place with --move, named through a link as the source, as the
    // folder rebuilt into, or both: what is correct stays, what is used goes, what no DAT wants
    // goes to the one ToSort.
    for (const auto& [source, to] : {std::pair{"view", "coll"}, std::pair{"coll", "view"},
                                     std::pair{"view", "view"}}) {
        SCOPED_TRACE(std::string("PATH ") + source + ", DIR " + to);
        TempDir dir;
        dir.write("set.dat", dat.toUtf8());
        ASSERT_TRUE(raw_archive(dir.file("coll/A.zip"), {{"a.bin", a}}));
        dir.write("coll/loose b.bin", b);
        dir.write("coll/junk.txt", "not a ROM");
        ASSERT_TRUE(QFile::link(dir.file("coll"), dir.file("view")));
        const QSet<QByteArray> before = every_byte_sequence(dir.file("coll"));
        const CliResult r = rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file(to),
                                          "--move", dir.file(source)});
        EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("Already correct: A")) << r.out.toStdString();
        EXPECT_EQ(entry_names(dir.file("coll/A.zip")), QStringList{"a.bin"});
        EXPECT_EQ(entry_names(dir.file("coll/B.zip")), QStringList{"b.bin"});
        EXPECT_FALSE(QFileInfo::exists(dir.file("coll/loose b.bin"))) << r.out.toStdString();
        EXPECT_TRUE(QFileInfo::exists(dir.file("coll/ToSort/junk.txt"))) << r.out.toStdString();
        expect_nothing_lost(before, dir.file("coll"));
    }
}

TEST(CliRebuildEdges, DisksOfAGameWhoseNamesDifferOnlyInCaseRefuseItOnAnyFileSystem) {
    // CHD images, each known by the SHA-1 its version 5 header stores at offset 84.
    const auto chd = [](const QByteArray& seed) {
        QByteArray image(124, '\0');
        image.replace(0, 8, "MComprHD");
        image[11] = 124;
        image[15] = 5;
        image.replace(84, 20, sha1(seed));
        return image + QByteArray(3000, seed.at(0));
    };
    const QByteArray a = rom(2500, 'a');
    TempDir dir;
    dir.write("set.dat", logiqx_dat("Set", {{"Game",
                                             {{"a.bin", a},
                                              {"disc", {}, nullptr, true, sha1("one").toHex()},
                                              {"DISC", {}, nullptr, true, sha1("two").toHex()}}}})
                             .toUtf8());
    dir.write("src/a.bin", a);
    dir.write("src/one.chd", chd("one"));
    dir.write("src/two.chd", chd("two"));
    const CliResult r =
        rebuild(dir, {"--dat", dir.file("set.dat"), "--to", dir.file("out"), dir.file("src")});
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Refused Game: its disks \"disc\" and \"DISC\" differ only in case"))
        << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("out/Game"))) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("out/Game.zip"))) << r.out.toStdString();
}
