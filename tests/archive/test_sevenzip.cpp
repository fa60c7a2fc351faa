// What libarchive reads for the program: 7z archives, and ZIP entries compressed with a method
// libzip lacks. Listed, tested and extracted through the same door and the same safe target as
// every archive; never written.

#include "archive/backend.h"
#include "archive/ops/space.h"
#include "archive/ops/testing.h"
#include "archive/ops/uncompress.h"
#include "archive/results.h"
#include "support/archive_fixtures.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// A 7z archive made by 7-Zip from a small tree: game.nes and docs/readme.txt.
QString seven_zip_set(TempDir& dir, const QString& name, const QStringList& switches = {}) {
    dir.write("src/game.nes", rom(50000, 1));
    dir.write("src/docs/readme.txt", "read me");
    const QString archive = dir.file(name);
    EXPECT_TRUE(run_seven_zip(QStringList{"a", "-t7z"} + switches +
                                  QStringList{archive, "game.nes", "docs"},
                              dir.file("src")));
    return archive;
}

// The same archive with one byte of its packed data changed.
QString damaged_copy(TempDir& dir, const QString& archive, const QString& name, qint64 at) {
    QByteArray bytes = read_all(archive);
    EXPECT_LT(at, bytes.size());
    if (at < bytes.size()) bytes[at] = char(bytes[at] ^ 0x5A);
    return dir.write(name, bytes);
}

} // namespace

TEST(SevenZip, ListedTestedAndExtractedNeverWritten) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const QString archive = seven_zip_set(dir, "set.7z");
    const auto backend = backend_for(archive_kind(archive), {});
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->kind(), ArchiveKind::SevenZip);
    EXPECT_FALSE(backend->can_write());
    EXPECT_FALSE(backend->can_rewrite());

    QStringList listed;
    ASSERT_TRUE(backend
                    ->list(archive, {},
                           [&](const ArchiveEntry& e) {
                               listed << QStringLiteral("%1 %2%3").arg(e.name).arg(e.size).arg(
                                   e.folder ? " folder" : "");
                               return true;
                           })
                    .ok());
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"docs/ 0 folder", "docs/readme.txt 7", "game.nes 50000"}));
    EXPECT_TRUE(backend->test(archive, {}, {}).ok());

    ExtractRequest out;
    out.archive = archive;
    out.target = dir.file("tree");
    std::vector<ArchiveEntry> told;
    out.approve = [&](const std::vector<ArchiveEntry>& files) {
        told = files;
        return Result();
    };
    ASSERT_TRUE(backend->extract(out, {}).ok());
    EXPECT_EQ(told.size(), 2u) << "what will be written is told first, folders not among it";
    EXPECT_TRUE(read_all(dir.file("tree/game.nes")) == rom(50000, 1));
    EXPECT_EQ(read_all(dir.file("tree/docs/readme.txt")), QByteArray("read me"));
    out.target = dir.file("roms");
    out.keep_folders = false;
    out.only_extensions = {"NES"};
    ASSERT_TRUE(backend->extract(out, {}).ok());
    EXPECT_EQ(QDir(dir.file("roms")).entryList(QDir::Files), QStringList{"game.nes"});

    // Every writing step is refused in the same words, and the archive stays as it was.
    const QByteArray before = read_all(archive);
    CompressRequest add;
    add.archive = archive;
    add.files = {{dir.file("src/game.nes"), "again.nes"}};
    RebuildRequest rebuild;
    rebuild.archive = archive;
    rebuild.work_folder = dir.mkdir("work");
    for (const Result& r :
         {backend->compress(add, {}), backend->set_attributes(archive, 1, {}),
          backend->remove_entries(archive, {{"*"}, {}}, {}), backend->rebuild(rebuild, {})}) {
        EXPECT_EQ(r.code, kReadOnlyFormat);
        EXPECT_EQ(r.why, QStringLiteral("set.7z: 7z archives can be read but not rewritten"));
    }
    EXPECT_EQ(read_all(archive), before);
}

TEST(SevenZip, HostileNamesAndLinksNeverLeaveTheTarget) {
    TempDir dir;
    const QString archive = dir.file("hostile.7z");
    ASSERT_TRUE(libarchive_7z(archive, {{"../evil.nes", "evil"},
                                        {"/abs.nes", "abs"},
                                        {"a/../../up.nes", "up"},
                                        {"ok/fine.nes", "fine"},
                                        {"lnk", "/etc/passwd", true}}));
    const auto backend = backend_for(ArchiveKind::SevenZip, {});
    ExtractRequest out;
    out.archive = archive;
    out.target = dir.mkdir("target/inner");
    const Result r = backend->extract(out, {});
    EXPECT_EQ(r.code, kUnsafeEntry) << r.why.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("target/evil.nes")));
    EXPECT_FALSE(QFile::exists(dir.file("target/up.nes")));
    EXPECT_EQ(read_all(dir.file("target/inner/abs.nes")), QByteArray("abs"));
    EXPECT_EQ(read_all(dir.file("target/inner/ok/fine.nes")), QByteArray("fine"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("target/inner/lnk"))) << "links are not made";
}

