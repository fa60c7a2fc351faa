/*
 * Checks the RAR backend in two forms. With no archiver given, it reads through libarchive; with
 * one, it drives an external program, here the one installed by install_rar_standin, which records
 * its working folder, its RAR variable and its arguments. The first tests fix the argument lists,
 * the list file format and how run_and_wait starts a program and reports its exit. The later ones
 * build RAR 4 archives with rar4_archive and check listing, testing and extraction. These cover
 * entries that climb out of the target, damaged data, a link planted in the target, a failed
 * archiver run and an entry libarchive leaves nameless.
 */
#include "archive/backend.h"
#include "archive/rar/rar.h"
#include "archive/results.h"
#include "support/rar4.h"
#include "support/rar_standin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vt;

TEST(Rar, CommandLinesAsArgumentLists) {
    const QStringList quiet = {"-inul", "-y", "-o+", "-ed"};
    // Files are named one by one: never "-r", which would pick up same-named files below.
    for (const bool keep : {false, true}) {
        // keep does not change the add arguments: both passes of the loop expect the same list. A
        // list file is passed with a leading @.
        EXPECT_EQ(rar_add_list_args(keep, "/out/all.rar", "/tmp/run/files.txt"),
                  (QStringList{"a"} + quiet +
                   QStringList{"-ep1", "/out/all.rar", "@/tmp/run/files.txt"}));
        EXPECT_EQ(rar_add_files_args(keep, "/out/my game.rar", {"/roms/my game.nes"}),
                  (QStringList{"a"} + quiet +
                   QStringList{"-ep1", "/out/my game.rar", "/roms/my game.nes"}));
    }
    // (true, false) gives "x" with no exclusions. (false, true) gives "e" with -ep and -ep1 before
    // the quiet switches and an exclude list file before the paths.
    EXPECT_EQ(rar_extract_args(true, false, "/a.rar", "/target"),
              (QStringList{"x"} + quiet + QStringList{"/a.rar", "/target"}));
    EXPECT_EQ(rar_extract_args(false, true, "/a.rar", "/target"),
              (QStringList{"e", "-ep", "-ep1"} + quiet +
               QStringList{"-x@exclude.txt", "/a.rar", "/target"}));
    EXPECT_EQ(rar_password_switch("pw"), QStringLiteral("-ppw"));
    // An empty password gives an empty string, not a bare "-p".
    EXPECT_EQ(rar_password_switch(""), QString());
}

TEST(Rar, RunsInItsFolderWithThePasswordInTheEnvironmentOnly) {
    test::TempDir dir;
    const QString rar = test::install_rar_standin(dir);
    const RunResult run =
        run_and_wait(rar, rar_add_files_args(false, dir.file("x.rar"), {dir.write("f.nes")}),
                     dir.file("program/tools"), "secret");
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(QFile::exists(dir.file("x.rar")));
    const auto calls = test::standin_calls(dir);
    ASSERT_EQ(calls.size(), 1);
    // The first two recorded lines are the working folder and the RAR variable, which carries the
    // password switch.
    EXPECT_EQ(calls[0].at(0), "cwd=" + dir.file("program/tools"));
    EXPECT_EQ(calls[0].at(1), QStringLiteral("RAR=-psecret"));
    for (const QString& line : calls[0])
        EXPECT_FALSE(line.startsWith("arg=") && line.contains("secret"));

    // A file named fail in the working folder makes the program exit with code 3: it started, yet
    // ok() is false.
    dir.write("program/tools/fail");
    const RunResult failed = run_and_wait(rar, {"a", "y.rar"}, dir.file("program/tools"));
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_FALSE(failed.ok());
    // A program that does not exist is reported as never started.
    EXPECT_FALSE(run_and_wait(dir.file("program/tools/missing"), {}, dir.path()).started);
}

