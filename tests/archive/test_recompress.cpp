#include "archive/backend.h"
#include "archive/ops/recompress.h"
#include "archive/results.h"
#include "archive/zip/torrentzip.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"
#include "support/case_blind.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

struct RecompressRun : OperationRun {
    Outcome& go() { return OperationRun::go(kReCompress); }
};

struct Stored {
    QByteArray raw_name;
    int method;
    bool encrypted;
};
std::vector<Stored> stored(const QString& archive) {
    std::vector<Stored> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        out.push_back({zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW), int(st.comp_method),
                       st.encryption_method != ZIP_EM_NONE});
    }
    zip_discard(za);
    return out;
}

QByteArray content(const QString& archive, const QString& password, const QString& entry) {
    TempDir out;
    vt::test::ZipCall z;
    z.archive_path = archive;
    z.password = password;
    z.target_folder = out.path();
    if (z.extract() != kArchiveOk) return "<" + z.last_error().toUtf8() + ">";
    return read_all(out.file(entry));
}

} // namespace

TEST(Recompress, RebuildsFlatWithTheLevelAndThePasswords) {
    TempDir dir;
    const QString a = dir.file("X.ZIP");
    ASSERT_TRUE(
        raw_archive(a, {{"d/a.nes", rom(20000, 1)}, {"b.smc", rom(3000, 2)}}, {true, "old"}));
    const QString b = dir.file("y.zip");
    ASSERT_TRUE(raw_archive(b, {{"c.nes", rom(4000, 3)}}, {true}));
    RecompressRun r;
    r.job.files = {a, dir.write("z.rar", "not touched"), b};
    r.job.options.sliCompression = 9;
    r.job.options.chkUnzipPassword = true;
    r.job.options.txtUnzipPassword = "old";
    r.go();
    EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
    const auto entries = stored(a);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].raw_name, QByteArray("a.nes")) << "folders are dropped";
    EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
    EXPECT_FALSE(entries[0].encrypted) << "no compress password: none";
    EXPECT_EQ(content(a, {}, "a.nes"), rom(20000, 1));
    EXPECT_TRUE(r.report.statuses.contains("Rezipping File 1 of 2 [..........]"));
    EXPECT_TRUE(r.report.statuses.filter("of 3").isEmpty()) << "the RAR archive is not counted";
    EXPECT_EQ(read_all(dir.file("z.rar")), QByteArray("not touched"));

    // Both passwords: it comes back under the compress password.
    RecompressRun again;
    again.job.files = {a};
    again.job.options.chkZIPPassword = true;
    again.job.options.txtZIPPassword = "new";
    again.go();
    EXPECT_TRUE(stored(a).at(0).encrypted);
    EXPECT_EQ(content(a, "new", "b.smc"), rom(3000, 2));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"X.ZIP", "y.zip", "z.rar"}))
        << "nothing is left beside the archives";
}

TEST(Recompress, AnArchiveThatCannotBeRebuiltWholeStaysByteForByte) {
    TempDir dir;
    const QString clash = dir.file("clash.zip");
    ASSERT_TRUE(raw_archive(clash, {{"d1/a.nes", "one"}, {"d2/a.nes", "two"}}));
    const QString damaged = dir.file("damaged.zip");
    ASSERT_TRUE(raw_archive(damaged, {{"a.nes", rom(3000, 4)}}, {true}));
    QByteArray bytes = read_all(damaged);
    bytes[30 + 5 + 100] = char(bytes[30 + 5 + 100] ^ 1);
    ASSERT_TRUE(write_all(damaged, bytes));
    const QString locked = dir.file("locked.zip");
    ASSERT_TRUE(raw_archive(locked, {{"a.nes", "a"}}, {true, "pw"}));
    const QString full = dir.file("full.zip");
    ASSERT_TRUE(raw_archive(full, {{"big.nes", rom(60000, 5)}}, {true}));
    const QStringList archives = {clash, damaged, locked, full};
    std::map<QString, QByteArray> before;
    for (const QString& f : archives)
        before[f] = read_all(f);

    RecompressRun r;
    r.job.files = archives;
    r.job.options.sliCompression = 0;
    {
        // The disk fills while the rebuild of the last one is written.
        FileSizeLimit disk(30000);
        r.go();
    }
    for (const QString& f : archives)
        EXPECT_EQ(read_all(f), before[f]) << f.toStdString();
    EXPECT_EQ(r.report.lines.filter("Error when rezipping ").size(), 4);
    EXPECT_TRUE(r.report.lines.contains("Error when rezipping " + clash));
    EXPECT_TRUE(r.report.lines.join('\n').contains("would meet without their folders"));
    EXPECT_EQ(r.outcome.failures, 4);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << "no half-built archive is left";
}

