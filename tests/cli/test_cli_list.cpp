// vantrel-cli list: every field of a listing compared with what zipinfo and 7-Zip say of the
// same archives, damaged archives listed as far as they can be read, and hostile names shown
// escaped with nothing written anywhere.

#include "cli/cli_run.h"
#include "common/json_line.h"
#include "support/archive_fixtures.h"
#include "support/rar4.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <zlib.h>

using vt::test::cli;
using vt::test::CliResult;
using vt::test::cli_within_memory;
using vt::test::sevenzip_header_bomb;
using vt::test::read_all;
using vt::test::snapshot;
using vt::test::TempDir;

namespace {

// Times are compared in one zone: the listing's local time and the tools' are the same.
QProcessEnvironment utc() {
    QProcessEnvironment env;
    env.insert("TZ", "UTC");
    return env;
}

// Every line of a --json run, parsed; a line that is no JSON object fails the test.
std::vector<QJsonObject> json_lines(const QString& out) {
    std::vector<QJsonObject> objects;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

std::vector<QJsonObject> events(const std::vector<QJsonObject>& all, const char* event) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& o : all)
        if (o.value("event").toString() == QLatin1String(event)) out.push_back(o);
    return out;
}

// What zipinfo -v says of each entry, by the fields a listing shows.
struct ZipinfoEntry {
    QString name, crc, mtime;
    qint64 size = -1, packed = -1;
    bool encrypted = false;
};

std::vector<ZipinfoEntry> zipinfo(const QString& archive) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "UTC");
    p.setProcessEnvironment(env);
    p.start("zipinfo", {"-v", archive});
    p.waitForFinished(30000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    std::vector<ZipinfoEntry> out;
    const QRegularExpression field(QStringLiteral("^  ([^:]+):\\s+(.*)$"));
    static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith("Central directory entry #")) {
            out.emplace_back();
            out.back().name = lines[i + 3].mid(2); // after the rule and a blank line
            continue;
        }
        const auto m = field.match(lines[i]);
        if (out.empty() || !m.hasMatch()) continue;
        const QString key = m.captured(1), value = m.captured(2).trimmed();
        ZipinfoEntry& e = out.back();
        if (key == "32-bit CRC value (hex)") e.crc = value;
        if (key == "compressed size") e.packed = value.section(u' ', 0, 0).toLongLong();
        if (key == "uncompressed size") e.size = value.section(u' ', 0, 0).toLongLong();
        if (key == "file security status") e.encrypted = value == "encrypted";
        if (key == "file last modified on (DOS date/time)") {
            // "2024 May 1 12:00:00" as the listing's ISO form
            const QStringList w = value.split(u' ', Qt::SkipEmptyParts);
            e.mtime = QStringLiteral("%1-%2-%3T%4Z")
                          .arg(w[0])
                          .arg(months.indexOf(w[1]) + 1, 2, 10, QLatin1Char('0'))
                          .arg(w[2].toInt(), 2, 10, QLatin1Char('0'))
                          .arg(w[3]);
        }
    }
    return out;
}

