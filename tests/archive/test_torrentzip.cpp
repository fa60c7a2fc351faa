// TorrentZip archives: the known answers byte for byte, the order and names, the same bytes
// whatever order the files come in, a file large enough to be spooled, and the check that
// tells a TorrentZip archive from one that only looks like it.

#include "archive/results.h"
#include "archive/zip/torrentzip.h"
#include "common/disk.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

// Writes the TorrentZip archive of `entries` to `archive` (spooling in `spool`), taking what
// `ahead` deflated and telling what was laid out in `laid`.
Result write_to(const QString& archive, const std::vector<TorrentZipEntry>& entries,
                const QString& spool, TorrentZipAhead* ahead = nullptr,
                std::vector<TorrentZipLaid>* laid = nullptr) {
    UniqueFd fd(::open(QFile::encodeName(archive).constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return system_failure(errno);
    const Result r = write_torrentzip(fd.get(), entries, spool, {}, {}, ahead, laid);
    if (!r.ok()) return r;
    return fd.close();
}

// Writes the archive of `entries` (name → contents, files made in `dir`) to `archive`.
Result make(const TempDir& dir, const QString& archive,
            const std::vector<std::pair<QString, QByteArray>>& entries) {
    std::vector<TorrentZipEntry> given;
    int n = 0;
    for (const auto& [name, data] : entries) {
        if (name.endsWith('/')) {
            given.push_back({name, {}});
            continue;
        }
        given.push_back({name, dir.write(QStringLiteral("src/%1.bin").arg(n++), data)});
    }
    return write_to(archive, given, dir.path());
}

// Entry 0 of `archive` as `name`, holding `data` by its size and CRC-32.
TorrentZipEntry first_entry(const QString& name, const QString& archive, const QByteArray& data) {
    TorrentZipEntry entry{name, archive, 0};
    entry.size = data.size();
    entry.crc = quint32(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    return entry;
}

QString sha1_of(const QString& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(read_all(path), QCryptographicHash::Sha1).toHex());
}

QString md5_of(const QString& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(read_all(path), QCryptographicHash::Md5).toHex());
}

QStringList raw_names(const QString& archive) {
    QStringList out;
    ZipCall z;
    z.archive_path = archive;
    z.list([&](const ArchiveEntry& e) { out << QString::fromLatin1(e.raw_name.toHex()); });
    return out;
}

// The archive with its comment made to name its directory's CRC again, as a tool that sets
// a field differently and signs the result would leave it.
QByteArray resigned(QByteArray bytes) {
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    const qsizetype end = bytes.lastIndexOf("PK\x05\x06");
    const QByteArray directory = bytes.mid(central, end - central);
    const auto crc = std::uint32_t(
        ::crc32(0, reinterpret_cast<const Bytef*>(directory.constData()), uInt(directory.size())));
    bytes.replace(bytes.size() - 8, 8,
                  QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper().toLatin1());
    return bytes;
}

} // namespace

TEST(TorrentZip, TheKnownArchivesComeOutByteForByte) {
    ASSERT_TRUE(torrentzip_self_test().ok()) << torrentzip_self_test().why.toStdString();
    TempDir dir;
    const struct {
        std::vector<std::pair<QString, QByteArray>> entries;
        qint64 bytes;
        const char* sha1;
    } known[] = {
        {{{"test.txt", "testing...testing...testing...\n"}},
         152,
         "620ffa8889f35967846ab079995cfd9abf0c78c6"},
        {{{"y", "y\n"}, {"x", "x\n"}}, 208, "6cfd0a7b99b24981d17c622cf95671f5dc9e4a21"},
        {{}, 44, "d8c3162a15eaf48af447de30e5b390db2f519e38"},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.sha1);
        const QString archive = dir.file("known.zip");
        ASSERT_TRUE(make(dir, archive, k.entries).ok());
        EXPECT_EQ(QFileInfo(archive).size(), k.bytes);
        EXPECT_EQ(sha1_of(archive), QString::fromLatin1(k.sha1));
        EXPECT_TRUE(check_torrentzip(archive).ok()) << check_torrentzip(archive).why.toStdString();
    }
}

