// vantrel-cli on DATs as their publishers write them: a MAME listing that names one ROM twice in
// a machine (once per memory region it loads into), a BIOS set whose ROMs every game carries in
// the self-contained layouts, DATs that name a header skipper and so want their files as found,
// and several DATs of a run each reading headers its own way.

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

CliResult run(const TempDir& dir, const QStringList& args) {
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("cache"));
    return cli(dir, args, {}, {}, env);
}

// A ROM of a MAME listing: its name, data, the memory region it loads into, and the name of
// the same ROM in the set `romof` points at.
struct MameRom {
    QString name;
    QByteArray data;
    QString region, merge = {};
};
struct MameMachine {
    QString name;
    std::vector<MameRom> roms;
    QString cloneof = {}, romof = {};
    bool isbios = false;
};

// The shape of `mame -listxml`: a <mame> root of <machine> elements, each ROM with its region.
QString mame_listing(const std::vector<MameMachine>& machines) {
    QString xml = "<?xml version=\"1.0\"?>\n<mame build=\"0.251 (mame0251)\" debug=\"no\" "
                  "mameconfig=\"10\">\n";
    for (const MameMachine& m : machines) {
        xml += "\t<machine name=\"" + m.name + "\" sourcefile=\"neogeo/neogeo.cpp\"";
        if (m.isbios) xml += " isbios=\"yes\"";
        if (!m.cloneof.isEmpty()) xml += " cloneof=\"" + m.cloneof + "\"";
        if (!m.romof.isEmpty()) xml += " romof=\"" + m.romof + "\"";
        xml += ">\n\t\t<description>" + m.name + "</description>\n\t\t<year>1998</year>\n";
        for (const MameRom& r : m.roms) {
            xml += QStringLiteral("\t\t<rom name=\"%1\"%2 size=\"%3\" crc=\"%4\" sha1=\"%5\" "
                                  "region=\"%6\" offset=\"0\"/>\n")
                       .arg(r.name,
                            r.merge.isEmpty() ? QString() : " merge=\"" + r.merge + "\"")
                       .arg(r.data.size())
                       .arg(crc32_hex(r.data), sha1_hex(r.data), r.region);
        }
        xml += "\t\t<device_ref name=\"ng_memcard\"/>\n\t</machine>\n";
    }
    xml += "\t<machine name=\"ng_memcard\" sourcefile=\"src/devices/machine/ng_memcard.cpp\" "
           "isdevice=\"yes\" runnable=\"no\">\n\t\t<description>NEOGEO Memory Card"
           "</description>\n\t</machine>\n";
    return xml + "</mame>\n";
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

// MAME lists the Neo-Geo BIOS's sound driver `sm1.sm1` twice (regions audiobios and audiocpu),
// in the BIOS set and in every game that carries the BIOS. It is one entry of each archive in
// every layout, the BIOS set is written wherever the layout keeps it apart, and every set then
// audits complete in that layout.
TEST(CliRealDats, MameNeoGeoWithItsDoubledSoundRomIsBuiltInEveryLayout) {
    const QByteArray sp1 = rom(4096, 's'), sm1 = rom(2048, 'm'), lo = rom(1024, 'l'),
                     sfix = rom(1536, 'f'), p1 = rom(3072, 'p'), pn1 = rom(3072, 'q'),
                     m1 = rom(2560, 'a');
    const std::vector<MameRom> bios = {{"sp-s2.sp1", sp1, "mainbios"},
                                       {"sm1.sm1", sm1, "audiobios"},
                                       {"000-lo.lo", lo, "zoomy"},
                                       {"sfix.sfix", sfix, "fixedbios"},
                                       {"sm1.sm1", sm1, "audiocpu"}};
    const auto with_bios = [&](std::vector<MameRom> own) {
        for (MameRom r : bios) {
            r.merge = r.name;
            own.push_back(r);
        }
        return own;
    };
    const QString listing = mame_listing({
        {"neogeo", bios, {}, {}, true},
        {"kof98", with_bios({{"242-p1.p1", p1, "maincpu"}, {"242-m1.m1", m1, "audiocpu"}}), {},
         "neogeo"},
        {"kof98a",
         with_bios({{"242-pn1.p1", pn1, "maincpu"},
                    {"242-m1.m1", m1, "audiocpu", "242-m1.m1"}}),
         "kof98", "kof98"},
    });

    const QStringList bios_names = {"000-lo.lo", "sfix.sfix", "sm1.sm1", "sp-s2.sp1"};
    struct Layout {
        const char* merge;
        std::map<QString, QStringList> archives; // each archive written, with its entries
    } layouts[] = {
        {"fullnonmerged",
         {{"neogeo.zip", bios_names},
          {"kof98.zip", bios_names + QStringList{"242-m1.m1", "242-p1.p1"}},
          {"kof98a.zip", bios_names + QStringList{"242-m1.m1", "242-pn1.p1"}}}},
        {"nonmerged",
         {{"neogeo.zip", bios_names},
          {"kof98.zip", {"242-m1.m1", "242-p1.p1"}},
          {"kof98a.zip", {"242-m1.m1", "242-pn1.p1"}}}},
        {"split",
         {{"neogeo.zip", bios_names},
          {"kof98.zip", {"242-m1.m1", "242-p1.p1"}},
          {"kof98a.zip", {"242-pn1.p1"}}}},
        {"merged",
         {{"neogeo.zip", bios_names}, {"kof98.zip", {"242-m1.m1", "242-p1.p1", "242-pn1.p1"}}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.merge);
        TempDir dir;
        dir.write("mame0251.xml", listing.toUtf8());
        int n = 0;
        for (const QByteArray& data : {sp1, sm1, lo, sfix, p1, pn1, m1})
            dir.write(QStringLiteral("src/dump%1.bin").arg(n++), data);
        const CliResult built =
            run(dir, {"rebuild", "--dat", dir.file("mame0251.xml"), "--to", dir.file("out"),
                      "--merge", layout.merge, dir.file("src")});
        EXPECT_EQ(built.code, 0) << built.out.toStdString() << built.err.toStdString();
        EXPECT_FALSE(built.out.contains("Refused")) << built.out.toStdString();
        QStringList written = QDir(dir.file("out")).entryList(QDir::Files);
        QStringList wanted;
        for (const auto& [archive, entries] : layout.archives) {
            wanted << archive;
            EXPECT_EQ(sorted(entry_names(dir.file("out/" + archive))), sorted(entries))
                << archive.toStdString();
        }
        EXPECT_EQ(sorted(written), sorted(wanted));

        const CliResult audit = run(dir, {"audit", "--dat", dir.file("mame0251.xml"), "--merge",
                                          layout.merge, dir.file("out")});
        const int sets = int(layout.archives.size());
        EXPECT_TRUE(audit.out.contains(QStringLiteral("%1 of %1 games complete, 0 partial, 0 "
                                                      "missing")
                                           .arg(sets)))
            << audit.out.toStdString();
        EXPECT_EQ(audit.code, 0) << audit.out.toStdString() << audit.err.toStdString();
    }
}

// A set whose data all lies in other sets' archives (the BIOS inside each game's, in the
// self-contained layout) is not there: it is missing, found elsewhere, never complete.
TEST(CliRealDats, ASetWhoseArchiveIsNotThereIsMissingWhereverItsRomsLie) {
    TempDir dir;
    const QByteArray b = rom(1024, 'b'), g = rom(2048, 'g');
    dir.write("set.dat", logiqx_dat("Arcade", {{"bios", {{"b.rom", b}}, {}, {}, true},
                                               {"game", {{"g.rom", g}, {"b.rom", b, nullptr,
                                                          false, {}, "b.rom"}},
                                                {}, "bios"}})
                             .toUtf8());
    ASSERT_TRUE(raw_archive(dir.file("out/game.zip"), {{"g.rom", g}, {"b.rom", b}}));
    const CliResult audit = run(dir, {"audit", "--dat", dir.file("set.dat"), "--merge",
                                      "fullnonmerged", dir.file("out")});
    EXPECT_TRUE(audit.out.contains("Arcade: 1 of 2 games complete, 0 partial, 1 missing (1 "
                                   "found elsewhere)"))
        << audit.out.toStdString();
    EXPECT_TRUE(audit.out.contains("Miss: bios (its ROMs are elsewhere)")) << audit.out.toStdString();
    EXPECT_NE(audit.code, 0);
}

// Two ROMs of one name in one set are refused only when their data differs, naming both.
TEST(CliRealDats, OneNameForTwoDataInOneSetIsRefusedNamingBoth) {
    TempDir dir;
    const QByteArray a = rom(1024, 'a'), b = rom(1024, 'b');
    dir.write("set.dat",
              logiqx_dat("Odd", {{"game", {{"x.rom", a}, {"x.rom", b}}}}).toUtf8());
    dir.write("src/a.bin", a);
    dir.write("src/b.bin", b);
    const CliResult r = run(dir, {"rebuild", "--dat", dir.file("set.dat"), "--to",
                                  dir.file("out"), dir.file("src")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("Refused game: it names the ROM \"x.rom\" twice, "
                                              "for 1024 bytes, CRC %1 and for 1024 bytes, CRC %2")
                                   .arg(crc32_hex(a), crc32_hex(b))))
        << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("out/game.zip")));
}

