// The engine under the faults a real collection meets: a full disk, hostile archives, links
// planted in the target, AES archives from other tools, sources that are not files.

#include "archive/results.h"
#include "archive/zip/zip.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/fifo_watch.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

// Lists files only, hidden and system ones included, sorted by name, so a leftover temporary that
// starts with a dot still shows up while subfolders do not.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A file system with little room left.
class LittleRoom : public FileSystem {
public:
    // Reports whatever byte count it was built with as free space, whatever the path, so an engine
    // that asks for room before writing sees a fixed budget.
    explicit LittleRoom(std::int64_t bytes)
        : m_bytes(bytes) {}
    std::int64_t free_space(const QString&) override { return m_bytes; }

private:
    std::int64_t m_bytes;
};

} // namespace

// The archive is built stored (level 0), so big.bin's 20000 bytes land in the archive uncompressed
// and the size limits below can be set against known sizes.
TEST(EngineFaults, AFullDiskIsAFailureAndLeavesNothingHalfDone) {
    TempDir dir;
    ZipCall z;
    z.archive_path = dir.file("full.zip");
    z.files = {dir.write("big.bin", rom(20000, 1)), dir.write("b.bin", "bb")};
    z.compression_level = 0;
    ASSERT_EQ(z.compress(), kArchiveOk);
    const QByteArray archive = read_all(z.archive_path);

    // An extracted file that does not fit is a failure, and no part of it stays.
    z.target_folder = dir.mkdir("out");
    {
        // 7000 bytes is less than big.bin's 20000, so its extraction must stop partway; the braces
        // end the limit's object before the checks that follow.
        FileSizeLimit full(7000);
        EXPECT_EQ(z.extract(), kExtractWriteFailed);
    }
    EXPECT_TRUE(z.last_error().contains("the disk is full")) << z.last_error().toStdString();
    // The listing must be empty: b.bin, which would fit, must not be left behind either.
    EXPECT_EQ(files_in(dir.file("out")), QStringList());

    // Deleting every entry on a full disk: a failure, the archive byte-identical.
    {
        // Removing every entry still means writing a new archive, and 10 bytes cannot hold one.
        FileSizeLimit full(10);
        EXPECT_NE(z.remove_entries(), kArchiveOk);
    }
    EXPECT_EQ(read_all(z.archive_path), archive);

    // Adding to it on a full disk: a failure that says so, the archive byte-identical.
    z.files = {dir.write("more.bin", rom(30000, 2))};
    {
        // The stored archive plus 30000 more bytes of more.bin cannot fit in only 1000 bytes
        // beyond its current size.
        FileSizeLimit full(archive.size() + 1000);
        EXPECT_EQ(z.compress(), kArchiveWriteFailed);
    }
    EXPECT_TRUE(z.last_error().contains("the disk is full")) << z.last_error().toStdString();
    EXPECT_EQ(read_all(z.archive_path), archive);
    // filter keeps names that contain ".zip" anywhere, so any leftover temporary with .zip in its
    // name would push the count past 1.
    EXPECT_EQ(files_in(dir.path()).filter(".zip").size(), 1) << "no temporary file left";
}

// An entry named like the archive itself, extracted into the archive's own folder, would overwrite
// the file being read.
TEST(EngineFaults, ExtractionNeverReplacesTheArchiveItReads) {
    TempDir dir;
    const QString archive = dir.file("game.zip");
    ASSERT_TRUE(
        raw_archive(archive, {{"game.zip", "not the archive"}, {"game.nes", "rom"}}, {true}));
    const QByteArray before = read_all(archive);
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = dir.path(); // the archive's own folder
    EXPECT_EQ(z.extract(), kUnsafeEntry);
    EXPECT_EQ(read_all(archive), before);
    EXPECT_EQ(read_all(dir.file("game.nes")), QByteArray("rom")) << "the other entries come out";

    // The same file reached through another name is the same file.
    ASSERT_TRUE(QFile::link(archive, dir.file("alias.zip")));
    // A symbolic link to game.zip: comparing paths alone would not see that extracting "game.zip"
    // here overwrites the archive.
    z.archive_path = dir.file("alias.zip");
    EXPECT_EQ(z.extract(), kUnsafeEntry);
    EXPECT_EQ(read_all(archive), before);
}

