// Reading DAT files in their three formats, zipped or not, and hash lists as DATs, refusing
// damaged ones with the line at fault, and writing a Logiqx DAT that reads back the same.

#include "archive/results.h"
#include "common/errors.h"
#include "dat/dat_file.h"
#include "dat/plan.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <iostream>

namespace vt {

// Readable failures: a ROM or a game as the DAT would list it.
void PrintTo(const DatRom& rom, std::ostream* os) {
    *os << (rom.disk ? "disk(" : "rom(") << rom.name.toStdString() << " size " << rom.size;
    // Only the fields a ROM has are printed, so a failing comparison shows exactly which hashes
    // were read; the CRC prints in hex without its leading zeros, since QString::number pads
    // nothing.
    if (rom.crc) *os << " crc " << QString::number(*rom.crc, 16).toStdString();
    // MD5 and SHA-1 are held as raw bytes, so they are turned back into hex digits for the
    // message.
    if (!rom.md5.isEmpty()) *os << " md5 " << rom.md5.toHex().toStdString();
    if (!rom.sha1.isEmpty()) *os << " sha1 " << rom.sha1.toHex().toStdString();
    if (!rom.merge.isEmpty()) *os << " merge " << rom.merge.toStdString();
    *os << " status " << int(rom.status) << ")";
}

// These overloads sit in namespace vt beside DatRom and DatGame, so gtest finds them by
// argument-dependent lookup when an EXPECT_EQ on those types fails.
void PrintTo(const DatGame& game, std::ostream* os) {
    *os << "game(" << game.name.toStdString() << " / " << game.description.toStdString()
        << " / cloneof " << game.cloneof.toStdString() << ":";
    for (const DatRom& rom : game.roms) {
        *os << ' ';
        // Each ROM or disk goes through the DatRom overload above, separated by single spaces.
        PrintTo(rom, os);
    }
    *os << ")";
}

} // namespace vt

using namespace vt;
using namespace vt::test;

namespace {

// QByteArray::fromHex turns each pair of digits into one byte, so a 40-digit SHA-1 becomes 20
// bytes and the "" that rom() passes for a missing hash leaves the field empty.
QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// Builds the DatRom a reader is expected to produce: size -1 is how the tests write a size the
// file does not give, a std::nullopt CRC is one it does not give, and the hashes and status
// default to absent and Good.
DatRom rom(const char* name, std::int64_t size, std::optional<std::uint32_t> crc,
           const char* sha1 = "", const char* md5 = "",
           DatRom::Status status = DatRom::Status::Good) {
    DatRom r;
    r.name = QString::fromUtf8(name);
    r.size = size;
    r.crc = crc;
    r.sha1 = hex(sha1);
    r.md5 = hex(md5);
    r.status = status;
    return r;
}

DatRom disk(const char* name, const char* sha1) {
    // A disk carries no size and no CRC, so the tests expect -1 and none for both, with only its
    // SHA-1 (if any) set.
    DatRom r = rom(name, -1, std::nullopt, sha1);
    r.disk = true;
    return r;
}

// The games every format below lists: a parent with a disk and a ROM in a folder (written with
// '\'), its clone with a bad dump and a ROM never dumped, and a BIOS set. The formats give the
// same ROM differently (hex case, field order, sizes in hex); software lists carry no MD5, and
// no family beyond `cloneof` (what a clone shares, which set is a BIOS).
std::vector<DatGame> three_games(bool with_md5, bool family = true) {
    // Aggregate order is name, description, cloneof, roms. "sub/data.bin" is expected with '/'
    // even though every format writes it with '\', so each reader must turn the backslash into a
    // folder separator.
    std::vector<DatGame> games = {
        {"Alpha (World)",
         "Alpha (Wörld)",
         "",
         {rom("alpha.bin", 16, 0x1a2b3c4d, "00112233445566778899aabbccddeeff00112233",
              with_md5 ? "0123456789abcdef0123456789abcdef" : ""),
          rom("sub/data.bin", 8, 0xdeadbeef),
          disk("alpha-cd", "ffeeddccbbaa99887766554433221100ffeeddcc")}},
        {"Alpha (Japan)",
         "Alpha (Japan, Rev 1)",
         "Alpha (World)",
         {rom("alphaj.bin", 16, 0xabcdef01, "aabbccddeeff00112233445566778899aabbccdd", "",
              DatRom::Status::BadDump),
          rom("missing.bin", 1024, std::nullopt, "", "", DatRom::Status::NoDump)}},
        {"bios",
         "Test BIOS – Ω",
         "",
         {rom("bios.rom", 256, 0x0000ffff, "0f0e0d0c0b0a09080706050403020100f0e0d0c0")}},
    };
    // romof, merge and isbios are set only with family, because a software list states none of
    // them and must still compare equal.
    if (family) {
        games[1].romof = "Alpha (World)";
        games[1].roms[0].merge = "alpha.bin";
        games[2].isbios = true;
    }
    return games;
}

// The Logiqx form: hashes in mixed case, elements the reader must pass over (release, year, a rom
// date), a <machine> in place of <game>, and the clrmamepro header attribute that the test expects
// as the header skipper.
const char* const kLogiqx = R"DAT(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
	<header>
		<name>Test Systems</name>
		<description>Test Systems (2024)</description>
		<version>1.5</version>
		<date>2024-01-01</date>
		<author>a tester</author>
		<clrmamepro header="No-Intro_Test.xml"/>
	</header>
	<game name="Alpha (World)">
		<description>Alpha (Wörld)</description>
		<release name="Alpha" region="EUR"/>
		<rom name="alpha.bin" size="16" crc="1a2b3c4d" md5="0123456789ABCDEF0123456789abcdef" sha1="00112233445566778899aabbccddeeff00112233" date="1990"/>
		<rom name="sub\data.bin" size="8" crc="DEADBEEF"/>
		<disk name="alpha-cd" sha1="ffeeddccbbaa99887766554433221100ffeeddcc"/>
	</game>
	<game name="Alpha (Japan)" cloneof="Alpha (World)" romof="Alpha (World)">
		<description>Alpha (Japan, Rev 1)</description>
		<year>1991</year>
		<rom name="alphaj.bin" merge="alpha.bin" size="16" crc="ABCDEF01" sha1="AABBCCDDEEFF00112233445566778899AABBCCDD" status="baddump"/>
		<rom name="missing.bin" size="1024" status="nodump"/>
	</game>
	<machine name="bios" isbios="yes">
		<description>Test BIOS – Ω</description>
		<rom name="bios.rom" size="256" crc="0000ffff" sha1="0f0e0d0c0b0a09080706050403020100f0e0d0c0"/>
	</machine>
</datafile>
)DAT";

// The text form: fields in any order within a block (crc before name, description before name), a
// nested driver block to skip, a baddump given through flags and a bare nodump, and a resource
// block that the test expects to come back as a BIOS.
const char* const kClrMamePro = R"DAT(clrmamepro (
	name "Test Systems"
	description "Test Systems (2024)"
	version 1.5
	comment "written by hand"
	forcemerging full
)

game (
	name "Alpha (World)"
	description "Alpha (Wörld)"
	year 1990
	rom ( name alpha.bin size 16 crc 1a2b3c4d md5 0123456789ABCDEF0123456789abcdef sha1 00112233445566778899aabbccddeeff00112233 )
	rom ( crc DEADBEEF name "sub\data.bin" size 8 )
	disk ( name alpha-cd sha1 ffeeddccbbaa99887766554433221100ffeeddcc )
)