// A skipper file one DAT names never changes how another DAT's files are read: the built-in
// detectors read an iNES file the same way for every DAT, and the skipper file adds what they
// do not recognise.
TEST(CliRealDats, OneDatsSkipperLeavesAnotherDatsMatchingAlone) {
    TempDir dir;
    const QByteArray ines = QByteArray("NES\x1A\x02\x01", 6) + QByteArray(10, '\0');
    const QByteArray nes = rom(8192, 'n'), custom = rom(4096, 'c');
    QString nes_dat = logiqx_dat("Nintendo - NES", {{"Game (USA)", {{"Game (USA).nes", nes}}}});
    nes_dat.replace("</header>", "<clrmamepro header=\"No-Intro_NES.xml\"/></header>");
    dir.write("dats/nes.dat", nes_dat.toUtf8());
    QString other = logiqx_dat("Other", {{"Thing", {{"thing.bin", custom}}}});
    other.replace("</header>", "<clrmamepro header=\"other.xml\"/></header>");
    dir.write("dats/other.dat", other.toUtf8());
    // Its own rule for its own files, and one that reads an iNES file otherwise.
    dir.write("dats/other.xml",
              "<?xml version=\"1.0\"?>\n<detector><name>Other</name>"
              "<rule start_offset=\"8\"><data offset=\"0\" value=\"41424344\"/></rule>"
              "<rule start_offset=\"20\"><data offset=\"0\" value=\"4E4553\"/></rule>"
              "</detector>\n");
    dir.write("roms/Game (USA).nes", ines + nes);
    dir.write("roms/thing.bin", QByteArray("ABCDEFGH") + custom);
    const CliResult r = run(dir, {"audit", "--dat", dir.file("dats"), dir.file("roms")});
    EXPECT_TRUE(r.out.contains("Have: Game (USA)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Have: Thing")) << r.out.toStdString();
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
}