// Archives other TorrentZip writers made of one name each (4,096 zero bytes, or none), and of
// empty folders only: CP437 with the pictures of 0x01 to 0x1F, UTF-8 where CP437 has no place
// for a character, and the folder entries deflated as an empty stream.
TEST(TorrentZip, NamesAndFoldersComeOutAsTheKnownArchives) {
    TempDir dir;
    const QByteArray zeros(4096, '\0');
    const struct {
        std::vector<std::pair<QString, QByteArray>> entries;
        const char* md5;
    } known[] = {
        {{{"caf\u00e9", zeros}}, "3afbc02191a7ee92df2a4c757b92668a"},
        {{{"\u263a\u263b", zeros}}, "41111c300b550951086d4a4267fdb22a"},
        {{{"\u4f60\u597d", zeros}}, "69c166dbd72a3689aee86bf22c37b384"},
        {{{"small", {}}}, "a52c8dc34d9876338e3f2c99658436e5"},
        {{{"two/", {}}, {"one/", {}}}, "c9c03c1fa878389cd3f573610c6ceee6"},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.md5);
        const QString archive = dir.file("known.zip");
        ASSERT_TRUE(make(dir, archive, k.entries).ok());
        EXPECT_EQ(md5_of(archive), QString::fromLatin1(k.md5));
        EXPECT_TRUE(check_torrentzip(archive).ok()) << check_torrentzip(archive).why.toStdString();
    }
    // A folder below a folder, and nothing else, is a TorrentZip archive too.
    ASSERT_TRUE(make(dir, dir.file("nested.zip"), {{"parent/child/", {}}}).ok());
    EXPECT_TRUE(check_torrentzip(dir.file("nested.zip")).ok());
    EXPECT_EQ(raw_names(dir.file("nested.zip")), QStringList{QByteArray("parent/child/").toHex()});
}

// CP437 whole: the pictures DOS shows for 0x01 to 0x1F and 0x7F are characters of names like
// any other, and every byte reads back as the character it was written for. The control
// characters themselves have no place in it.
TEST(TorrentZip, EveryCp437ByteStandsForOneCharacterBothWays) {
    const QString pictures = QStringLiteral("\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8"
                                            "\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c\u25ba"
                                            "\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191"
                                            "\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc");
    ASSERT_EQ(pictures.size(), 31);
    bool utf8 = true;
    QByteArray low;
    for (int b = 1; b < 0x20; ++b)
        low.append(char(b));
    EXPECT_EQ(torrentzip_name(pictures, &utf8), low);
    EXPECT_FALSE(utf8);
    EXPECT_EQ(torrentzip_name(QStringLiteral("\u2302"), &utf8), QByteArray("\x7f"));
    EXPECT_FALSE(utf8);
    QSet<QChar> seen;
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const QByteArray byte(1, char(b));
        const QString text = torrentzip_text(byte, false);
        ASSERT_EQ(text.size(), 1);
        EXPECT_FALSE(seen.contains(text[0])) << "two bytes read as one character";
        seen.insert(text[0]);
        EXPECT_EQ(torrentzip_name(text, &utf8), byte);
        EXPECT_FALSE(utf8);
    }
    for (const QString& control : {QStringLiteral("a\u0001"), QStringLiteral("a\u007f"),
                                   QStringLiteral("tab\there")}) {
        EXPECT_EQ(torrentzip_name(control, &utf8), control.toUtf8());
        EXPECT_TRUE(utf8);
    }
}

TEST(TorrentZip, OrderAndNamesFollowTheRulesWhateverOrderTheFilesCome) {
    TempDir dir;
    std::vector<std::pair<QString, QByteArray>> entries = {
        {"def", "1"},
        {"ABC", "2"},
        {"abc", "3"},
        {"-dash", "4"},
        {"1one", "5"},
        {"Zeta", "6"},
        {"a/x.bin", "7"},
        {"a/", ""},
        {"empty/", ""},
        {"\u00e9t\u00e9.nes", "8"},
        {"\u65e5\u672c.nes", "9"},
    };
    ASSERT_TRUE(make(dir, dir.file("one.zip"), entries).ok());
    std::reverse(entries.begin(), entries.end());
    ASSERT_TRUE(make(dir, dir.file("two.zip"), entries).ok());
    EXPECT_EQ(read_all(dir.file("one.zip")), read_all(dir.file("two.zip")))
        << "the same files give the same bytes";
    EXPECT_TRUE(check_torrentzip(dir.file("one.zip")).ok())
        << check_torrentzip(dir.file("one.zip")).why.toStdString();
    // Folded ASCII order, ties by bytes; "a/" is dropped beside "a/x.bin"; "été" in CP437
    // (0x82 't' 0x82), the Japanese name in UTF-8.
    EXPECT_EQ(raw_names(dir.file("one.zip")),
              (QStringList{QByteArray("-dash").toHex(), QByteArray("1one").toHex(),
                           QByteArray("a/x.bin").toHex(), QByteArray("ABC").toHex(),
                           QByteArray("abc").toHex(), QByteArray("def").toHex(),
                           QByteArray("empty/").toHex(), QByteArray("Zeta").toHex(),
                           QByteArray("\x82t\x82.nes").toHex(),
                           QString("\u65e5\u672c.nes").toUtf8().toHex()}));
    if (have_unzip()) {
        EXPECT_TRUE(unzip_tests_sound(dir.file("one.zip")));
    }
    ZipCall z;
    z.archive_path = dir.file("one.zip");
    EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();

    // Names TorrentZip cannot hold are refused before anything is written.
    for (const auto& bad : std::vector<std::vector<std::pair<QString, QByteArray>>>{
             {{"a\\b", "x"}}, {{"same", "1"}, {"same", "2"}}, {{"", "x"}}}) {
        EXPECT_FALSE(make(dir, dir.file("bad.zip"), bad).ok());
        EXPECT_EQ(QFileInfo(dir.file("bad.zip")).size(), 0);
    }
}

