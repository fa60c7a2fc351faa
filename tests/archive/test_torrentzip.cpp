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

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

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
    UniqueFd fd(::open(QFile::encodeName(archive).constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return system_failure(errno);
    const Result r = write_torrentzip(fd.get(), given, dir.path(), {}, {});
    if (!r.ok()) return r;
    return fd.close();
}

QString sha1_of(const QString& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(read_all(path), QCryptographicHash::Sha1).toHex());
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

TEST(TorrentZip, TheCheckFindsWhatTorrentZipWouldNotWrite) {
    TempDir dir;
    const QString good = dir.file("good.zip");
    ASSERT_TRUE(make(dir, good, {{"a.nes", rom(3000, 'a')}, {"b.nes", rom(2000, 'b')}}).ok());
    const QByteArray bytes = read_all(good);
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    const struct {
        const char* what;
        QByteArray archive;
    } cases[] = {
        {"a comment naming another CRC",
         QByteArray(bytes).replace(bytes.size() - 1, 1, bytes.endsWith('0') ? "1" : "0")},
        {"a local header with another time", QByteArray(bytes).replace(10, 1, "\x01")},
        {"a byte after the end", bytes + "x"},
        {"a central header made by another system",
         resigned(QByteArray(bytes).replace(central + 5, 1, "\x03"))},
        {"a central header with an attribute",
         resigned(QByteArray(bytes).replace(central + 38, 1, "\x20"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_all(dir.file("odd.zip"), c.archive));
        EXPECT_FALSE(check_torrentzip(dir.file("odd.zip")).ok());
    }
    // An ordinary archive of the same files is no TorrentZip.
    ASSERT_TRUE(raw_archive(dir.file("plain.zip"), {{"a.nes", rom(3000, 'a')}}));
    EXPECT_FALSE(check_torrentzip(dir.file("plain.zip")).ok());
}