TEST(Recompress, NamesKeepTheirBytes) {
    TempDir dir;
    const QString archive = dir.file("names.zip");
    // A CP437 name (0x81 is u-umlaut there) and a name in another 8-bit code page.
    ASSERT_TRUE(raw_archive(archive, {{"\x81"
                                       "ber.nes",
                                       "u"},
                                      {"folder/\xe9"
                                       "t\xe9"
                                       ".smc",
                                       "e"}}));
    RecompressRun r;
    r.job.files = {archive};
    r.go();
    EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
    const auto entries = stored(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].raw_name, QByteArray("\x81"
                                              "ber.nes"));
    EXPECT_EQ(entries[1].raw_name, QByteArray("\xe9"
                                              "t\xe9"
                                              ".smc"));
}

TEST(Recompress, NothingToRebuildAndAReadOnlyArchive) {
    TempDir dir;
    RecompressRun none;
    none.job.files = {dir.write("a.nes")};
    none.go();
    EXPECT_EQ(none.texts(), QStringList{"You didn't select any files to ReZip!"});
    EXPECT_EQ(none.report.busy_on, 1) << "the busy state is entered and left";
    EXPECT_EQ(none.report.busy_off, 1);

    const QString ro = dir.file("ro.zip");
    ASSERT_TRUE(raw_archive(ro, {{"a.nes", "a"}}));
    const QByteArray before = read_all(ro);
    ASSERT_TRUE(file_system().set_attributes(ro, kAttrReadOnly).ok());
    RecompressRun r;
    r.job.files = {ro};
    r.go();
    EXPECT_EQ(read_all(ro), before);
    EXPECT_EQ(r.report.lines.first(), "Error when rezipping " + ro);
}