game (
	description "Alpha (Japan, Rev 1)"
	name "Alpha (Japan)"
	cloneof "Alpha (World)"
	romof "Alpha (World)"
	driver ( status good emulation ( level 1 ) )
	rom ( name alphaj.bin merge alpha.bin size 16 crc ABCDEF01 sha1 AABBCCDDEEFF00112233445566778899AABBCCDD flags baddump )
	rom ( name missing.bin size 1024 nodump )
)

resource (
	name bios
	description "Test BIOS – Ω"
	rom ( name bios.rom size 256 crc 0000ffff sha1 0f0e0d0c0b0a09080706050403020100f0e0d0c0 )
)
)DAT";

// The software-list form: sizes and offsets in hex ("0x10" is 16), ROMs split over dataareas and
// parts, disks inside a diskarea, and no version, header skipper or MD5.
const char* const kSoftwareList = R"DAT(<?xml version="1.0"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<softwarelist name="Test Systems" description="Test Systems (2024)">
	<software name="Alpha (World)">
		<description>Alpha (Wörld)</description>
		<year>1990</year>
		<publisher>Test</publisher>
		<part name="cart" interface="test_cart">
			<feature name="pcb" value="STD"/>
			<dataarea name="rom" size="24">
				<rom name="alpha.bin" size="16" crc="1a2b3c4d" sha1="00112233445566778899aabbccddeeff00112233" offset="0"/>
				<rom name="sub\data.bin" size="8" crc="deadbeef" offset="16"/>
			</dataarea>
		</part>
		<part name="cd" interface="test_cdrom">
			<diskarea name="cdrom">
				<disk name="alpha-cd" sha1="ffeeddccbbaa99887766554433221100ffeeddcc"/>
			</diskarea>
		</part>
	</software>
	<software name="Alpha (Japan)" cloneof="Alpha (World)">
		<description>Alpha (Japan, Rev 1)</description>
		<part name="cart" interface="test_cart">
			<dataarea name="rom" size="0x10">
				<rom name="alphaj.bin" size="0x10" crc="ABCDEF01" sha1="AABBCCDDEEFF00112233445566778899AABBCCDD" offset="0" status="baddump"/>
			</dataarea>
			<dataarea name="extra" size="1024">
				<rom name="missing.bin" size="1024" offset="0" status="nodump"/>
			</dataarea>
		</part>
	</software>
	<software name="bios">
		<description>Test BIOS – Ω</description>
		<part name="cart" interface="test_cart">
			<dataarea name="rom" size="0x100">
				<rom name="bios.rom" size="0x100" crc="0000ffff" sha1="0f0e0d0c0b0a09080706050403020100f0e0d0c0" offset="0x0"/>
			</dataarea>
		</part>
	</software>
</softwarelist>
)DAT";

QByteArray utf16_with_bom(const char* utf8) {
    // WriteBom puts the byte-order mark first, so the reader has to tell UTF-16 from the mark
    // rather than from the file name.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder(QString::fromUtf8(utf8));
}

QByteArray crlf_with_bom(const char* utf8) {
    // The UTF-8 byte-order mark and CRLF line ends make the text DAT look as it does when a
    // Windows tool writes it; the reader must strip both.
    return "\xEF\xBB\xBF" + QByteArray(utf8).replace("\n", "\r\n");
}

// Compares game by game and field by field so that a failure names the game (through SCOPED_TRACE)
// and the field. The ASSERTs on the counts return from this helper before indexing past the end of
// either vector.
void expect_games(const std::vector<DatGame>& got, const std::vector<DatGame>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The trace uses the expected name, so a game read under a wrong name is still reported
        // under the one it should have.
        SCOPED_TRACE(want[i].name.toStdString());
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].description, want[i].description);
        EXPECT_EQ(got[i].cloneof, want[i].cloneof);
        EXPECT_EQ(got[i].romof, want[i].romof);
        EXPECT_EQ(got[i].isbios, want[i].isbios);
        ASSERT_EQ(got[i].roms.size(), want[i].roms.size());
        for (std::size_t j = 0; j < want[i].roms.size(); ++j)
            EXPECT_EQ(got[i].roms[j], want[i].roms[j]);
    }
}

} // namespace

// All five inputs hold the same three games and must yield identical Dat contents, which pins down
// every format's mapping onto the one model.
TEST(DatFile, TheSameGamesReadAlikeFromEveryFormat) {
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* version; // software lists carry none
        bool md5;            // nor MD5s
        // Only the text header states forcemerging; the other forms leave it empty.
        const char* forcemerging;
        // Read from the Logiqx header's clrmamepro element; the other forms leave it empty.
        const char* skipper;
    };
    const Case cases[] = {
        {"logiqx.dat", kLogiqx, "1.5", true, "", "No-Intro_Test.xml"},
        {"utf16.dat", utf16_with_bom(kLogiqx), "1.5", true, "", "No-Intro_Test.xml"},
        {"clrmamepro.dat", kClrMamePro, "1.5", true, "full", ""},
        {"windows.dat", crlf_with_bom(kClrMamePro), "1.5", true, "full", ""},
        {"softlist.xml", kSoftwareList, "", false, "", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The file name matters, since the reader may tell a hash list from its extension; write
        // returns the full path that read_dat then reports back.
        const QString path = dir.write(QString::fromLatin1(c.file), c.bytes);
        Dat dat;
        const Result r = read_dat(path, &dat);
        // An ASSERT here leaves the whole test, so a first failing format hides the rest of the
        // cases.
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        // A clean read carries no message at all, not even a warning.
        EXPECT_TRUE(r.why.isEmpty()) << r.why.toStdString();
        // The Dat keeps the path it was given, the one later messages begin with.
        EXPECT_EQ(dat.path, path);
        EXPECT_EQ(dat.name, "Test Systems");
        EXPECT_EQ(dat.description, "Test Systems (2024)");
        EXPECT_EQ(dat.version, QString::fromLatin1(c.version));
        EXPECT_EQ(dat.forcemerging, QString::fromLatin1(c.forcemerging));
        EXPECT_EQ(dat.header_skipper, QString::fromLatin1(c.skipper));
        // The md5 flag also serves as the family flag, because the software list is the one format
        // that lacks both.
        expect_games(dat.games, three_games(c.md5, c.md5));
    }
}

