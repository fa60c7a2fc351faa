// vantrel-cli's conventions for scripts: what becomes of files already where extraction writes
// (--existing), --json on every command, and the flags and failures every command shares
// (--progress, -r, a PATH that is not there, rebuild's summary in numbers).

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>

using vt::test::cli;
using vt::test::CliResult;
using vt::test::raw_archive;
using vt::test::read_all;
using vt::test::rom;
using vt::test::snapshot;
using vt::test::TempDir;

namespace {

// A name scripts must get back whole: a quote, a backslash and a line break.
const QString kOdd = QStringLiteral("q\"b\\c\nd");

} // namespace

// x holds a.nes and b.nes, y holds c.nes; out/a.nes is there already. Each mode and its dry run,
// over a ZIP archive (libzip) and a 7z one (libarchive).
TEST(CliConventions, ExistingFilesAreOverwrittenSkippedOrFailTheirArchive) {
    struct Case {
        QStringList flags;
        int code;
        QByteArray a;          // out/a.nes afterwards
        bool b, c;             // out/b.nes, out/c.nes written
        QStringList out, err;  // lines the run prints (%a, %b, %c, %x: the paths)
        QStringList not_out;
    };
    const std::vector<Case> cases = {
        {{}, 0, "NEW-A", true, true, {"Unzipped %x"}, {}, {"Skipped"}},
        {{"--existing", "overwrite"}, 0, "NEW-A", true, true, {"Unzipped %x"}, {}, {}},
        {{"--existing", "skip"}, 0, "OLD", true, true, {"Skipped %a: it exists", "Unzipped %x"},
         {}, {}},
        {{"--existing", "fail"}, 1, "OLD", false, true, {"Unzipped %y"},
         {"Error unzipping %x", "  %a exists; nothing of the archive was written"}, {"Unzipped %x"}},
        {{"--existing", "overwrite", "--dry-run"}, 0, "OLD", false, false,
         {"Would replace %a", "Would write %b", "Would write %c"}, {}, {}},
        {{"--existing", "skip", "--dry-run"}, 0, "OLD", false, false,
         {"Would skip %a: it exists", "Would write %b", "Would write %c"}, {}, {"Would replace"}},
        {{"--existing", "fail", "--dry-run"}, 1, "OLD", false, false, {"Would write %c"},
         {"Error unzipping %x", "  %a exists; nothing of the archive would be written"},
         {"Would write %b"}},
        {{"--existing", "keep"}, 2, "OLD", false, false, {},
         {"vantrel-cli uncompress: --existing must be overwrite, skip or fail"}, {}},
    };
    for (const char* kind : {"zip", "7z"}) {
        for (const Case& c : cases) {
            const std::string label = std::string(kind) + " " + c.flags.join(' ').toStdString();
            TempDir dir;
            const QString x = dir.file(QStringLiteral("roms/x.") + kind);
            const QString y = dir.file(QStringLiteral("roms/y.") + kind);
            QDir().mkpath(dir.file("roms"));
            if (QLatin1String(kind) == u"zip") {
                ASSERT_TRUE(raw_archive(x, {{"a.nes", "NEW-A"}, {"b.nes", "NEW-B"}}));
                ASSERT_TRUE(raw_archive(y, {{"c.nes", "NEW-C"}}));
            } else {
                ASSERT_TRUE(vt::test::libarchive_7z(x, {{"a.nes", "NEW-A"}, {"b.nes", "NEW-B"}}));
                ASSERT_TRUE(vt::test::libarchive_7z(y, {{"c.nes", "NEW-C"}}));
            }
            dir.write("out/a.nes", "OLD");
            const auto fill = [&](QString line) {
                return line.replace("%a", dir.file("out/a.nes"))
                    .replace("%b", dir.file("out/b.nes"))
                    .replace("%c", dir.file("out/c.nes"))
                    .replace("%x", x)
                    .replace("%y", y);
            };
            const CliResult r = cli(dir, QStringList{"uncompress", "--no-settings", "--to", "out"} +
                                             c.flags + QStringList{x, y});
            EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.toStdString();
            EXPECT_EQ(read_all(dir.file("out/a.nes")), c.a) << label;
            EXPECT_EQ(QFile::exists(dir.file("out/b.nes")), c.b) << label;
            EXPECT_EQ(QFile::exists(dir.file("out/c.nes")), c.c) << label;
            if (c.b) {
                EXPECT_EQ(read_all(dir.file("out/b.nes")), "NEW-B") << label;
            }
            const QStringList out = r.out.split('\n'), err = r.err.split('\n');
            for (const QString& line : c.out)
                EXPECT_TRUE(out.contains(fill(line))) << label << ": " << fill(line).toStdString()
                                                      << "\n" << r.out.toStdString();
            for (const QString& line : c.err)
                EXPECT_TRUE(err.contains(fill(line))) << label << ": " << fill(line).toStdString()
                                                      << "\n" << r.err.toStdString();
            for (const QString& text : c.not_out)
                EXPECT_FALSE(r.out.contains(fill(text))) << label << "\n" << r.out.toStdString();
        }
    }

    // Skipping with --delete-archives keeps the archive something was skipped from (its file was
    // never taken out of it), and is no failure; the other archive goes as asked.
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("x.zip"), {{"a.nes", "NEW-A"}, {"b.nes", "NEW-B"}}));
    ASSERT_TRUE(raw_archive(dir.file("y.zip"), {{"c.nes", "NEW-C"}}));
    dir.write("out/a.nes", "OLD");
    const CliResult r = cli(dir, {"uncompress", "--no-settings", "--to", "out", "--existing",
                                  "skip", "--delete-archives", "x.zip", "y.zip"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("x.zip")));
    EXPECT_FALSE(QFile::exists(dir.file("y.zip")));
    EXPECT_EQ(read_all(dir.file("out/a.nes")), "OLD");
    EXPECT_TRUE(r.out.contains("Kept " + dir.file("x.zip") + ": " + dir.file("out/a.nes") +
                               " was skipped"))
        << r.out.toStdString();
}

