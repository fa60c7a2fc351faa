// Copier and emulator headers: which data the detectors recognise, the headerless hashes taken
// in the same read, skipper files, and audits of headered files against DATs that list their
// ROMs without the header (and with it).

#include "dat/audit.h"
#include "dat/audit_report.h"
#include "dat/headers.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

// Passing 0 as the starting value gives the plain CRC-32, the same answer as the crc32(0, nullptr,
// 0) form.
std::uint32_t zlib_crc(const QByteArray& data) {
    return std::uint32_t(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray sha1_of(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// `length` header bytes beginning with `start`, the rest filled as a dumper would (zeros).
QByteArray header_of(const QByteArray& start, int length) {
    // Pads with zeros up to `length`. For example, nes_header's 6 given bytes become 16.
    QByteArray h = start;
    h.append(QByteArray(length - int(start.size()), '\0'));
    return h;
}

QByteArray nes_header() {
    return header_of(QByteArray("NES\x1A\x02\x01", 6), 16);
}

// The 10-byte start is padded to 0x60 (96) bytes. Four bytes, zeros or not, follow, then 28 bytes
// of text at offset 100. That makes 96 + 4 + 28 = 128, so the final header_of adds nothing.
QByteArray a7800_header(bool zeros_before_text) {
    QByteArray h = header_of(QByteArray("\x01" "ATARI7800", 10), 0x60);
    h.append(zeros_before_text ? QByteArray(4, '\0') : QByteArray("\0\0\x01\0", 4));
    h.append("ACTUAL CART DATA STARTS HERE");
    return header_of(h, 128);
}

// A DAT listing `games` whose header names the skipper `skipper`.
QString dat_with_skipper(const QString& skipper, const std::vector<DatGameSpec>& games) {
    // QString::replace adds the skipper attribute inside the DAT's header element. If the text
    // holds no "</header>", it is left unchanged.
    QString xml = logiqx_dat("Headered", games);
    xml.replace("</header>", "<clrmamepro header=\"" + skipper + "\"/></header>");
    return xml;
}

// The cache is used only when a cache path is given, so passing no path audits without one.
AuditRequest request_of(const QString& dat, const QString& folder, const QString& cache = {}) {
    AuditRequest request;
    request.dats = {dat};
    request.paths = {folder};
    request.use_cache = !cache.isEmpty();
    request.cache_path = cache;
    return request;
}

// Looks only in the first DAT's results. When the game is absent it records a failure and returns
// a static default GameAudit.
const GameAudit& only_game(const Audit& audit, const QString& name) {
    for (const GameAudit& g : audit.results().front().games)
        if (g.game->name == name) return g;
    ADD_FAILURE() << "no game " << name.toStdString();
    static const GameAudit none;
    return none;
}

} // namespace

TEST(Headers, TheBuiltInDetectorsAndTheirNearMisses) {
    const QByteArray rom = test::rom(4096, 'r');
    const struct {
        const char* what;
        QByteArray data;
        // The length of the recognised header, which is also the offset where the bare form
        // starts.
        std::int64_t header; // 0: none recognised
    } cases[] = {
        {"NES", nes_header() + rom, 16},
        {"NES in lower case", header_of("nes\x1A", 16) + rom, 0},
        {"NES one letter off", header_of("NEZ\x1A", 16) + rom, 0},
        {"NES header alone", nes_header(), 0},
        {"FDS", header_of("FDS\x1A", 16) + rom, 16},
        {"FDS cut short", header_of("FD", 16) + rom, 0},
        {"Lynx", header_of("LYNX", 64) + rom, 64},
        {"Lynx one letter off", header_of("LYNQ", 64) + rom, 0},
        {"7800", a7800_header(true) + rom, 128},
        {"7800 without its four zero bytes", a7800_header(false) + rom, 0},
        {"7800 signature one byte early", a7800_header(true).mid(1) + '\0' + rom, 0},
        {"SNES copier", QByteArray(512, '\0') + rom, 512},
        {"SNES size off by one", QByteArray(511, '\0') + rom, 0},
        {"SNES copier header alone", QByteArray(512, '\0'), 0},
        {"plain ROM", rom, 0},
        {"empty", QByteArray(), 0},
    };
    const HeaderDetectors detectors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // However the data streams in, the look at its start and both forms come out the same.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(100), qsizetype(1) << 20}) {
            SCOPED_TRACE(piece);
            // The length of the whole data is given ahead of time, and both digests are asked for.
            FormHasher hasher(detectors, c.data.size(), true, true);
            for (qsizetype at = 0; at < c.data.size(); at += piece)
                hasher.update(c.data.constData() + at,
                              std::size_t(std::min(piece, c.data.size() - at)));
            const DataForms forms = hasher.finish();
            ASSERT_TRUE(hasher.status().ok());
            EXPECT_EQ(forms.whole.crc, zlib_crc(c.data));
            EXPECT_EQ(forms.whole.sha1, sha1_of(c.data));
            EXPECT_EQ(forms.header, c.header);
            // The bare form is checked only when a header was found. For NES, 16 + 4096 bytes
            // leave a 4096-byte bare form.
            if (c.header > 0) {
                const QByteArray bare = c.data.mid(qsizetype(c.header));
                EXPECT_EQ(forms.bare.size, bare.size());
                EXPECT_EQ(forms.bare.crc, zlib_crc(bare));
                EXPECT_EQ(forms.bare.sha1, sha1_of(bare));
                EXPECT_EQ(forms.bare.md5, QCryptographicHash::hash(bare, QCryptographicHash::Md5));
            }
        }
    }
}