TEST(SevenZip, ADamagedArchiveIsFlaggedMarkedAndLeavesNoFile) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    // Stored and compressed: a changed byte fails the data's checksum or its decoding.
    for (const QStringList& method : {QStringList{"-mx=0"}, QStringList{}}) {
        SCOPED_TRACE(method.join(' ').toStdString());
        const QString sound = seven_zip_set(dir, "sound.7z", method);
        // Just past the signature header: the packed data.
        const QString bad = damaged_copy(dir, sound, "bad.7z", 40);
        const auto backend = backend_for(ArchiveKind::SevenZip, {});
        const Result tested = backend->test(bad, {}, {});
        EXPECT_TRUE(result_means_damage(tested.code)) << tested.code << tested.why.toStdString();
        ExtractRequest out;
        out.archive = bad;
        out.target = dir.file("out");
        out.only_extensions = {"NES"};
        EXPECT_FALSE(backend->extract(out, {}).ok());
        EXPECT_TRUE(QDir(dir.file("out")).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "nothing damaged is left behind";

        OperationRun r;
        r.job.files = {bad, sound};
        r.go(kTestArchives);
        EXPECT_EQ(r.report.lines.first(), QStringLiteral("bad.7z is bad!"));
        EXPECT_TRUE(QFile::exists(bad + ".bad"));
        EXPECT_TRUE(QFile::exists(sound)) << "the sound one keeps its name";
        EXPECT_EQ(r.outcome.failures, 1);
        QFile::remove(bad + ".bad");
        QFile::remove(sound);
    }
}

TEST(SevenZip, UncompressAndSpaceTakeItLikeZipAndRar) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const QString archive = seven_zip_set(dir, "roms/Set (E).7z");
    OperationRun space;
    space.job.files = {archive};
    space.go(kCalculateSpace);
    EXPECT_EQ(space.texts(), QStringList{"50,007 unzipped bytes in 1 file"});

    OperationRun r;
    r.job.files = {archive};
    r.job.options.chkExtractROMs = false;
    r.job.options.chkIgnoreFolders = false;
    r.job.options.chkDeleteZIPFiles = true;
    r.ask.folders.push_back(dir.mkdir("out"));
    r.go(kUncompress);
    EXPECT_EQ(r.outcome.failures, 0) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(read_all(dir.file("out/game.nes")) == rom(50000, 1));
    EXPECT_EQ(read_all(dir.file("out/docs/readme.txt")), QByteArray("read me"));
    EXPECT_FALSE(QFile::exists(archive)) << "deleted once every file it held was written";
    EXPECT_TRUE(r.report.lines.contains("Deleted " + archive));
}

// ZIP entries compressed with bzip2 (12), LZMA (14), zstd (93) or xz (95): libzip cannot read
// them, libarchive can. Each archive holds one file, so that a byte changed in its middle lies
// in that file's compressed data.
TEST(ZipMethods, EntriesLibzipCannotReadAreReadThroughLibarchive) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const QByteArray data = varied(300000, 5);
    dir.write("src/game.nes", data);
    QStringList archives;
    for (const char* method : {"BZip2", "LZMA", "XZ"}) {
        const QString archive = dir.file(QStringLiteral("%1.zip").arg(method));
        ASSERT_TRUE(
            run_seven_zip({"a", "-tzip", QStringLiteral("-mm=%1").arg(method), archive, "game.nes"},
                          dir.file("src")));
        archives << archive;
    }
    // zstd: 7-Zip does not write it into ZIP archives; the entry is written by hand around the
    // zstd program's frame.
    if (const QString zstd = QStandardPaths::findExecutable("zstd"); !zstd.isEmpty()) {
        QProcess p;
        p.start(zstd, {"-q", "-c", dir.file("src/game.nes")});
        ASSERT_TRUE(p.waitForFinished(60000));
        archives << dir.file("zstd.zip");
        ASSERT_TRUE(
            method_archive(archives.last(), "game.nes", data, 93, p.readAllStandardOutput()));
    }
    for (const QString& archive : archives) {
        SCOPED_TRACE(QFileInfo(archive).fileName().toStdString());
        ZipCall z;
        z.archive_path = archive;
        EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();
        z.target_folder = dir.file("out/" + QFileInfo(archive).baseName());
        ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
        EXPECT_TRUE(read_all(z.target_folder + "/game.nes") == data);

        ZipCall bad;
        bad.archive_path = damaged_copy(dir, archive, "bad.zip", QFileInfo(archive).size() / 2);
        EXPECT_TRUE(result_means_damage(bad.test())) << bad.last_error().toStdString();
        bad.target_folder = dir.file("bad");
        EXPECT_NE(bad.extract(), kArchiveOk);
        EXPECT_TRUE(QDir(dir.file("bad")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}