// Compressing into an archive that is there says so on the command line.
TEST(CliConventions, CompressSaysWhenItAddsToAnExistingArchive) {
    TempDir dir;
    dir.write("a.nes", rom(100, 'a'));
    dir.write("b.nes", rom(100, 'b'));
    const CliResult first = cli(dir, {"compress", "--no-settings", "--single", "set.zip", "a.nes"});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_FALSE(first.out.contains("Adding to existing")) << first.out.toStdString();
    const CliResult second = cli(dir, {"compress", "--no-settings", "--single", "set.zip", "b.nes"});
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_TRUE(second.out.split('\n').contains("Adding to existing " + dir.file("set.zip")))
        << second.out.toStdString();
    EXPECT_EQ(vt::test::entry_names(dir.file("set.zip")), (QStringList{"a.nes", "b.nes"}));
}

// Every command with --json: standard output is JSON objects only, one a line, one per archive
// or file with its result, and the summary last with the counts of the human one. Each fixture
// has a case that fails (or is damaged) and a name with a quote, a backslash and a line break.
TEST(CliConventions, JsonOnEveryCommandIsOneObjectPerResultAndTheSummary) {
    struct Case {
        QStringList args;
        std::function<void(TempDir&)> make;
        int code;
        // "<event> <path below the folder>" -> its "result"
        std::map<QString, QString> results;
        std::map<QString, double> counts; // the summary's
    };
    const auto archives = [](TempDir& dir) {
        QDir().mkpath(dir.file("roms"));
        EXPECT_TRUE(raw_archive(dir.file("roms/good.zip"), {{"g.nes", rom(300, 'g')}}));
        EXPECT_TRUE(raw_archive(dir.file("roms/" + kOdd + ".zip"), {{"o.nes", rom(200, 'o')}}));
        EXPECT_TRUE(raw_archive(dir.file("roms/bad.zip"), {{"b.nes", rom(3000, 'b')}}));
        EXPECT_TRUE(vt::test::write_all(dir.file("roms/bad.zip"),
                                        read_all(dir.file("roms/bad.zip")).left(200)));
    };
    const QString odd = "roms/" + kOdd + ".zip";
    const QStringList three = {"roms/good.zip", odd, "roms/bad.zip"};
    // Where the odd name's backslash is a folder separator to the operation (a rewrite beside
    // the archive, an archive named after a file), its archive fails for that: left out there.
    const QStringList two = {"roms/good.zip", "roms/bad.zip"};
    const std::vector<Case> cases = {
        {QStringList{"test"} + three, archives, 1,
         {{"archive roms/good.zip", "ok"}, {"archive " + odd, "ok"}, {"archive roms/bad.zip", "bad"}},
         {{"tested", 3}, {"good", 2}, {"bad", 1}, {"failures", 1}}},
        {QStringList{"space"} + three, archives, 1,
         {{"archive roms/good.zip", "ok"}, {"archive " + odd, "ok"},
          {"archive roms/bad.zip", "failed"}},
         {{"archives", 3}, {"failed", 1}, {"bytes", 500}}},
        {QStringList{"uncompress", "--to", "out"} + three, archives, 1,
         {{"archive roms/good.zip", "ok"}, {"archive " + odd, "ok"},
          {"archive roms/bad.zip", "failed"}},
         {{"extracted", 2}, {"failed", 1}, {"skipped", 0}}},
        {QStringList{"recompress"} + two, archives, 1,
         {{"archive roms/good.zip", "ok"}, {"archive roms/bad.zip", "failed"}},
         {{"rebuilt", 1}, {"failed", 1}}},
        {QStringList{"attributes", "--read-only"} + two, archives, 1,
         {{"archive roms/good.zip", "ok"}, {"archive roms/bad.zip", "failed"}},
         {{"changed", 1}, {"failed", 1}}},
        {QStringList{"clean", "--roms", "NES", "--yes"} + two, archives, 1,
         {{"archive roms/good.zip", "ok"}, {"archive roms/bad.zip", "failed"}},
         {{"archives", 2}, {"failed", 1}}},
        {{"compress", "--to", "out", "a.nes", "gone.nes"},
         [](TempDir& dir) { dir.write("a.nes", rom(100, 'a')); }, 1,
         {{"archive out/a.zip", "ok"}, {"archive out/gone.zip", "failed"}},
         {{"written", 1}, {"failed", 1}, {"bytes", 100}}},
        // two.zip is a folder: two's archive cannot be written, and it holds nothing to zip.
        {{"folders", "set"},
         [](TempDir& dir) {
             dir.write("set/one/a.nes", rom(100, 'a'));
             dir.write("set/two/b.nes", rom(100, 'b'));
             dir.mkdir("set/two.zip");
         },
         1,
         {{"archive set/one.zip", "ok"}, {"archive set/two.zip", "failed"},
          {"folder set/two.zip", "skipped"}},
         {{"written", 1}, {"failed", 1}, {"skipped", 1}}},
        {{"rename", "lower", "A.NES", kOdd + ".nes", "gone.nes"},
         [](TempDir& dir) {
             dir.write("A.NES", "a");
             dir.write(kOdd + ".nes", "q");
         },
         1,
         {{"file A.NES", "ok"}, {"file " + kOdd + ".nes", "ok"}, {"file gone.nes", "failed"}},
         {{"renamed", 2}, {"failed", 1}}},
    };
    for (const Case& c : cases) {
        const std::string label = c.args.join(' ').toStdString();
        TempDir dir;
        c.make(dir);
        const CliResult r =
            cli(dir, QStringList{c.args.first(), "--no-settings", "--json"} + c.args.mid(1));
        EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.toStdString();
        // A person watching still reads what failed.
        EXPECT_FALSE(r.err.isEmpty()) << label;
        ASSERT_TRUE(r.out.endsWith('\n')) << label << "\n" << r.out.toStdString();
        const QStringList lines = r.out.chopped(1).split('\n');
        std::map<QString, QString> results;
        QJsonObject summary;
        for (const QString& line : lines) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            ASSERT_TRUE(doc.isObject()) << label << ": " << line.toStdString() << " ("
                                        << error.errorString().toStdString() << ")";
            const QJsonObject o = doc.object();
            EXPECT_TRUE(summary.isEmpty()) << label << ": a line after the summary";
            if (o["event"] == "summary") {
                summary = o;
                continue;
            }
            const QString path = o["path"].toString();
            ASSERT_TRUE(path.startsWith(dir.path() + '/')) << label << ": " << line.toStdString();
            const QString key = o["event"].toString() + ' ' + path.mid(dir.path().size() + 1);
            EXPECT_EQ(results.count(key), 0u) << label << ": twice " << key.toStdString();
            results[key] = o["result"].toString();
            if (o["result"] != "ok") {
                EXPECT_FALSE(o["reason"].toString().isEmpty())
                    << label << ": " << line.toStdString();
            }
        }
        EXPECT_EQ(results, c.results) << label << "\n" << r.out.toStdString();
        ASSERT_FALSE(summary.isEmpty()) << label;
        EXPECT_EQ(summary["command"].toString(), c.args.first()) << label;
        EXPECT_TRUE(summary["seconds"].isDouble()) << label;
        EXPECT_EQ(summary["stopped"], false) << label;
        for (const auto& [key, value] : c.counts)
            EXPECT_EQ(summary[key].toDouble(-1), value)
                << label << ": " << key.toStdString() << "\n" << lines.last().toStdString();
    }
}

