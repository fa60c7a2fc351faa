// vantrel-cli's rename command, run as a program over files the tests make.

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <map>

using vt::test::cli;
using vt::test::CliResult;
using vt::test::raw_archive;
using vt::test::read_all;
using vt::test::snapshot;
using vt::test::TempDir;

namespace {

QStringList names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(CliRename, EachModeFirstInADryRunThenForReal) {
    struct Case {
        QStringList mode; // the words after "rename"
        const char* before;
        const char* after;
        bool logs_renamed; // find and replace renames without a log line
    };
    const Case cases[] = {
        {{"capital"}, "super mario (usa).nes", "Super Mario (Usa).nes", true},
        {{"upper"}, "game.nes", "GAME.NES", true},
        {{"lower"}, "GAME.NES", "game.nes", true},
        {{"insert-spaces"}, "SuperMarioBros.nes", "Super Mario Bros.nes", true},
        {{"remove-spaces"}, "Super Mario Bros.nes", "SuperMarioBros.nes", true},
        {{"replace", "--find", "MARIO", "--with", "Luigi"},
         "super mario.nes",
         "super Luigi.nes",
         false},
        {{"replace", "--find", " ", "--with", ""}, "a b.nes", "ab.nes", false},
        {{"to-archived"}, "game.zip", "Super Game (U).zip", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.mode.join(' ') + ": " + c.before).toStdString());
        TempDir dir;
        const QString roms = dir.mkdir("roms");
        const QString old = roms + u'/' + c.before;
        const QString renamed = roms + u'/' + c.after;
        if (QString(c.before).endsWith(".zip"))
            ASSERT_TRUE(raw_archive(old, {{"Super Game (U).nes", "rom"}}));
        else
            dir.write(QStringLiteral("roms/") + c.before, "rom");
        const auto before = snapshot(roms);
        const QStringList args = QStringList{"rename", "--no-settings"} + c.mode;

        const CliResult dry =
            cli(dir, args + QStringList{"--dry-run", "roms/" + QString(c.before)});
        EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
        EXPECT_EQ(dry.out, old + " → " + renamed + "\n");
        EXPECT_EQ(snapshot(roms), before) << "a dry run touches nothing";

        const CliResult r = cli(dir, args + QStringList{"roms/" + QString(c.before)});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(names(roms), QStringList{c.after});
        EXPECT_EQ(r.out, c.logs_renamed ? "Renamed " + old + " to " + renamed + "\n" : QString());
    }
}

TEST(CliRename, ReplaceMatchesAnyCaseUnlessToldToMatchIt) {
    TempDir dir;
    dir.write("super mario.nes");
    const CliResult exact = cli(dir, {"rename", "replace", "--no-settings", "--find", "Mario",
                                      "--with", "Luigi", "--match-case", "super mario.nes"});
    EXPECT_EQ(exact.code, 0) << exact.err.toStdString();
    EXPECT_EQ(names(dir.path()), QStringList{"super mario.nes"});
    const CliResult any = cli(dir, {"rename", "replace", "--no-settings", "--find", "Mario",
                                    "--with", "Luigi", "super mario.nes"});
    EXPECT_EQ(any.code, 0) << any.err.toStdString();
    EXPECT_EQ(names(dir.path()), QStringList{"super Luigi.nes"});
}

TEST(CliRename, ARefusedOrFailedRenameExitsWithOneAndTheWalkGoesOn) {
    TempDir dir;
    dir.write("GAME.NES", "upper");
    dir.write("game.nes", "lower");
    dir.write("Zelda.nes", "zelda");
    const CliResult r =
        cli(dir, {"rename", "lower", "--no-settings", "GAME.NES", "missing.nes", "Zelda.nes"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith("Error! File " + dir.file("game.nes") + " already exists.\n" +
                                 "Error renaming " + dir.file("missing.nes") +
                                 "! File not found\nrename: 2 failed in "))
        << r.err.toStdString();
    EXPECT_EQ(r.out, "Renamed " + dir.file("Zelda.nes") + " to " + dir.file("zelda.nes") + "\n");
    EXPECT_EQ(read_all(dir.file("GAME.NES")), QByteArray("upper"));
    EXPECT_EQ(read_all(dir.file("game.nes")), QByteArray("lower"));
}

TEST(CliRename, UsageErrorsExitWithTwoAndTouchNothing) {
    const QStringList cases[] = {
        {"rename"},
        {"rename", "sideways", "a.nes"},
        {"rename", "capital"},
        {"rename", "capital", "--find", "a", "a.nes"},
        {"rename", "lower", "--match-case", "a.nes"},
        {"rename", "replace", "--with", "_", "a.nes"},
        {"rename", "replace", "--find", " ", "a.nes"},
        {"rename", "replace", "--find", "", "--with", "_", "a.nes"},
        {"rename", "replace", "--find", "a", "--with", "x/y", "a.nes"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        TempDir dir;
        dir.write("a.nes");
        const auto before = snapshot(dir.path());
        const CliResult r = cli(dir, QStringList(args) << "--no-settings");
        EXPECT_EQ(r.code, 2) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith("vantrel-cli rename: ")) << r.err.toStdString();
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}
