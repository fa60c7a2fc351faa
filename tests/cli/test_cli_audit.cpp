// vantrel-cli audit run as a program: its log, JSON, CSV report, fixdat and exit status, with
// the same games given in each DAT format.

#include "cli/cli_run.h"
#include "dat/dat_file.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt;
using namespace vt::test;

namespace {

using Rom = DatRomSpec;
using Game = DatGameSpec;

// Every DAT text built below and every expected CSV cell take their CRC from this one function, so
// the fixtures and the expectations spell it alike.
QString crc_hex(const QByteArray& d) {
    return crc32_hex(d);
}

// Built once on first call and shared by every test. Tests and the Collection reach games by
// index, so the order Alpha, Comma, Delta, Epsilon and each game's ROM order must stay as written.
// The readme text "alpha readme" is 12 bytes, the size the CSV row for alpha.txt expects.
const std::vector<Game>& games() {
    static const std::vector<Game> all = {
        {"Alpha", {{"alpha.bin", rom(4000, 'a')}, {"alpha.txt", "alpha readme"}}},
        {"Comma, The", {{"comma.bin", rom(3100, 'c')}}},
        {"Delta", {{"delta1.bin", rom(1700, 'i')}, {"delta2.bin", rom(1800, 'j')}}},
        {"Epsilon", {{"epsilon.bin", rom(1900, 'k')}}},
    };
    return all;
}

// The reference DAT: the four games under the set name "Test Set", which the log and summaries
// print before their counts.
QString logiqx() {
    return logiqx_dat("Test Set", games());
}

// The same games in clrmamepro's text form: a header block naming the set, then one game block per
// game with a rom line giving name, byte size, CRC-32 and SHA-1. The two-argument arg call fills
// %3 and %4 in one pass, so the hash text is not itself scanned for placeholders.
QString clrmamepro() {
    QString text = "clrmamepro (\n\tname \"Test Set\"\n)\n";
    for (const Game& g : games()) {
        text += "game (\n\tname \"" + g.name + "\"\n";
        for (const Rom& r : g.roms)
            text += QStringLiteral("\trom ( name \"%1\" size %2 crc %3 sha1 %4 )\n")
                        .arg(r.name)
                        .arg(r.data.size())
                        .arg(crc_hex(r.data), sha1_hex(r.data));
        text += ")\n";
    }
    return text;
}

// The same games as a software list: each game becomes a software element whose one part and data
// area hold its rom elements, with the same size, CRC-32 and SHA-1 as the other two forms. An
// audit can then match the same files whichever of the three it reads.
QString software_list() {
    QString xml = "<?xml version=\"1.0\"?>\n<softwarelist name=\"Test Set\" "
                  "description=\"Test Set\">\n";
    for (const Game& g : games()) {
        xml += "<software name=\"" + g.name + "\"><description>" + g.name +
               "</description><part name=\"cart\" interface=\"x\"><dataarea name=\"rom\" "
               "size=\"0\">\n";
        for (const Rom& r : g.roms)
            xml += QStringLiteral("<rom name=\"%1\" size=\"%2\" crc=\"%3\" sha1=\"%4\" "
                                  "offset=\"0\"/>\n")
                       .arg(r.name)
                       .arg(r.data.size())
                       .arg(crc_hex(r.data), sha1_hex(r.data));
        xml += "</dataarea></part></software>\n";
    }
    return xml + "</softwarelist>\n";
}

// Alpha complete in its archive, "Comma, The" under another name, Delta half there, Epsilon
// missing, and a file nobody lists.
struct Collection {
    // Owns every file of the fixture; each Collection makes its own, so no test sees another's
    // files, fixdats or hash cache.
    TempDir dir;
    // Lays out the cases the audit must tell apart. Alpha.zip holds both its entries, Comma's only
    // ROM sits loose under another name and folder, Delta.zip holds delta1 but not delta2, Epsilon
    // is nowhere, and stray.bin is 15 bytes that no game lists. EXPECT_TRUE is used because
    // googletest's fatal assertions cannot be used in a constructor.
    Collection() {
        const auto& g = games();
        EXPECT_TRUE(raw_archive(dir.file("roms/Alpha.zip"), {{"alpha.bin", g[0].roms[0].data},
                                                             {"alpha.txt", g[0].roms[1].data}}));
        dir.write("roms/misc/renamed.bin", g[1].roms[0].data);
        EXPECT_TRUE(raw_archive(dir.file("roms/Delta.zip"), {{"delta1.bin", g[2].roms[0].data}}));
        dir.write("roms/stray.bin", "nobody lists me");
        // set.dat sits outside roms, so it is not under the path the audits are given.
        dir.write("set.dat", logiqx().toUtf8());
    }
    // Runs the audit command in the fixture folder with the given arguments. XDG_CACHE_HOME points
    // into the fixture, so the hash cache a run writes stays with this Collection, and a later run
    // of the same Collection can answer from it.
    CliResult audit(QStringList args) const {
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", dir.file("cache"));
        return cli(dir, QStringList{"audit"} + args, {}, {}, env);
    }
};

} // namespace

TEST(CliAudit, TheLogSaysWhatIsThereMissingAndUnknown) {
    Collection c;
    const CliResult r = c.audit({"--dat", "set.dat", "roms"});
    // Status 1 because the set is not complete.
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    // Paths in the log are absolute, so the expected lines are built from the fixture's own roms
    // path.
    const QString roms = c.dir.file("roms");
    // SkipEmptyParts drops the empty piece after the final newline. The summary's counts come from
    // the fixture: 1 complete (Alpha), 1 partial (Delta, 1 of 2 ROMs), 2 missing (Comma and
    // Epsilon), 1 found elsewhere (Comma, whose ROM is renamed.bin) and 1 unknown (stray.bin).
    EXPECT_EQ(
        r.out.split('\n', Qt::SkipEmptyParts),
        (QStringList{"Have: Alpha", "Miss: Comma, The (its ROMs are elsewhere)",
                     "Misnamed: " + roms + "/misc/renamed.bin is Comma, The/comma.bin",
                     "Partial: Delta (1 of 2)", "Miss: Epsilon", "Unknown: " + roms + "/stray.bin",
                     "Test Set: 1 of 4 games complete, 1 partial, 2 missing (1 found elsewhere); "
                     "1 unknown, 0 damaged"}));
    // The second run answers from the cache and says the same.
    const CliResult again = c.audit({"--dat", "set.dat", "roms"});
    // Compared whole, so the cached run must give the same lines in the same order.
    EXPECT_EQ(again.out, r.out);
}