bool run_in(const QString& cwd, const QString& program, const QStringList& args,
            const QByteArray& input = {}) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(program, args);
    if (!p.waitForStarted()) return false;
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Each kind of ZIP entry a collection holds, made by the tools people use, listed field by field
// as zipinfo reads the same directory.
TEST(CliList, ZipEntriesMatchZipinfo) {
    struct Case {
        const char* label;
        std::function<bool(const TempDir&)> make; // writes z.zip in the folder
        const char* method;                       // as the listing names it
        const char* name;                         // the name as shown
        const char* raw_hex;                      // raw_name_hex, "" when none is due
    };
    const QString seven = vt::test::seven_zip_program();
    const auto zip = [](QStringList args, const QByteArray& input = {}) {
        return [args, input](const TempDir& d) {
            d.write("a.nes", QByteArray(300, 'a') + "hello");
            return run_in(d.path(), "zip", args, input);
        };
    };
    const std::vector<Case> cases = {
        {"stored", zip({"-q", "-X", "-0", "z.zip", "a.nes"}), "Stored", "a.nes", ""},
        {"deflated", zip({"-q", "-X", "-9", "z.zip", "a.nes"}), "Deflate", "a.nes", ""},
        {"PKWARE-encrypted", zip({"-q", "-X", "-P", "pw", "z.zip", "a.nes"}), "Deflate", "a.nes",
         ""},
        {"ZIP64 fields", zip({"-q", "-X", "-fz", "z.zip", "a.nes"}), "Deflate", "a.nes", ""},
        {"streamed (ZIP64, data descriptor)", zip({"-q", "z.zip", "-"}, "streamed\n"), "Stored",
         "-", ""},
        {"AES-256",
         [seven](const TempDir& d) {
             d.write("a.nes", QByteArray(300, 'a') + "hello");
             return run_in(d.path(), seven, {"a", "-tzip", "-mem=AES256", "-ppw", "z.zip", "a.nes"});
         },
         "Deflate", "a.nes", ""},
        {"CP437 name (no UTF-8 flag)",
         [](const TempDir& d) {
             return vt::test::raw_archive(d.file("z.zip"), {{"\x82t\x82.nes", "cp"}});
         },
         "Stored", "\xC3\xA9t\xC3\xA9.nes", "8274822e6e6573"},
        {"UTF-8 name (flagged)",
         [seven](const TempDir& d) {
             d.write("\xE6\x97\xA5\xE6\x9C\xAC.nes", "jp");
             return run_in(d.path(), seven, {"a", "-tzip", "z.zip", "\xE6\x97\xA5\xE6\x9C\xAC.nes"});
         },
         "Stored", "\xE6\x97\xA5\xE6\x9C\xAC.nes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_TRUE(c.make(dir));
        const QString archive = dir.file("z.zip");
        const std::vector<ZipinfoEntry> expected = zipinfo(archive);
        ASSERT_EQ(expected.size(), 1u);
        const CliResult r = cli(dir, {"list", "--json", archive}, {}, {}, utc());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const std::vector<QJsonObject> all = json_lines(r.out);
        const auto entries = events(all, "entry");
        ASSERT_EQ(entries.size(), 1u);
        const QJsonObject& e = entries[0];
        const ZipinfoEntry& z = expected[0];
        EXPECT_EQ(e.value("name").toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(e.value("raw_name_hex").toString(), QLatin1String(c.raw_hex));
        EXPECT_EQ(e.value("size").toInteger(), z.size);
        EXPECT_EQ(e.value("packed").toInteger(), z.packed);
        EXPECT_EQ(e.value("crc").toString(), z.crc);
        EXPECT_EQ(e.value("mtime").toString(), z.mtime);
        EXPECT_EQ(e.value("encrypted").toBool(), z.encrypted);
        EXPECT_EQ(e.value("method").toString(), QLatin1String(c.method));
        EXPECT_FALSE(e.value("folder").toBool());
        const auto totals = events(all, "total");
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals[0].value("entries").toInt(), 1);
        EXPECT_EQ(totals[0].value("size").toInteger(), z.size);
        EXPECT_EQ(totals[0].value("packed").toInteger(), z.packed);
        EXPECT_EQ(all.back().value("event").toString(), "summary");
        EXPECT_EQ(all.back().value("command").toString(), "list");

        // The same entry as a column of the human listing, and the local time the tool gives.
        const CliResult human = cli(dir, {"list", archive}, {}, {}, utc());
        ASSERT_EQ(human.code, 0);
        const QString time = QString(z.mtime).replace(u'T', u' ').chopped(1);
        const QString row = QStringLiteral("%1 +%2 +%3 +%4 +%5 +%6 +%7")
                                .arg(z.size)
                                .arg(z.packed)
                                .arg(QRegularExpression::escape(c.method), z.crc,
                                     QRegularExpression::escape(time),
                                     z.encrypted ? "E--" : "---",
                                     QRegularExpression::escape(QString::fromUtf8(c.name)));
        EXPECT_TRUE(human.out.contains(QRegularExpression(QStringLiteral("(?m)^ *") + row + u'$')))
            << human.out.toStdString();
    }
}

// 7z: names, sizes, times and folders (through libarchive) and CRCs, packed sizes and methods
// (from the archive's header) as 7-Zip's technical listing gives them; a block's files after its
// first have no packed size of their own, and show it as unknown, never as zero.
TEST(CliList, SevenZipEntriesMatch7zzSlt) {
    const QString seven = vt::test::seven_zip_program();
    ASSERT_FALSE(seven.isEmpty());
    TempDir dir;
    dir.write("in/a.nes", QByteArray(1000, 'a'));
    dir.write("in/sub/b.sfc", "bb");
    dir.write("in/sub/c.gb", QByteArray(3000, 'c'));
    ASSERT_TRUE(run_in(dir.file("in"), seven, {"a", "-t7z", "../x.7z", "a.nes", "sub"}));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "UTC");
    p.setProcessEnvironment(env);
    p.start(seven, {"l", "-slt", dir.file("x.7z")});
    p.waitForFinished(30000);
    std::map<QString, std::map<QString, QString>> tool; // path -> field -> value
    QString current;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        const qsizetype eq = line.indexOf(QStringLiteral(" = "));
        if (eq < 0) continue;
        const QString key = line.left(eq), value = line.mid(eq + 3);
        if (key == "Path") current = value;
        tool[current][key] = value;
    }
    const CliResult r = cli(dir, {"list", "--json", dir.file("x.7z")}, {}, {}, utc());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const auto entries = events(json_lines(r.out), "entry");
    ASSERT_EQ(entries.size(), 4u);
    int blocks = 0, rest_of_block = 0;
    for (const QJsonObject& e : entries) {
        const QString name = e.value("name").toString().remove(QRegularExpression("/$"));
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(tool.count(name));
        const auto& t = tool[name];
        EXPECT_EQ(e.value("folder").toBool(), t.at("Attributes").startsWith("D"));
        if (!e.value("folder").toBool()) {
            EXPECT_EQ(e.value("size").toInteger(), t.at("Size").toLongLong());
        }
        // "2024-05-01 12:00:00.1234567" to the second
        EXPECT_EQ(e.value("mtime").toString(), t.at("Modified").left(19).replace(u' ', u'T') + 'Z');
        EXPECT_EQ(e.value("encrypted").toBool(), t.at("Encrypted") == "+");
        EXPECT_EQ(e.value("crc").isNull() ? QString() : e.value("crc").toString().toUpper(),
                  t.at("CRC"));
        if (t.at("Packed Size").isEmpty()) {
            EXPECT_TRUE(e.value("packed").isNull());
            ++rest_of_block;
        } else {
            EXPECT_EQ(e.value("packed").toInteger(-1), t.at("Packed Size").toLongLong());
            blocks += t.at("Packed Size") != "0";
        }
        EXPECT_EQ(e.value("method").toString(), t.at("Method"));
    }
    EXPECT_EQ(blocks, 1) << "one solid block";
    EXPECT_EQ(rest_of_block, 2);
}

