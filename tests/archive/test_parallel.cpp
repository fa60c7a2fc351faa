#include "archive/ops/compress.h"
#include "archive/results.h"
#include "archive/zip/deflate_work.h"
#include "support/archive_fixtures.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <thread>

using namespace vt;
using namespace vt::test;

namespace {

// The compression method of an archive's first entry.
int first_method(const QString& archive) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    const int method = zip_stat_index(za, 0, 0, &st) == 0 ? st.comp_method : -1;
    zip_discard(za);
    return method;
}

struct CompressRun : OperationRun {
    Outcome& go() { return OperationRun::go(kCompress); }
};

} // namespace

// A file above the whole-file limit is deflated in chunks on the pool into one stream: the
// archive must be one that other tools read, with and without a password, and its data must
// come back byte for byte.
TEST(Parallel, ALargeFileIsDeflatedInChunksIntoOneSoundStream) {
    if (QStandardPaths::findExecutable("unzip").isEmpty()) GTEST_SKIP() << "unzip is missing";
    TempDir dir;
    const int size = int(kWholeFileLimit + 3 * kChunkSize + 12345);
    const QByteArray data = varied(size, 7);
    const QString big = dir.write("big.bin", data);
    for (const QString& password : {QString(), QStringLiteral("secret")}) {
        SCOPED_TRACE(password.toStdString());
        vt::test::ZipCall zip;
        zip.archive_path = dir.file(password.isEmpty() ? "plain.zip" : "locked.zip");
        zip.password = password;
        zip.verify_files = true;
        ASSERT_EQ(zip.compress_files({{big, "big.bin"}}), kArchiveOk)
            << zip.last_error().toStdString();
        EXPECT_EQ(first_method(zip.archive_path), ZIP_CM_DEFLATE);
        EXPECT_LT(QFileInfo(zip.archive_path).size(), size);
        EXPECT_TRUE(unzip_tests_sound(zip.archive_path, password));
        zip.target_folder = dir.file(password.isEmpty() ? "out-plain" : "out-locked");
        ASSERT_EQ(zip.extract(), kArchiveOk) << zip.last_error().toStdString();
        EXPECT_TRUE(read_all(zip.target_folder + "/big.bin") == data);
    }
}

// Work done ahead of time belongs to the file as it was then: a file or an archive that changed
// since (same size, new contents, a new time) is read again.
TEST(Parallel, WorkDoneAheadIsNeverUsedForAFileThatChangedSince) {
    TempDir dir;
    const QString rom = dir.write("game.nes", varied(300000, 1));
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    {
        // The back end deflates the files it is told the run will store ahead of time.
        const std::unique_ptr<ArchiveBackend> zip = backend_for(ArchiveKind::Zip, {});
        zip->will_compress({rom}, 6, {});
        settle(); // deflated ahead by now
        ASSERT_TRUE(write_all(rom, varied(300000, 2)));
        CompressRequest request;
        request.archive = dir.file("deflated.zip");
        request.files = {{rom, "game.nes"}};
        const Result r = zip->compress(request, {});
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        ExtractRequest out;
        out.archive = request.archive;
        out.target = dir.file("out1");
        ASSERT_TRUE(zip->extract(out, {}).ok());
        EXPECT_TRUE(read_all(dir.file("out1/game.nes")) == varied(300000, 2));
    }
    {
        // Stored entries: an archive of other contents has the very same size.
        vt::test::ZipCall stored;
        stored.compression_level = 0;
        stored.archive_path = dir.file("stored.zip");
        ASSERT_EQ(stored.compress_files({{rom, "game.nes"}}), kArchiveOk);
        // The back end reads ahead the archives it is told the run will extract.
        const std::unique_ptr<ArchiveBackend> zip = backend_for(ArchiveKind::Zip, {});
        zip->will_read({stored.archive_path}, {}, {});
        settle(); // read ahead by now
        ASSERT_TRUE(write_all(rom, varied(300000, 3)));
        vt::test::ZipCall other;
        other.compression_level = 0;
        other.archive_path = dir.file("other.zip");
        ASSERT_EQ(other.compress_files({{rom, "game.nes"}}), kArchiveOk);
        const QByteArray replacement = read_all(other.archive_path);
        ASSERT_EQ(replacement.size(), QFileInfo(stored.archive_path).size());
        ASSERT_TRUE(write_all(stored.archive_path, replacement));
        ExtractRequest out;
        out.archive = stored.archive_path;
        out.target = dir.file("out2");
        const Result r = zip->extract(out, {});
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        EXPECT_TRUE(read_all(dir.file("out2/game.nes")) == varied(300000, 3));
    }
}

// Stop during a run of one archive per file, with files deflated ahead on every core: the
// archives written are whole, the ones not reached are not there at all, nothing is left
// half-written, and only the archived files are deleted.
TEST(Parallel, AStopInTheMiddleLeavesWholeArchivesAndNoHalfWrittenOne) {
    TempDir dir;
    CompressRun r;
    for (int i = 0; i < 24; ++i)
        r.job.files << dir.write(QStringLiteral("roms/game%1.nes").arg(i, 2, 10, QChar(u'0')),
                                 varied(200000 + 5000 * i, quint32(i)));
    r.job.options.chkSaveZIPsinSameFolder = true;
    r.job.options.chkDeleteFiles = true;
    r.report.on_log = [&](const QString&) {
        if (r.report.lines.size() >= 6) r.stop = true; // a few archives in
    };
    r.go();
    ASSERT_TRUE(r.outcome.stopped);
    const QDir roms(dir.file("roms"));
    const QStringList left = roms.entryList(QDir::Files | QDir::Hidden | QDir::System);
    int archives = 0;
    for (const QString& name : left) {
        if (name.endsWith(".nes")) continue;
        ASSERT_TRUE(name.endsWith(".zip")) << "a file left behind: " << name.toStdString();
        ++archives;
        vt::test::ZipCall zip;
        zip.archive_path = roms.filePath(name);
        EXPECT_EQ(zip.test(), kArchiveOk) << name.toStdString();
        const int i = name.mid(4, 2).toInt();
        zip.target_folder = dir.file("out");
        ASSERT_EQ(zip.extract(), kArchiveOk);
        EXPECT_TRUE(read_all(dir.file("out/") + name.left(6) + ".nes") ==
                    varied(200000 + 5000 * i, quint32(i)));
        EXPECT_FALSE(QFile::exists(roms.filePath(name.left(6) + ".nes"))) << "archived, so deleted";
    }
    EXPECT_GT(archives, 0);
    EXPECT_LT(archives, 24) << "the stop came in the middle";
    EXPECT_EQ(r.report.lines.last(), QStringLiteral("Stopped after file %1 of 24.").arg(archives));
    for (int i = 0; i < 24; ++i) {
        const QString base = QStringLiteral("game%1").arg(i, 2, 10, QChar(u'0'));
        EXPECT_NE(QFile::exists(roms.filePath(base + ".nes")),
                  QFile::exists(roms.filePath(base + ".zip")))
            << base.toStdString() << ": exactly one of the file and its archive";
    }
}