// A text DAT with no header must still read, with its name taken from the file name without its
// extension ("partial" from "partial.dat") and an empty description.
TEST(DatFile, ClrMameProTakesWhatRealFilesLeaveOut) {
    // No header (the name comes from the file), a `machine` block, a block of no interest
    // between games, values with parentheses inside quotes, ROMs with only some fields, and a
    // name in Latin-1 as old DATs were written.
    const QByteArray text =
        "game ( name g description \"G (Hack) ( 2 )\"\n"
        "  rom ( name \"a b.bin\" size 4 md5 0123456789abcdef0123456789abcdef )\n"
        "  rom ( name c.bin crc 12345678 )\n"
        "  rom ( name d.bin size 2 baddump region cpu1 offset 0 )\n"
        "  rom ( name \"caf\xE9.bin\" size 1 status verified )\n"
        "  sample boom\n"
        ")\n"
        "emulator ( name \"x\" ( nested ( deeper ) ) )\n"
        "machine ( name m rom ( name \"\\\\x.bin\" size 0x10 flags optional ) )\n";
    TempDir dir;
    const QString path = dir.write("partial.dat", text);
    Dat dat;
    const Result r = read_dat(path, &dat);
    // A read that succeeds may still carry warnings; this test checks only that it did not fail.
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_EQ(dat.name, "partial");
    EXPECT_EQ(dat.description, "");
    // Expected: a quoted name keeps its space, a ROM with no size gets -1, a bare baddump sets the
    // status while region and offset are ignored, the Latin-1 byte 0xE9 reads as 'é', sample lines
    // and the emulator block yield nothing, and a machine block is a game.
    expect_games(dat.games,
                 {{"g",
                   "G (Hack) ( 2 )",
                   "",
                   {rom("a b.bin", 4, std::nullopt, "", "0123456789abcdef0123456789abcdef"),
                    rom("c.bin", -1, 0x12345678),
                    rom("d.bin", 2, std::nullopt, "", "", DatRom::Status::BadDump),
                    rom("café.bin", 1, std::nullopt, "", "", DatRom::Status::Verified)}},
                  {"m", "", "", {rom("//x.bin", 16, std::nullopt)}}});
}

// main.bin is 0x20000 plus a continue of 0x4000, 0x24000 in all; the reload and both fills add
// nothing. odd.bin is 0x1000 plus the ignore's 0x1000 plus the nameless 0x800, 0x2800 in all.
TEST(DatFile, SoftwareListFoldsRomPiecesIntoTheRomAbove) {
    // Sizes in hex; a ROM loaded in pieces ("continue", "ignore", and a nameless entry) is one
    // file holding every piece; "fill" and "reload" entries take no bytes from a file, even
    // with no ROM above them. A disk without a hash is one never dumped.
    const QByteArray xml = R"DAT(<?xml version="1.0"?>
<softwarelist name="pieces" description="Pieces">
	<software name="split" cloneof="whole">
		<description>Split</description>
		<part name="cart" interface="c">
			<dataarea name="maincpu" size="0x26800">
				<rom value="0xff" size="0x1000" offset="0" loadflag="fill"/>
				<rom name="main.bin" size="0x20000" crc="11111111" sha1="1111111111111111111111111111111111111111" offset="0x4000"/>
				<rom size="0x4000" offset="0" loadflag="continue"/>
				<rom size="0x2000" offset="0x30000" loadflag="reload"/>
				<rom name="odd.bin" size="0x1000" crc="22222222" offset="0" loadflag="load16_byte"/>
				<rom size="0x1000" loadflag="ignore"/>
				<rom size="0x800" offset="0x9000"/>
			</dataarea>
			<dataarea name="nvram" size="8192">
				<rom value="0x00" size="8192" loadflag="fill"/>
			</dataarea>
		</part>
		<part name="flop" interface="f">
			<dataarea name="flop" size="1000">
				<rom name="disk.img" size="1000" crc="33333333" status="baddump"/>
			</dataarea>
			<diskarea name="cdrom">
				<disk name="game-cd" sha1="4444444444444444444444444444444444444444" writeable="no"/>
				<disk name="save" status="nodump" writeable="yes"/>
			</diskarea>
		</part>
	</software>
</softwarelist>
)DAT";
    TempDir dir;
    Dat dat;
    // The reader is handed the full path that write returns, so the file name "pieces.xml" is what
    // tells it this is a software list.
    const Result r = read_dat(dir.write("pieces.xml", xml), &dat);
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_EQ(dat.name, "pieces");
    // The disk marked nodump has no SHA-1, so it is expected with an empty hash and the NoDump
    // status instead of Good.
    DatRom never_dumped = disk("save", "");
    never_dumped.status = DatRom::Status::NoDump;
    expect_games(
        dat.games,
        {{"split",
          "Split",
          "whole",
          {rom("main.bin", 0x24000, 0x11111111, "1111111111111111111111111111111111111111"),
           rom("odd.bin", 0x2800, 0x22222222),
           rom("disk.img", 1000, 0x33333333, "", "", DatRom::Status::BadDump),
           disk("game-cd", "4444444444444444444444444444444444444444"), never_dumped}}});
}

TEST(DatFile, ZippedDatIsReadAndItsFaultsNameTheEntry) {
    TempDir dir;
    const QString zip = dir.file("set.zip");
    // The DAT sits inside a folder within the archive and is still found and read as the archive's
    // one file.
    ASSERT_TRUE(raw_archive(zip, {{"dats/set.dat", kClrMamePro}}));
    Dat dat;
    Result r = read_dat(zip, &dat);
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    // The path stays the archive's own path, not the path of the entry inside it.
    EXPECT_EQ(dat.path, zip);
    EXPECT_EQ(dat.name, "Test Systems");
    expect_games(dat.games, three_games(true));

    const QString broken = dir.file("broken.zip");
    ASSERT_TRUE(raw_archive(broken, {{"broken.dat", "game (\n  name g\n  rom ( name \"a )\n)\n"}}));
    r = read_dat(broken, &dat);
    EXPECT_EQ(r.code, kDataDamaged);
    // Messages about a zipped DAT name the archive path, then '/', then the entry's name, then the
    // line.
    EXPECT_TRUE(r.why.startsWith(broken + "/broken.dat: line 3: unterminated quote"))
        << r.why.toStdString();
    // The same Dat is reused from the good read above, so a failed read must clear the games a
    // previous read left in it.
    EXPECT_TRUE(dat.games.empty());
}

TEST(DatFile, ZipThatDoesNotHoldExactlyOneFileIsRefused) {
    TempDir dir;
    const QString zip = dir.file("two.zip");
    // Two entries make it impossible to tell which one is the DAT, so the archive is refused
    // rather than one being picked.
    ASSERT_TRUE(raw_archive(zip, {{"a.dat", kClrMamePro}, {"b.dat", kLogiqx}}));
    Dat dat;
    const Result r = read_dat(zip, &dat);
    EXPECT_EQ(r.code, kNotAnArchive);
    // The message gives the count of files and each name in quotes, so a user can see what the
    // archive holds.
    EXPECT_TRUE(r.why.startsWith(zip + ": ")) << r.why.toStdString();
    EXPECT_TRUE(r.why.contains("2 files")) << r.why.toStdString();
    EXPECT_TRUE(r.why.contains("\"a.dat\"") && r.why.contains("\"b.dat\"")) << r.why.toStdString();
    EXPECT_TRUE(dat.games.empty());
}