TEST(Headers, DataOfAnotherSizeThanItWasSaidToHaveHasNoHeaderlessForm) {
    // The SNES detector goes by the size: told a wrong one, its answer cannot be trusted.
    const QByteArray data = QByteArray(512, '\0') + test::rom(2048, 'r');
    const HeaderDetectors detectors;
    // The size given is one byte more than what is fed. The 512 zero bytes would otherwise match
    // the "SNES copier" case above.
    FormHasher hasher(detectors, data.size() + 1, true, false);
    hasher.update(data.constData(), std::size_t(data.size()));
    const DataForms forms = hasher.finish();
    EXPECT_EQ(forms.header, 0);
    // The whole form stays correct even though the headerless form is dropped.
    EXPECT_EQ(forms.whole.crc, zlib_crc(data));
}

TEST(Headers, ASkipperFileIsReadOrRefusedWithWhatItCannotHonour) {
    // Builds a skipper with one rule from the given rule attributes and tests, named "Mine" so a
    // read can be checked.
    const auto skipper = [](const QString& rule_attributes, const QString& tests) {
        return QStringLiteral("<?xml version=\"1.0\"?>\n<detector><name>Mine</name>"
                              "<author>someone</author><rule %1>%2</rule></detector>\n")
            .arg(rule_attributes, tests)
            .toUtf8();
    };
    // A data test at offset 0, used by each case that must be read.
    const QString cust = "<data offset=\"0\" value=\"43555354\"/>";
    const struct {
        const char* what;
        QByteArray file;
        const char* refused; // "" when read
    } cases[] = {
        {"a data test", skipper("start_offset=\"8\"", cust), ""},
        {"end given, operation none", skipper("start_offset=\"8\" end_offset=\"EOF\" operation=\"none\"", cust), ""},
        {"a test that must fail", skipper("start_offset=\"10\"", "<data offset=\"4\" value=\"00\" result=\"false\"/>"), ""},
        {"another operation", skipper("start_offset=\"8\" operation=\"byteswap\"", cust), "\"byteswap\""},
        {"another kind of test", skipper("start_offset=\"8\"", "<xor offset=\"0\" value=\"FF\"/>"), "<xor>"},
        {"a value that is no hex", skipper("start_offset=\"8\"", "<data offset=\"0\" value=\"NES\"/>"), "value \"NES\""},
        {"a test far into the data", skipper("start_offset=\"8\"", "<data offset=\"FFFFFF\" value=\"00\"/>"), "further than"},
        {"a negative offset", skipper("start_offset=\"-8\"", cust), "start_offset \"-8\""},
        {"no rule", "<detector><name>Empty</name></detector>", "no rule"},
        {"no detector", "<datafile/>", "no <detector>"},
        {"malformed", "<detector><rule start_offset=\"8\">", "line"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.write("skipper.xml", c.file);
        HeaderDetector detector;
        const Result r = read_header_skipper(path, &detector);
        // An empty `refused` string marks a case that must be read.
        if (*c.refused == 0) {
            ASSERT_TRUE(r.ok()) << r.why.toStdString();
            EXPECT_EQ(detector.name, "Mine");
            ASSERT_EQ(detector.rules.size(), 1u);
        } else {
            EXPECT_FALSE(r.ok());
            EXPECT_TRUE(r.why.contains(c.refused)) << r.why.toStdString();
            // Every refusal starts with the skipper's path, so a warning shows which file failed.
            EXPECT_TRUE(r.why.startsWith(path)) << r.why.toStdString();
        }
    }
    // Too many rules: a hostile file is refused before it costs anything.
    QByteArray many = "<detector>";
    // Each of the 1000 rules is valid on its own; only their number is refused.
    for (int i = 0; i < 1000; ++i)
        many += "<rule start_offset=\"8\"><data offset=\"0\" value=\"00\"/></rule>";
    many += "</detector>";
    HeaderDetector detector;
    const Result r = read_header_skipper(dir.write("many.xml", many), &detector);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.why.contains("more than")) << r.why.toStdString();
}