// Entries read straight from the archive need no work folder, so names that differ only in case
// come through whole. Encrypted ones must come out first: a work folder on a file system that
// ignores case keeps one file for the two names, and the archive is left as it was rather than
// rebuilt with one file's data twice.
TEST(Recompress, NamesThatDifferInCaseComeThroughWholeOrLeaveTheArchiveAsItWas) {
    TempDir dir;
    CaseBlindFolder blind(dir.mkdir("scratch"));
    if (!blind.ready()) GTEST_SKIP() << blind.why().toStdString();
    const QString plain = dir.file("plain.zip");
    ASSERT_TRUE(raw_archive(plain, {{"Game.nes", "upper"}, {"game.nes", "lower"}}));
    const QString locked = dir.file("locked.zip");
    ASSERT_TRUE(raw_archive(locked, {{"Game.nes", "upper"}, {"game.nes", "lower"}}, {true, "pw"}));
    const QByteArray locked_before = read_all(locked);
    RecompressRun r;
    r.job.files = {plain, locked};
    r.job.temp_path = blind.path();
    r.job.options.chkUnzipPassword = true;
    r.job.options.txtUnzipPassword = "pw";
    r.go();
    EXPECT_EQ(r.outcome.failures, 1) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(r.report.lines.contains("Error when rezipping " + locked));
    EXPECT_EQ(content(plain, {}, "Game.nes"), QByteArray("upper"));
    EXPECT_EQ(content(plain, {}, "game.nes"), QByteArray("lower"));
    EXPECT_EQ(read_all(locked), locked_before);
    EXPECT_TRUE(QDir(blind.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "no work folder left";
}

// An ordinary ReCompress reads each entry straight from the archive, small ones whole and large
// ones in pieces, stored or deflated (no work folder: the one given cannot be made). What comes
// out is what unpacking and packing again gives: the same data, the entry's time, read-only
// where it was, at the level asked for; a large entry whose data is damaged fails its archive,
// which stays byte for byte.
TEST(Recompress, AnOrdinaryRebuildReadsEachEntryStraightFromTheArchive) {
    TempDir dir;
    struct Made {
        const char* name;
        QByteArray data;
        bool deflated;
        bool read_only;
    };
    const int large = 17 << 20; // past what is deflated whole
    const std::vector<Made> made = {{"small.nes", varied(70000, 1), true, false},
                                    {"stored.smc", varied(5000, 2), false, true},
                                    {"empty.bin", QByteArray(), true, false},
                                    {"large.gba", varied(large, 3), true, false},
                                    {"large stored.iso", varied(large, 4), false, false}};
    const time_t when = 1300000000; // 2011-03-13, an even second
    const auto make = [&](const QString& path) {
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za) return false;
        for (const Made& m : made) {
            zip_source_t* src = zip_source_buffer(za, m.data.constData(), zip_uint64_t(m.data.size()), 0);
            const zip_int64_t i = zip_file_add(za, m.name, src, 0);
            if (i < 0) return false;
            zip_set_file_compression(za, zip_uint64_t(i), m.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
            zip_file_set_mtime(za, zip_uint64_t(i), when, 0);
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                             (zip_uint32_t(m.read_only ? 0100444 : 0100644) << 16) |
                                                 (m.read_only ? 1u : 0u));
        }
        return zip_close(za) == 0;
    };
    for (const int level : {0, 9}) {
        SCOPED_TRACE(level);
        const QString archive = dir.file(QStringLiteral("set%1.zip").arg(level));
        ASSERT_TRUE(make(archive));
        RecompressRun r;
        r.job.files = {archive};
        r.job.temp_path = dir.file("no such folder");
        r.job.options.sliCompression = level;
        r.go();
        EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('\n').toStdString();
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
        ASSERT_NE(za, nullptr);
        ASSERT_EQ(zip_get_num_entries(za, 0), zip_int64_t(made.size()));
        for (const Made& m : made) {
            SCOPED_TRACE(m.name);
            zip_stat_t st;
            ASSERT_EQ(zip_stat(za, m.name, 0, &st), 0);
            EXPECT_EQ(st.comp_method, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
            EXPECT_EQ(st.mtime, when);
            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes(za, zip_uint64_t(st.index), 0, &opsys, &attributes);
            EXPECT_EQ((attributes >> 16) & 0222, m.read_only ? 0u : 0200u);
            QByteArray back(m.data.size(), Qt::Uninitialized);
            zip_file_t* f = zip_fopen_index(za, st.index, 0);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(zip_fread(f, back.data(), zip_uint64_t(back.size())), zip_int64_t(back.size()));
            zip_fclose(f);
            EXPECT_TRUE(back == m.data) << "its data";
        }
        zip_discard(za);
    }

    // A bit flipped deep in the large entry's data: found as it is read, nothing replaced.
    const QString damaged = dir.file("damaged.zip");
    ASSERT_TRUE(make(damaged));
    QByteArray bytes = read_all(damaged);
    const qsizetype at = bytes.indexOf(made[4].data.mid(large / 2, 64));
    ASSERT_GT(at, 0);
    bytes[at] = char(bytes[at] ^ 1);
    ASSERT_TRUE(write_all(damaged, bytes));
    for (const int level : {0, 9}) {
        RecompressRun r;
        r.job.files = {damaged};
        r.job.options.sliCompression = level;
        r.go();
        EXPECT_EQ(r.outcome.failures, 1);
        EXPECT_TRUE(r.report.lines.join('\n').contains("CRC error"))
            << r.report.lines.join('\n').toStdString();
        EXPECT_EQ(read_all(damaged), bytes);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"damaged.zip", "set0.zip", "set9.zip"}))
        << "nothing is left beside the archives";
}