// RAR 4 from the tests' own writer: names, sizes and the stored CRCs the headers carry.
TEST(CliList, RarEntriesShowTheirHeaders) {
    TempDir dir;
    const QString rar = dir.write("x.rar", vt::test::rar4_archive({{"one.nes", "first"},
                                                                   {"dir\\two.sfc", "second!"}}));
    const CliResult r = cli(dir, {"list", "--json", rar}, {}, {}, utc());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const auto entries = events(json_lines(r.out), "entry");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].value("name").toString(), "one.nes");
    EXPECT_EQ(entries[0].value("size").toInt(), 5);
    EXPECT_EQ(entries[0].value("crc").toString(),
              QStringLiteral("%1").arg(crc32(0, reinterpret_cast<const Bytef*>("first"), 5), 8, 16,
                                       QLatin1Char('0')));
    EXPECT_EQ(entries[1].value("name").toString(), "dir/two.sfc");
    EXPECT_EQ(entries[1].value("size").toInt(), 7);
}

// Damage: what can be read is listed, the archive fails with its reason, the next archive is
// listed all the same, and the exit status says something failed.
TEST(CliList, DamagedMissingAndForeignFilesFailByName) {
    const QString seven = vt::test::seven_zip_program();
    TempDir dir;
    ASSERT_TRUE(vt::test::raw_archive(dir.file("good.zip"), {{"g.nes", "good"}}));
    ASSERT_TRUE(vt::test::raw_archive(dir.file("whole.zip"),
                                      {{"first.nes", QByteArray(2000, 'f')}, {"second.nes", "2"}},
                                      {.store = true}));
    const QByteArray whole = read_all(dir.file("whole.zip"));
    // Cut inside the central directory: both local headers are whole.
    dir.write("cut.zip", whole.left(whole.lastIndexOf("PK\x01\x02") + 10));
    dir.write("in/a.nes", QByteArray(5000, 'a'));
    ASSERT_TRUE(run_in(dir.file("in"), seven, {"a", "-t7z", "../t.7z", "a.nes"}));
    const QByteArray sz = read_all(dir.file("t.7z"));
    dir.write("cut.7z", sz.left(sz.size() / 2));
    dir.write("notes.txt", "not an archive");
    dir.write("fake.zip", "not an archive either");
    const QStringList names = {"cut.zip", "cut.7z", "missing.zip", "notes.txt", "fake.zip",
                               "good.zip"};
    QStringList paths;
    for (const QString& n : names)
        paths << dir.file(n);
    const auto before = snapshot(dir.path(), true);

    const CliResult r = cli(dir, QStringList{"list"} + paths, {}, {}, utc());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(QRegularExpression("(?m)^ *2000 .* first\\.nes$"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("(?m)^ +1 .* second\\.nes$")));
    EXPECT_TRUE(r.out.contains(QRegularExpression("(?m)^ +4 +4 +Stored .* g\\.nes$")));
    for (const QString& n : names.mid(0, 5))
        EXPECT_TRUE(r.err.contains(QRegularExpression(
            QStringLiteral("(?m)^") + QRegularExpression::escape(dir.file(n)) + u':')))
            << n.toStdString() << "\n" << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(dir.file("good.zip") + ':'));

    const CliResult j = cli(dir, QStringList{"list", "--json"} + paths, {}, {}, utc());
    EXPECT_EQ(j.code, 1);
    const auto all = json_lines(j.out);
    const auto totals = events(all, "total");
    ASSERT_EQ(totals.size(), std::size_t(names.size()));
    EXPECT_EQ(totals[0].value("entries").toInt(), 2);
    EXPECT_EQ(totals[0].value("result").toString(), "failed");
    EXPECT_EQ(totals.back().value("result").toString(), "ok");
    EXPECT_EQ(all.back().value("listed").toInt(), 1);
    EXPECT_EQ(all.back().value("failed").toInt(), 5);
    EXPECT_EQ(snapshot(dir.path(), true), before);
}