// A CRC written with fewer than 8 digits is read as a number, so "611E83F" is 0x0611E83F and "7"
// is 7; a lone "-" stands for no CRC.
TEST(DatFile, ACrcWithoutItsLeadingZerosIsPaddedAndADashIsNone) {
    TempDir dir;
    const QString xml = dir.write(
        "a.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"g\">\n"
                 "<rom name=\"a\" size=\"1\" crc=\"611E83F\"/>\n"
                 "<rom name=\"b\" size=\"1\" crc=\"-\" "
                 "sha1=\"0123456789abcdef0123456789abcdef01234567\"/>\n"
                 "</game></datafile>\n");
    const QString text = dir.write("b.dat", "game (\n name g\n rom ( name c size 1 crc 7 )\n)\n");
    Dat a, b;
    ASSERT_TRUE(read_dat(xml, &a).ok());
    ASSERT_TRUE(read_dat(text, &b).ok());
    ASSERT_EQ(a.games.size(), 1u);
    ASSERT_EQ(a.games[0].roms.size(), 2u);
    EXPECT_EQ(a.games[0].roms[0].crc, std::optional<std::uint32_t>(0x0611E83Fu));
    EXPECT_FALSE(a.games[0].roms[1].crc.has_value());
    // The SHA-1 beside a CRC of "-" is still read: 40 digits become 20 bytes.
    EXPECT_EQ(a.games[0].roms[1].sha1.size(), 20);
    EXPECT_EQ(b.games.at(0).roms.at(0).crc, std::optional<std::uint32_t>(7u));
}