// Beyond ASCII the order is the names' UTF-16 code units: not the CP437 bytes (0x81 u-umlaut
// before 0x82 e-acute), not the UTF-8 bytes or code points (an emoji, a surrogate pair, before
// half-width katakana), and no letter but A to Z folded.
TEST(TorrentZip, BeyondAsciiTheOrderIsTheTextsNotTheBytes) {
    TempDir dir;
    const QStringList in_order = {
        QStringLiteral("-dash"),
        QStringLiteral("ABC"),
        QStringLiteral("abc"),
        QStringLiteral("Zeta"),
        QStringLiteral("\u00c92.nes"),         // É2: 0x90 in CP437
        QStringLiteral("\u00e9.nes"),          // é: 0x82
        QStringLiteral("\u00f1.nes"),          // ñ: 0xA4
        QStringLiteral("\u00fc.nes"),          // ü: 0x81
        QStringLiteral("\u263a.nes"),          // ☺: 0x01
        QStringLiteral("\u4f60\u597d.nes"),    // UTF-8
        QStringLiteral("\U0001f3ae.nes"),      // 🎮: D83C DFAE, UTF-8 F0 9F 8E AE
        QStringLiteral("\uff8a.nes"),          // ﾊ: FF8A, UTF-8 EF BE 8A
    };
    std::vector<std::pair<QString, QByteArray>> entries;
    for (qsizetype i = in_order.size() - 1; i >= 0; --i)
        entries.push_back({in_order[i], QByteArray::number(i)});
    std::swap(entries[2], entries[7]);
    const QString archive = dir.file("order.zip");
    ASSERT_TRUE(make(dir, archive, entries).ok());
    QStringList expected;
    for (const QString& name : in_order) {
        bool utf8 = false;
        expected << QString::fromLatin1(torrentzip_name(name, &utf8).toHex());
    }
    EXPECT_EQ(raw_names(archive), expected);
    EXPECT_EQ(expected[7], QStringLiteral("812e6e6573")) << "u-umlaut in CP437";
    EXPECT_EQ(expected[8], QStringLiteral("012e6e6573")) << "the smiling face in CP437";
    EXPECT_TRUE(check_torrentzip(archive).ok()) << check_torrentzip(archive).why.toStdString();
    ZipCall z;
    z.archive_path = archive;
    EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();
}

TEST(TorrentZip, AFileLargerThanWhatIsHeldInMemoryIsSpooledAndComesOutTheSame) {
    TempDir dir;
    const QByteArray big = varied(40 << 20, 7);
    const QString archive = dir.file("big.zip");
    ASSERT_TRUE(make(dir, archive, {{"big.bin", big}, {"small.bin", "small"}}).ok());
    EXPECT_TRUE(check_torrentzip(archive).ok()) << check_torrentzip(archive).why.toStdString();
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = dir.mkdir("out");
    ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
    EXPECT_EQ(read_all(dir.file("out/big.bin")), big);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"big.zip"}))
        << "no spool file is left";
}

