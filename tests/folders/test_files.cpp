#include "common/errors.h"
#include "common/file_system.h"
#include "folders/files.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// A desktop with a trash (a folder of the test's own) or without one; deleting may fail for
// one file.
class Desktop : public FileSystem {
public:
    QString trash;           // "" for no trash
    QString refuse_deleting; // this file cannot be removed
    FsResult move_to_trash(const QString& path, QString* where) override {
        if (trash.isEmpty()) return {kPathFileAccessError, QStringLiteral("no trash")};
        const QString to = trash + u'/' + QFileInfo(path).fileName();
        if (!QFile::rename(path, to)) return {kPathFileAccessError, QStringLiteral("refused")};
        *where = to;
        return {};
    }
    FsResult remove_file(const QString& path) override {
        if (path == refuse_deleting) return {kPermissionDenied, QStringLiteral("in use")};
        return FileSystem::remove_file(path);
    }
};

} // namespace

TEST(Files, DeleteAsksThenTrashesOrDeletesAndReportsWhatItKept) {
    TempDir dir;
    const QString a = dir.write("a.nes"), ro = dir.write("ro.nes"), stuck = dir.write("b.nes");
    ASSERT_TRUE(file_system().set_attributes(ro, kAttrReadOnly).ok());
    Desktop desktop;
    UseFileSystem use(&desktop);

    OperationRun no;
    no.job.files = {a};
    no.ask.answers.push_back(Answer::No);
    no.go(kDeleteFiles);
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_EQ(no.report.clears, 0) << "a No leaves even the log as it was";
    EXPECT_EQ(no.ask.messages.at(0).text,
              QStringLiteral("Are you sure you want to delete the selected files?"));
    EXPECT_EQ(no.ask.messages.at(0).title, QStringLiteral("Confirmation"));

    // With a trash: into it, and the log says where.
    desktop.trash = dir.mkdir("trash");
    OperationRun r;
    r.job.files = {a, dir.file("gone.nes"), dir.mkdir("folder"), ro};
    r.go(kDeleteFiles);
    EXPECT_EQ(r.report.lines,
              (QStringList{"Deleted " + a, "  moved to the trash: " + dir.file("trash/a.nes"),
                           "Deleted " + ro, "  moved to the trash: " + dir.file("trash/ro.nes")}))
        << "what is not a file is passed over; a read-only file is deleted";
    EXPECT_TRUE(QFile::exists(dir.file("trash/a.nes")));

    // Without one: for good; a file that cannot be removed is reported and the walk goes on.
    desktop.trash.clear();
    desktop.refuse_deleting = stuck;
    const QString c = dir.write("c.nes");
    OperationRun gone;
    gone.job.files = {stuck, c};
    gone.go(kDeleteFiles);
    EXPECT_EQ(gone.report.lines, (QStringList{"Kept " + stuck + ": in use", "Deleted " + c}));
    EXPECT_TRUE(QFile::exists(stuck));
    EXPECT_FALSE(QFile::exists(c));
    EXPECT_EQ(gone.outcome.failures, 1);
}

TEST(Files, CreateFolderCleansTheNameAndSaysWhatWentWrong) {
    TempDir dir;
    const QString base = dir.mkdir("roms");
    const struct {
        std::optional<QString> answer;
        QString made;    // "" when nothing is made
        QString message; // "" when nothing is said
    } cases[] = {
        {QStringLiteral("a?b:c"), QStringLiteral("abc"), {}},
        {QStringLiteral("New Folder"), QStringLiteral("New Folder"), {}},
        {QStringLiteral("?*:"), {}, QStringLiteral("That folder already exists!")},
        {QStringLiteral("abc"), {}, QStringLiteral("That folder already exists!")},
        {QString(), {}, {}},
        {std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("<cancelled>").toStdString());
        OperationRun r;
        r.job.tree_folder = base;
        r.ask.inputs.push_back(c.answer);
        r.go(kCreateFolder);
        EXPECT_EQ(r.ask.dialog_log.at(0), "input_box|Create a new folder under \"" + base +
                                              "/\"|Create New "
                                              "Folder...|New Folder");
        if (!c.made.isEmpty()) {
            EXPECT_TRUE(QDir(base + u'/' + c.made).exists());
        }
        EXPECT_EQ(r.texts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
    }
    // A folder that cannot be made is said.
    class Refusing : public FileSystem {
    public:
        FsResult create_folder(const QString&) override {
            return {kPermissionDenied, QStringLiteral("Permission denied")};
        }
    } refusing;
    UseFileSystem use(&refusing);
    OperationRun r;
    r.job.tree_folder = base;
    r.ask.inputs.push_back(QStringLiteral("new"));
    r.go(kCreateFolder);
    EXPECT_EQ(r.texts(), QStringList{base + "/new could not be created: Permission denied"});
    EXPECT_FALSE(r.outcome.succeeded());
}

TEST(Files, DeleteFolderAsksTrashesOrDeletesAndSaysWhatStayed) {
    TempDir dir;
    Desktop desktop;
    UseFileSystem use(&desktop);
    dir.write("roms/snes.old/a.smc", "a");
    dir.write("roms/snes.old/sub/.hidden", "h");
    const QString folder = dir.file("roms/snes.old");

    OperationRun no;
    no.job.tree_folder = folder;
    no.ask.answers.push_back(Answer::No);
    no.go(kDeleteFolder);
    ASSERT_EQ(no.ask.messages.size(), 1u);
    EXPECT_EQ(no.ask.messages[0].text,
              "This will delete \"" + folder + "\" and all of its sub-folders!");
    EXPECT_EQ(no.ask.messages[0].title, QStringLiteral("Really delete [snes]?"));
    EXPECT_TRUE(QDir(folder).exists());

    // Without a trash: for good, hidden files and all.
    OperationRun yes;
    yes.job.tree_folder = folder;
    yes.go(kDeleteFolder);
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(yes.report.lines, QStringList{"Deleted " + folder});

    // With a trash: into it.
    dir.write("roms/nes/b.nes", "b");
    desktop.trash = dir.mkdir("trash");
    OperationRun trashed;
    trashed.job.tree_folder = dir.file("roms/nes");
    trashed.go(kDeleteFolder);
    EXPECT_TRUE(QFile::exists(dir.file("trash/nes/b.nes")));

    // What cannot go stays, is listed in the log, and the user is told.
    desktop.trash.clear();
    const QString stuck = dir.write("roms/gb/stuck.gb", "s");
    desktop.refuse_deleting = stuck;
    OperationRun partly;
    partly.job.tree_folder = dir.file("roms/gb");
    partly.go(kDeleteFolder);
    EXPECT_TRUE(QFile::exists(stuck));
    EXPECT_EQ(partly.report.lines.filter("Kept " + stuck).size(), 1);
    EXPECT_EQ(partly.texts().last(),
              "Permission denied when attempting to remove " + dir.file("roms/gb"));
}