// A name that is not UTF-8 (given through --files-from, as bytes) reaches the JSON with U+FFFD
// in place of each byte that is not, and every line stays valid UTF-8 and valid JSON.
TEST(CliConventions, JsonNamesThatAreNotUtf8HoldTheReplacementCharacter) {
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("good.zip"), {{"g.nes", rom(300, 'g')}}));
    const QByteArray raw = QFile::encodeName(dir.path()) + "/n\xff\xfe.zip";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "PK", 2), 2);
    ASSERT_EQ(::close(fd), 0);
    ASSERT_TRUE(vt::test::write_all(dir.file("list"), raw + "\n" +
                                                         QFile::encodeName(dir.file("good.zip")) +
                                                         "\n"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(VANTREL_CLI), {"test", "--no-settings", "--json", "--files-from", "list"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    ::unlink(raw.constData()); // a name the temporary folder's removal cannot hold either
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(out);
    EXPECT_FALSE(utf8.hasError()) << out.toStdString();
    std::map<QString, QString> results;
    for (const QString& line : text.trimmed().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        if (doc["event"] != "summary") results[doc["path"].toString()] = doc["result"].toString();
    }
    const std::map<QString, QString> expected = {
        {dir.path() + QStringLiteral("/n\uFFFD\uFFFD.zip"), "failed"},
        {dir.file("good.zip"), "ok"}};
    EXPECT_EQ(results, expected) << out.toStdString();
}

namespace {

// A DAT of three games: A (a loose file), B (in an archive beside a note nobody wants) and C
// (nowhere); out/ holds a file the DAT does not want.
struct SmallSet {
    TempDir dir;
    QProcessEnvironment env;
    SmallSet() {
        const QByteArray a = rom(600, 'a'), b = rom(700, 'b'), c = rom(800, 'c');
        dir.write("set.dat", vt::test::logiqx_dat("Set", {{"A", {{"a.bin", a}}},
                                                         {"B", {{"b.bin", b}}},
                                                         {"C", {{"c.bin", c}}}})
                                 .toUtf8());
        dir.write("src/a.bin", a);
        EXPECT_TRUE(raw_archive(dir.file("src/b.zip"), {{"b.bin", b}, {"note.txt", "mine"}}));
        dir.write("out/stray.txt", "not of the set");
        env.insert("XDG_CACHE_HOME", dir.file("cache"));
    }
    CliResult run(const QStringList& args) const { return cli(dir, args, {}, {}, env); }
};

} // namespace

// --progress shows the status lines of audit, rebuild and dir2dat on standard error where
// nobody watches it (a pipe here), one a line, as the other commands do; without it, or with
// -q, a pipe gets none. The log on standard output is the same either way.
TEST(CliConventions, ProgressOnAskForTheCommandsOverACollectionToo) {
    const struct {
        QStringList args;
        const char* status;
    } cases[] = {
        {{"audit", "--dat", "set.dat", "src/a.bin"}, "Scanning 1 of 1: a.bin"},
        {{"rebuild", "--dat", "set.dat", "--to", "out", "--dry-run", "src/a.bin"},
         "Rebuilding 1 of 3: A"},
        {{"dir2dat", "--name", "N", "--dry-run", "src/a.bin"}, "Scanning 1 of 1: a.bin"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.join(' ').toStdString());
        SmallSet set;
        const CliResult plain = set.run(k.args);
        const CliResult shown = set.run(k.args + QStringList{"--progress"});
        EXPECT_FALSE(plain.err.contains(k.status)) << plain.err.toStdString();
        EXPECT_TRUE(shown.err.split('\n').contains(k.status)) << shown.err.toStdString();
        EXPECT_FALSE(shown.err.contains('\r')) << "nothing drawn over into a pipe";
        EXPECT_EQ(shown.code, plain.code) << shown.err.toStdString();
        EXPECT_EQ(shown.out, plain.out);
        if (k.args.first() != "dir2dat") { // which has no -q
            const CliResult quiet = set.run(k.args + QStringList{"--progress", "-q"});
            EXPECT_FALSE(quiet.err.contains(k.status)) << quiet.err.toStdString();
        }
    }
}

// Every command accepts -r, and every command says a PATH that is not there, naming it, and
// fails (exit status 1, not a usage error). audit, rebuild and dir2dat, which take a collection
// as a whole, refuse before any work: nothing audited, nothing made; the commands that work
// file by file fail that name and go on with the others (other tests show them going on).
TEST(CliConventions, EveryCommandTakesRAndNamesAPathThatIsNotThere) {
    const struct {
        QStringList args; // the missing name last
        bool before_any_work;
    } cases[] = {
        {{"compress", "--no-settings", "--to", "made", "gone.nes"}, false},
        {{"uncompress", "--no-settings", "--to", "made", "gone.zip"}, false},
        {{"recompress", "--no-settings", "gone.zip"}, false},
        {{"test", "--no-settings", "gone.zip"}, false},
        {{"space", "--no-settings", "gone.zip"}, false},
        {{"clean", "--no-settings", "--roms", "NES", "--yes", "gone.zip"}, false},
        {{"rename", "lower", "--no-settings", "gone.nes"}, false},
        {{"attributes", "--no-settings", "--read-only", "gone.zip"}, false},
        {{"folders", "--no-settings", "gone"}, false},
        {{"list", "--no-settings", "gone.zip"}, false},
        {{"audit", "--dat", "set.dat", "src", "gone"}, true},
        {{"rebuild", "--dat", "set.dat", "--to", "made", "src", "gone"}, true},
        {{"dir2dat", "--name", "N", "--out", "made.dat", "src", "gone"}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.join(' ').toStdString());
        SmallSet set;
        const CliResult r = set.run(QStringList{k.args.first(), "-r"} + k.args.mid(1));
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(k.args.last())) << r.err.toStdString();
        if (k.before_any_work) {
            EXPECT_TRUE(r.err.startsWith("vantrel-cli " + k.args.first() + ": gone: "))
                << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(set.dir.file("made")));
            EXPECT_FALSE(QFileInfo::exists(set.dir.file("made.dat")));
        }
    }
}