// An entry whose data inflates to far more than its size says (a bomb) is damaged as soon as it
// runs past that size, not inflated to its end; the archive stays as it was.
TEST(Recompress, AnEntryThatInflatesPastItsSizeFailsAtOnce) {
    TempDir dir;
    const QString bomb = dir.file("bomb.zip");
    ASSERT_TRUE(raw_archive(bomb, {{"bomb.bin", QByteArray(64 << 20, '\0')}}));
    QByteArray bytes = read_all(bomb);
    const auto says = [&](qsizetype at, quint32 size) {
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = char((size >> (8 * k)) & 0xFF);
    };
    const quint32 declared = 9u << 20; // past what is read in one piece
    says(22, declared);                           // the local header's size
    says(bytes.indexOf("PK\1\2") + 24, declared); // the directory's
    ASSERT_TRUE(write_all(bomb, bytes));
    RecompressRun r;
    r.job.files = {bomb};
    r.job.options.chkTorrentZip = true;
    r.go();
    EXPECT_EQ(r.outcome.failures, 1);
    EXPECT_TRUE(r.report.lines.join('\n').contains("does not come to its size"))
        << r.report.lines.join('\n').toStdString();
    EXPECT_EQ(read_all(bomb), bytes);
}

// TorrentZip streams every entry (inflated as it is deflated again, no work folder: the one
// given cannot be made), and comes out the bytes TorrentZip gives for the same files; an
// entry whose data is damaged fails its archive, which stays as it was.
TEST(Recompress, TorrentZipStreamsEveryEntryToTheSameBytesAndKeepsADamagedArchive) {
    TempDir dir;
    const std::vector<std::pair<QByteArray, QByteArray>> files = {
        {"d/a.nes", rom(300000, 1)}, {"b.smc", rom(3000, 2)}, {"c.bin", QByteArray()},
        {"e.bin", varied(9 << 20, 5)}}; // past what is read in one piece: inflated alongside
    const QString a = dir.file("a.zip");
    ASSERT_TRUE(raw_archive(a, files, {true, "old"}));
    const QString damaged = dir.file("damaged.zip");
    ASSERT_TRUE(raw_archive(damaged, {{"x.nes", rom(3000, 4)}}, {true}));
    QByteArray bytes = read_all(damaged);
    bytes[30 + 5 + 100] = char(bytes[30 + 5 + 100] ^ 1);
    ASSERT_TRUE(write_all(damaged, bytes));

    // What TorrentZip makes of the same files, written from the disk.
    std::vector<TorrentZipEntry> from_disk;
    for (const auto& [name, data] : files)
        from_disk.push_back({QString::fromUtf8(name), dir.write("files/" + name, data)});
    const QString expected = dir.file("expected.zip");
    {
        QFile out(expected);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(write_torrentzip(out.handle(), from_disk, dir.path(), {}, {}).ok());
    }

    RecompressRun r;
    r.job.files = {a, damaged};
    r.job.temp_path = dir.file("no such folder") + '/';
    r.job.options.chkTorrentZip = true;
    r.job.options.chkUnzipPassword = true;
    r.job.options.txtUnzipPassword = "old";
    r.go();
    EXPECT_EQ(read_all(a), read_all(expected)) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(check_torrentzip(a).ok());
    EXPECT_EQ(read_all(damaged), bytes);
    EXPECT_EQ(r.outcome.failures, 1);
    EXPECT_TRUE(r.report.lines.contains("Error when rezipping " + damaged))
        << r.report.lines.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("no such folder")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.zip", "damaged.zip", "expected.zip"}))
        << "nothing is left beside the archives";
}

