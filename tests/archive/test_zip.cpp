/*
 * Exercises ZipCall's compress, extract, test, list and remove_entries against real archives on
 * disk. Results are judged both by the status codes ZipCall returns and by reading archives back
 * directly through libzip with the local entries() helper, so ZipCall's own listing is not relied
 * on. Cases cover store versus deflate, traditional and AES encryption, checks by installed unzip
 * and 7z, adding to existing archives, literal entry names, progress and cancel, read-only
 * archives and a faulty FileSystem swapped in, damaged data, entry names reaching outside the
 * target, and entry removal.
 */
#include "archive/extract_target.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <zip.h>

using namespace vt;
using test::NoWriteAccess;
using namespace vt::test;

namespace {

// Names, methods and encryption of an archive's entries, read straight from libzip.
struct Entry {
    QString name;
    // Compared with ZIP_CM_STORE or ZIP_CM_DEFLATE.
    int method;
    // Compared with ZIP_EM_TRAD_PKWARE.
    int encryption;
    // The uncompressed size from zip_stat, checked against the source file's length.
    std::uint64_t size;
};
// Returns entries in index order, or an empty list when libzip cannot open the file, so a missing
// archive reads like an empty one; zip_discard closes it without writing anything back.
std::vector<Entry> entries(const QString& archive) {
    std::vector<Entry> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        out.push_back(
            {QString::fromUtf8(st.name), int(st.comp_method), int(st.encryption_method), st.size});
    }
    zip_discard(za);
    return out;
}
QStringList names(const QString& archive) {
    QStringList out;
    for (const Entry& e : entries(archive))
        out << e.name;
    return out;
}

} // namespace

// Level 0 must store and level 9 deflate; each archive is then extracted and tested so both
// round-trip the 200000-byte and 100-byte inputs.
TEST(Zip, StoresAtLevelZeroDeflatesAtNineAndReadsBack) {
    TempDir dir;
    const QString a = dir.write("in/a.nes", rom(200000, 1));
    const QString b = dir.write("in/b.smc", rom(100, 2));
    for (int level : {0, 9}) {
        ZipCall z;
        z.archive_path = dir.file(QStringLiteral("out%1.zip").arg(level));
        z.files = {a, b};
        z.compression_level = level;
        ASSERT_EQ(z.compress(), kArchiveOk) << z.last_error().toStdString();
        const auto e = entries(z.archive_path);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].name, QStringLiteral("a.nes"));
        EXPECT_EQ(e[0].method, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
        EXPECT_EQ(e[0].size, 200000u);

        z.target_folder = dir.mkdir(QStringLiteral("x%1").arg(level));
        ASSERT_EQ(z.extract(), kArchiveOk);
        EXPECT_EQ(read_all(dir.file(QStringLiteral("x%1/a.nes").arg(level))), rom(200000, 1));
        EXPECT_EQ(read_all(dir.file(QStringLiteral("x%1/b.smc").arg(level))), rom(100, 2));
        EXPECT_EQ(z.test(), kArchiveOk);
    }
}

TEST(Zip, PasswordEncryptsWithTraditionalPkwareAndIsNeededToRead) {
    TempDir dir;
    const QString a = dir.write("a.nes", rom(5000, 3));
    ZipCall z;
    z.archive_path = dir.file("secret.zip");
    z.files = {a};
    // A non-ASCII password has to round-trip between compress and extract.
    z.password = QStringLiteral("s3cret pässword");
    ASSERT_EQ(z.compress(), kArchiveOk);
    ASSERT_EQ(entries(z.archive_path).at(0).encryption, ZIP_EM_TRAD_PKWARE);

    z.target_folder = dir.mkdir("right");
    EXPECT_EQ(z.extract(), kArchiveOk);
    EXPECT_EQ(read_all(dir.file("right/a.nes")), rom(5000, 3));

    // A wrong traditional password passes its one-byte check once in 256 and then fails on
    // the data instead: either way the archive is refused and nothing is written.
    for (const char* pw : {"", "wrong"}) {
        z.password = QString::fromUtf8(pw);
        z.target_folder = dir.mkdir("denied");
        const int extracted = z.extract(), tested = z.test();
        // The empty password is always refused as kWrongPassword, unlike a wrong non-empty one.
        if (*pw == 0) {
            EXPECT_EQ(extracted, kWrongPassword);
            EXPECT_EQ(tested, kWrongPassword);
        } else {
            EXPECT_TRUE(extracted == kWrongPassword || extracted == kDataDamaged) << extracted;
            EXPECT_TRUE(tested == kWrongPassword || tested == kDataDamaged) << tested;
        }
        EXPECT_FALSE(QFile::exists(dir.file("denied/a.nes"))) << "nothing half-written";
    }
}