TEST(DatFile, FaultyDatsAreRefusedWithTheFileAndLine) {
    struct Case {
        const char* label;
        const char* file;
        QByteArray bytes;
        // kDataDamaged means a DAT that is broken, kNotAnArchive means a file that is no DAT at
        // all.
        int code;
        int line;
        const char* words; // what the message says after the line
    };
    // Ends inside an open <game>, so each case adds the rest and the line numbers count on from 4.
    const char* const game_start = "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"g\">\n";
    const Case cases[] = {
        {"mismatched XML tag", "a.dat",
         QByteArray(game_start) + "<rom name=\"a\" size=\"1\"/>\n</gme>\n", kDataDamaged, 5,
         "Opening and ending tag mismatch"},
        {"unterminated quote", "a.dat", "game (\n name g\n description \"G\n)\n", kDataDamaged, 3,
         "unterminated quote"},
        {"unterminated quote at the end", "a.dat", "game ( name g )\ngame ( name \"h", kDataDamaged,
         2, "unterminated quote"},
        {"XML naming a NUL character", "a.dat",
         QByteArray(game_start) + "<rom name=\"a&#0;b\" size=\"1\"/>\n</game></datafile>",
         kDataDamaged, 4, ""},
        {"hash list turning into something else past its first lines", "a.sfv",
         QByteArray("a.bin 12345678\n").repeated(16) + QByteArray("?\n").repeated(17),
         kDataDamaged, 17, "more of its lines do not read than do"},
        {"block never closed", "a.dat",
         "game ( name f )\ngame (\n name g\n rom ( name a size 1\n)\n", kDataDamaged, 2,
         "unbalanced parentheses: the game block begun on this line is never closed"},
        {"parenthesis closing nothing", "a.dat", "game (\n name g\n)\n\n)\n", kDataDamaged, 5,
         "unbalanced parentheses: ')' closes no block"},
        {"text that is no DAT", "a.dat", "\nhello world\n", kNotAnArchive, 2,
         "not a DAT file: it begins with \"hello\""},
        {"XML that is no DAT", "a.dat", "<?xml version=\"1.0\"?>\n<html><body/></html>\n",
         kNotAnArchive, 2, "not a DAT file: XML whose root element is <html>"},
        {"empty file", "a.dat", "", kNotAnArchive, 1, "not a DAT file: it is empty"},
        {"readme with one line that reads as SFV", "notes.txt",
         "Hello there\nThis is a readme 12345678\nwith words\n", kNotAnArchive, 1,
         "not a DAT file: it begins with \"Hello\""},
        {"binary data named as a hash list", "a.sfv",
         QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR 12345678\n", 24), kNotAnArchive, 1,
         "not a DAT file: most of its lines are no SFV"},
        {"one endless line named as a hash list", "a.md5", QByteArray(100000, 'a'),
         kNotAnArchive, 1, "not a DAT file: most of its lines are no SFV"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.write(QString::fromLatin1(c.file), c.bytes);
        Dat dat;
        // The Dat starts filled, so the test can check that a refused read leaves neither a name
        // nor any games behind.
        dat.name = "left over";
        dat.games.resize(1);
        const Result r = read_dat(path, &dat);
        EXPECT_EQ(r.code, c.code) << r.why.toStdString();
        // Every refusal starts "<path>: line N: ", with N counted from 1, even for an empty file.
        const QString start = QStringLiteral("%1: line %2: ").arg(path).arg(c.line);
        EXPECT_TRUE(r.why.startsWith(start)) << r.why.toStdString();
        // The NUL case gives "" as its words, which every message contains, so there only the code
        // and the line are checked.
        EXPECT_TRUE(r.why.contains(QString::fromUtf8(c.words))) << r.why.toStdString();
        EXPECT_TRUE(dat.games.empty());
        EXPECT_TRUE(dat.name.isEmpty());
    }
}

// The text with each '@' a NUL byte.
QByteArray with_nul(const char* text) {
    // Written with '@' because a NUL byte would end a C string literal early.
    return QByteArray(text).replace('@', '\0');
}

// What a game shows of itself: "name: rom(size),disk(disk)".
QStringList game_lines(const std::vector<DatGame>& games) {
    // Renders each game as "name: rom(size),disk(disk)", so a size that is not known shows as
    // "(-1)", which keeps each case's expectations to a line of text.
    QStringList lines;
    for (const DatGame& g : games) {
        QStringList roms;
        for (const DatRom& r : g.roms)
            roms << r.name +
                        (r.disk ? QStringLiteral("(disk)") : QStringLiteral("(%1)").arg(r.size));
        lines << g.name + ": " + roms.join(',');
    }
    return lines;
}

// A fault inside one ROM or game leaves only that ROM or game out and adds a warning, while the
// read as a whole succeeds.
TEST(DatFile, WhatIsWrongInOneRomOrGameLeavesItOutAndTheRestIsRead) {
    struct Case {
        const char* label;
        const char* file;
        QByteArray bytes;
        QStringList games;    // game_lines
        QStringList warnings; // each after "<path>: "
    };
    const char* const game_start = "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"g\">\n";
    const QByteArray sha1(40, 'a');
    QByteArray past_verdict;
    QStringList past_verdict_games;
    for (int i = 0; i < 20; ++i) {
        past_verdict += QStringLiteral("f%1.bin 12345678\n").arg(i).toLatin1();
        // A hash list's game is named after its file without the extension, so "f0.bin" makes the
        // game "f0".
        past_verdict_games << QStringLiteral("f%1: f%1.bin(-1)").arg(i);
    }
    past_verdict += "b.bin\n";
    // A ROM with no name that is its game's only one takes the game's name, as does a text disk
    // with no name; among other ROMs a nameless one is left out. A SHA-1 that is too long is
    // quoted to 40 digits and then "…".
    const Case cases[] = {
        // A ROM without a name.
        {"a text ROM without a name, its game's only one", "a.dat",
         "clrmamepro ( name x )\ngame (\n name \"Game (USA)\"\n"
         " rom ( size 4 md5 0123456789abcdef0123456789abcdef )\n)\n",
         {"Game (USA): Game (USA)(4)"}, {}},
        {"an XML ROM without a name, its game's only one", "a.dat",
         QByteArray(game_start) + "<rom size=\"4\" crc=\"01020304\"/>\n</game></datafile>",
         {"g: g(4)"}, {}},
        {"a text disk without a name, the game's only disk", "a.dat",
         "game (\n name g\n rom ( name a.bin size 1 )\n disk ( sha1 " + sha1 + " )\n)\n",
         {"g: a.bin(1),g(disk)"}, {}},
        {"text ROMs without a name among others", "a.dat",
         "game (\n name g\n rom ( name a size 1 )\n rom ( size 2 crc 01020304 )\n"
         " rom ( size 3 )\n)\ngame ( name h rom ( name b size 4 ) )\n",
         {"g: a(1)", "h: b(4)"},
         {"line 4: a rom without a name (left out)", "line 5: a rom without a name (left out)"}},
        {"an XML ROM without a name among others", "a.dat",
         QByteArray(game_start) +
             "<rom name=\"a\" size=\"1\"/>\n<rom size=\"2\"/>\n</game></datafile>",
         {"g: a(1)"}, {"line 5: a <rom> without a name (left out)"}},
        // A field that is no value of its kind.
        {"a 9-digit CRC", "a.dat",
         "game (\n name g\n rom ( name a size 1 crc 123456789 )\n rom ( name b size 2 )\n)\n",
         {"g: b(2)"}, {"line 3: crc \"123456789\" is not 8 hexadecimal digits (left out)"}},
        {"a 41-digit SHA-1", "a.dat",
         QByteArray(game_start) + "<rom name=\"a\" size=\"1\" sha1=\"" + sha1 +
             "b\"/>\n<rom name=\"b\" size=\"2\"/>\n</game>\n<game name=\"h\">\n"
             "<rom name=\"c\" size=\"3\"/>\n</game></datafile>",
         {"g: b(2)", "h: c(3)"},
         {"line 4: sha1 \"" + QString::fromLatin1(sha1) +
          "\"… is not 40 hexadecimal digits (left out)"}},
        {"a size with thousands separators, the game's only ROM", "a.dat",
         QByteArray(game_start) +
             "<rom name=\"a\" size=\"32,524,164\" crc=\"01020304\"/>\n</game>\n"
             "<game name=\"h\"><rom name=\"b\" size=\"1\"/></game></datafile>",
         {"h: b(1)"},
         {"line 4: size \"32,524,164\" is not a number of bytes (left out)",
          "line 3: the game \"g\", none of whose ROMs could be read (left out)"}},
        {"an MD5 of the wrong length, in a line of its own", "a.dat",
         "game (\n name g\n rom ( name a\n  md5 0123 size 1 )\n rom ( name b size 2 )\n)\n",
         {"g: b(2)"}, {"line 4: md5 \"0123\" is not 32 hexadecimal digits (left out)"}},
        {"a letter that is no hex digit, and a status that is none", "a.dat",
         QByteArray(game_start) +
             "<rom name=\"a\" size=\"1\"\n crc=\"12345g78\"/>\n"
             "<rom name=\"b\" size=\"1\" status=\"broken\"/>\n<rom name=\"c\" size=\"1\"/>\n"
             "</game></datafile>",
         {"g: c(1)"},
         {"line 5: crc \"12345g78\" is not 8 hexadecimal digits (left out)",
          "line 6: status \"broken\" is none of good, verified, baddump and nodump (left out)"}},
        {"a disk's size and CRC, which no disk has, are passed over", "a.dat",
         "game (\n name g\n disk ( name d sha1 " + sha1 + " size 1,000 crc xyz )\n)\n",
         {"g: d(disk)"}, {}},
        // A game without a name.
        {"an XML game without a name", "a.dat",
         "<datafile>\n\n<game>\n<rom name=\"a\" size=\"1\"/></game>\n"
         "<machine name=\"h\"><rom name=\"b\" size=\"1\"/></machine></datafile>",
         {"h: b(1)"}, {"line 3: a <game> without a name (left out)"}},
        {"a text game without a name", "a.dat",
         "clrmamepro ( name x )\ngame (\n rom ( name a )\n)\n"
         "game ( name h rom ( name b size 1 ) )\n",
         {"h: b(1)"}, {"line 2: a game without a name (left out)"}},
        // A NUL in a name.
        {"a NUL in a text ROM's name", "a.dat",
         with_nul("game (\n name g\n rom ( name \"a@b\" size 1 )\n rom ( name c size 2 )\n)\n"),
         {"g: c(2)"}, {"line 3: the rom name \"a\\x00b\" holds a NUL character (left out)"}},
        {"a NUL in a text game's name", "a.dat",
         with_nul("game (\n name g@\n rom ( name a size 1 )\n)\n"
                  "game ( name h rom ( name b size 1 ) )\n"),
         {"h: b(1)"}, {"line 1: the game name \"g\\x00\" holds a NUL character (left out)"}},
        {"a NUL in a hash list's name", "a.sfv",
         with_nul("a.bin 12345678\nb@.bin 12345679\nc.bin 1234567a\n"),
         {"a: a.bin(-1)", "c: c.bin(-1)"},
         {"line 2: the file name \"b\\x00.bin\" holds a NUL character (left out)"}},
        // A software list's pieces.
        {"software list pieces that belong to no ROM or do not read", "s.xml",
         "<softwarelist name=\"s\">\n<software name=\"a\"><part>\n<dataarea>\n"
         "<rom size=\"0x10\" loadflag=\"continue\"/>\n"
         "<rom name=\"x\" size=\"0x10\"/>\n"
         "<rom size=\"zz\" loadflag=\"continue\"/>\n"
         "<rom size=\"0x10\" loadflag=\"continue\"/>\n"
         "<rom name=\"y\" size=\"0x10\"/>\n"
         "<rom name=\"z\" size=\"0xF00000000000000\"/>\n"
         "<rom size=\"0xF00000000000000\" loadflag=\"continue\"/>\n"
         "</dataarea>\n<diskarea><disk sha1=\"" + sha1 + "\"/></diskarea>\n"
         "</part></software>\n</softwarelist>\n",
         {"a: y(16)"},
         {"line 4: a piece of a ROM (a <rom> without a name, or loaded with \"continue\") with no "
          "ROM above it (left out)",
          "line 6: size \"zz\" is not a number of bytes, in a piece of \"x\" (left out)",
          "line 10: the pieces of \"z\" add up to more bytes than any file holds (left out)",
          "line 12: a <disk> without a name (left out)"}},
        // A hash list's lines that do not read.
        {"a hash list's CRC that is no CRC", "a.sfv",
         "a.bin 12345678\nb.bin 1234567g\nc.bin 9abcdef0\n", {"a: a.bin(-1)", "c: c.bin(-1)"},
         {"line 2: crc \"1234567g\" is not 8 hexadecimal digits (left out)"}},
        {"an md5sum line escaping nothing known", "a.md5",
         "0123456789abcdef0123456789abcdef  a.bin\n"
         "0123456789abcdef0123456789abcdef  b.bin\n"
         "\\0123456789abcdef0123456789abcdef  c\\q.bin\n",
         {"a: a.bin(-1)", "b: b.bin(-1)"},
         {"line 3: the escaped name holds a '\\' that escapes nothing known (left out)"}},
        {"a SHA-1 in a list of MD5s", "a.md5",
         "0123456789abcdef0123456789abcdef  a.bin\n"
         "0123456789abcdef0123456789abcdef01234567  b.bin\n"
         "0123456789abcdef0123456789abcdef  c.bin\n",
         {"a: a.bin(-1)", "c: c.bin(-1)"},
         {"line 2: checksum \"0123456789abcdef0123456789abcdef01234567\" is not 32 hexadecimal "
          "digits (left out)"}},
        {"an SMDB line without its md5", "a.smdb",
         QByteArray(64, 'a') + "\tx/a.bin\t" + QByteArray(40, 'b') + "\t" + QByteArray(32, 'c') +
             "\t01234567\n" + QByteArray(64, 'a') + "\tx/b.bin\t" + QByteArray(40, 'b') +
             "\t01234567\n" + QByteArray(64, 'a') + "\tx/c.bin\t" + QByteArray(40, 'b') + "\t" +
             QByteArray(32, 'c') + "\t01234567\n",
         {"x/a: a.bin(-1)", "x/c: c.bin(-1)"},
         {"line 2: 4 tab-separated fields, where an SMDB line has sha256, path, sha1, md5, crc32 "
          "and perhaps a size (left out)"}},
        {"a hash list's line past those that made it one", "a.txt", past_verdict,
         past_verdict_games, {"line 21: no CRC-32 after the name, as SFV lines have (left out)"}},
    };
    // A read that fails is reported and the loop goes on, so one broken case does not hide the
    // others.
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.write(QString::fromLatin1(c.file), c.bytes);
        Dat dat;
        const Result r = read_dat(path, &dat);
        if (!r.ok()) {
            ADD_FAILURE() << r.why.toStdString();
            continue;
        }
        EXPECT_EQ(game_lines(dat.games), c.games);
        QStringList warnings;
        for (const QString& w : c.warnings)
            warnings << path + ": " + w;
        EXPECT_EQ(dat.warnings, warnings);
    }
}