// 7z archives whose names are encrypted (7-Zip's -mhe) cannot be read here: the run says so,
// naming the archive, with or without the password, and fails.
TEST(CliList, EncryptedNamesAreSaid) {
    const QString seven = vt::test::seven_zip_program();
    TempDir dir;
    dir.write("in/a.nes", "secret");
    ASSERT_TRUE(run_in(dir.file("in"), seven, {"a", "-t7z", "-mhe=on", "-ppw", "../h.7z", "a.nes"}));
    const QString archive = dir.file("h.7z");
    for (const QByteArray& input : {QByteArray(), QByteArray("pw\n")}) {
        const QStringList args = input.isEmpty()
                                     ? QStringList{"list", archive}
                                     : QStringList{"list", "--password-stdin", archive};
        const CliResult r = cli(dir, args, {}, input);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(archive + ": its list of names is encrypted")) << r.err.toStdString();
    }
}

// Names an archive may carry to attack whoever lists it: shown, escaped, never acted on.
TEST(CliList, HostileNamesAreShownEscapedAndNothingIsWritten) {
    TempDir dir;
    const QByteArray long_name = QByteArray(300, 'L') + ".nes";
    ASSERT_TRUE(vt::test::raw_archive(dir.file("evil/h.zip"),
                                      {{"../x.nes", "1"},
                                       {"/etc/passwd", "2"},
                                       {"line\nbreak.nes", "3"},
                                       {"\x1b]0;owned\x07\x1b[31mred.nes", "4"},
                                       {"tab\there\\x41.nes", "5"},
                                       {long_name, "6"}}));
    // Invalid UTF-8 where UTF-8 is promised: a RAR 4 name is taken as UTF-8 here.
    dir.write("evil/h.rar", vt::test::rar4_archive({{"bad\xff\xfe.nes", "7"}}));
    const auto before = snapshot(dir.path(), true);
    const QStringList args = {"list", dir.file("evil/h.zip"), dir.file("evil/h.rar")};
    const CliResult r = cli(dir, args, dir.file("evil"));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    for (const QChar c : r.out + r.err)
        EXPECT_FALSE(c.unicode() < 0x20 && c != u'\n') << int(c.unicode());
    for (const char* shown : {" ../x.nes", " /etc/passwd", " line\\nbreak.nes",
                              " \\x1b]0;owned\\x07\\x1b[31mred.nes",
                              " tab\\there\\\\x41.nes", " bad\\xff\\xfe.nes"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(shown) + u'\n')) << shown << "\n"
                                                                       << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(u' ' + QString::fromLatin1(long_name) + u'\n'));
    EXPECT_EQ(r.out.count(u'\n'), 2 * 3 + 6 + 1 + 1); // header lines, entries, blank line

    const CliResult j = cli(dir, QStringList{"list", "--json"} + args.mid(1), dir.file("evil"));
    const auto entries = events(json_lines(j.out), "entry");
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[2].value("name").toString(), "line\nbreak.nes");
    EXPECT_EQ(entries[3].value("name").toString(), "\x1b]0;owned\x07\x1b[31mred.nes");
    EXPECT_FALSE(entries[3].contains("raw_name_hex"));
    EXPECT_EQ(entries[6].value("raw_name_hex").toString(), "626164fffe2e6e6573");
    EXPECT_EQ(snapshot(dir.path(), true), before);
    EXPECT_FALSE(QFile::exists("/etc/passwd.nes"));
    EXPECT_FALSE(QFile::exists(dir.file("x.nes")));
}