TEST(Zip, ReadsAesEncryptedArchives) {
    TempDir dir;
    const QString archive = dir.file("aes.zip");
    int err = 0;
    // libzip writes the AES archive here, so ZipCall is checked only as a reader of it.
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE, &err);
    ASSERT_NE(za, nullptr);
    // static because zip_source_buffer with freep 0 neither copies nor frees the buffer, which
    // must outlive zip_close; sizeof counts the trailing NUL, so 21 bytes are stored and compared.
    static const char data[] = "an AES protected ROM";
    const zip_int64_t i =
        zip_file_add(za, "rom.bin", zip_source_buffer(za, data, sizeof data, 0), 0);
    ASSERT_EQ(zip_file_set_encryption(za, zip_uint64_t(i), ZIP_EM_AES_256, "pw"), 0);
    ASSERT_EQ(zip_close(za), 0);
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = dir.mkdir("x");
    z.password = "pw";
    EXPECT_EQ(z.test(), kArchiveOk);
    ASSERT_EQ(z.extract(), kArchiveOk);
    EXPECT_EQ(read_all(dir.file("x/rom.bin")), QByteArray(data, sizeof data));
}

TEST(Zip, ArchivesPassOtherUnzippers) {
    TempDir dir;
    const QString a = dir.write("a.nes", rom(70000, 4));
    const QString b = dir.write("b b.smc", rom(3, 5));
    for (const QString& pw : {QString(), QStringLiteral("pw123")}) {
        ZipCall z;
        z.archive_path = dir.file(pw.isEmpty() ? "plain.zip" : "locked.zip");
        z.files = {a, b};
        z.password = pw;
        ASSERT_EQ(z.compress(), kArchiveOk);
        // Each outside check runs only when its tool is found on PATH; unzip gets -qq -t and the
        // password through -P.
        const QString unzip = QStandardPaths::findExecutable("unzip");
        if (!unzip.isEmpty()) {
            QStringList args = {"-t"};
            if (!pw.isEmpty()) args << "-P" << pw;
            EXPECT_EQ(QProcess::execute(unzip, args << "-qq" << z.archive_path), 0) << "unzip -t";
        }
        QString sevenzip = QStandardPaths::findExecutable("7z");
        if (sevenzip.isEmpty()) sevenzip = QStandardPaths::findExecutable("7zz");
        if (!sevenzip.isEmpty()) {
            QProcess p;
            // The password is appended to -p, so the plain archive gets a bare -p.
            p.start(sevenzip, {"t", "-p" + pw, z.archive_path});
            p.waitForFinished(-1);
            EXPECT_EQ(p.exitCode(), 0) << "7z t";
        }
        if (unzip.isEmpty() && sevenzip.isEmpty()) GTEST_SKIP() << "neither unzip nor 7z installed";
    }
}