namespace {

// An archive laid out from its headers, as a tool that breaks one rule would write it: the
// entries in the order given, each holding its bytes as they are (the check inflates nothing),
// `stub` before the first and `gap` after each, the directory signed as TorrentZip signs it.
QByteArray forged(const std::vector<std::pair<QByteArray, QByteArray>>& entries,
                  const QByteArray& stub = {}, const QByteArray& gap = {}, bool utf8 = false) {
    QByteArray out = stub;
    std::vector<TorrentZipLaid> laid;
    for (const auto& [name, data] : entries) {
        TorrentZipLaid e;
        e.name = name;
        e.utf8 = utf8;
        e.crc = std::uint32_t(
            ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        e.size = e.packed = std::uint64_t(data.size());
        e.offset = std::uint64_t(out.size());
        out += torrentzip_local_header(e) + data + gap;
        laid.push_back(e);
    }
    return out + torrentzip_directory_and_end(laid, std::uint64_t(out.size()));
}

// The archive with a field of its first central header (at `at` past its signature) and, with
// `local_at` >= 0, the same field of its first local header set to `value`, then signed anew.
QByteArray with_field(QByteArray bytes, qsizetype at, const QByteArray& value,
                      qsizetype local_at = -1) {
    bytes.replace(bytes.indexOf("PK\x01\x02") + at, value.size(), value);
    if (local_at >= 0) bytes.replace(local_at, value.size(), value);
    return resigned(bytes);
}

// The archive with an extra field (a timestamp, as most tools add) in its first central header.
QByteArray with_extra(QByteArray bytes) {
    const QByteArray extra("UT\x05\x00\x03\x00\x00\x00\x00", 9);
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    const qsizetype name_len = qsizetype(uchar(bytes[central + 28]));
    bytes[central + 30] = char(extra.size());
    bytes.insert(central + 46 + name_len, extra);
    const qsizetype end = bytes.lastIndexOf("PK\x05\x06");
    bytes[end + 12] = char(uchar(bytes[end + 12]) + extra.size()); // the directory's size
    return resigned(bytes);
}

} // namespace

TEST(TorrentZip, TheCheckNamesTheRuleEachNearMissBreaks) {
    TempDir dir;
    const QString good = dir.file("good.zip");
    ASSERT_TRUE(make(dir, good, {{"a.nes", rom(3000, 'a')}, {"b.nes", rom(2000, 'b')}}).ok());
    ASSERT_TRUE(check_torrentzip(good).ok()) << check_torrentzip(good).why.toStdString();
    const QByteArray bytes = read_all(good);
    const QByteArray a = rom(300, 'a'), b = rom(200, 'b');
    ASSERT_TRUE(write_all(dir.file("forged.zip"), forged({{"a.nes", a}, {"b.nes", b}})));
    ASSERT_TRUE(check_torrentzip(dir.file("forged.zip")).ok()) << "the forger itself lays out "
                                                                  "TorrentZip";
    ASSERT_TRUE(write_all(dir.file("forged.zip"), forged({{"\x82.nes", a}, {"\x81.nes", b}})));
    ASSERT_TRUE(check_torrentzip(dir.file("forged.zip")).ok()) << "e-acute before u-umlaut";
    const struct {
        QByteArray archive;
        const char* reason;
    } cases[] = {
        {QByteArray(bytes).replace(bytes.size() - 22, 14, "TORRENTZIPPEX-"),
         "its comment is not TorrentZip's"},
        {QByteArray(bytes).replace(bytes.size() - 1, 1, bytes.endsWith('0') ? "1" : "0"),
         "its directory's CRC is not the one its comment names"},
        {forged({{"b.nes", b}, {"a.nes", a}}), "its entries are not in TorrentZip's order"},
        {forged({{"a.nes", a}, {"A.NES", b}}), "its entries are not in TorrentZip's order"},
        // The CP437 bytes' order (u-umlaut 0x81, e-acute 0x82), not the names'.
        {forged({{"\x81.nes", a}, {"\x82.nes", b}}), "its entries are not in TorrentZip's order"},
        // UTF-8's order: half-width katakana before an emoji.
        {forged({{"\xef\xbe\x8a", a}, {"\xf0\x9f\x8e\xae", b}}, {}, {}, true),
         "its entries are not in TorrentZip's order"},
        // A character CP437 has a place for, stored as UTF-8; a name that is not UTF-8 at all.
        {forged({{"\xe2\x98\xba", a}}, {}, {}, true), "a name is not stored as TorrentZip stores it"},
        {forged({{"\xff\xfe", a}}, {}, {}, true), "a name is not stored as TorrentZip stores it"},
        {with_field(bytes, 5, "\x03"), "a header field is not as TorrentZip sets it"},
        {with_field(bytes, 38, "\x20"), "a header field is not as TorrentZip sets it"},
        {with_extra(bytes), "an entry holds an extra field"},
        {QByteArray(bytes).replace(10, 1, "\x01"), "an entry's time is not TorrentZip's"},
        {with_field(bytes, 12, "\x01"), "an entry's time is not TorrentZip's"},
        {with_field(bytes, 8, "\x0A", 6), "an entry has a data descriptor"},
        {forged({{"abc", a}}, {}, {}, true), "a name is not stored as TorrentZip stores it"},
        {forged({{"a\\b", a}}), "a name is not stored as TorrentZip stores it"},
        {forged({{"a.nes", a}}, "MZ stub"), "bytes lie before, between or after its entries"},
        {forged({{"a.nes", a}, {"b.nes", b}}, {}, "pad"),
         "bytes lie before, between or after its entries"},
        {bytes + "x", "bytes lie before, between or after its entries"},
        {forged({{"a/", {}}, {"a/x", a}}), "it holds a redundant folder entry"},
        {bytes.left(bytes.size() - 30), "its comment is not TorrentZip's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(write_all(dir.file("odd.zip"), c.archive));
        const Result r = check_torrentzip(dir.file("odd.zip"));
        EXPECT_EQ(r.code, kArchiveInconsistent);
        EXPECT_TRUE(r.why.startsWith(QStringLiteral("not TorrentZip: ") + c.reason))
            << r.why.toStdString();
    }
    // An ordinary archive of the same files is no TorrentZip.
    ASSERT_TRUE(raw_archive(dir.file("plain.zip"), {{"a.nes", rom(3000, 'a')}}));
    EXPECT_FALSE(check_torrentzip(dir.file("plain.zip")).ok());
}

TEST(TorrentZip, AZlibThatDeflatesOtherwiseIsRefused) {
    EXPECT_TRUE(torrentzip_known_answers(
                    {{{{"test.txt", "testing...testing...testing...\n"}},
                      "620ffa8889f35967846ab079995cfd9abf0c78c6"}})
                    .ok());
    // A vector this zlib cannot meet stands for a zlib that deflates otherwise.
    const Result r = torrentzip_known_answers(
        {{{{"test.txt", "testing...testing...testing...\n"}},
          "620ffa8889f35967846ab079995cfd9abf0c78c7"}});
    EXPECT_EQ(r.code, kUnsupported);
    EXPECT_EQ(r.why, QStringLiteral("TorrentZip needs the reference zlib deflate; this build "
                                    "links zlib ") +
                         QString::fromLatin1(zlibVersion()));
}

TEST(TorrentZip, SizesAndOffsetsPast4GiBTakeZip64WhereTheyNeedIt) {
    // A sparse archive: the first entry's data (5 GiB, never written) lies in a hole, so the
    // second entry starts past 4 GiB and only its offset needs ZIP64, as does the directory.
    TempDir dir;
    const QString archive = dir.file("big.zip");
    const std::uint64_t big = (std::uint64_t(5) << 30) + 17;
    TorrentZipLaid first{"a.bin", false, 0x12345678, big, big, 0};
    QByteArray head = torrentzip_local_header(first);
    EXPECT_EQ(head.size(), 30 + 5 + 20) << "the local header carries both sizes in ZIP64";
    TorrentZipLaid second{"b.bin", false, 0x9ABCDEF0, 5, 5,
                          std::uint64_t(head.size()) + big};
    const QByteArray second_head = torrentzip_local_header(second);
    EXPECT_EQ(second_head.size(), 30 + 5) << "a small entry's local header has no ZIP64 field";
    const std::uint64_t directory_at = second.offset + std::uint64_t(second_head.size()) + 5;
    const QByteArray tail = torrentzip_directory_and_end({first, second}, directory_at);
    {
        UniqueFd fd(::open(QFile::encodeName(archive).constData(), O_WRONLY | O_CREAT | O_CLOEXEC,
                           0644));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::pwrite(fd.get(), head.constData(), size_t(head.size()), 0), head.size());
        const QByteArray rest = second_head + "hello" + tail;
        if (::pwrite(fd.get(), rest.constData(), size_t(rest.size()), off_t(second.offset)) !=
            rest.size())
            GTEST_SKIP() << "this file system holds no sparse file of 5 GiB";
        ASSERT_TRUE(fd.close().ok());
    }
    EXPECT_TRUE(check_torrentzip(archive).ok()) << check_torrentzip(archive).why.toStdString();
    // The central headers: the first with both sizes in ZIP64, the second with its offset only;
    // then the ZIP64 end record and locator before the end record.
    const qsizetype central = tail.indexOf("PK\x01\x02");
    EXPECT_EQ(central, 0);
    EXPECT_EQ(tail.mid(central + 30, 2), QByteArray("\x14\x00", 2)) << "extra: 4 + 2 sizes";
    const qsizetype central2 = tail.indexOf("PK\x01\x02", 1);
    EXPECT_EQ(tail.mid(central2 + 30, 2), QByteArray("\x0C\x00", 2)) << "extra: 4 + offset";
    EXPECT_EQ(tail.mid(central2 + 42, 4), QByteArray("\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(tail.mid(central2 + 24, 4), QByteArray("\x05\x00\x00\x00", 4));
    EXPECT_TRUE(tail.contains("PK\x06\x06") && tail.contains("PK\x06\x07"));
    // Another reader agrees on every size and offset.
    if (const QString listing = program_output("zipinfo", {"-v", archive}); !listing.isEmpty()) {
        EXPECT_TRUE(listing.contains(QString::number(big))) << listing.toStdString();
        EXPECT_TRUE(listing.contains(QString::number(second.offset))) << listing.toStdString();
    }
}

// An entry planned ahead from an archive that was written again before the archive taking it
// was written (whether the work ran before or after): the writer takes the entry as the archive
// holds it now, never the data planned.
TEST(TorrentZip, AnEntryPlannedAheadFromAnArchiveWrittenAgainSinceIsTakenAsItIsNow) {
    TempDir dir;
    const QByteArray was = varied(50000, 1), now = varied(50000, 2);
    const QString source = dir.file("source.zip");
    ASSERT_TRUE(raw_archive(source, {{"a.bin", was}}));
    const TorrentZipEntry planned = first_entry("x.bin", source, was);
    TorrentZipAhead ahead({});
    ahead.plan_archive({planned}, dir.path());
    ahead.start();
    ASSERT_TRUE(raw_archive(dir.file("again.zip"), {{"a.bin", now}}));
    ASSERT_EQ(::rename(QFile::encodeName(dir.file("again.zip")).constData(),
                       QFile::encodeName(source).constData()),
              0);
    const QString written = dir.file("written.zip");
    ASSERT_TRUE(write_to(written, {first_entry("x.bin", source, now)}, dir.path(), &ahead).ok());
    ASSERT_TRUE(make(dir, dir.file("expected.zip"), {{"x.bin", now}}).ok());
    EXPECT_EQ(read_all(written), read_all(dir.file("expected.zip")));
}

// A large entry is inflated again as it is deflated, so its read-back compares the bytes stored
// with the ones checked: one byte changed on the disk afterwards is found either way.
TEST(TorrentZip, AnEntryCheckedAsItWasDeflatedIsReadBackByItsStoredBytes) {
    TempDir dir;
    const QByteArray data = varied(9 << 20, 7);
    const QString source = dir.file("source.zip");
    ASSERT_TRUE(raw_archive(source, {{"big.bin", data}}));
    const TorrentZipEntry entry = first_entry("big.bin", source, data);
    const QString written = dir.file("written.zip");
    std::vector<TorrentZipLaid> laid;
    ASSERT_TRUE(write_to(written, {entry}, dir.path(), nullptr, &laid).ok());
    ASSERT_EQ(laid.size(), 1u);
    ASSERT_TRUE(laid[0].packed_crc.has_value());
    TorrentZipEntry back = entry;
    back.path.clear();
    back.packed_crc = laid[0].packed_crc;
    EXPECT_TRUE(read_entries_through(written, {}, {back}, {}).ok());

    QByteArray bytes = read_all(written);
    const qsizetype middle = qsizetype(laid[0].offset + laid[0].packed / 2) + 40;
    bytes[middle] = char(bytes[middle] ^ 0x10);
    ASSERT_TRUE(write_all(written, bytes));
    const Result compared = read_entries_through(written, {}, {back}, {});
    EXPECT_EQ(compared.code, kVerifyFailed) << compared.why.toStdString();
    back.packed_crc.reset();
    EXPECT_EQ(read_entries_through(written, {}, {back}, {}).code, kVerifyFailed);
}