TEST(CliAudit, EveryDatFormatAndAZippedDatGiveTheSameAudit) {
    Collection c;
    // --no-cache makes every run read the files again, so no run can answer from a cache the one
    // before it wrote.
    const QString expected = c.audit({"--dat", "set.dat", "--no-cache", "roms"}).out;
    // Guards against every run failing alike: empty output would otherwise match empty output.
    ASSERT_FALSE(expected.isEmpty());
    c.dir.write("set.txt", clrmamepro().toUtf8());
    c.dir.write("list.xml", software_list().toUtf8());
    // A DAT inside a zip, under a name other than set.dat; the audit must unpack it and read it as
    // the Logiqx DAT it is.
    ASSERT_TRUE(raw_archive(c.dir.file("zipped.zip"), {{"inside.dat", logiqx().toUtf8()}}));
    // All three carry the set name "Test Set" inside, which is what the log prints. The outputs
    // can therefore match byte for byte although the files are named differently.
    for (const char* dat : {"set.txt", "list.xml", "zipped.zip"}) {
        SCOPED_TRACE(dat);
        const CliResult r = c.audit({"--dat", dat, "--no-cache", "roms"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, expected) << r.err.toStdString();
    }
}

// One run writes three outputs at once: JSON lines on stdout, a CSV report and a fixdat.
TEST(CliAudit, JsonLinesReportAndFixdat) {
    Collection c;
    // The report is new and the fixdat replaces a file: the one takes 0666 less the umask, the
    // other keeps its mode.
    c.dir.write("fix.dat", "an older fixdat");
    // Owner read-write and other read-only: mode 0604, which the umask below would not give a new
    // file.
    ASSERT_TRUE(QFile::setPermissions(c.dir.file("fix.dat"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // The child inherits the umask. The umask is put back right after the run, so later tests in
    // this process are not affected.
    const mode_t umask_was = ::umask(027); // the run's, inherited
    // The dates read before and after the run bracket its date, for the fixdat's version check
    // below.
    const QDate before = QDate::currentDate();
    const CliResult r = c.audit(
        {"--dat", "set.dat", "--json", "--report", "report.csv", "--fixdat", "fix.dat", "roms"});
    const QDate after = QDate::currentDate();
    ::umask(umask_was);
    EXPECT_EQ(r.code, 1);
    // Worked numbers: the new report gets 0666 & ~027 = 0640. fix.dat is replaced yet keeps 0604,
    // which a freshly created file under this umask could not have, since 027 clears the
    // other-read bit.
    for (const auto& [file, mode] : {std::pair{"report.csv", 0640u}, {"fix.dat", 0604u}}) {
        struct stat st {};
        // stat takes the path in the local 8-bit encoding, hence encodeName.
        ASSERT_EQ(::stat(QFile::encodeName(c.dir.file(file)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << file;
    }
    QStringList events;
    QJsonObject summary;
    // Each stdout line must be one JSON object by itself. Its event names are kept in order, and
    // the summary object is kept for the counts.
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &e);
        ASSERT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
        ASSERT_TRUE(doc.isObject());
        events << doc.object().value("event").toString();
        if (events.back() == "summary") summary = doc.object();
    }
    // Same order as the text log: one game event per game, the misnamed event after Comma's, the
    // unknown event after the last game, then the summary.
    EXPECT_EQ(events,
              (QStringList{"game", "game", "misnamed", "game", "game", "unknown", "summary"}));
    EXPECT_EQ(summary.value("complete").toInt(), 1);
    EXPECT_EQ(summary.value("partial").toInt(), 1);
    EXPECT_EQ(summary.value("missing").toInt(), 2);
    EXPECT_EQ(summary.value("found_elsewhere").toInt(), 1);
    EXPECT_EQ(summary.value("unknown").toInt(), 1);
    // With no --merge given, the summary reports the fullnonmerged layout.
    EXPECT_EQ(summary.value("layout").toString(), "fullnonmerged") << "no layout asked, none forced";

    // The expected report has a header, CRLF line ends, one row per ROM in DAT order and one per
    // unknown file. "Comma, The" is quoted because it holds a comma. A ROM inside an archive is
    // located as the archive path followed by its entry name, and a missing ROM has an empty
    // location. The unknown file's row has empty dat, game and game status columns. Sizes 12 and
    // 15 are the byte lengths of "alpha readme" and "nobody lists me".
    const QString roms = c.dir.file("roms");
    const QByteArray csv = read_all(c.dir.file("report.csv"));
    const auto& g = games();
    const QByteArray want =
        "dat,game,game_status,rom,size,crc32,sha1,rom_status,location\r\n"
        "Test Set,Alpha,complete,alpha.bin,4000," +
        crc_hex(g[0].roms[0].data).toUtf8() + "," + sha1_hex(g[0].roms[0].data).toUtf8() +
        ",found," + (roms + "/Alpha.zip/alpha.bin").toUtf8() + "\r\n" +
        "Test Set,Alpha,complete,alpha.txt,12," + crc_hex(g[0].roms[1].data).toUtf8() + "," +
        sha1_hex(g[0].roms[1].data).toUtf8() + ",found," +
        (roms + "/Alpha.zip/alpha.txt").toUtf8() + "\r\n" +
        "Test Set,\"Comma, The\",complete-elsewhere,comma.bin,3100," +
        crc_hex(g[1].roms[0].data).toUtf8() + "," + sha1_hex(g[1].roms[0].data).toUtf8() +
        ",misnamed," + (roms + "/misc/renamed.bin").toUtf8() + "\r\n" +
        "Test Set,Delta,partial,delta1.bin,1700," + crc_hex(g[2].roms[0].data).toUtf8() + "," +
        sha1_hex(g[2].roms[0].data).toUtf8() + ",found," +
        (roms + "/Delta.zip/delta1.bin").toUtf8() + "\r\n" +
        "Test Set,Delta,partial,delta2.bin,1800," + crc_hex(g[2].roms[1].data).toUtf8() + "," +
        sha1_hex(g[2].roms[1].data).toUtf8() + ",missing,\r\n" +
        "Test Set,Epsilon,missing,epsilon.bin,1900," + crc_hex(g[3].roms[0].data).toUtf8() + "," +
        sha1_hex(g[3].roms[0].data).toUtf8() + ",missing,\r\n" + ",,,stray.bin,15," +
        crc_hex("nobody lists me").toUtf8() + "," + sha1_hex("nobody lists me").toUtf8() +
        ",unknown," + (roms + "/stray.bin").toUtf8() + "\r\n";
    EXPECT_EQ(csv, want);

    // The fixdat lists only what is still needed: Delta with delta2 alone, since delta1 is there,
    // and Epsilon. Comma is not listed, as its ROM exists though misnamed.
    Dat fix;
    ASSERT_TRUE(read_dat(c.dir.file("fix.dat"), &fix).ok());
    // Named after the DAT with " (fixdat)" added.
    EXPECT_EQ(fix.name, "Test Set (fixdat)");
    // Dated the day of the run (either side of a midnight it spanned).
    EXPECT_TRUE(fix.version == before.toString("yyyyMMdd") ||
                fix.version == after.toString("yyyyMMdd"))
        << fix.version.toStdString();
    ASSERT_EQ(fix.games.size(), 2u);
    EXPECT_EQ(fix.games[0].name, "Delta");
    ASSERT_EQ(fix.games[0].roms.size(), 1u);
    EXPECT_EQ(fix.games[0].roms[0].name, "delta2.bin");
    // sha1 is held as raw bytes, so it is compared as hex against sha1_hex's text.
    EXPECT_EQ(fix.games[0].roms[0].sha1.toHex(), sha1_hex(g[2].roms[1].data).toLatin1());
    EXPECT_EQ(fix.games[1].name, "Epsilon");
}

// Each case names an output that is an input of the same run. The run must fail with status 1, say
// why, and leave the file as it was.
TEST(CliAudit, AReportOrFixdatNeverTakesThePlaceOfWhatTheAuditRead) {
    Collection c;
    const struct {
        const char* option;
        const char* file;
        const char* why;
    } cases[] = {
        {"--fixdat", "set.dat", "it is a DAT this audit read"},
        {"--report", "roms/Alpha.zip", "it is a file of the collection this audit read"},
        {"--report", "roms/stray.bin", "it is a file of the collection this audit read"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        // Read before the run, so any write over the file shows as a difference.
        const QByteArray before = read_all(c.dir.file(k.file));
        const CliResult r = c.audit({"--dat", "set.dat", k.option, k.file, "roms"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String(k.why))) << r.err.toStdString();
        EXPECT_EQ(read_all(c.dir.file(k.file)), before);
    }
}

// The case giving one name to both report and fixdat spells it out.txt and ./out.txt, so the two
// are compared as files, not as strings. The malformed DAT beside a good one still exits 1 though
// Alpha is complete, since one DAT went unread.
TEST(CliAudit, ExitStatusSaysWhetherAllIsComplete) {
    Collection c;
    // A DAT of the complete game alone: all well.
    QString alpha = logiqx();
    alpha.remove(QRegularExpression(
        "<game name=\"(Comma|Delta|Epsilon)[^\\n]*\\n<description>[^\\n]*\\n(<rom[^\\n]*\\n)*"
        "</game>\\n"));
    c.dir.write("alpha.dat", alpha.toUtf8());
    // code is the expected exit status: 0 when all audited is complete, 1 when something is
    // incomplete or could not be read, 2 when the arguments are refused. err is looked for in
    // stderr or stdout, since some expectations, such as a summary line, come on stdout.
    const struct {
        const char* what;
        QStringList args;
        int code;
        const char* err;
    } cases[] = {
        {"all complete", {"--dat", "alpha.dat", "roms/Alpha.zip"}, 0, ""},
        {"quiet", {"-q", "--dat", "alpha.dat", "roms/Alpha.zip"}, 0, ""},
        {"incomplete", {"--dat", "set.dat", "roms"}, 1, ""},
        {"no DAT", {"roms"}, 2, "--dat"},
        {"no path", {"--dat", "set.dat"}, 2, "PATH"},
        {"a report and a fixdat of one name",
         {"--dat", "set.dat", "--report", "out.txt", "--fixdat", "./out.txt", "roms"},
         2,
         "--report and --fixdat name the same file"},
        // A DAT that cannot be read is said and passed over: a run with no other DAT audits
        // nothing, one with another audits against that one.
        {"a DAT that is not there", {"--dat", "nothing.dat", "roms"}, 1, "nothing.dat"},
        {"a malformed DAT", {"--dat", "bad.dat", "roms"}, 1, "bad.dat: line 3"},
        {"a malformed DAT beside a good one",
         {"--dat", "bad.dat", "--dat", "alpha.dat", "roms/Alpha.zip"},
         1,
         "Test Set: 1 of 1 game complete"},
        {"a path that is not there", {"--dat", "alpha.dat", "roms/Alpha.zip", "gone"}, 1, "gone"},
        {"a layout", {"--merge", "split", "--dat", "alpha.dat", "roms/Alpha.zip"}, 0, ""},
        {"no such layout",
         {"--merge", "full", "--dat", "alpha.dat", "roms/Alpha.zip"},
         2,
         "--merge takes fullnonmerged, nonmerged, split or merged, not full"},
    };
    c.dir.write("bad.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"x\"><rom name=\"a\" "
                           "size=\"1\" crc=\"00000000\"/></gme>\n</datafile>\n");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const CliResult r = c.audit(k.args);
        EXPECT_EQ(r.code, k.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(k.err) || r.out.contains(k.err)) << r.err.toStdString();
        // Beyond its status, -q must print nothing on stdout.
        if (QString(k.what) == "quiet") {
            EXPECT_TRUE(r.out.isEmpty());
        }
    }
}

// Each case gives a DAT that could only be read by holding far more than the child's 1 GiB memory
// limit. It must be refused with its reason while the good DAT beside it is audited.
TEST(CliAudit, InputsThatWouldTakeMemoryWithoutEndAreRefusedWithinABound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
    TempDir dir;
    dir.mkdir("roms");
    dir.mkdir("tmp");
    // A zipped DAT of 1 GiB of zeros, once saying so and once claiming a thousand bytes; a
    // text DAT that is one word of 2 GiB (a hole of zeros in a sparse file).
    ASSERT_TRUE(zero_archive_of(dir.file("says.zip"), "says.dat", 1u << 30, true, 1u << 30));
    // Same data, but the entry claims 1000 bytes.
    ASSERT_TRUE(zero_archive_of(dir.file("lies.zip"), "lies.dat", 1u << 30, true, 1000));
    {
        // Scoped so the file is closed before the run reads it.
        QFile word(dir.file("word.dat"));
        // Resizing an empty file to 2 << 30 = 2147483648 bytes gives one word of zeros, twice the
        // memory limit.
        ASSERT_TRUE(word.open(QIODevice::WriteOnly) && word.resize(qint64(2) << 30));
    }
    // The good DAT's four games are audited against a roms folder holding only alpha.bin.
    const QString good = dir.write("good.dat", logiqx().toUtf8());
    dir.write("roms/alpha.bin", rom(4000, 'a'));
    const struct {
        const char* dat;
        const char* why;
    } cases[] = {
        {"says.zip", "its DAT would unpack to more than "},
        // Its entry inflates past the size it claims: damaged, found before it is unpacked.
        {"lies.zip", "its data does not come to its size"},
        {"word.dat", "a word longer than 16777216 bytes"},
    };
    // The word bound in the expected message, 16777216 bytes, is 1 << 24, far below both the
    // file's size and the memory limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dat);
        // The DAT that cannot be read is said and passed over; the good one is audited.
        const CliResult r = cli_within_memory(
            dir, {"audit", "--no-cache", "--dat", dir.file(c.dat), "--dat", good, dir.file("roms")},
            qint64(1) << 30);
        // Status 1 both for the unread DAT and because nothing is complete.
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.why))) << r.err.toStdString();
        // With only alpha.bin present, Alpha has 1 of its 2 ROMs: 0 complete, 1 partial.
        EXPECT_TRUE(r.out.contains(QLatin1String("Test Set: 0 of 4 games complete, 1 partial")))
            << r.out.toStdString();
    }
#endif
}

TEST(CliAudit, OneGamePerFamilyIsChosenAsAskedAndExplained) {
    TempDir dir;
    std::vector<DatGameSpec> games;
    for (const char* name : {"Game (Japan)", "Game (Europe)", "Game (USA)", "Game (USA) (Beta)"})
        games.push_back({name, {{QString(name) + ".bin", rom(500, name[6])}}});
    dir.write("set.dat", logiqx_dat("Set", games).toUtf8());
    dir.write("roms/Game (Europe).bin", rom(500, 'E'));
    // The regions are given in mixed case, and one is abbreviated. The run must still rank USA
    // first, as the explanation shows by keeping the USA release.
    const CliResult r = cli(dir, {"audit", "--dat", "set.dat", "--1g1r", "--prefer-region",
                                  "usa,EUR", "--only-retail", "--explain", "roms"});
    // Status 1: the kept USA release has no file.
    EXPECT_EQ(r.code, 1) << "the USA release is not there" << r.err.toStdString();
    // The explanation names the kept game, then every other member with its reason: the Beta is
    // out as not retail, and Japan and Europe rank below USA.
    EXPECT_TRUE(r.out.contains("Family Game: kept Game (USA); Game (USA) (Beta): left out: not "
                               "retail (Beta); Game (Japan): region Japan less preferred; Game "
                               "(Europe): region Europe less preferred"))
        << r.out.toStdString();
    // Only the kept game is audited, so the set counts 1 game. Europe's file, belonging to no
    // chosen game, is unknown.
    EXPECT_TRUE(r.out.contains("Set: 0 of 1 game complete, 0 partial, 1 missing; 1 unknown"))
        << r.out.toStdString();
    // With Europe preferred, the kept game is the one on disk, so the run exits 0.
    const CliResult json = cli(dir, {"audit", "--json", "--dat", "set.dat", "--1g1r",
                                     "--prefer-region", "Europe", "roms"});
    EXPECT_EQ(json.code, 0) << json.out.toStdString();
    // The family event carries the DAT name, the family, the kept game and a list of the others.
    EXPECT_TRUE(json.out.contains("{\"dat\":\"Set\",\"event\":\"family\",\"family\":\"Game\","
                                  "\"kept\":\"Game (Europe)\",\"others\":["))
        << json.out.toStdString();

    // Each combination is refused with status 2 and the message given.
    const struct {
        QStringList args;
        const char* err;
    } refused[] = {
        {{"--1g1r", "--merge", "split"}, "--1g1r: one game per family keeps sets that hold their "
                                         "parent's ROMs: --merge fullnonmerged or nonmerged"},
        {{"--no-bios", "--merge", "nonmerged"}, "--no-bios: without the BIOS sets"},
        {{"--1g1r", "--prefer-region", "Atlantis"}, "--prefer-region: Atlantis is no region"},
        {{"--prefer-language", "fr"}, "give --1g1r"},
        {{"--only-language", "French"}, "--only-language: French is no language"},
    };
    for (const auto& c : refused) {
        const CliResult u = cli(dir, QStringList{"audit", "--dat", "set.dat"} + c.args + QStringList{"roms"});
        EXPECT_EQ(u.code, 2) << c.err;
        EXPECT_TRUE(u.err.contains(c.err)) << u.err.toStdString();
    }
}

TEST(CliAudit, PreferPresentKeepsTheGameThereOverAPreferredOneMissingOrDamaged) {
    TempDir dir;
    std::vector<DatGameSpec> games;
    for (const char* name : {"Game (USA)", "Game (Europe)", "Game (Japan)"})
        games.push_back({name, {{QString(name) + ".bin", rom(700, name[6])}}});
    dir.write("set.dat", logiqx_dat("Set", games).toUtf8());
    ASSERT_TRUE(raw_archive(dir.file("roms/Game (Europe).zip"),
                            {{"Game (Europe).bin", rom(700, 'E')}}));
    // Japan's, second preferred, is there but damaged: a stored entry whose data no longer
    // matches its CRC.
    ASSERT_TRUE(
        raw_archive(dir.file("roms/jp.zip"), {{"Game (Japan).bin", rom(700, 'J')}}, {true}));
    QByteArray damaged = read_all(dir.file("roms/jp.zip"));
    // Offset 30 + 16 + 100 is the 30-byte fixed local header of the first entry, its 16-byte name
    // "Game (Japan).bin", then 100 bytes into its stored data, given no extra field. XOR with 0x5A
    // changes that byte, so the data no longer matches the CRC recorded for it.
    damaged[30 + 16 + 100] = char(damaged[30 + 16 + 100] ^ 0x5A);
    ASSERT_TRUE(write_all(dir.file("roms/jp.zip"), damaged));
    // USA then Japan, so Europe, the only sound game on disk, is the least preferred.
    const QStringList choose{"--dat", "set.dat", "--1g1r", "--prefer-region", "USA,Japan"};

    // Without --prefer-present, the most preferred game is kept though absent: 0 of 1 complete,
    // status 1.
    const CliResult usual = cli(dir, QStringList{"audit", "--verify", "--explain"} + choose +
                                         QStringList{"roms"});
    EXPECT_EQ(usual.code, 1) << usual.err.toStdString();
    EXPECT_TRUE(usual.out.contains("Family Game: kept Game (USA); Game (Europe): region Europe "
                                   "less preferred; Game (Japan): region Japan less preferred"))
        << usual.out.toStdString();
    EXPECT_TRUE(usual.out.contains("Set: 0 of 1 game complete, 0 partial, 1 missing"))
        << usual.out.toStdString();

    // With --prefer-present, USA (absent) and Japan (damaged) are both passed over as not present.
    // Europe is kept, making the set complete.
    const CliResult present = cli(dir, QStringList{"audit", "--verify", "--explain",
                                                   "--prefer-present"} +
                                           choose + QStringList{"roms"});
    EXPECT_TRUE(present.out.contains("Family Game: kept Game (Europe); Game (USA): preferred, but "
                                     "not present; Game (Japan): preferred, but not present"))
        << present.out.toStdString();
    EXPECT_TRUE(present.out.contains("Set: 1 of 1 game complete, 0 partial, 0 missing"))
        << present.out.toStdString();
    EXPECT_EQ(present.code, 1) << "the damaged archive is still said";

    // The rebuild builds the game that is there.
    dir.write("eu/x.bin", rom(700, 'E'));
    // With --prefer-present, the rebuild writes the one game it can: out holds Game (Europe).zip
    // and nothing else.
    const CliResult built = cli(dir, QStringList{"rebuild", "--prefer-present", "--to", "out"} +
                                         choose + QStringList{"eu"});
    EXPECT_EQ(built.code, 0) << built.out.toStdString() << built.err.toStdString();
    EXPECT_TRUE(built.out.contains("Built Game (Europe).zip (1 ROM)")) << built.out.toStdString();
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files), QStringList{"Game (Europe).zip"});
    // Without it, USA is kept and has no source, and nothing for Europe is built: status 1.
    const CliResult missing =
        cli(dir, QStringList{"rebuild", "--to", "usual"} + choose + QStringList{"eu"});
    EXPECT_EQ(missing.code, 1) << missing.out.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("usual/Game (Europe).zip")));

    // --prefer-present alone is a usage error, status 2.
    const CliResult alone = cli(dir, {"audit", "--dat", "set.dat", "--prefer-present", "roms"});
    EXPECT_EQ(alone.code, 2);
    EXPECT_TRUE(alone.err.contains("--prefer-present chooses within a family: give --1g1r"))
        << alone.err.toStdString();
}