TEST(Zip, AddsToAnExistingArchiveButNeverOverAnotherFilesEntry) {
    TempDir dir;
    ZipCall z;
    z.archive_path = dir.file("set.zip");
    z.files = {dir.write("one/game.nes", "old")};
    ASSERT_EQ(z.compress(), kArchiveOk);
    z.files = {dir.write("two/other.nes", "other")};
    ASSERT_EQ(z.compress(), kArchiveOk);
    EXPECT_EQ(names(z.archive_path), (QStringList{"game.nes", "other.nes"}));
    // Another file under a name the archive holds: its data may be all that is left of the
    // first one (whose original may have been deleted), so nothing is replaced.
    const QByteArray before = read_all(z.archive_path);
    z.files = {dir.write("three/game.nes", "new")};
    // The clash names the new source file and leaves the archive bytes exactly as before.
    EXPECT_EQ(z.compress(), kEntryClash);
    EXPECT_TRUE(z.last_error().contains("three/game.nes")) << z.last_error().toStdString();
    EXPECT_EQ(read_all(z.archive_path), before);
    // The same file again is harmless.
    z.files = {dir.write("four/game.nes", "old")};
    // four/game.nes is another path holding the same bytes as the stored game.nes, so sameness is
    // judged by content, not source path.
    EXPECT_EQ(z.compress(), kArchiveOk);

    z.target_folder = dir.mkdir("x");
    z.only_extensions = {"NES"};
    ASSERT_EQ(z.extract(), kArchiveOk) << "extensions are matched without regard to case";
    EXPECT_EQ(read_all(dir.file("x/game.nes")), QByteArray("old"));
    EXPECT_EQ(read_all(dir.file("x/other.nes")), QByteArray("other"));
    z.target_folder = dir.mkdir("y");
    z.only_extensions = {"GB"};
    // No entry ends in .GB, so kNothingMatched comes back and y stays empty.
    EXPECT_EQ(z.extract(), kNothingMatched);
    EXPECT_TRUE(QDir(dir.file("y")).isEmpty());
}

TEST(Zip, FoldersAndEntryNamesAreTakenLiterally) {
    TempDir dir;
    const QString a = dir.write("set/a.nes");
    const QString c = dir.write("set/sub/c.nes");
    const QString odd = dir.write("set/[x]*?.nes", "literal");
    const QString loose = dir.write("loose/d.nes");
    ZipCall z;
    z.archive_path = dir.file("paths.zip");
    z.files = {a, c, odd};
    // With folder set and keep_folders on, names are stored relative to set, so sub/c.nes keeps
    // its subfolder.
    z.folder = dir.file("set");
    z.keep_folders = true;
    ASSERT_EQ(z.compress(), kArchiveOk) << z.last_error().toStdString();
    z.files = {loose};
    // With folder cleared the loose file is stored under its full path minus the first character,
    // on a Unix path the leading slash; rooted rebuilds that name.
    z.folder.clear();
    ASSERT_EQ(z.compress(), kArchiveOk) << z.last_error().toStdString();
    QString rooted = loose;
    rooted.remove(0, 1);
    EXPECT_EQ(names(z.archive_path), (QStringList{"a.nes", "sub/c.nes", "[x]*?.nes", rooted}))
        << "a name holding wildcards names that file and nothing else";

    // flat is not created beforehand; extract makes it.
    z.target_folder = dir.file("flat");
    z.keep_folders = false;
    ASSERT_EQ(z.extract(), kArchiveOk);
    EXPECT_EQ(QDir(dir.file("flat")).entryList(QDir::Files),
              (QStringList{"[x]*?.nes", "a.nes", "c.nes", "d.nes"}))
        << "without folders every file lands in the target";
    EXPECT_EQ(read_all(dir.file("flat/[x]*?.nes")), QByteArray("literal"));

    z.target_folder = dir.file("tree");
    z.keep_folders = true;
    ASSERT_EQ(z.extract(), kArchiveOk);
    EXPECT_TRUE(QFile::exists(dir.file("tree/sub/c.nes")));
    EXPECT_TRUE(QFile::exists(dir.file("tree/") + rooted));

    // An empty file list and a missing source are both refused before any archive file is created.
    z.archive_path = dir.file("none.zip");
    z.files = {};
    EXPECT_EQ(z.compress(), kNothingMatched);
    EXPECT_FALSE(QFile::exists(z.archive_path));
    z.files = {dir.file("set/missing.nes")};
    EXPECT_EQ(z.compress(), kSourceUnreadable);
    EXPECT_FALSE(QFile::exists(z.archive_path));
}

// Every percent must lie in 0..100, and the 100 reports must come in file order, a then b.
TEST(Zip, ACompleteFileIsReportedOnlyOnceItsArchiveIsCommitted) {
    TempDir dir;
    const QString a = dir.write("a.nes", rom(300000, 6));
    const QString b = dir.write("b.nes", rom(300000, 7));
    ZipCall z;
    z.archive_path = dir.file("progress.zip");
    z.files = {a, b};
    z.compression_level = 0;
    z.verify_files = true;
    QStringList complete;
    std::vector<int> percents;
    z.file_progress = [&](const QString& path, int percent) {
        percents.push_back(percent);
        if (percent == 100) {
            EXPECT_TRUE(names(z.archive_path).contains(QFileInfo(path).fileName()))
                << "the archive holding it is on disk";
            complete << path;
        }
    };
    ASSERT_EQ(z.compress(), kArchiveOk);
    EXPECT_EQ(complete, (QStringList{a, b}));
    for (int p : percents)
        EXPECT_TRUE(p >= 0 && p <= 100);
}