TEST(Headers, AHeaderedRomIsFoundAgainstADatWithoutItsHeaderLooseAndZipped) {
    TempDir dir;
    const QByteArray rom = test::rom(8192, 'n'), other = test::rom(16384, 'o');
    const QByteArray headered = nes_header() + rom, other_headered = nes_header() + other;
    const QString dat = dir.write(
        "nes.dat", dat_with_skipper("No-Intro_NES.xml", {{"Loose Game", {{"Loose Game.nes", rom}}},
                                                         {"Zipped", {{"Zipped.nes", other}}}})
                       .toUtf8());
    dir.write("roms/Loose Game.nes", headered);
    // In an archive the directory gives only the whole data's size and CRC: it must be read.
    ASSERT_TRUE(raw_archive(dir.file("roms/Zipped.zip"), {{"Zipped.nes", other_headered}}));
    const QString cache = dir.file("cache/hashes.sqlite");

    Audit first;
    ASSERT_TRUE(first.run(request_of(dat, dir.file("roms"), cache)).ok());
    Audit cached;
    // The second run uses the same cache as the first. It must read no bytes, and count both the
    // loose file and the archive as cached.
    ASSERT_TRUE(cached.run(request_of(dat, dir.file("roms"), cache)).ok());
    EXPECT_EQ(cached.bytes_read(), 0) << "the headerless hashes came from the cache";
    EXPECT_EQ(cached.cached_files(), 2);
    for (const Audit* audit : {&first, &cached}) {
        SCOPED_TRACE(audit == &first ? "read" : "cached");
        ASSERT_EQ(audit->results().size(), 1u);
        for (const char* name : {"Loose Game", "Zipped"}) {
            SCOPED_TRACE(name);
            const GameAudit& g = only_game(*audit, name);
            EXPECT_EQ(g.status, GameStatus::Complete) << game_status_name(g.status);
            ASSERT_EQ(g.roms.size(), 1u);
            // Each match reports the headerless form, and its location says a 16-byte header was
            // skipped.
            EXPECT_TRUE(g.roms[0].header_removed);
            ASSERT_NE(g.roms[0].where, nullptr);
            EXPECT_EQ(g.roms[0].where->header, 16);
        }
        EXPECT_TRUE(audit->unknown().empty());
        EXPECT_TRUE(audit->warnings().isEmpty()) << audit->warnings().join('\n').toStdString();
    }
    // The log is the same whether the hashes were read or taken from the cache.
    EXPECT_EQ(audit_log_lines(cached), audit_log_lines(first));

    // The reports say which form matched.
    ASSERT_TRUE(write_audit_csv(dir.file("report.csv"), first).ok());
    const QString csv = QString::fromUtf8(read_all(dir.file("report.csv")));
    // For an archive entry the reported location is the archive path followed by "/" and the entry
    // name.
    EXPECT_TRUE(csv.contains(",found," + dir.file("roms/Loose Game.nes") + " (header removed)\r\n"))
        << csv.toStdString();
    EXPECT_TRUE(csv.contains(",found," + dir.file("roms/Zipped.zip/Zipped.nes") +
                             " (header removed)\r\n"))
        << csv.toStdString();
    const QStringList json = audit_json_lines(first);
    int games_said = 0;
    for (const QString& line : json) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // Only "game" events count here, and they give header_removed as the number 1. Both games
        // must be counted.
        if (o["event"] != "game") continue;
        ++games_said;
        EXPECT_EQ(o["header_removed"].toInt(), 1) << line.toStdString();
    }
    EXPECT_EQ(games_said, 2);
}