// Sixty games each lose their one ROM to a 9-digit CRC and then lose the game itself: 120
// warnings. The first 50 are kept in full and the remaining 120 - 50 = 70 are counted on one last
// line.
TEST(DatFile, ALongListOfWhatWasLeftOutIsSaidInFiftyLinesAndACount) {
    QByteArray text = "clrmamepro ( name x )\n";
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("game ( name g%1 rom ( name a size 1 crc 123456789 ) )\n")
                    .arg(i)
                    .toLatin1();
    text += "game ( name kept rom ( name a size 1 crc 01020304 ) )\n";
    TempDir dir;
    const QString path = dir.write("many.dat", text);
    Dat dat;
    ASSERT_TRUE(read_dat(path, &dat).ok());
    // Only the last game, whose CRC is valid, is kept.
    EXPECT_EQ(game_lines(dat.games), QStringList{"kept: a(1)"});
    ASSERT_EQ(dat.warnings.size(), 51);
    // Each game lost its one ROM, and went with it: two lines a game.
    EXPECT_EQ(dat.warnings[0],
              path + ": line 2: crc \"123456789\" is not 8 hexadecimal digits (left out)");
    EXPECT_EQ(dat.warnings[1],
              path + ": line 2: the game \"g0\", none of whose ROMs could be read (left out)");
    EXPECT_EQ(dat.warnings[49],
              path + ": line 26: the game \"g24\", none of whose ROMs could be read (left out)");
    EXPECT_EQ(dat.warnings[50], path + ": 70 more ROMs or games left out");
}