TEST(Zip, CancelStopsAndLeavesTheArchiveAsItWas) {
    TempDir dir;
    ZipCall z;
    z.archive_path = dir.file("keep.zip");
    z.files = {dir.write("first.nes", "first")};
    ASSERT_EQ(z.compress(), kArchiveOk);
    const QByteArray before = read_all(z.archive_path);
    z.files = {dir.write("big.nes", rom(4 << 20, 8))};
    int reports = 0;
    z.file_progress = [&](const QString&, int) { ++reports; };
    // The token is set before compress starts, and the 4 << 20 byte file gives the run something
    // to interrupt.
    std::atomic<bool> stop{true};
    z.cancel = CancelToken(stop);
    EXPECT_EQ(z.compress(), kStopped);
    EXPECT_EQ(read_all(z.archive_path), before);
    // first.nes, keep.zip and big.nes make three; a temporary archive left behind would raise the
    // count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "no temporary left";
    z.target_folder = dir.mkdir("x");
    // The token is still set, so extraction stops too.
    EXPECT_EQ(z.extract(), kStopped);
}

TEST(Zip, RefusesAReadOnlyArchiveAndAFolderWithoutWriteAccess) {
    TempDir dir;
    ZipCall z;
    z.archive_path = dir.file("ro.zip");
    z.files = {dir.write("a.nes", "a")};
    ASSERT_EQ(z.compress(), kArchiveOk);
    const QByteArray before = read_all(z.archive_path);
    // With kAttrReadOnly set, adding and removing both refuse with kArchiveReadOnly and the bytes
    // stay as they were.
    ASSERT_TRUE(file_system().set_attributes(z.archive_path, kAttrReadOnly).ok());
    z.files = {dir.write("b.nes", "b")};
    EXPECT_EQ(z.compress(), kArchiveReadOnly);
    z.filter.include = {"a.nes"};
    EXPECT_EQ(z.remove_entries(), kArchiveReadOnly);
    EXPECT_EQ(read_all(z.archive_path), before);

    const QString locked = dir.mkdir("locked");
    // NoWriteAccess is installed through set_file_system for the one compress call and the
    // previous one restored right after it, before any check.
    NoWriteAccess faulty(locked);
    FileSystem* previous = set_file_system(&faulty);
    z.archive_path = locked + "/new.zip";
    z.files = {dir.file("b.nes")};
    const int result = z.compress();
    set_file_system(previous);
    EXPECT_EQ(result, kArchiveReadOnly);
    EXPECT_FALSE(QFile::exists(z.archive_path));
    EXPECT_FALSE(z.last_error().isEmpty());
}