// A folder of DATs: Logiqx DATs at two depths, an SFV, a malformed DAT, a readme, and a zip
// holding two DATs and a text file. The readme and the notes are no DATs and are passed over
// without a message, while the malformed DAT is reported.
TEST(CliAudit, AFolderOfDatsIsWalkedAndWhatIsNoDatPassedOverSilently) {
    Collection c;
    const auto& g = games();
    c.dir.write("dats/a/one.dat", logiqx_dat("One", {g[0]}).toUtf8());
    c.dir.write("dats/a/b/two.dat", logiqx_dat("Two", {g[2]}).toUtf8());
    // An SFV lists names and CRC-32s only and has no set name, so its summary is named after the
    // file.
    c.dir.write("dats/c/three.sfv", ("comma.bin " + crc_hex(g[1].roms[0].data) + "\nepsilon.bin " +
                                     crc_hex(g[3].roms[0].data) + "\n")
                                        .toUtf8());
    // The game element closes with a tag of another name on the fourth line, where the expected
    // message points.
    c.dir.write("dats/broken.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"x\">\n"
                                   "<rom name=\"a\" size=\"1\" crc=\"00000000\"/></gme>\n"
                                   "</datafile>\n");
    c.dir.write("dats/readme.txt", "These are the DATs of the collection.\nKeep them here.\n");
    ASSERT_TRUE(raw_archive(c.dir.file("dats/pack.zip"),
                            {{"five.dat", logiqx_dat("Five", {g[3]}).toUtf8()},
                             {"notes.txt", "Daily pack, made today.\n"},
                             {"p/four.dat", logiqx_dat("Four", {g[0], g[1]}).toUtf8()}}));

    // The whole folder is given as one --dat.
    const CliResult text = c.audit({"--dat", c.dir.file("dats"), "roms"});
    EXPECT_EQ(text.code, 1) << text.err.toStdString();
    EXPECT_TRUE(text.err.contains(c.dir.file("dats/broken.dat") + ": line 4: "))
        << text.err.toStdString();
    // Files that are no DAT appear in neither stream of the text run.
    EXPECT_FALSE(text.out.contains("readme") || text.err.contains("readme"));
    EXPECT_FALSE(text.out.contains("notes.txt") || text.err.contains("notes.txt"));
    QStringList summaries;
    for (const QString& line : text.out.split('\n', Qt::SkipEmptyParts))
        if (line.contains(" complete, ")) summaries << line.section(';', 0, 0);
    // Summaries come in the order of the DATs' paths: a/b/two.dat, a/one.dat, c/three.sfv, then
    // pack.zip's five.dat and p/four.dat. Four counts Alpha complete and Comma missing but found
    // elsewhere. three.sfv counts Comma found elsewhere and Epsilon missing.
    EXPECT_EQ(summaries, (QStringList{"Two: 0 of 1 game complete, 1 partial, 0 missing",
                                      "One: 1 of 1 game complete, 0 partial, 0 missing",
                                      "three.sfv: 0 of 2 games complete, 0 partial, 2 missing (1 "
                                      "found elsewhere)",
                                      "Five: 0 of 1 game complete, 0 partial, 1 missing",
                                      "Four: 1 of 2 games complete, 0 partial, 1 missing (1 "
                                      "found elsewhere)"}));

    // In JSON the skipped files are reported as events. Each summary gives the DAT's folder
    // relative to the walked folder or, inside the zip, its folder within the archive.
    const CliResult json = c.audit({"--dat", c.dir.file("dats"), "--json", "roms"});
    EXPECT_EQ(json.code, 1);
    QStringList skipped, folders;
    for (const QString& line : json.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // A skipped file inside the archive is named by the archive path followed by its entry
        // name.
        if (o.value("event") == "skipped") skipped << o.value("path").toString();
        if (o.value("event") == "summary")
            folders << o.value("dat").toString() + "@" + o.value("folder").toString();
    }
    EXPECT_EQ(skipped, (QStringList{c.dir.file("dats/pack.zip") + "/notes.txt",
                                    c.dir.file("dats/readme.txt")}));
    // five.dat sits at the zip's top level, hence the empty folder.
    EXPECT_EQ(folders, (QStringList{"Two@a/b", "One@a", "three.sfv@c", "Five@", "Four@p"}));
}