// Every line of a hash list becomes a one-ROM game named after its path without the extension,
// with folders kept and '\' made '/'. Its ROM takes the bare file name and a size of -1. Lines
// sharing a base name become one game.
TEST(DatFile, HashListsReadAsGamesOfOneRom) {
    const char* const md5 = "0123456789abcdef0123456789abcdef";
    const char* const sha1 = "00112233445566778899aabbccddeeff00112233";
    const QByteArray sha256(64, 'e');
    const auto game = [](const char* name, DatRom rom) {
        DatGame g;
        g.name = QString::fromUtf8(name);
        g.roms = {std::move(rom)};
        return g;
    };
    struct Case {
        const char* label;
        const char* file;
        QByteArray bytes;
        std::vector<DatGame> games;
    };
    // Cases: SFV skips ';' comments and blank lines; md5sum drops "./" and the '*' of binary mode;
    // a leading '\' turns on unescaping, so "\n" becomes a newline and "\\" a backslash; without
    // it, '\' separates folders. The --tag name runs to the last ") = ", and SMDB ignores sha256,
    // with its size optional.
    const Case cases[] = {
        {"SFV, with comments and names with spaces", "roms.sfv",
         "; made by a tool\r\n\r\nSuper Game (USA).sfc 1A2B3C4D\r\nsub dir\\Other One.bin "
         "0000ffff\r\n",
         {game("Super Game (USA)", rom("Super Game (USA).sfc", -1, 0x1a2b3c4d)),
          game("sub dir/Other One", rom("Other One.bin", -1, 0x0000ffff))}},
        {"SFV told by its content", "roms.txt", "a.bin 00000001\nb 00000002\n",
         {game("a", rom("a.bin", -1, 1)), game("b", rom("b", -1, 2))}},
        {"md5sum, text and binary mode, paths from ./", "roms.md5",
         QByteArray(md5) + "  ./Game A.nes\n" + md5 + " *dir/Game B.nes\n",
         {game("Game A", rom("Game A.nes", -1, std::nullopt, "", md5)),
          game("dir/Game B", rom("Game B.nes", -1, std::nullopt, "", md5))}},
        {"md5sum escaped names, read as written", "roms.md5",
         QByteArray("\\") + md5 + "  two\\nlines.nes\n\\" + md5 + "  back\\\\slash.nes\n\\" +
             md5 + " *dir/a\\\\b.nes\n" + md5 + "  win\\dows.nes\n",
         {game("two\nlines", rom("two\nlines.nes", -1, std::nullopt, "", md5)),
          game("back\\slash", rom("back\\slash.nes", -1, std::nullopt, "", md5)),
          game("dir/a\\b", rom("a\\b.nes", -1, std::nullopt, "", md5)),
          // Not escaped: a '\' that a Windows tool wrote between folders.
          game("win/dows", rom("dows.nes", -1, std::nullopt, "", md5))}},
        {"sha1sum --tag escaped names, read as written", "tags.sha1",
         QByteArray("\\SHA1 (x\\\\y.bin) = ") + sha1 + "\n",
         {game("x\\y", rom("x\\y.bin", -1, std::nullopt, sha1))}},
        {"sha1sum told by its content, files of one game", "list",
         QByteArray(sha1) + "  Game C.cue\n" + sha1 + "  Game C.bin\n",
         {[&] {
             // Both files share the base name "Game C", so they make one game holding two ROMs, in
             // the order of their lines.
             DatGame g = game("Game C", rom("Game C.cue", -1, std::nullopt, sha1));
             g.roms.push_back(rom("Game C.bin", -1, std::nullopt, sha1));
             return g;
         }()}},
        {"the --tag form, a name holding ') = '", "tags.txt",
         QByteArray("MD5 (Game D.md) = ") + md5 + "\nSHA1 (Odd ) = name.md) = " + sha1 + "\n",
         {game("Game D", rom("Game D.md", -1, std::nullopt, "", md5)),
          game("Odd ) = name", rom("Odd ) = name.md", -1, std::nullopt, sha1))}},
        {"SMDB with and without a size", "pack.txt",
         sha256 + "\tGenesis/Game E.md\t" + sha1 + "\t" + md5 + "\t1a2b3c4d\n" + sha256 +
             "\tGenesis/Game F.md\t" + sha1 + "\t" + md5 + "\t1a2b3c4d\t1024\n",
         {game("Genesis/Game E", rom("Game E.md", -1, 0x1a2b3c4d, sha1, md5)),
          game("Genesis/Game F", rom("Game F.md", 1024, 0x1a2b3c4d, sha1, md5))}},
        {"SFV of a name beginning with a DAT's keyword", "keyword.sfv",
         "game 89abcdef\n", {game("game", rom("game", -1, 0x89abcdef))}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = dir.write(QString::fromLatin1(c.file), c.bytes);
        Dat dat;
        const Result r = read_dat(path, &dat);
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        // A hash list's DAT keeps its whole file name, extension included, unlike a text DAT with
        // no header, which loses its extension.
        EXPECT_EQ(dat.name, QFileInfo(path).fileName());
        expect_games(dat.games, c.games);
        EXPECT_TRUE(dat.warnings.isEmpty()) << dat.warnings.join('\n').toStdString();
    }
}

// With several lists sharing one base name, each hash list is named by its whole file name while
// the headerless DAT keeps "list", so every DAT gets a name of its own.
TEST(DatFile, HashListsOfOneBaseNameAreEachADatOfItsOwnFileName) {
    // Four lists of one folder, each with a file of its own, and a DAT without a name in its
    // header beside them: each a DAT whose games go into a folder of its own.
    const char* const md5 = "0123456789abcdef0123456789abcdef";
    const char* const sha1 = "00112233445566778899aabbccddeeff00112233";
    TempDir dir;
    dir.write("dats/list.sfv", "a.bin 12345678\n");
    dir.write("dats/list.md5", QByteArray(md5) + "  b.bin\n");
    dir.write("dats/list.sha1", QByteArray(sha1) + "  c.bin\n");
    dir.write("dats/list.smdb", QByteArray(64, 'e') + "\td.bin\t" + sha1 + "\t" + md5 +
                                    "\t1a2b3c4d\n");
    dir.write("dats/list.dat", "game ( name e rom ( name e.bin size 1 crc 01020304 ) )\n");
    // Zipped, one alone and one in a pack: named after the list, not the archive.
    ASSERT_TRUE(raw_archive(dir.file("dats/zipped.zip"), {{"inner.sfv", "f.bin 12345678\n"}}));
    ASSERT_TRUE(raw_archive(dir.file("dats/pack.zip"),
                            {{"sub/packed.sfv", "g.bin 12345678\n"},
                             {"packed.md5", QByteArray(md5) + "  h.bin\n"}}));
    DatsRead read;
    // false makes a DAT that cannot be read end the run, as FoldersAndPacks below shows.
    const Result r = read_dats({dir.file("dats")}, &read, false);
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    QStringList names, places;
    for (const Dat& d : read.dats) {
        names << d.name;
        places << dat_place(d);
    }
    // DATs come in the order of their names in the folder (list.* first, then pack.zip, then
    // zipped.zip); within a pack they come in the order of the archive's entries.
    EXPECT_EQ(names, (QStringList{"list", "list.md5", "list.sfv", "list.sha1", "list.smdb",
                                  "packed.sfv", "packed.md5", "inner.sfv"}));
    // dat_place keeps the path inside a pack ("sub/packed.sfv"), where the name keeps only the
    // file name.
    EXPECT_EQ(places, (QStringList{"list", "list.md5", "list.sfv", "list.sha1", "list.smdb",
                                   "sub/packed.sfv", "packed.md5", "inner.sfv"}));
}

// Each game's name, and its cloneof, is prefixed with its list's name, so the two games called
// "smb" stay apart and the clone still points at its own parent.
TEST(DatFile, SeveralSoftwareListsInOneFileKeepTheirGamesApart) {
    TempDir dir;
    const QString path = dir.write(
        "lists.xml",
        "<?xml version=\"1.0\"?>\n<softwarelists>\n"
        "<softwarelist name=\"nes\"><software name=\"smb\"><part><dataarea>"
        "<rom name=\"smb.prg\" size=\"0x10\" crc=\"00000001\"/></dataarea></part></software>"
        "<software name=\"smbj\" cloneof=\"smb\"><part><dataarea>"
        "<rom name=\"smbj.prg\" size=\"0x10\" crc=\"00000002\"/></dataarea></part></software>"
        "</softwarelist>\n"
        "<softwarelist name=\"famicom_flop\"><software name=\"smb\"><part><diskarea>"
        "<disk name=\"smb\" sha1=\"00112233445566778899aabbccddeeff00112233\"/></diskarea>"
        "</part></software></softwarelist>\n</softwarelists>\n");
    Dat dat;
    const Result r = read_dat(path, &dat);
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    // The file has no single list name, so the DAT takes the file name without its extension.
    EXPECT_EQ(dat.name, "lists");
    std::vector<DatGame> want(3);
    want[0].name = "nes/smb";
    want[0].roms = {rom("smb.prg", 16, 1)};
    want[1].name = "nes/smbj";
    want[1].cloneof = "nes/smb";
    want[1].roms = {rom("smbj.prg", 16, 2)};
    want[2].name = "famicom_flop/smb";
    want[2].roms = {disk("smb", "00112233445566778899aabbccddeeff00112233")};
    expect_games(dat.games, want);

    // A softwarelist element without a name can give its games no prefix, so the whole file is
    // refused at that list's line.
    const QString nameless = dir.write(
        "nameless.xml", "<softwarelists>\n<softwarelist><software name=\"a\"/></softwarelist>\n"
                        "</softwarelists>\n");
    const Result refused = read_dat(nameless, &dat);
    EXPECT_EQ(refused.code, kDataDamaged);
    EXPECT_TRUE(refused.why.startsWith(nameless + ": line 2: ")) << refused.why.toStdString();
}

TEST(DatFile, MissingOrNoFileIsRefusedWithItsName) {
    TempDir dir;
    const QString missing = dir.file("missing.dat");
    const QString folder = dir.mkdir("folder.dat");
    const struct {
        QString path;
        int code;
    } cases[] = {{missing, kFileNotFound}, {folder, kPathFileAccessError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Dat dat;
        // The Dat starts with a game in it, so the test shows that a failed open clears it.
        dat.games.resize(1);
        const Result r = read_dat(c.path, &dat);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.why.startsWith(c.path + ": ")) << r.why.toStdString();
        EXPECT_TRUE(dat.games.empty());
    }
}

// Reads whatever MAME software lists this machine has installed, as a test against real files; it
// is skipped when the folder holds none.
TEST(DatFile, EveryInstalledMameSoftwareListReads) {
    const QDir hash(QStringLiteral("/usr/share/games/mame/hash"));
    const QStringList lists = hash.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    if (lists.isEmpty()) GTEST_SKIP() << "no MAME software lists in " << hash.path().toStdString();
    std::int64_t games = 0, roms = 0;
    for (const QString& name : lists) {
        Dat dat;
        const Result r = read_dat(hash.filePath(name), &dat);
        EXPECT_TRUE(r.ok()) << r.why.toStdString();
        EXPECT_FALSE(dat.games.empty()) << name.toStdString();
        games += std::int64_t(dat.games.size());
        for (const DatGame& game : dat.games)
            roms += std::int64_t(game.roms.size());
    }
    // The counts are printed in the column that gtest's own lines use, for a person reading the
    // run.
    std::cout << "[          ] " << lists.size() << " software lists, " << games << " software, "
              << roms << " ROMs and disks\n";
}

// A Logiqx DAT that is written out and then read back must give the same header fields and the
// same games.
TEST(DatFile, WrittenLogiqxReadsBackTheSame) {
    Dat dat;
    // The markup characters must be escaped in the XML and come back unchanged.
    dat.name = "Fix <Test> & \"Co\"";
    dat.description = "Missing: 'two' games";
    dat.version = "2024-05-01";
    dat.games = three_games(true);
    // What a text DAT may hold that XML must escape or carry: markup characters, a ROM of
    // unknown size, a verified one.
    dat.games.push_back({"A & B <Pro>",
                         "",
                         "",
                         {rom("x\"y'.bin", -1, 0x00000001),
                          rom("v.bin", 3, std::nullopt, "", "", DatRom::Status::Verified)}});
    TempDir dir;
    const QString path = dir.file("fix.dat");
    // An older file already stands at the path, and the write must replace it whole.
    dir.write("fix.dat", "an older file, replaced whole");
    const Result written = write_logiqx(path, dat);
    ASSERT_TRUE(written.ok()) << written.why.toStdString();

    const QByteArray bytes = read_all(path);
    EXPECT_TRUE(bytes.startsWith(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
        "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>"))
        << bytes.left(300).toStdString();
    // Checksums are written in lower-case hex, and a hash the ROM lacks gets no attribute at all,
    // not an empty one.
    EXPECT_TRUE(
        bytes.contains("crc=\"abcdef01\" sha1=\"aabbccddeeff00112233445566778899aabbccdd\""))
        << "checksums in lower-case hex, only those present";
    EXPECT_FALSE(bytes.contains("md5=\"\""));

    Dat back;
    const Result r = read_dat(path, &back);
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_EQ(back.name, dat.name);
    EXPECT_EQ(back.description, dat.description);
    EXPECT_EQ(back.version, dat.version);
    // Comparing with what was written covers the escaping, the -1 size and the statuses in one
    // check.
    expect_games(back.games, dat.games);
}

TEST(DatFile, WriteThatFailsLeavesTheOldFileAndSaysWhy) {
    TempDir dir;
    Dat good;
    good.games = three_games(true);
    Dat control = good;
    // \x01 is a control character that no XML attribute can carry.
    control.games[1].roms[0].name = QStringLiteral("bad\x01name.bin");
    const struct {
        const char* label;
        QString path;
        // The cases hold references to good and control, which live until the end of the test.
        const Dat& dat;
        int code;
        const char* words;
    } cases[] = {
        {"folder missing", dir.file("no such folder/fix.dat"), good, kFileNotFound, ""},
        {"control character in a name", dir.write("fix.dat", "the old fixdat"), control,
         kDataDamaged, "\"bad\\x01name.bin\" holds a character an XML DAT cannot carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = write_logiqx(c.path, c.dat);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.why.startsWith(c.path + ": ")) << r.why.toStdString();
        EXPECT_TRUE(r.why.contains(QString::fromLatin1(c.words))) << r.why.toStdString();
    }
    // The refused write leaves the older file exactly as it was.
    EXPECT_EQ(read_all(dir.file("fix.dat")), "the old fixdat");
    // Nothing is left beside the old file, and the missing folder was not created.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"fix.dat"})
        << "nothing left beside it";
}

// read_dats walks folders and archives in the order of their names, skips what is not a DAT, and
// with true collects a DAT that does not read into failures and goes on.
TEST(DatFile, FoldersAndPacksOfDatsAreReadInTheOrderOfTheirNames) {
    TempDir dir;
    const QString root = dir.mkdir("dats");
    dir.write("dats/b/z.dat", kClrMamePro);
    dir.write("dats/b/a.xml", kLogiqx);
    dir.write("dats/a.sfv", "a.bin 12345678\n");
    dir.write("dats/cover.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const QString outside = dir.write("outside.dat", kClrMamePro);
    // The symlink points at a DAT outside the folder; the test expects it to be passed over and
    // not read.
    ASSERT_TRUE(QFile::link(outside, root + "/linked.dat"));
    // A daily pack: DATs at its top and in folders (one named to climb out), a note, a picture
    // and a damaged DAT.
    ASSERT_TRUE(raw_archive(root + "/pack.zip",
                            {{"top.dat", kLogiqx},
                             {"../../up/sub.dat", kSoftwareList},
                             {"notes.txt", "Made today.\n"},
                             {"logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                             {"bad/broken.dat", "game (\n name g\n rom ( name \"a )\n)\n"}}));

    DatsRead read;
    Result r = read_dats({root}, &read, true);
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    QStringList got;
    for (const Dat& d : read.dats)
        got << QFileInfo(d.path).fileName() + ":" + d.folder + ":" + d.name;
    // folder is the subfolder a DAT was found in ("b"), inside a pack as well. "../../up/sub.dat"
    // is placed in "up", its climbing parts dropped.
    EXPECT_EQ(got, (QStringList{"a.sfv::a.sfv", "a.xml:b:Test Systems", "z.dat:b:Test Systems",
                                "pack.zip::Test Systems", "pack.zip:up:Test Systems"}));
    // Files that are no DAT, the link among them, are listed by their path, with entries in a pack
    // shown under the pack's path.
    EXPECT_EQ(read.passed_over,
              (QStringList{root + "/cover.png", root + "/linked.dat", root + "/pack.zip/notes.txt",
                           root + "/pack.zip/logo.png"}));
    ASSERT_EQ(read.failures.size(), 1);
    EXPECT_TRUE(read.failures[0].startsWith(root + "/pack.zip/bad/broken.dat: line 3: "))
        << read.failures[0].toStdString();

    // Where a DAT that cannot be read ends the run, it ends it with nothing read.
    r = read_dats({root}, &read, false);
    EXPECT_EQ(r.code, kDataDamaged);
    EXPECT_TRUE(read.dats.empty());

    // A pack named itself is read as one found in a folder; a folder or a pack holding no DAT
    // is a failure.
    r = read_dats({root + "/pack.zip"}, &read, true);
    // The pack named on its own yields the two DATs it holds, top.dat and sub.dat, while
    // broken.dat goes into failures.
    EXPECT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_EQ(read.dats.size(), 2u);
    const QString empty = dir.mkdir("empty");
    dir.write("empty/readme.txt", "Nothing here yet.\n");
    ASSERT_TRUE(raw_archive(dir.file("pictures.zip"), {{"a.png", QByteArray("\0\1", 2)},
                                                       {"b.png", QByteArray("\0\2", 2)}}));
    // A folder or pack with no DAT in it at all is a failure, and the failure list then holds just
    // the returned message.
    for (const QString& nothing : {empty, dir.file("pictures.zip")}) {
        SCOPED_TRACE(nothing.toStdString());
        r = read_dats({nothing}, &read, true);
        EXPECT_EQ(r.code, kNotAnArchive);
        EXPECT_TRUE(r.why.startsWith(nothing + ": ")) << r.why.toStdString();
        EXPECT_EQ(read.failures, QStringList{r.why});
    }
}
