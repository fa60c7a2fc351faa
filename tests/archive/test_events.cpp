#include "archive/engine_events.h"
#include "archive/zip.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/faulty_file_system.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

TEST(EngineEvents, StatusTextsByOperation) {
    ScriptedHost host;
    Zip zip;
    ArchiveSession s;
    s.selected_count = 3;
    s.files_done = 2;
    s.operation_kind = kCompressing;
    on_file_progress(host, zip, s, "/r/a.nes", 37);
    s.operation_kind = kUncompressing;
    on_file_progress(host, zip, s, "/r/a.nes", 5);
    s.operation_kind = kRecompressing;
    on_file_progress(host, zip, s, "/r/a.zip", 15);
    s.operation_kind = kNoOperation;
    on_file_progress(host, zip, s, "/r/a.zip", 50);
    EXPECT_EQ(host.statuses,
              (QStringList{"Zipping File 2 of 3 [||||......]", "Unzipping /r/a.nes [..........]",
                           "Rezipping File 2 of 3 [||........]"}));
}

TEST(EngineEvents, CompletedFilesAreCountedUpToTheSelection) {
    ScriptedHost host;
    Zip zip;
    ArchiveSession s;
    s.operation_kind = kCompressing;
    s.selected_count = 2;
    s.files_done = 1;
    s.options.txtInfoFile = "/r/info.nfo";
    for (const char* f : {"/r/a.nes", "/r/info.nfo", "/r/b.nes", "/r/c.nes"})
        on_file_progress(host, zip, s, f, 100);
    EXPECT_EQ(s.files_done, 2) << "never more than were selected; the info file not counted";
}

TEST(EngineEvents, UncompressRecordsRenamesInTheChosenCase) {
    ScriptedHost host;
    Zip zip;
    zip.archive_path = "/roms/Game (E).zip";
    zip.target_folder = "/out";
    ArchiveSession s;
    s.operation_kind = kUncompressing;
    s.options.chkRenameFiles = true;
    s.options.cmbUnzipCase = 1;
    on_file_progress(host, zip, s, "/out/game.bin", 100);
    on_file_progress(host, zip, s, "/out/game.bin", 50);
    s.options.cmbUnzipCase = 2;
    on_file_progress(host, zip, s, "/out/Notes", 100);
    ASSERT_EQ(s.pending_renames.size(), 2u);
    EXPECT_EQ(s.pending_renames[0],
              std::make_pair(QStringLiteral("/out/GAME.BIN"), QStringLiteral("/out/GAME (E).BIN")))
        << "the case changes the file name only";
    EXPECT_EQ(s.pending_renames[1],
              std::make_pair(QStringLiteral("/out/Notes"), QStringLiteral("/out/Game (E).")));

    s.options.chkRenameFiles = false;
    on_file_progress(host, zip, s, "/out/other.bin", 100);
    EXPECT_EQ(s.pending_renames.size(), 2u);
}

TEST(EngineEvents, ListedEntriesAddUpPast4GB) {
    ArchiveSession s;
    on_entry_listed(s, "big.iso", 5'000'000'000LL);
    on_entry_listed(s, "small.nes", 100);
    EXPECT_EQ(s.listed_names, (QStringList{"big.iso", "small.nes"}));
    EXPECT_DOUBLE_EQ(s.listed_bytes, 5'000'000'100.0);
}

namespace {
// Deleting fails with the given error for every file.
class FailingDelete : public FileSystem {
public:
    explicit FailingDelete(int error)
        : m_error(error) {}
    FsResult remove_file(const QString&) override { return {m_error, QStringLiteral("refused")}; }

private:
    int m_error;
};
} // namespace

TEST(EngineEvents, AFailedDeletionKeepsTheOriginalAndSaysSo) {
    TempDir dir;
    const QString original = dir.write("a.nes");
    {
        FailingDelete refused(kPathFileAccessError);
        UseFileSystem use(&refused);
        ScriptedHost host;
        ArchiveSession s;
        delete_original(host, s, original);
        EXPECT_EQ(host.log, QStringList{"Kept " + original + ": refused"});
        EXPECT_TRUE(host.dialogs().messages.empty());
    }
    {
        FailingDelete broken(kDeviceIoError);
        UseFileSystem use(&broken);
        ScriptedHost host;
        ArchiveSession s;
        host.dialogs().answers.push_back(Answer::Yes);
        delete_original(host, s, original);
        ASSERT_EQ(host.dialogs().messages.size(), 1u);
        EXPECT_EQ(host.dialogs().messages[0].text, QStringLiteral("Unexpected Error 57") +
                                                       QChar(13) +
                                                       "Do you want to try to continue?");
        EXPECT_EQ(host.dialogs().messages[0].title, QStringLiteral("Uh oh!"));
        EXPECT_FALSE(host.ended);
        host.dialogs().answers.push_back(Answer::No);
        delete_original(host, s, original);
        EXPECT_TRUE(host.ended);
        EXPECT_TRUE(s.abort_requested) << "the running engine call stops";
    }
    EXPECT_TRUE(QFile::exists(original));
    ScriptedHost host;
    ArchiveSession s;
    ASSERT_TRUE(file_system().set_attributes(original, kAttrReadOnly).ok());
    delete_original(host, s, original);
    EXPECT_FALSE(QFile::exists(original)) << "read-only is cleared before deleting";
}
