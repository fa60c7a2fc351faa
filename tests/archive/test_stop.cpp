// Stop inside one large file or entry: every long operation ends within about half a second of
// the request (a second is allowed here, for a busy machine), leaves no partial file, and leaves
// the archive it was working on byte for byte as it was.

#include "archive/ops/attributes.h"
#include "archive/ops/compress.h"
#include "archive/ops/recompress.h"
#include "archive/ops/testing.h"
#include "archive/ops/uncompress.h"
#include "common/disk.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vt;
using namespace vt::test;
using Clock = std::chrono::steady_clock;

namespace {

// Large enough that none of these operations could finish it in the time allowed.
constexpr int kMegabytes = 3000;
constexpr auto kAllowed = std::chrono::milliseconds(1000);

QStringList everything_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// An operation run that presses Stop at the first status the operation shows (`at_status`), or
// after a while for the operations that show none, and measures how long the run took after it.
struct StopRun : OperationRun {
    Clock::time_point pressed;
    bool was_pressed = false;

    void press() {
        if (was_pressed) return;
        pressed = Clock::now();
        was_pressed = true;
        stop = true;
    }
    void at_status(const std::function<bool(const QString&)>& when) {
        report.on_status = [this, when](const QString& text) {
            if (when(text)) press();
        };
    }
    // Runs the operation; with `after` set, Stop is pressed that long after it started.
    Clock::duration run(const Operation& operation,
                        std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
        std::thread presser;
        if (after.count() > 0)
            presser = std::thread([this, after] {
                std::this_thread::sleep_for(after);
                press();
            });
        go(operation);
        const Clock::time_point ended = Clock::now();
        if (presser.joinable()) presser.join();
        EXPECT_TRUE(was_pressed) << "the operation ended before Stop was pressed";
        return was_pressed ? ended - pressed : Clock::duration::max();
    }
};

// A file of `megabytes` zero bytes that takes no room (a hole).
QString sparse_file(const QString& path, int megabytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(megabytes) << 20));
    return path;
}

} // namespace

TEST(Stop, CompressAbandonsTheArchiveAtHandAndKeepsItsFile) {
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "one archive for all" : "one archive per file");
        TempDir dir;
        const QString big = sparse_file(dir.file("big.nes"), 2 * kMegabytes);
        const auto before = stamp_of(big);
        StopRun r;
        r.job.files = {big};
        r.job.options.chkSaveZIPsinSameFolder = true;
        r.job.options.chkDeleteFiles = true;
        r.job.options.radOneZIP = single;
        r.ask.files.push_back(dir.file("all.zip"));
        // Pressed once a tenth of the file is stored: well inside it.
        r.at_status([](const QString& text) { return text == "Zipping File 1 of 1 [|.........]"; });
        EXPECT_LT(r.run(kCompress), kAllowed);
        EXPECT_TRUE(r.outcome.stopped);
        EXPECT_EQ(everything_in(dir.path()), QStringList{"big.nes"})
            << "no archive, whole or half-written, and no temporary file";
        EXPECT_EQ(stamp_of(big), before) << "the file stays as it was";
    }
}

TEST(Stop, UncompressTestAndRecompressLeaveTheArchiveAndNoPartialFile) {
    TempDir dir;
    const QString archive = dir.file("roms/big.zip");
    dir.mkdir("roms");
    ASSERT_TRUE(zero_archive(archive, "big.bin", kMegabytes, true));
    const QByteArray bytes = read_all(archive);

    {
        SCOPED_TRACE("uncompress");
        StopRun r;
        r.job.files = {archive};
        r.job.options.chkExtractROMs = false;
        r.job.options.chkDeleteZIPFiles = true;
        r.ask.folders.push_back(dir.mkdir("out"));
        r.at_status([](const QString& text) { return text.endsWith("[|.........]"); });
        EXPECT_LT(r.run(kUncompress), kAllowed);
        EXPECT_TRUE(r.outcome.stopped);
        EXPECT_EQ(everything_in(dir.file("out")), QStringList()) << "no partial file";
        EXPECT_TRUE(r.texts().contains("The current process has been stopped"));
    }
    {
        SCOPED_TRACE("test");
        StopRun r;
        r.job.files = {archive};
        EXPECT_LT(r.run(kTestArchives, std::chrono::milliseconds(300)), kAllowed);
        EXPECT_TRUE(r.outcome.stopped);
        EXPECT_TRUE(r.report.lines.contains("big.zip: the test was stopped"))
            << r.report.lines.join('\n').toStdString();
    }
    {
        SCOPED_TRACE("recompress");
        StopRun r;
        r.job.files = {archive};
        r.job.temp_path = dir.mkdir("tmp");
        int statuses = 0;
        // The first status is shown before any work; the second comes from the work.
        r.at_status([&](const QString&) { return ++statuses == 2; });
        EXPECT_LT(r.run(kReCompress), kAllowed);
        EXPECT_TRUE(r.outcome.stopped);
        EXPECT_EQ(r.outcome.failures, 0);
        EXPECT_EQ(everything_in(dir.file("tmp")), QStringList()) << "the work folder is gone";
    }
    EXPECT_EQ(everything_in(dir.file("roms")), QStringList{"big.zip"})
        << "not renamed, not deleted, nothing left beside it";
    EXPECT_TRUE(read_all(archive) == bytes) << "the archive is byte for byte as it was";
}

TEST(Stop, ChangingAttributesLeavesALargeArchiveAsItWas) {
    TempDir dir;
    // Stored: the whole of its data is copied when the archive is rewritten.
    const QString archive = dir.file("big.zip");
    ASSERT_TRUE(zero_archive(archive, "big.bin", kMegabytes, false));
    const auto before = stamp_of(archive);
    StopRun r;
    r.job.files = {archive};
    r.ask.attribute_choices = {kAttrReadOnly};
    EXPECT_LT(r.run(kChangeAttributes, std::chrono::milliseconds(300)), kAllowed);
    EXPECT_TRUE(r.outcome.stopped);
    EXPECT_EQ(r.outcome.failures, 0);
    EXPECT_EQ(everything_in(dir.path()), QStringList{"big.zip"}) << "no rewritten copy left";
    EXPECT_EQ(stamp_of(archive), before) << "the archive is the very file it was";
}