// An empty name, a path climbing out of the target and a name holding a newline that would forge a
// second "Failed:" line; each must be shown quoted, the newline as \x0a.
TEST(EngineFaults, AnUnsafeNameIsQuotedInItsMessageWhateverItHolds) {
    TempDir dir;
    const struct {
        QByteArray name;
        const char* shown;
    } cases[] = {
        {"", "\"\": not extracted"},
        {"../up.nes", "\"../up.nes\": not extracted"},
        {"../a\nFailed: b.zip", "\"../a\\x0aFailed: b.zip\": not extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const QString archive = dir.file("odd.zip");
        ASSERT_TRUE(method_archive(archive, c.name, "data", 0, "data"));
        ZipCall z;
        z.archive_path = archive;
        z.target_folder = dir.mkdir("out");
        EXPECT_EQ(z.extract(), kUnsafeEntry);
        EXPECT_TRUE(z.last_error().startsWith(QString::fromUtf8(c.shown)))
            << z.last_error().toStdString();
    }
}

// target/link.nes points at a file outside the target and target/sub at a folder outside it;
// extraction must write neither through them.
TEST(EngineFaults, LinksAlreadyInTheTargetAreNotFollowed) {
    TempDir dir;
    const QString secret = dir.write("outside/secret.nes", "secret");
    dir.mkdir("outside/folder");
    const QString target = dir.mkdir("target");
    ASSERT_TRUE(QFile::link(secret, dir.file("target/link.nes")));
    ASSERT_TRUE(QFile::link(dir.file("outside/folder"), dir.file("target/sub")));
    const QString archive = dir.file("a.zip");
    ASSERT_TRUE(
        raw_archive(archive, {{"link.nes", "new"}, {"sub/x.nes", "x"}, {"ok.nes", "ok"}}, {true}));
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = target;
    z.keep_folders = true;
    // The result is kUnsafeEntry because of sub/x.nes; link.nes is still written, as a new regular
    // file in place of the link.
    EXPECT_EQ(z.extract(), kUnsafeEntry);
    EXPECT_EQ(read_all(secret), QByteArray("secret")) << "the file a link points at is untouched";
    EXPECT_FALSE(QFileInfo(dir.file("target/link.nes")).isSymLink()) << "the link is replaced";
    EXPECT_EQ(read_all(dir.file("target/link.nes")), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(dir.file("outside/folder/x.nes")))
        << "nothing is written through a folder link";
    EXPECT_EQ(read_all(dir.file("target/ok.nes")), QByteArray("ok"));
}

// With 1000 bytes reported free, small.nes (500) fits and large.nes (5000) does not, so the check
// must happen per file before its bytes are written.
TEST(EngineFaults, ExtractionChecksRoomBeforeWriting) {
    TempDir dir;
    const QString archive = dir.file("a.zip");
    ASSERT_TRUE(
        raw_archive(archive, {{"small.nes", rom(500, 1)}, {"large.nes", rom(5000, 2)}}, {true}));
    LittleRoom little(1000);
    test::UseFileSystem use(&little);
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = dir.mkdir("out");
    EXPECT_EQ(z.extract(), kExtractWriteFailed);
    EXPECT_TRUE(z.last_error().contains("the disk is full")) << z.last_error().toStdString();
    EXPECT_EQ(files_in(dir.file("out")), QStringList{"small.nes"})
        << "what was extracted stays; nothing of the large file was written";
}

// The entries are rewritten below with zero CRCs, so only the AES authentication code can tell
// good data from bad.
TEST(EngineFaults, AesEntriesWithoutAChecksumAreReadAndAuthenticated) {
    TempDir dir;
    const QByteArray data = rom(30000, 5);
    const QString archive = dir.file("ae2.zip");
    ASSERT_TRUE(raw_archive(archive, {{"rom.bin", data}, {"b.bin", "second"}}, {true, "pw"}));
    // AE-2 entries carry no checksum (7-Zip writes 0): their authentication code is the check.
    QByteArray bytes = read_all(archive);
    // Offset 14 of each local header ("PK\x03\x04") is its CRC-32 field in the ZIP format; four
    // zero bytes go there.
    for (qsizetype at = 0; (at = bytes.indexOf("PK\x03\x04", at)) >= 0; at += 4)
        bytes.replace(at + 14, 4, QByteArray(4, '\0'));
    // Offset 16 of each central directory record ("PK\x01\x02") is its CRC-32 field, zeroed to
    // match the local headers.
    for (qsizetype at = 0; (at = bytes.indexOf("PK\x01\x02", at)) >= 0; at += 4)
        bytes.replace(at + 16, 4, QByteArray(4, '\0'));
    ASSERT_TRUE(write_all(archive, bytes));

    ZipCall z;
    z.archive_path = archive;
    z.password = "pw";
    EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();
    z.target_folder = dir.mkdir("out");
    ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
    EXPECT_EQ(read_all(dir.file("out/rom.bin")), data);
    EXPECT_EQ(read_all(dir.file("out/b.bin")), QByteArray("second"));

    // An empty password and a wrong one must both come back as kWrongPassword, not as damage.
    for (const char* wrong : {"", "nope"}) {
        z.password = QString::fromLatin1(wrong);
        EXPECT_EQ(z.test(), kWrongPassword) << wrong;
    }
    // Tampered data fails its authentication.
    z.password = "pw";
    QByteArray tampered = bytes;
    // The sum steps from the entry's name in its local header past the headers that follow into
    // its encrypted data; flipping one bit there must break authentication.
    const qsizetype first = tampered.indexOf("rom.bin") + 7 + 2 + 11 + 16 + 100;
    tampered[first] = char(tampered[first] ^ 1);
    ASSERT_TRUE(write_all(archive, tampered));
    EXPECT_EQ(z.test(), kDataDamaged);

    // And as 7-Zip writes them, where 7-Zip is installed.
    const QString seven = QStandardPaths::findExecutable("7zz");
    // Without 7zz on the PATH the test ends here and still passes.
    if (seven.isEmpty()) return;
    dir.write("in/big.bin", data);
    QProcess p;
    p.setWorkingDirectory(dir.file("in"));
    // Adds big.bin to a new ZIP with AES-256 encryption and the password "PW".
    p.start(seven, {"a", "-tzip", "-mem=AES256", "-pPW", dir.file("7z.zip"), "big.bin"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    z.archive_path = dir.file("7z.zip");
    z.password = "PW";
    EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();
    z.target_folder = dir.mkdir("from7z");
    ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
    EXPECT_EQ(read_all(dir.file("from7z/big.bin")), data);
}

// A FIFO as a source file would block a reader with no writer; the engine must refuse it without
// waiting.
TEST(EngineFaults, OnlyRegularFilesAreReadAndALinkedArchiveStaysALink) {
    TempDir dir;
    const QString fifo = dir.file("pipe.nes");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ZipCall z;
    z.archive_path = dir.file("p.zip");
    int result = kArchiveOk;
    EXPECT_TRUE(returns_without_a_writer(fifo, [&] {
        result = z.compress_files({{fifo, "pipe.nes"}});
    })) << "a FIFO held the engine up";
    // The failure is the source's, and the message begins with the FIFO's path so the caller can
    // tell which file failed.
    EXPECT_EQ(result, kSourceUnreadable) << "a source's failure is the source's";
    EXPECT_TRUE(z.last_error().startsWith(fifo)) << z.last_error().toStdString();
    EXPECT_FALSE(QFile::exists(z.archive_path));

    // An archive named through a link: the file behind it is updated, the link stays.
    z.archive_path = dir.file("real.zip");
    ASSERT_EQ(z.compress_files({{dir.write("a.nes", "a"), "a.nes"}}), kArchiveOk);
    ASSERT_TRUE(QFile::link(dir.file("real.zip"), dir.file("link.zip")));
    z.archive_path = dir.file("link.zip");
    // Writing through link.zip must update real.zip and leave link.zip a symbolic link, not
    // replace it with a regular file.
    ASSERT_EQ(z.compress_files({{dir.write("b.nes", "b"), "b.nes"}}), kArchiveOk);
    EXPECT_TRUE(QFileInfo(dir.file("link.zip")).isSymLink());
    QStringList listed;
    z.archive_path = dir.file("real.zip");
    ASSERT_EQ(z.list([&](const ArchiveEntry& e) { listed << e.name; }), kArchiveOk);
    EXPECT_EQ(listed, (QStringList{"a.nes", "b.nes"}));
    z.archive_path = dir.file("link.zip");
    z.filter.include = {"a.nes"};
    ASSERT_EQ(z.remove_entries(), kArchiveOk);
    EXPECT_TRUE(QFileInfo(dir.file("link.zip")).isSymLink()) << "deleting entries keeps it too";
}

// Uses Zip directly rather than ZipCall, because the archive_committed hook is set on it.
TEST(EngineFaults, ACommittedArchiveIsReadBackBeforeAnyFileIsReportedComplete) {
    TempDir dir;
    const QString a = dir.write("a.nes", rom(40000, 3));
    // The engine itself: the moment between commit and read-back is its own.
    Zip z;
    z.archive_path = dir.file("v.zip");
    z.compression_level = 0;
    z.verify_files = true;
    QStringList complete;
    z.file_progress = [&](const QString& path, int percent) {
        if (percent == 100) complete << path;
    };
    // The disk hands back other bytes than were written.
    z.archive_committed = [&](const QString& archive) {
        QByteArray bytes = read_all(archive);
        // With level 0 the data is stored, so stepping past the 30-byte fixed local header and the
        // 5-byte name "a.nes" reaches byte 20000 of the file's own data; XOR 0x20 flips one bit of
        // it.
        bytes[30 + 5 + 20000] = char(bytes[30 + 5 + 20000] ^ 0x20);
        ASSERT_TRUE(write_all(archive, bytes));
    };
    EXPECT_EQ(z.compress_files({{a, "a.nes"}}).code, kVerifyFailed);
    // file_progress must not report 100 for a file until the committed archive has read back
    // correctly.
    EXPECT_TRUE(complete.isEmpty()) << "a file whose copy does not read back is not complete";

    // Without the hook the same file archives cleanly and is reported complete exactly once.
    z.archive_committed = nullptr;
    z.archive_path = dir.file("w.zip");
    EXPECT_EQ(z.compress_files({{a, "a.nes"}}).code, kArchiveOk);
    EXPECT_EQ(complete, QStringList{a});
}

TEST(EngineFaults, ANewArchiveTakesItsNameOnlyOnceItReadsBackAndNeverOverAnother) {
    TempDir dir;
    const QString a = dir.write("a.nes", rom(40000, 3));
    const QString archive = dir.file("v.zip");
    Zip z;
    z.archive_path = archive;
    z.verify_files = true;
    QStringList complete;
    z.file_progress = [&](const QString& path, int percent) {
        if (percent == 100) complete << path;
    };
    // While the new archive is read back it has a name of its own, and another run puts its
    // archive under the name meanwhile.
    z.archive_committed = [&](const QString& written) {
        EXPECT_NE(written, archive);
        EXPECT_FALSE(QFileInfo::exists(archive));
        dir.write("v.zip", "another run's archive");
    };
    const Result r = z.compress_files({{a, "a.nes"}});
    // The engine must notice the name was taken meanwhile, refuse to overwrite it and remove its
    // own new archive.
    EXPECT_EQ(r.code, kArchiveWriteFailed);
    EXPECT_TRUE(r.why.contains("changed while")) << r.why.toStdString();
    EXPECT_EQ(read_all(archive), QByteArray("another run's archive"));
    EXPECT_TRUE(complete.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.nes", "v.zip"}))
        << "the new archive went";
}

TEST(EngineFaults, MethodsTheEngineCannotReadAreRefusedWithoutOpeningTheEntry) {
    TempDir dir;
    const QString archive = dir.file("strong.zip");
    ASSERT_TRUE(raw_archive(archive, {{"a.nes", "data"}}, {true}));
    // Flag the entry as encrypted with "strong encryption", which libzip cannot read (and
    // whose failed opens leak inside libzip: the engine must not ask).
    QByteArray bytes = read_all(archive);
    // 0x41 sets the general purpose flag bits for encrypted and strong encryption at offset 6 of
    // the local header.
    bytes[6] = char(0x41);                               // local header flags
    // The same flags at offset 8 of the central directory record, so both headers agree.
    bytes[bytes.indexOf("PK\x01\x02") + 8] = char(0x41); // central header flags
    ASSERT_TRUE(write_all(archive, bytes));
    ZipCall z;
    z.archive_path = archive;
    z.password = "pw";
    EXPECT_EQ(z.test(), kUnsupported);
    z.target_folder = dir.mkdir("out");
    EXPECT_EQ(z.extract(), kUnsupported);
    EXPECT_EQ(files_in(dir.file("out")), QStringList());
}

// The fake is built by making the first entry's stored size and CRC cover everything up to the
// central directory.
TEST(EngineFaults, EntriesThatShareTheirDataAreRefused) {
    // The first entry's stored data is stretched over the second entry, header and all: each
    // entry still reads as sound (libzip accepts it), but the same bytes come out twice. Many
    // such entries make a small archive that fills a disk.
    TempDir dir;
    const QString archive = dir.file("bomb.zip");
    ASSERT_TRUE(raw_archive(archive, {{"a.bin", rom(1000, 1)}, {"b.bin", rom(1000, 2)}}, {true}));
    QByteArray bytes = read_all(archive);
    const auto u16 = [&](qsizetype at) {
        return int(quint8(bytes[at])) | (int(quint8(bytes[at + 1])) << 8);
    };
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // The first entry's data starts after the 30-byte fixed local header, the name (length at
    // offset 26) and the extra field (length at offset 28).
    const qsizetype data = 30 + u16(26) + u16(28);
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    // The stretched span is the first entry's data plus the second entry's local header and data.
    const QByteArray stretched = bytes.mid(data, central - data);
    const quint32 crc = quint32(
        crc32(0, reinterpret_cast<const Bytef*>(stretched.constData()), uInt(stretched.size())));
    // At offset 14 of the local header and 16 of the central record come the CRC-32, compressed
    // size and uncompressed size, four bytes each; all three are set for the stretched span.
    for (const qsizetype at : {qsizetype(14), central + 16}) { // local, then central header
        put32(at, crc);
        put32(at + 4, quint32(stretched.size()));
        put32(at + 8, quint32(stretched.size()));
    }
    ASSERT_TRUE(write_all(archive, bytes));

    ZipCall z;
    z.archive_path = archive;
    EXPECT_EQ(z.test(), kArchiveInconsistent);
    // The message must name the entries whose data overlaps.
    EXPECT_TRUE(z.last_error().contains("entries 1")) << z.last_error().toStdString();
    z.target_folder = dir.mkdir("out");
    EXPECT_EQ(z.extract(), kArchiveInconsistent);
    EXPECT_EQ(files_in(dir.file("out")), QStringList());
}

// 400000 bytes gives file_progress many calls, so the growth happens during reading rather than
// before or after it.
TEST(EngineFaults, AFileThatChangesWhileItIsArchivedIsNotProven) {
    TempDir dir;
    const QString a = dir.write("a.nes", rom(400000, 4));
    ZipCall z;
    z.archive_path = dir.file("a.zip");
    z.verify_files = true;
    QStringList complete;
    bool grown = false;
    z.file_progress = [&](const QString& path, int percent) {
        if (percent == 100) complete << path;
        // grown makes the append happen once; it comes past 50 percent, while the engine is still
        // reading the file.
        if (percent > 50 && !grown) { // the file grows while it is being read
            grown = true;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("more");
        }
    };
    EXPECT_EQ(z.compress_files({{a, "a.nes"}}), kVerifyFailed);
    EXPECT_TRUE(grown);
    EXPECT_TRUE(complete.isEmpty());
    EXPECT_TRUE(z.last_error().contains("changed while it was being archived"))
        << z.last_error().toStdString();
}

// Three AES entries, each with different data, so a name paired with another entry's data would
// show up as a mismatch.
TEST(EngineFaults, AesEntriesComeOutUnderTheirOwnNamesWhateverTheDirectoryOrder) {
    TempDir dir;
    const QString archive = dir.file("order.zip");
    ASSERT_TRUE(raw_archive(
        archive, {{"a.bin", rom(1000, 'a')}, {"b.bin", rom(1000, 'b')}, {"c.bin", rom(1000, 'c')}},
        {true, "pw"}));
    // The central directory lists the entries in the reverse order of their data: legal, and
    // libarchive walks them by their data's order.
    QByteArray bytes = read_all(archive);
    const qsizetype start = bytes.indexOf("PK\x01\x02");
    const qsizetype end = bytes.indexOf("PK\x05\x06");
    QList<QByteArray> entries;
    for (qsizetype at = start; at < end;) {
        const auto u16 = [&](qsizetype p) {
            return int(quint8(bytes[p])) | (int(quint8(bytes[p + 1])) << 8);
        };
        // Each central record is 46 fixed bytes plus its name, extra field and comment, whose
        // lengths sit at offsets 28, 30 and 32; prepend reverses their order.
        const qsizetype length = 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
        entries.prepend(bytes.mid(at, length));
        at += length;
    }
    ASSERT_EQ(entries.size(), 3);
    // Only the central directory's bytes are replaced, so it keeps its length and the end record
    // ("PK\x05\x06") stays valid.
    bytes.replace(start, end - start, entries.join());
    ASSERT_TRUE(write_all(archive, bytes));

    ZipCall z;
    z.archive_path = archive;
    z.password = "pw";
    z.target_folder = dir.mkdir("out");
    ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
    for (const char c : {'a', 'b', 'c'})
        EXPECT_EQ(read_all(dir.file(QStringLiteral("out/%1.bin").arg(QChar::fromLatin1(c)))),
                  rom(1000, c))
            << c;
}

// Oddities in headers alone must not be reported as damage; only unreadable data or structure may
// be.
TEST(EngineFaults, SoundDataIsNotDamageWhateverLibzipsConsistencyCheckSays) {
    TempDir dir;
    const QString plain = dir.file("plain.zip");
    ASSERT_TRUE(raw_archive(plain, {{"a.bin", rom(3000, 1)}, {"b.bin", rom(3000, 2)}}));
    const QByteArray bytes = read_all(plain);
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    // Archives whose every entry reads back intact, though their headers disagree.
    const struct {
        const char* what;
        QByteArray archive;
    } sound[] = {
        {"a local header whose name differs in case", QByteArray(bytes).replace(30, 1, "A")},
        {"a local header whose date differs",
         QByteArray(bytes).replace(10, 4, QByteArray("\x21\x43\x65\x57", 4))},
        {"junk after the end record", bytes + QByteArray(100, 'j')},
        {"one name given twice", QByteArray(bytes)
                                     .replace(bytes.indexOf("b.bin"), 5, "a.bin")
                                     .replace(bytes.indexOf("b.bin", central), 5, "a.bin")},
    };
    for (const auto& c : sound) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_all(dir.file("odd.zip"), c.archive));
        ZipCall z;
        z.archive_path = dir.file("odd.zip");
        EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();
        z.target_folder = dir.file("out");
        EXPECT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
    }
    // Archives whose data or structure is damaged.
    QByteArray bad_crc = bytes;
    // Flips a bit of the first central record's CRC and copies that byte to the local header's
    // CRC, so the two headers agree yet neither matches the data.
    bad_crc[central + 16] = char(bad_crc[central + 16] ^ 1);
    bad_crc[14] = bad_crc[central + 16];
    const struct {
        const char* what;
        QByteArray archive;
    } damaged[] = {
        {"a wrong checksum", bad_crc},
        {"cut in its directory", bytes.left(central + 20)},
        {"cut in its data", bytes.left(2000)},
        {"no archive at all", QByteArray(3000, 'x')},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_all(dir.file("bad.zip"), c.archive));
        ZipCall z;
        z.archive_path = dir.file("bad.zip");
        // Whatever code each case gives, result_means_damage must count it as damage.
        EXPECT_TRUE(result_means_damage(z.test())) << z.last_error().toStdString();
    }
    // Sound, but not readable without the password: never damage.
    ASSERT_TRUE(raw_archive(dir.file("aes.zip"), {{"a.bin", rom(100, 3)}}, {false, "pw"}));
    ZipCall locked;
    locked.archive_path = dir.file("aes.zip");
    // A locked archive tested with an empty or wrong password must be kWrongPassword, which
    // result_means_damage does not count as damage.
    for (const char* password : {"", "wrong"}) {
        locked.password = QString::fromLatin1(password);
        const int r = locked.test();
        EXPECT_EQ(r, kWrongPassword) << password;
        EXPECT_FALSE(result_means_damage(r));
    }
    // A method libzip lacks is read through libarchive.
    const QString seven = QStandardPaths::findExecutable("7zz");
    if (seven.isEmpty()) return;
    dir.write("in/h.txt", rom(5000, 4));
    QProcess p;
    p.setWorkingDirectory(dir.file("in"));
    // Adds h.txt to a new ZIP compressed with PPMd.
    p.start(seven, {"a", "-tzip", "-mm=PPMd", dir.file("ppmd.zip"), "h.txt"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    ZipCall ppmd;
    ppmd.archive_path = dir.file("ppmd.zip");
    EXPECT_EQ(ppmd.test(), kArchiveOk) << ppmd.last_error().toStdString();
    ppmd.target_folder = dir.mkdir("ppmd");
    ASSERT_EQ(ppmd.extract(), kArchiveOk) << ppmd.last_error().toStdString();
    EXPECT_EQ(read_all(dir.file("ppmd/h.txt")), rom(5000, 4));
}