// `--remove-headers=EXTS` takes a header off where either the file taken or the ROM written is
// named with one of them, so the archive written is the one the next run finds correct: a
// headered `game.bin` written as a DAT's `Game.nes` is not rebuilt (and its header put in ToSort)
// the second time.
TEST(CliRealDats, HeadersRemovedByExtensionStayRemovedOnTheNextRun) {
    const QByteArray ines = QByteArray("NES\x1A\x02\x01", 6) + QByteArray(10, '\0');
    const QByteArray nes = rom(8192, 'n');
    struct Case {
        const char* file; // the headered source's name
        const char* rom;  // the ROM's name in the DAT
        bool in_zip;
    } cases[] = {
        {"game.bin", "Game.nes", false},
        {"game.bin", "Game.nes", true},
        {"game.nes", "Game.bin", false},
        {"x.NES", "Game.nes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.rom + (c.in_zip ? " in a ZIP" : ""));
        TempDir dir;
        QString dat = logiqx_dat("Nintendo - NES", {{"Game", {{c.rom, nes}}}});
        dat.replace("</header>", "<clrmamepro header=\"No-Intro_NES.xml\"/></header>");
        dir.write("nes.dat", dat.toUtf8());
        if (c.in_zip)
            ASSERT_TRUE(raw_archive(dir.file("src/pack.zip"), {{c.file, ines + nes}}));
        else
            dir.write(QStringLiteral("src/") + c.file, ines + nes);
        const QStringList args{"rebuild",     "--dat",   dir.file("nes.dat"),
                               "--to",        dir.file("out"), "--remove-headers=.nes",
                               dir.file("src")};
        const CliResult first = run(dir, args);
        EXPECT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
        EXPECT_EQ(zip_entry(dir.file("out/Game.zip"), c.rom), nes) << first.out.toStdString();
        const CliResult second = run(dir, args);
        EXPECT_TRUE(second.out.contains("Already correct: Game\n")) << second.out.toStdString();
        EXPECT_FALSE(second.out.contains("Built")) << second.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.file("out/ToSort"))) << second.out.toStdString();
    }
}
