/*
 * Checks two things: the text and bar count shown for progress, and what OriginalsDeleter does
 * when removing a file fails. A stub file system, installed with UseFileSystem, makes every delete
 * fail with a chosen error code. The recorded report and question box show how each code is
 * handled.
 */
#include "archive/ops/originals.h"
#include "archive/ops/progress.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

TEST(Progress, CountedTextsAndBars) {
    EXPECT_EQ(counted_progress_text("Zipping", 2, 3, 37), "Zipping File 2 of 3 [||||......]");
    EXPECT_EQ(counted_progress_text("Rezipping", 2, 3, 15), "Rezipping File 2 of 3 [||........]");
    EXPECT_EQ(progress_bar_text(37), QStringLiteral("[||||......]"));
    // The bar count is percent over ten, rounded to the nearest whole number, with a half going to
    // the even count. So 5 gives 0, 15 gives 2, 25 gives 2, 94 gives 9 and 96 gives 10.
    const struct {
        int percent, bars;
    } cases[] = {{5, 0}, {15, 2}, {25, 2}, {100, 10}, {0, 0}, {96, 10}, {94, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(progress_bars(c.percent), c.bars) << c.percent;
}

namespace {
// Deleting fails with the given error for every file.
class FailingDelete : public FileSystem {
public:
    explicit FailingDelete(int error)
        : m_error(error) {}
    // Each call returns the stored code with the text "refused", whatever the path, and touches
    // nothing on disk.
    FsResult remove_file(const QString&) override { return {m_error, QStringLiteral("refused")}; }

private:
    int m_error;
};
} // namespace

TEST(Originals, AFailedDeletionKeepsTheOriginalAndSaysSo) {
    TempDir dir;
    const QString original = dir.write("a.nes");
    {
        // An access error is only reported: the file is kept and no question is asked.
        FailingDelete refused(kPathFileAccessError);
        UseFileSystem use(&refused);
        OperationRun run;
        Context ctx{run.report, run.ask, run.stop};
        OriginalsDeleter deleter(ctx);
        EXPECT_FALSE(deleter.remove(original));
        EXPECT_EQ(run.report.lines, QStringList{"Kept " + original + ": refused"});
        EXPECT_TRUE(run.ask.messages.empty());
    }
    {
        FailingDelete broken(kDeviceIoError);
        UseFileSystem use(&broken);
        OperationRun run;
        Context ctx{run.report, run.ask, run.stop};
        OriginalsDeleter deleter(ctx);
        // The queued Yes answers the question that the device error raises, so the run goes on and
        // ending() stays false.
        run.ask.answers.push_back(Answer::Yes);
        EXPECT_FALSE(deleter.remove(original));
        ASSERT_EQ(run.ask.messages.size(), 1u);
        EXPECT_EQ(run.ask.messages[0].text, QStringLiteral("Unexpected Error 57") + QChar(13) +
                                                "Do you want to try to continue?");
        EXPECT_EQ(run.ask.messages[0].title, QStringLiteral("Uh oh!"));
        EXPECT_FALSE(deleter.ending());
        // After a No, remove() neither tries the file nor asks again, which the message count
        // staying at two shows.
        run.ask.answers.push_back(Answer::No);
        deleter.remove(original);
        EXPECT_TRUE(deleter.ending()) << "No ends the run and then the program";
        EXPECT_EQ(run.ask.messages.size(), 2u);
        deleter.remove(original);
        EXPECT_EQ(run.ask.messages.size(), 2u) << "nothing more is tried or asked";
    }
    EXPECT_TRUE(QFile::exists(original));
    OperationRun run;
    Context ctx{run.report, run.ask, run.stop};
    OriginalsDeleter deleter(ctx);
    // Both guards have left scope, so this is the real file system, and remove has to clear the
    // read-only flag.
    ASSERT_TRUE(file_system().set_attributes(original, kAttrReadOnly).ok());
    EXPECT_TRUE(deleter.remove(original));
    EXPECT_FALSE(QFile::exists(original)) << "read-only is cleared before deleting";
}