// The console report's lines carry names too: a file whose name holds an escape sequence is
// named in a failure with the sequence escaped, never sent to the terminal.
TEST(CliList, ReportLinesEscapeControlCharacters) {
    TempDir dir;
    const QString name = dir.write(QStringLiteral("in/\x1b[2Jgone\tx.zip"), "not an archive");
    for (const char* command : {"list", "test"}) {
        const CliResult r = cli(dir, {command, name});
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_FALSE(r.err.contains(QChar(0x1b))) << command;
        EXPECT_FALSE(r.err.contains(u'\t')) << command;
        EXPECT_TRUE(r.err.contains(QStringLiteral("\\x1b[2Jgone\\tx.zip"))) << command << "\n"
                                                                          << r.err.toStdString();
    }
}

TEST(CliList, AHeaderThatClaimsMillionsOfFilesCostsOnlyWhatItHolds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
    // A 7z of a few kilobytes whose header unpacks to 64 MiB claiming 32 million files, listed
    // and audited with 1 GiB of address space: refused as damaged, never ended by the limit.
    TempDir dir;
    dir.mkdir("roms");
    ASSERT_TRUE(sevenzip_header_bomb(dir.file("roms/bomb.7z"), quint64(64) << 20));
    ASSERT_LT(QFileInfo(dir.file("roms/bomb.7z")).size(), 64 << 10);
    dir.write("set.dat", "clrmamepro ( name \"Set\" )\n"
                         "game ( name \"G\" rom ( name \"g.bin\" size 10 crc 12345678 ) )\n");
    const CliResult listed =
        cli_within_memory(dir, {"list", dir.file("roms/bomb.7z")}, qint64(1) << 30);
    EXPECT_EQ(listed.code, 1) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains(dir.file("roms/bomb.7z"))) << listed.err.toStdString();
    const CliResult audited = cli_within_memory(
        dir, {"audit", "--no-cache", "--dat", dir.file("set.dat"), dir.file("roms")},
        qint64(1) << 30);
    EXPECT_EQ(audited.code, 1) << audited.err.toStdString();
    EXPECT_TRUE(audited.out.contains("Set: 0 of 1 game complete")) << audited.out.toStdString();
#endif
}

// The listing writes its lines by hand; the text of every string must be what the JSON writer
// gives, whatever the name holds.
TEST(ListJson, HandWrittenTextIsWhatTheJsonWriterGives) {
    const QString lone_high = QString(QChar(0xD83C)) + u'x';
    const QString lone_low = QString(QChar(0xDF6E)) + QChar(0xD83C);
    for (const QString& text :
         {QString(), QStringLiteral("plain.bin"), QStringLiteral("quote\" back\\slash /"),
          QStringLiteral("tab\there\nline\rcr\b\f"), QString::fromUtf8("\x01\x1f\x7f esc\x1b"),
          QString::fromUtf8("caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x8e\xae \xef\xbe\x8a"),
          QString(QChar(0xFFFD)) + QStringLiteral("bad"), QStringLiteral("\u2028\u2029\u200e"),
          lone_high, lone_low}) {
        QByteArray mine;
        vt::append_json_text(mine, text);
        const QByteArray line = vt::json_line(QJsonObject{{"k", text}}).toUtf8();
        EXPECT_EQ("{\"k\":" + mine + "}", line) << text.toStdString();
    }
}