TEST(Rar, ListFileHasCrLfLines) {
    test::TempDir dir;
    ASSERT_TRUE(write_list_file(dir.file("files.txt"), {"/info.nfo", "/roms/a b.nes"}));
    QFile f(dir.file("files.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Every line ends in CR LF, the last one too, and names with spaces are written as they are.
    EXPECT_EQ(f.readAll(), QByteArray("/info.nfo\r\n/roms/a b.nes\r\n"));
}

TEST(Rar, ReadThroughLibarchiveWithoutAnArchiver) {
    test::TempDir dir;
    // One plain entry, one with a backslash separator and one whose name climbs out with "..".
    const QString archive =
        dir.write("set.rar", test::rar4_archive({{"game.nes", "nes data"},
                                                 {"docs\\readme.txt", "read me"},
                                                 {"../evil.nes", "evil"}}));
    const auto reader = backend_for(ArchiveKind::Rar, {});
    ASSERT_NE(reader, nullptr);
    // With no archiver path, the backend only reads: compress returns kArchiverMissing and creates
    // no file.
    EXPECT_FALSE(reader->can_write());
    CompressRequest add;
    add.archive = dir.file("new.rar");
    add.files = {{archive, "x"}};
    EXPECT_EQ(reader->compress(add, {}).code, kArchiverMissing);
    EXPECT_FALSE(QFile::exists(add.archive));

    QStringList listed;
    ASSERT_EQ(reader
                  ->list(archive, {},
                         [&](const ArchiveEntry& e) {
                             listed << QStringLiteral("%1=%2").arg(e.name).arg(e.size);
                             return true;
                         })
                  .code,
              kArchiveOk);
    EXPECT_EQ(listed.size(), 3);
    // The listed size is the entry's data length: "nes data" is 8 bytes.
    EXPECT_TRUE(listed.contains("game.nes=8"));
    EXPECT_EQ(reader->test(archive, {}, {}).code, kArchiveOk);

    ExtractRequest out;
    out.archive = archive;
    out.target = dir.file("out");
    // The other entries are still placed, and the backslash name becomes a docs folder; evil.nes
    // is not written above out.
    EXPECT_EQ(reader->extract(out, {}).code, kUnsafeEntry) << "one name climbs out";
    QFile game(dir.file("out/game.nes"));
    ASSERT_TRUE(game.open(QIODevice::ReadOnly));
    EXPECT_EQ(game.readAll(), QByteArray("nes data"));
    EXPECT_TRUE(QFile::exists(dir.file("out/docs/readme.txt")));
    EXPECT_FALSE(QFile::exists(dir.file("evil.nes")));

    // Damaged: a stored entry whose data no longer matches its checksum (libarchive leaves
    // that check out for stored RAR 4 entries), and an archive cut short inside its data.
    const QByteArray whole = test::rar4_archive({{"a.nes", QByteArray(5000, 'a')}});
    QByteArray flipped = whole;
    // indexOf finds the name in the header. Adding 5, the length of "a.nes", and then 100 lands
    // inside the 5000 bytes of stored data.
    flipped[flipped.indexOf("a.nes") + 5 + 100] = 'b';
    // Cutting 2000 bytes off the end ends the archive inside those data.
    for (const QByteArray& bad : {flipped, whole.left(whole.size() - 2000)}) {
        const QString damaged = dir.write("bad.rar", bad);
        EXPECT_EQ(reader->test(damaged, {}, {}).code, kDataDamaged);
        out.archive = damaged;
        out.target = dir.file("out2");
        EXPECT_NE(reader->extract(out, {}).code, kArchiveOk);
        EXPECT_FALSE(QFile::exists(dir.file("out2/a.nes"))) << "nothing damaged is left behind";
    }
}

TEST(Rar, TheArchiverExtractsIntoAPrivateFolderAndTheSameRulesPlaceItsFiles) {
    test::TempDir dir;
    const QString rar = test::install_rar_standin(dir);
    const QString archive = dir.write(
        "roms/set.rar", test::rar4_archive({{"game.nes", "game"}, {"set.rar", "not the archive"}}));
    const QByteArray before = [&] {
        QFile f(archive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString secret = dir.write("outside/secret.nes", "secret");
    // roms/game.nes is a link to a file outside roms before extraction starts.
    ASSERT_TRUE(QFile::link(secret, dir.file("roms/game.nes")));

    const auto archiver = backend_for(ArchiveKind::Rar, {rar});
    ExtractRequest request;
    request.archive = archive;
    request.target = dir.file("roms"); // the archive's own folder, with a link planted in it
    QStringList done;
    ArchiveEvents events;
    events.progress = [&](const QString& path, int percent) {
        if (percent == 100) done << path;
    };
    // The set.rar entry gives kUnsafeEntry, while game.nes is still placed.
    EXPECT_EQ(archiver->extract(request, events).code, kUnsafeEntry);
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "the archive is never replaced";
    QFile s(secret);
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    EXPECT_EQ(s.readAll(), QByteArray("secret")) << "nothing is written through the link";
    // game.nes is now a regular file in place of the link, and the progress callback reported 100
    // for it alone.
    EXPECT_FALSE(QFileInfo(dir.file("roms/game.nes")).isSymLink());
    EXPECT_EQ(done, QStringList{dir.file("roms/game.nes")});
    // Only the placed file and the untouched archive remain.
    EXPECT_EQ(
        QDir(dir.file("roms")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"game.nes", "set.rar"}))
        << "the private folder is gone";

    // A failed run places nothing.
    dir.write("program/tools/fail");
    request.target = dir.file("out");
    // With fail present the archiver exits with an error, the result is kArchiverFailed, and
    // nothing reaches out.
    EXPECT_EQ(archiver->extract(request, {}).code, kArchiverFailed);
    EXPECT_TRUE(QDir(dir.file("out"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// Two entries whose names differ only in their separator ('\' and '/'): libarchive reads the
// second as the next part of the first and gives it no name. Whatever the data comes to, a
// message names the entry.
TEST(Rar, AnEntryLibarchiveLeavesNamelessIsNamedFromItsHeader) {
    test::TempDir dir;
    const QString archive =
        dir.write("set.rar", test::rar4_archive({{"d1\\a.bin", "first"}, {"d1/a.bin", "second"}}));
    const auto reader = backend_for(ArchiveKind::Rar, {});
    QStringList names;
    ASSERT_TRUE(reader
                    ->list(archive, {},
                           [&](const ArchiveEntry& e) {
                               names << e.name;
                               return true;
                           })
                    .ok());
    // Both entries come back under one name, with "/" as separator.
    EXPECT_EQ(names, (QStringList{"d1/a.bin", "d1/a.bin"}));
    const Result tested = reader->test(archive, {}, {});
    EXPECT_FALSE(tested.ok());
    // The test message starts with the entry's name and a colon; so does the extract message
    // below.
    EXPECT_TRUE(tested.why.startsWith("d1/a.bin: ")) << tested.why.toStdString();
    ExtractRequest out;
    out.archive = archive;
    out.target = dir.file("out");
    out.keep_folders = true;
    const Result extracted = reader->extract(out, {});
    EXPECT_TRUE(extracted.why.startsWith("d1/a.bin: ")) << extracted.why.toStdString();
}