// An entry named as a folder ("dir/") that holds data anyway: a rebuild keeps folders as
// folders (or drops them), so its data would be gone from the new archive. The archive is left
// byte for byte, the failure said, in either kind of ReCompress and whether its entries are
// read straight from it or must come out first.
TEST(Recompress, AFolderEntryThatHoldsDataLeavesTheArchiveAsItWas) {
    TempDir dir;
    struct Case {
        const char* what;
        bool torrentzip;
        const char* password;
    };
    const std::vector<Case> cases = {{"ordinary", false, nullptr},
                                     {"encrypted", false, "pw"},
                                     {"torrentzip", true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = dir.file(QStringLiteral("%1.zip").arg(c.what));
        ASSERT_TRUE(raw_archive(archive, {{"dir/", rom(3000, 1)}, {"b.nes", rom(2000, 2)}},
                                {false, c.password}));
        const QByteArray before = read_all(archive);
        RecompressRun r;
        r.job.files = {archive};
        r.job.options.sliCompression = 9;
        r.job.options.chkTorrentZip = c.torrentzip;
        if (c.password) {
            r.job.options.chkUnzipPassword = true;
            r.job.options.txtUnzipPassword = c.password;
        }
        r.go();
        EXPECT_EQ(r.outcome.failures, 1) << r.report.lines.join('\n').toStdString();
        EXPECT_TRUE(r.report.lines.contains("Error when rezipping " + archive));
        EXPECT_EQ(read_all(archive), before);
    }
}

// A rebuild asked for with no work folder (none given, none to be made) of an archive whose
// entries must come out first: it fails and writes nothing. Nothing is unpacked into the
// current folder, and nothing there goes when the work is cleaned up.
TEST(Recompress, ARebuildWithoutAWorkFolderLeavesTheCurrentFolderAlone) {
    TempDir dir;
    const QString archive = dir.file("locked.zip");
    ASSERT_TRUE(raw_archive(archive, {{"a.nes", rom(3000, 1)}}, {false, "pw"}));
    const QByteArray before = read_all(archive);
    const QString cwd = dir.mkdir("cwd");
    dir.write("cwd/keep.txt", "mine");
    const QString was = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    RebuildRequest request;
    request.archive = archive;
    request.read_password = "pw";
    request.level = 9;
    const Result r = backend_for(ArchiveKind::Zip, {})->rebuild(request, {});
    ASSERT_TRUE(QDir::setCurrent(was));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(read_all(archive), before);
    EXPECT_EQ(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"keep.txt"});
}

namespace {

// The file-system service that, when the archive is looked at for the second time (as its
// replacement begins, after its entries were listed), grows it in place by one entry, as
// another program appending to it would.
class GrowsOnSecondLook : public FileSystem {
public:
    GrowsOnSecondLook(QString archive, QByteArray grown)
        : m_archive(std::move(archive))
        , m_grown(std::move(grown)) {}
    FsResult check_writable_file(const QString& path) override {
        if (path == m_archive && ++m_looks == 2) write_all(m_archive, m_grown);
        return FileSystem::check_writable_file(path);
    }

private:
    QString m_archive;
    QByteArray m_grown;
    int m_looks = 0;
};

} // namespace

// An archive that grows between the listing of its entries and the start of its replacement
// (the entries listed still where they were): the rebuild would hold only those listed. It
// fails, and the archive stays as it grew.
TEST(Recompress, AnArchiveThatGrowsAfterItsEntriesWereListedIsNotReplaced) {
    TempDir dir;
    for (const int level : {0, 9, -1}) { // -1: TorrentZip
        SCOPED_TRACE(level);
        const QString archive = dir.file(QStringLiteral("set%1.zip").arg(level));
        const std::vector<std::pair<QByteArray, QByteArray>> listed = {{"a.nes", rom(3000, 1)},
                                                                       {"b.nes", rom(2000, 2)}};
        ASSERT_TRUE(raw_archive(archive, listed));
        auto more = listed;
        more.push_back({"c.nes", rom(1000, 3)});
        const QString grown = dir.file(QStringLiteral("grown%1.zip").arg(level));
        ASSERT_TRUE(raw_archive(grown, more));
        GrowsOnSecondLook fs(archive, read_all(grown));
        UseFileSystem use(&fs);
        RecompressRun r;
        r.job.files = {archive};
        r.job.options.sliCompression = level < 0 ? 9 : level;
        r.job.options.chkTorrentZip = level < 0;
        r.go();
        EXPECT_EQ(r.outcome.failures, 1) << r.report.lines.join('\n').toStdString();
        EXPECT_EQ(read_all(archive), read_all(grown));
    }
}