TEST(Headers, AMisnamedHeaderedRomSaysItsHeaderWasRemoved) {
    TempDir dir;
    const QByteArray rom = test::rom(4096, 'm');
    const QString dat = dir.write(
        "nes.dat",
        dat_with_skipper("No-Intro_NES.xml", {{"Game", {{"Game.nes", rom}}}}).toUtf8());
    dir.write("roms/elsewhere.nes", nes_header() + rom);
    Audit audit;
    ASSERT_TRUE(audit.run(request_of(dat, dir.file("roms"))).ok());
    const QStringList lines = audit_log_lines(audit);
    // A file found under another name is reported with "(header removed)" after its path, and then
    // where it belongs.
    EXPECT_TRUE(lines.contains("Misnamed: " + dir.file("roms/elsewhere.nes") +
                               " (header removed) is Game/Game.nes"))
        << lines.join('\n').toStdString();
    bool said = false;
    for (const QString& line : audit_json_lines(audit)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o["event"] != "misnamed") continue;
        said = true;
        EXPECT_EQ(o["location"], dir.file("roms/elsewhere.nes"));
        // In a misnamed event header_removed is a JSON boolean, unlike the number in game events.
        EXPECT_EQ(o["header_removed"], true);
    }
    EXPECT_TRUE(said);
}

// The DAT lists the headered bytes themselves, so the whole form matches and header_removed stays
// false.
TEST(Headers, AHeaderedDatFindsTheFileAsItIs) {
    TempDir dir;
    const QByteArray headered = nes_header() + test::rom(8192, 'h');
    const QString dat =
        dir.write("nes.dat", logiqx_dat("With headers", {{"Game", {{"Game.nes", headered}}}}).toUtf8());
    dir.write("roms/Game.nes", headered);
    ASSERT_TRUE(raw_archive(dir.file("roms/Game.zip"), {{"Game.nes", headered}}));
    Audit audit;
    ASSERT_TRUE(audit.run(request_of(dat, dir.file("roms"))).ok());
    const GameAudit& g = only_game(audit, "Game");
    EXPECT_EQ(g.status, GameStatus::Complete);
    EXPECT_FALSE(g.roms[0].header_removed);
    EXPECT_TRUE(audit.unknown().empty());
    ASSERT_TRUE(write_audit_csv(dir.file("report.csv"), audit).ok());
    EXPECT_FALSE(QString::fromUtf8(read_all(dir.file("report.csv"))).contains("header removed"));
}