TEST(Zip, DamagedArchivesAreFoundAndNothingHalfWrittenStays) {
    TempDir dir;
    ZipCall z;
    z.archive_path = dir.file("bad.zip");
    z.files = {dir.write("a.bin", rom(50000, 9))};
    z.compression_level = 0;
    ASSERT_EQ(z.compress(), kArchiveOk);
    QByteArray bytes = read_all(z.archive_path);
    // A ZIP local file header has 30 fixed bytes and a.bin adds 5, so with no extra field the
    // stored data starts at 35 and this XOR changes its 1000th byte, which the CRC check catches.
    bytes[30 + 5 + 1000] = char(bytes[30 + 5 + 1000] ^ 0x55); // inside the stored data
    QFile f(z.archive_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_EQ(z.test(), kDataDamaged);
    z.target_folder = dir.mkdir("x");
    EXPECT_EQ(z.extract(), kDataDamaged);
    // The failed extraction leaves nothing in x, hidden temporaries included.
    EXPECT_TRUE(QDir(dir.file("x")).entryList(QDir::Files | QDir::Hidden).isEmpty());

    const QString junk = dir.write("junk.zip", "this is no archive at all");
    z.archive_path = junk;
    EXPECT_EQ(z.test(), kNotAnArchive);
    EXPECT_EQ(z.list([](const ArchiveEntry&) {}), kNotAnArchive);
    // Dropping the last 10 bytes cuts into the end-of-central-directory record, at least 22 bytes
    // long, so any non-ok result is accepted.
    z.archive_path = dir.write("cut.zip", bytes.left(bytes.size() - 10));
    EXPECT_NE(z.test(), kArchiveOk);
}

TEST(Zip, HostileEntryNamesNeverWriteOutsideTheTarget) {
    TempDir dir;
    const QString archive = dir.file("hostile.zip");
    ASSERT_TRUE(raw_archive(archive,
                            {{"../evil.txt", "x"},
                             {"/abs.txt", "abs"},
                             {"a/../../up.txt", "x"},
                             {"C:\\win.txt", "win"},
                             {"..\\back.txt", "x"},
                             {"ok/fine.txt", "fine"},
                             {"link", "/etc/passwd"}},
                            {false, nullptr, true}));
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = dir.mkdir("target");
    z.keep_folders = true;
    // One unusable entry makes the result kUnsafeEntry, yet the others are written:
    // parent-directory names are dropped, absolute and drive-letter prefixes stripped, and
    // ok/fine.txt keeps its folder.
    EXPECT_EQ(z.extract(), kUnsafeEntry);
    EXPECT_FALSE(QFile::exists(dir.file("evil.txt")));
    EXPECT_FALSE(QFile::exists(dir.file("up.txt")));
    EXPECT_FALSE(QFile::exists(dir.file("back.txt")));
    EXPECT_EQ(read_all(dir.file("target/abs.txt")), QByteArray("abs"));
    EXPECT_EQ(read_all(dir.file("target/win.txt")), QByteArray("win"));
    EXPECT_EQ(read_all(dir.file("target/ok/fine.txt")), QByteArray("fine"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("target/link"))) << "links are not made";

    // With false only the last part is kept; with true every part is, after . and empty parts are
    // dropped; any .. or nothing left gives an empty list.
    EXPECT_EQ(safe_entry_parts("a/b.nes", false), QStringList{"b.nes"});
    EXPECT_EQ(safe_entry_parts("./a//b.nes", true), (QStringList{"a", "b.nes"}));
    EXPECT_EQ(safe_entry_parts("a/../b", true), QStringList());
    EXPECT_EQ(safe_entry_parts("/", true), QStringList());
}

TEST(Zip, ListsAndDeletesEntriesKeepingAnEmptyArchive) {
    TempDir dir;
    ZipCall z;
    z.archive_path = dir.file("list.zip");
    z.files = {dir.write("a.nes", rom(1234, 1)), dir.write("b.txt", "xy"), dir.write("c.nes", "c")};
    ASSERT_EQ(z.compress(), kArchiveOk);
    QStringList listed;
    std::int64_t bytes = 0;
    // Entries arrive in stored order; summing e.size gives 1234 + 2 + 1 = 1237, the uncompressed
    // lengths.
    ASSERT_EQ(z.list([&](const ArchiveEntry& e) {
        listed << e.name;
        bytes += e.size;
    }),
              kArchiveOk);
    EXPECT_EQ(listed, (QStringList{"a.nes", "b.txt", "c.nes"}));
    EXPECT_EQ(bytes, 1234 + 2 + 1);

    // The first list takes every name and the second spares *.nes, so only b.txt is removed.
    z.filter = {{"*"}, {"*.nes"}};
    ASSERT_EQ(z.remove_entries(), kArchiveOk);
    EXPECT_EQ(names(z.archive_path), (QStringList{"a.nes", "c.nes"}));
    // An empty filter removes every entry, as the empty name list shows, yet the file remains and
    // still tests as valid.
    z.filter = {};
    ASSERT_EQ(z.remove_entries(), kArchiveOk);
    EXPECT_TRUE(QFile::exists(z.archive_path)) << "an archive left empty is kept";
    EXPECT_TRUE(names(z.archive_path).isEmpty());
    EXPECT_EQ(z.test(), kArchiveOk);
}