TEST(CliAudit, AFixdatFolderGetsOneFixdatPerIncompleteDat) {
    TempDir dir;
    // Three DATs, two of them named One. With a.bin and c.bin present, the first One lacks B, Two
    // is complete, and the second One lacks D.
    const QByteArray a = rom(400, 'a'), b = rom(400, 'b'), c = rom(400, 'c');
    dir.write("dats/one.dat", logiqx_dat("One", {{"A", {{"a.bin", a}}}, {"B", {{"b.bin", b}}}}).toUtf8());
    dir.write("dats/two.dat", logiqx_dat("Two", {{"C", {{"c.bin", c}}}}).toUtf8());
    dir.write("dats/three.dat", logiqx_dat("One", {{"D", {{"d.bin", rom(400, 'd')}}}}).toUtf8());
    dir.write("roms/a.bin", a);
    dir.write("roms/c.bin", c);
    // The trailing slash names a folder for the fixdats; the test never makes fixes, so the run
    // must.
    const CliResult r = cli(dir, {"audit", "--dat", "dats", "--fixdat", "fixes/", "roms"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    // Worked order: the names sort by character, and ' ' (0x20) comes before ')' (0x29), so "One
    // (fixdat 2).dat" is listed first.
    EXPECT_EQ(QDir(dir.file("fixes")).entryList(QDir::Files),
              (QStringList{"One (fixdat 2).dat", "One (fixdat).dat"}))
        << "Two is complete: no fixdat; two DATs named One each get theirs";
    Dat fix;
    // The unnumbered fixdat holds B, so it belongs to one.dat.
    ASSERT_TRUE(read_dat(dir.file("fixes/One (fixdat).dat"), &fix).ok());
    ASSERT_EQ(fix.games.size(), 1u);
    EXPECT_EQ(fix.games.front().name, "B");
    EXPECT_EQ(fix.name, "One (fixdat)");
}

TEST(CliAudit, Dir2datDescribesAFolderSoThatItAuditsComplete) {
    TempDir dir;
    // A folder with a zip one level down, a loose file and a subfolder, each becoming one game.
    // The zip is named by its path without .zip, the loose file by its name without extension, and
    // the subfolder by its name.
    ASSERT_TRUE(raw_archive(dir.file("set/deep/Zipped.zip"),
                            {{"a.bin", rom(300, 'a')}, {"sub/b.bin", rom(301, 'b')}}));
    dir.write("set/Loose.bin", rom(302, 'c'));
    dir.write("set/Folder Game/one.bin", rom(303, 'd'));
    dir.write("set/Folder Game/disc/two.bin", rom(304, 'e'));
    // A CHD image is a disk, known by the SHA-1 its version 5 header stores at offset 84.
    QByteArray chd(124, '\0');
    chd.replace(0, 8, "MComprHD");
    chd[11] = 124;
    chd[15] = 5;
    const QByteArray disk_sha1 = QCryptographicHash::hash("disk", QCryptographicHash::Sha1);
    chd.replace(84, 20, disk_sha1);
    dir.write("set/Folder Game/cd.chd", chd + QByteArray(3000, 'x'));
    const CliResult made =
        cli(dir, {"dir2dat", "--name", "My Set", "--out", "my.dat", dir.file("set")});
    EXPECT_EQ(made.code, 0) << made.err.toStdString();
    // 3 games and 6 ROMs: Zipped has 2, Loose 1, and Folder Game 3 counting the disk.
    EXPECT_TRUE(made.out.contains("Wrote my.dat: 3 games, 6 ROMs")) << made.out.toStdString();
    Dat dat;
    ASSERT_TRUE(read_dat(dir.file("my.dat"), &dat).ok());
    EXPECT_EQ(dat.name, "My Set");
    QStringList games;
    // Each ROM is named and the disk marked. A disk must carry the header's SHA-1, and every other
    // ROM a 20-byte SHA-1, a 16-byte MD5 and a CRC-32.
    for (const DatGame& g : dat.games) {
        QStringList roms;
        for (const DatRom& r : g.roms) {
            roms << r.name + (r.disk ? " (disk)" : "");
            if (r.disk) {
                EXPECT_EQ(r.sha1, disk_sha1);
                continue;
            }
            EXPECT_EQ(r.sha1.size(), 20);
            EXPECT_EQ(r.md5.size(), 16);
            EXPECT_TRUE(r.crc.has_value());
        }
        games << g.name + ": " + roms.join(',');
    }
    // Games sort as 'F' (0x46) < 'L' (0x4C) < 'd' (0x64). In Folder Game the files come as
    // disc/two.bin then one.bin, with the disk, named cd without its extension, after them.
    EXPECT_EQ(games, (QStringList{"Folder Game: disc/two.bin,one.bin,cd (disk)", "Loose: Loose.bin",
                                  "deep/Zipped: a.bin,sub/b.bin"}));
    // The same bytes again: a DAT made twice is the same file.
    const QByteArray first = read_all(dir.file("my.dat"));
    ASSERT_EQ(cli(dir, {"dir2dat", "--name", "My Set", "--out", "again.dat", dir.file("set")}).code,
              0);
    EXPECT_EQ(read_all(dir.file("again.dat")), first);
    // The DAT made from the folder, audited against that same folder, finds every game complete
    // and no file unknown.
    const CliResult audited = cli(dir, {"audit", "--dat", "my.dat", dir.file("set")});
    EXPECT_TRUE(audited.out.contains("My Set: 3 of 3 games complete, 0 partial, 0 missing; 0 "
                                     "unknown, 0 damaged"))
        << audited.out.toStdString();
    EXPECT_EQ(cli(dir, {"dir2dat", dir.file("set")}).code, 2) << "a DAT needs a name";
    // A dry run with JSON prints one written event with the counts and does not create the file.
    const CliResult dry = cli(dir, {"dir2dat", "--name", "N", "--out", "dry.dat", "--dry-run",
                                    "--json", dir.file("set")});
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_EQ(dry.out, "{\"dat\":\"dry.dat\",\"dry_run\":true,\"event\":\"written\","
                       "\"games\":3,\"roms\":6}\n");
    EXPECT_FALSE(QFile::exists(dir.file("dry.dat")));
    // A name no DAT can carry is said, the DAT of the rest written, and the run fails.
    const QByteArray odd = QFile::encodeName(dir.file("set/Folder Game")) + "/bad\xff.bin";
    // O_EXCL: the file must not already exist.
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const CliResult odd_named = cli(dir, {"dir2dat", "--name", "N", "--out", "odd.dat",
                                          dir.file("set")});
    EXPECT_EQ(odd_named.code, 1);
    // The bad byte is shown in the message as the four characters \xff.
    EXPECT_EQ(odd_named.err, "vantrel-cli dir2dat: " + dir.file("set/Folder Game") +
                                 "/bad\\xff.bin: its name is not UTF-8 text\n");
    // The other files are still described, 3 games and 6 ROMs, with status 1 for the one left out.
    EXPECT_TRUE(odd_named.out.contains("Wrote odd.dat: 3 games, 6 ROMs; 1 left out"))
        << odd_named.out.toStdString();
    ASSERT_TRUE(read_dat(dir.file("odd.dat"), &dat).ok());
    EXPECT_EQ(dat.games.size(), 3u);
    // A folder that is not there: status 1, a message, and nothing on stdout.
    const CliResult gone = cli(dir, {"dir2dat", "--name", "N", dir.file("nothing")});
    EXPECT_EQ(gone.code, 1);
    EXPECT_TRUE(gone.err.startsWith("vantrel-cli dir2dat: ")) << gone.err.toStdString();
    EXPECT_TRUE(gone.out.isEmpty());
}

TEST(CliAudit, Dir2datDescribesWhatItCanAndNamesEachFileItLeftOut) {
    TempDir dir;
    // A folder with one good archive and five things dir2dat must leave out and name: a truncated
    // zip, a zip with a damaged entry, a link to a file, a link to its own folder, and a FIFO.
    ASSERT_TRUE(raw_archive(dir.file("set/Good.zip"), {{"a.bin", rom(300, 'a')}}));
    // Only a local header signature and text, from which no archive can be read.
    dir.write("set/Broken.zip", "PK\x03\x04 cut short");
    // A stored entry whose data no longer matches its CRC: the whole archive is left out.
    ASSERT_TRUE(raw_archive(dir.file("set/Bad.zip"),
                            {{"b.bin", rom(300, 'b')}, {"c.bin", rom(300, 'c')}}, {true}));
    QByteArray bad = read_all(dir.file("set/Bad.zip"));
    // 30 + 5 + 100 is the fixed local header, the 5-byte name "b.bin", then 100 bytes into b.bin's
    // stored data; the XOR makes that data disagree with its CRC.
    bad[30 + 5 + 100] = char(bad[30 + 5 + 100] ^ 0x5A);
    ASSERT_TRUE(write_all(dir.file("set/Bad.zip"), bad));
    dir.write("set/Loose.bin", rom(301, 'd'));
    dir.write("set/Folder Game/one.bin", rom(302, 'e'));
    // QFile::link makes symbolic links here: one to Loose.bin, and one inside Folder Game to
    // Folder Game itself, which would loop if followed.
    ASSERT_TRUE(QFile::link(dir.file("set/Loose.bin"), dir.file("set/link.bin")));
    ASSERT_TRUE(QFile::link(dir.file("set/Folder Game"), dir.file("set/Folder Game/linked")));
    // A FIFO, which opening for reading would wait on until a writer came.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("set/Folder Game/pipe")).constData(), 0644), 0);
    const CliResult made = cli(dir, {"dir2dat", "--name", "N", "--out", "n.dat", dir.file("set")});
    EXPECT_EQ(made.code, 1);
    const QStringList err = made.err.split('\n', Qt::SkipEmptyParts);
    const QString said = "vantrel-cli dir2dat: ";
    // Five lines in path order: Bad.zip's b.bin, Broken.zip, the folder link, the pipe, then
    // link.bin. Only b.bin is named in Bad.zip, with the note that its archive was left out, so
    // c.bin, though sound, is not described.
    ASSERT_EQ(err.size(), 5) << made.err.toStdString();
    EXPECT_TRUE(err[0].startsWith(said + dir.file("set/Bad.zip/b.bin") + ": ") &&
                err[0].endsWith(" (its archive left out)"))
        << err[0].toStdString();
    EXPECT_TRUE(err[1].startsWith(said + dir.file("set/Broken.zip") + ": "))
        << err[1].toStdString();
    EXPECT_EQ(err[2], said + dir.file("set/Folder Game/linked") + ": a link, not followed");
    EXPECT_EQ(err[3], said + dir.file("set/Folder Game/pipe") + ": a FIFO, not read");
    EXPECT_EQ(err[4], said + dir.file("set/link.bin") + ": a link, not followed");
    // Described are Folder Game with one.bin, Good with a.bin and Loose: 3 games and 3 ROMs, and 5
    // left out for the five messages.
    EXPECT_TRUE(made.out.contains("Wrote n.dat: 3 games, 3 ROMs; 5 left out"))
        << made.out.toStdString();
    Dat dat;
    ASSERT_TRUE(read_dat(dir.file("n.dat"), &dat).ok());
    QStringList games;
    for (const DatGame& g : dat.games)
        games << g.name + ": " + g.roms.front().name;
    EXPECT_EQ(games, (QStringList{"Folder Game: one.bin", "Good: a.bin", "Loose: Loose.bin"}));

    // The same with JSON: what was left out in the answer too.
    const CliResult json = cli(dir, {"dir2dat", "--name", "N", "--out", "j.dat", "--dry-run",
                                     "--json", dir.file("set")});
    // The JSON answer lists the five left-out files in a left_out array beside the counts, with
    // status 1 here too.
    EXPECT_EQ(json.code, 1);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o["games"].toInt(), 3);
    EXPECT_EQ(o["left_out"].toArray().size(), 5) << json.out.toStdString();
}

TEST(CliAudit, WhatADatLeavesOutIsSaidAndItsOtherGamesAuditedAndRebuilt) {
    TempDir dir;
    const QByteArray a = rom(100, 'a'), c = rom(100, 'c');
    // A clrmamepro DAT whose second game lists a nine-digit CRC. That ROM is dropped with a
    // warning, game B keeps c.bin alone, and both A and B are then complete from the two files
    // present.
    dir.write(
        "set.dat", ("clrmamepro ( name \"Set\" )\n"
                    "game ( name A rom ( name a.bin size 100 crc " + crc_hex(a) + " ) )\n"
                    "game ( name B rom ( name b.bin size 100 crc 123456789 )\n"
                    "  rom ( name c.bin size 100 crc " + crc_hex(c) + " ) )\n")
                       .toUtf8());
    dir.write("roms/a.bin", a);
    dir.write("roms/c.bin", c);
    const QString warning =
        "set.dat: line 3: crc \"123456789\" is not 8 hexadecimal digits (left out)";
    const CliResult audited = cli(dir, {"audit", "--dat", "set.dat", "roms"});
    EXPECT_EQ(audited.code, 1) << "the DAT was not read whole";
    // The warning is the only stderr line, prefixed by the command's name.
    EXPECT_EQ(audited.err, "vantrel-cli audit: " + warning + "\n");
    EXPECT_TRUE(audited.out.contains("Set: 2 of 2 games complete, 0 partial, 0 missing"))
        << audited.out.toStdString();

    // The rebuild reads the DAT the same way: B's archive holds only c.bin, and the status is 1
    // because the DAT was not read whole.
    const CliResult rebuilt = cli(dir, {"rebuild", "--dat", "set.dat", "--to", "out", "roms"});
    EXPECT_EQ(rebuilt.code, 1) << rebuilt.out.toStdString();
    EXPECT_EQ(rebuilt.err, "vantrel-cli rebuild: " + warning + "\n");
    EXPECT_EQ(entry_names(dir.file("out/A.zip")), QStringList{"a.bin"});
    EXPECT_EQ(entry_names(dir.file("out/B.zip")), QStringList{"c.bin"});
}

TEST(CliAudit, Dir2datTakesWhatTheHashCacheKnowsAndNoCacheReadsAgain) {
    TempDir dir;
    // All runs share one cache folder inside the test folder.
    QProcessEnvironment env;
    env.insert("XDG_CACHE_HOME", dir.file("cache"));
    const QString loose = dir.write("set/Game.bin", rom(500, 'a'));
    // Runs dir2dat with the shared cache and returns the CRC-32 of the one ROM it described, or 0
    // if the DAT does not hold exactly one game with one ROM. It uses EXPECT because googletest's
    // fatal assertions only work in functions returning void, and this lambda returns a value.
    const auto crc_listed = [&](const QStringList& extra) {
        const CliResult r = cli(dir, QStringList{"dir2dat", "--name", "N", "--out", "n.dat"} +
                                         extra + QStringList{dir.file("set")},
                                {}, {}, env);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        Dat dat;
        EXPECT_TRUE(read_dat(dir.file("n.dat"), &dat).ok());
        return dat.games.size() == 1 && dat.games[0].roms.size() == 1
                   ? dat.games[0].roms[0].crc.value_or(0)
                   : 0u;
    };
    const std::uint32_t first = crc_listed({});
    // zlib's crc32 started from 0 gives the standard CRC-32 of the 500 bytes, the value the DAT
    // should list.
    EXPECT_EQ(first, crc32(0, reinterpret_cast<const Bytef*>(rom(500, 'a').constData()), 500));
    // Other data of the same size under the same time: only reading tells, and the cache is
    // trusted for a file that looks unchanged.
    struct stat was {};
    // Both contents are 500 bytes, so the size does not change.
    ASSERT_EQ(::stat(QFile::encodeName(loose).constData(), &was), 0);
    dir.write("set/Game.bin", rom(500, 'b'));
    // Puts back the access and modification times read before the write, so size and mtime are as
    // the cache saw them.
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(loose).constData(), times, 0), 0);
    // The listed CRC is still that of the old bytes.
    EXPECT_EQ(crc_listed({}), first) << "the cache answered: nothing was read";
    // --no-cache reads the file, and the DAT lists the CRC of the new bytes.
    EXPECT_EQ(crc_listed({"--no-cache"}),
              crc32(0, reinterpret_cast<const Bytef*>(rom(500, 'b').constData()), 500));
}