TEST(Headers, ASkipperFileTheDatNamesIsAppliedAndOneThatCannotBeIsAWarning) {
    const QByteArray rom = test::rom(2000, 'c');
    // An 8-byte header, matching start_offset="8" in the skipper below.
    const QByteArray headered = "CUST\x01\x02\x03\x04" + rom;
    const QByteArray custom = "<detector><name>Custom</name><rule start_offset=\"8\">"
                              "<data offset=\"0\" value=\"43555354\"/></rule></detector>";
    const struct {
        const char* what;
        const char* skipper_at; // "" for none
        QByteArray skipper;
        bool found;
        const char* warning; // "" for none
    } cases[] = {
        {"beside the DAT", "custom.xml", custom, true, ""},
        {"in a headers folder", "headers/custom.xml", custom, true, ""},
        {"missing", "", {}, false, "neither beside the DAT nor in a headers folder"},
        {"an operation it cannot honour", "custom.xml",
         QByteArray(custom).replace("start_offset=\"8\"", "start_offset=\"8\" operation=\"wordswap\""),
         false, "\"wordswap\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString dat = dir.write(
            "set.dat", dat_with_skipper("custom.xml", {{"Game", {{"Game.bin", rom}}}}).toUtf8());
        // An empty path means no skipper file is written.
        if (*c.skipper_at) dir.write(c.skipper_at, c.skipper);
        dir.write("roms/Game.bin", headered);
        Audit audit;
        ASSERT_TRUE(audit.run(request_of(dat, dir.file("roms"))).ok());
        const GameAudit& g = only_game(audit, "Game");
        EXPECT_EQ(g.status, c.found ? GameStatus::Complete : GameStatus::Missing);
        // The match, where there is one, is always through the headerless form.
        EXPECT_EQ(g.roms[0].header_removed, c.found);
        const QString warnings = audit.warnings().join('\n');
        if (*c.warning == 0) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.toStdString();
        } else {
            EXPECT_TRUE(warnings.contains(c.warning)) << warnings.toStdString();
            // Every warning names the skipper file the DAT asked for.
            EXPECT_TRUE(warnings.contains("custom.xml")) << warnings.toStdString();
        }
    }
}

TEST(Headers, WhatTheCacheKeptUnderOtherDetectorsIsReadAgain) {
    TempDir dir;
    const QByteArray rom = test::rom(3000, 'k');
    dir.write("roms/Game.bin", "CUST\x01\x02\x03\x04" + rom);
    const QString cache = dir.file("cache/hashes.sqlite");
    const std::vector<DatGameSpec> games = {{"Game", {{"Game.bin", rom}}}};
    const QString plain = dir.write("plain/set.dat", logiqx_dat("Plain", games).toUtf8());
    Audit before;
    ASSERT_TRUE(before.run(request_of(plain, dir.file("roms"), cache)).ok());
    // The plain DAT names no skipper. The file's whole form is not the listed ROM, so the game is
    // missing, and the cache now holds the file under the built-in detectors.
    EXPECT_EQ(only_game(before, "Game").status, GameStatus::Missing);

    // A DAT naming a skipper that recognises the file's header: the file is looked at again.
    const QString custom = dir.write(
        "custom/set.dat", dat_with_skipper("custom.xml", games).toUtf8());
    dir.write("custom/custom.xml", "<detector><rule start_offset=\"8\"><data offset=\"0\" "
                                   "value=\"43555354\"/></rule></detector>");
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "read again");
        Audit after;
        ASSERT_TRUE(after.run(request_of(custom, dir.file("roms"), cache)).ok());
        EXPECT_EQ(only_game(after, "Game").status, GameStatus::Complete);
        // Reading again reads the whole file: 3000 + 8 = 3008 bytes. The second run under the same
        // skipper takes it from the cache and reads none.
        EXPECT_EQ(after.bytes_read(), cached ? 0 : rom.size() + 8);
    }
}