// audit, rebuild and dir2dat walk the folders they are given, with -r or without: the same
// answer either way. The commands that work file by file take a folder with -r only.
TEST(CliConventions, TheCommandsOverACollectionWalkFoldersWithOrWithoutR) {
    const QStringList walked[] = {
        {"audit", "--dat", "set.dat", "src"},
        {"rebuild", "--dat", "set.dat", "--to", "out", "--dry-run", "src"},
        {"dir2dat", "--name", "N", "--dry-run", "src"},
    };
    for (const QStringList& args : walked) {
        SCOPED_TRACE(args.join(' ').toStdString());
        SmallSet set;
        const CliResult plain = set.run(args);
        const CliResult r = set.run(args + QStringList{"-r"});
        const CliResult recursive = set.run(args + QStringList{"--recursive"});
        EXPECT_NE(plain.code, 2) << plain.err.toStdString();
        EXPECT_FALSE(plain.out.isEmpty());
        for (const CliResult& other : {r, recursive}) {
            EXPECT_EQ(other.code, plain.code) << other.err.toStdString();
            EXPECT_EQ(other.out, plain.out);
        }
    }
    SmallSet set;
    const CliResult refused = set.run({"test", "--no-settings", "src"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("src is a folder: give -r")) << refused.err.toStdString();
    const CliResult taken = set.run({"test", "--no-settings", "-r", "src"});
    EXPECT_EQ(taken.code, 0) << taken.err.toStdString();
    EXPECT_TRUE(taken.err.startsWith("1 tested: 1 good, 0 bad")) << taken.err.toStdString();
}

// rebuild --json closes with the run in numbers, a dry run's as much as a real one's, and -q
// keeps that answer: games built, already correct, incomplete, missing, failed and refused,
// sources moved and kept, files unwanted; "lines" are the log's closing lines.
TEST(CliConventions, RebuildJsonSummaryCountsWhatTheRunDid) {
    const struct {
        const char* what;
        QStringList flags;
        bool again; // a second run over the first one's folder
        std::map<QString, int> counts;
        bool dry_run;
    } cases[] = {
        {"dry run", {"--move", "--dry-run"}, false,
         {{"built", 2}, {"correct", 0}, {"missing", 1}, {"moved", 1}, {"kept", 1},
          {"unwanted", 1}, {"failed", 0}, {"refused", 0}, {"incomplete", 0}},
         true},
        {"real run", {"--move"}, false,
         {{"built", 2}, {"correct", 0}, {"missing", 1}, {"moved", 1}, {"kept", 1},
          {"unwanted", 1}, {"failed", 0}, {"refused", 0}, {"incomplete", 0}},
         false},
        {"quiet, again", {"-q"}, true,
         {{"built", 0}, {"correct", 2}, {"missing", 1}, {"moved", 0}, {"kept", 0},
          {"unwanted", 1}, {"failed", 0}, {"refused", 0}, {"incomplete", 0}},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SmallSet set;
        const QStringList args = {"rebuild", "--json", "--dat", "set.dat", "--to", "out"};
        if (k.again) {
            ASSERT_EQ(set.run(args + QStringList{"src"}).code, 1);
        }
        const CliResult r = set.run(args + k.flags + QStringList{"src"});
        EXPECT_EQ(r.code, 1) << "C is missing\n" << r.err.toStdString();
        ASSERT_TRUE(r.out.endsWith('\n')) << r.out.toStdString();
        const QStringList lines = r.out.chopped(1).split('\n');
        if (k.flags.contains("-q")) {
            EXPECT_EQ(lines.size(), 1) << r.out.toStdString();
        }
        const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        EXPECT_EQ(summary["event"], "summary") << lines.last().toStdString();
        EXPECT_EQ(summary["command"], "rebuild");
        for (const auto& [key, value] : k.counts)
            EXPECT_EQ(summary[key].toInt(-1), value)
                << key.toStdString() << "\n" << r.out.toStdString();
        EXPECT_EQ(summary["dry_run"].toBool(), k.dry_run);
        for (const QString& line : lines.mid(0, lines.size() - 1))
            EXPECT_NE(QJsonDocument::fromJson(line.toUtf8())["event"], "summary")
                << "one summary, last";
        if (!k.dry_run) {
            const QStringList expected = {"Set: " + QString::number(k.counts.at("built") +
                                                                    k.counts.at("correct")) +
                                          " of 3 games complete, 0 partial, 1 missing; 1 "
                                          "unknown, 0 damaged"};
            QStringList got;
            for (const QJsonValue& v : summary["lines"].toArray()) got << v.toString();
            EXPECT_EQ(got, expected) << r.out.toStdString();
            EXPECT_EQ(summary["line"].toString(), expected.first());
        }
    }
}