// DATs in a folder and a deeper one, with links to the DAT folder and to the collection: the
// same files under other names.
struct LinkedCollection : Collection {
    // Adds DATs at two depths and two symbolic links, view to the DAT folder and shelf to the roms
    // folder, so the same files can be named by other paths.
    LinkedCollection() {
        const auto& g = games();
        dir.write("dats/one.dat", logiqx_dat("One", {g[0]}).toUtf8());
        dir.write("dats/deep/two.dat", logiqx_dat("Two", {g[2]}).toUtf8());
        EXPECT_TRUE(QFile::link(dir.file("dats"), dir.file("view")));
        EXPECT_TRUE(QFile::link(dir.file("roms"), dir.file("shelf")));
    }
};

// Each case names an output that is, or is not, a file the run reads, spelled directly, through a
// link, with a dot step or with a parent step. The run must refuse the ones that are and write the
// ones that are not.
TEST(CliAudit, AnOutputNamedAsAFileItReadIsRefusedHoweverItIsSpelled) {
    const QString a_dat_read = "it is a DAT this audit read; it was not written over";
    const QString described = "a file it describes; not written over";
    const struct {
        const char* what;
        QStringList args;
        const char* kept;    // a file read, which must stay byte for byte ("" for none)
        QStringList written; // the files the run writes
        // 1 when an output would be written over a file read, 2 when report and fixdat name one
        // file, which is a usage error.
        int code;
        QString said;
    } cases[] = {
        {"a fixdat named as a DAT of the folder",
         {"audit", "--dat", "dats", "--fixdat", "dats/one.dat", "roms"}, "dats/one.dat", {}, 1,
         a_dat_read},
        {"a report named as a DAT a folder deeper",
         {"audit", "--dat", "dats", "--report", "dats/deep/two.dat", "roms"}, "dats/deep/two.dat",
         {}, 1, a_dat_read},
        {"a fixdat through a link to the DAT folder",
         {"audit", "--dat", "dats", "--fixdat", "view/one.dat", "roms"}, "dats/one.dat", {}, 1,
         a_dat_read},
        {"a report spelled with a dot step",
         {"audit", "--dat", "dats", "--report", "dats/./one.dat", "roms"}, "dats/one.dat", {}, 1,
         a_dat_read},
        {"the DAT folder given through its link",
         {"audit", "--dat", "view", "--fixdat", "dats/deep/two.dat", "roms"}, "dats/deep/two.dat",
         {}, 1, a_dat_read},
        {"a DAT named itself, written through the folder's link",
         {"audit", "--dat", "dats/one.dat", "--fixdat", "view/one.dat", "roms"}, "dats/one.dat",
         {}, 1, a_dat_read},
        {"a report and a fixdat of one new file, one through a link",
         {"audit", "--dat", "dats", "--report", "view/new.txt", "--fixdat", "dats/new.txt",
          "roms"},
         "", {}, 2, "--report and --fixdat name the same file"},
        {"dir2dat over a described file through a link to its folder",
         {"dir2dat", "--name", "N", "--out", "shelf/stray.bin", "roms"}, "roms/stray.bin", {}, 1,
         described},
        {"dir2dat over a described file a folder deeper",
         {"dir2dat", "--name", "N", "--out", "shelf/misc/renamed.bin", "roms"},
         "roms/misc/renamed.bin", {}, 1, described},
        {"dir2dat over a described archive",
         {"dir2dat", "--name", "N", "--out", "shelf/./Alpha.zip", "roms"}, "roms/Alpha.zip", {}, 1,
         described},
        // What names no file read is written.
        {"a new fixdat and report",
         {"audit", "--dat", "view", "--fixdat", "fix.dat", "--report", "view/../report.csv",
          "roms"},
         "dats/one.dat", {"fix.dat", "report.csv"}, 1, ""},
        {"dir2dat beside the collection",
         {"dir2dat", "--name", "N", "--out", "shelf.dat", "roms"}, "roms/stray.bin", {"shelf.dat"},
         0, ""},
    };
    // A fresh LinkedCollection per case, so no case sees the files another wrote.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LinkedCollection c;
        // The whole DAT folder is recorded before the run and compared after, which catches a
        // changed DAT as well as an output written into the folder under any name.
        const std::map<QString, QByteArray> dats = snapshot(c.dir.file("dats"));
        // Bytes of the file to keep, read before the run; none for cases without one.
        const QByteArray kept = QLatin1String(k.kept).isEmpty() ? QByteArray()
                                                                 : read_all(c.dir.file(k.kept));
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", c.dir.file("cache"));
        const CliResult r = cli(c.dir, k.args, {}, {}, env);
        EXPECT_EQ(r.code, k.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(k.said)) << r.err.toStdString();
        if (!QLatin1String(k.kept).isEmpty()) {
            EXPECT_EQ(read_all(c.dir.file(k.kept)), kept);
        }
        EXPECT_EQ(snapshot(c.dir.file("dats")), dats) << "every DAT as it was, none added";
        // view/../report.csv leads from the link to dats up to the fixture folder, which is where
        // this looks for it.
        for (const QString& name : k.written) {
            EXPECT_TRUE(QFile::exists(c.dir.file(name))) << name.toStdString();
        }
    }
}
