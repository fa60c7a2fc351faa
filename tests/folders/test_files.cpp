/*
 * Drives file operations through OperationRun. These are deleting selected files, creating a
 * folder under the tree folder and deleting a folder tree, with queued answers and inputs in place
 * of dialogs. Desktop is installed with UseFileSystem and decides whether a trash exists and which
 * file refuses deletion, so one run can take each path: confirmation, trash, deletion for good, or
 * a partly kept tree. The Trash tests use the real file system with HOME, XDG_DATA_HOME and the
 * working folder changed for one scope. They check where the home trash is placed, how clashing
 * names are resolved, what the .trashinfo files contain and the trash's permissions.
 */
#include "common/errors.h"
#include "common/file_system.h"
#include "common/trash.h"
#include "folders/files.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// A desktop with a trash (a folder of the test's own) or without one; deleting may fail for
// one file.
class Desktop : public FileSystem {
public:
    // An empty string makes move_to_trash fail, which is how the tests reach deleting for good.
    QString trash;           // "" for no trash
    QString refuse_deleting; // this file cannot be removed
    // Renames the item into the trash folder under its bare name; where is written only after a
    // successful rename.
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
    // Set before Desktop is installed, so the attribute is applied by the file system current at
    // that point.
    ASSERT_TRUE(file_system().set_attributes(ro, kAttrReadOnly).ok());
    Desktop desktop;
    UseFileSystem use(&desktop);

    OperationRun no;
    no.job.files = {a};
    // The answer queue feeds the confirmation; with No, nothing is deleted and the report is not
    // even cleared.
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
    // Mixes a file, a missing path, a folder and a read-only file; only the two files reach the
    // log, each with its trash location.
    r.job.files = {a, dir.file("gone.nes"), dir.mkdir("folder"), ro};
    r.go(kDeleteFiles);
    EXPECT_EQ(r.report.lines,
              (QStringList{"Deleted " + a, "  moved to the trash: " + dir.file("trash/a.nes"),
                           "Deleted " + ro, "  moved to the trash: " + dir.file("trash/ro.nes")}))
        << "what is not a file is passed over; a read-only file is deleted";
    EXPECT_TRUE(QFile::exists(dir.file("trash/a.nes")));

    // Without one: for good; a file that cannot be removed is reported and the walk goes on.
    desktop.trash.clear();
    // stuck comes first in the list, so the later "Deleted c" shows the run goes on after a
    // refusal.
    desktop.refuse_deleting = stuck;
    const QString c = dir.write("c.nes");
    OperationRun gone;
    gone.job.files = {stuck, c};
    gone.go(kDeleteFiles);
    EXPECT_EQ(gone.report.lines, (QStringList{"Kept " + stuck + ": in use", "Deleted " + c}));
    EXPECT_TRUE(QFile::exists(stuck));
    EXPECT_FALSE(QFile::exists(c));
    // Only the refused file counts as a failure.
    EXPECT_EQ(gone.outcome.failures, 1);
}

TEST(Files, CreateFolderCleansTheNameAndSaysWhatWentWrong) {
    TempDir dir;
    const QString base = dir.mkdir("roms");
    // answer is the input box result, with nullopt for a cancelled dialog. The cases run in order:
    // "abc" already exists when the fourth case runs because the first made it. "?*:" also yields
    // the "already exists" message once its ? * : are dropped.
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
        // Labels each failure with its answer, or "<cancelled>" when there is none.
        SCOPED_TRACE(c.answer.value_or("<cancelled>").toStdString());
        OperationRun r;
        r.job.tree_folder = base;
        r.ask.inputs.push_back(c.answer);
        r.go(kCreateFolder);
        // Each dialog is logged as kind|prompt|title|default text.
        EXPECT_EQ(r.ask.dialog_log.at(0), "input_box|Create a new folder under \"" + base +
                                              "/\"|Create New "
                                              "Folder...|New Folder");
        // An empty made means no folder is expected, so nothing is checked on disk.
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
    // The title shows the folder name up to its first dot: "snes.old" gives "[snes]".
    EXPECT_EQ(no.ask.messages[0].title, QStringLiteral("Really delete [snes]?"));
    EXPECT_TRUE(QDir(folder).exists());

    // Without a trash: for good, hidden files and all.
    OperationRun yes;
    yes.job.tree_folder = folder;
    yes.go(kDeleteFolder);
    EXPECT_FALSE(QDir(folder).exists());
    // One line covers the whole tree, including the hidden file in sub.
    EXPECT_EQ(yes.report.lines, QStringList{"Deleted " + folder});

    // With a trash: into it.
    dir.write("roms/nes/b.nes", "b");
    desktop.trash = dir.mkdir("trash");
    OperationRun trashed;
    trashed.job.tree_folder = dir.file("roms/nes");
    trashed.go(kDeleteFolder);
    // The folder goes into the trash as a whole, keeping its contents under trash/nes.
    EXPECT_TRUE(QFile::exists(dir.file("trash/nes/b.nes")));

    // What cannot go stays, is listed in the log, and the user is told.
    desktop.trash.clear();
    const QString stuck = dir.write("roms/gb/stuck.gb", "s");
    desktop.refuse_deleting = stuck;
    OperationRun partly;
    partly.job.tree_folder = dir.file("roms/gb");
    partly.go(kDeleteFolder);
    EXPECT_TRUE(QFile::exists(stuck));
    // The refused file appears in exactly one Kept line, and the last message names the folder
    // that could not be removed.
    EXPECT_EQ(partly.report.lines.filter("Kept " + stuck).size(), 1);
    EXPECT_EQ(partly.texts().last(),
              "Permission denied when attempting to remove " + dir.file("roms/gb"));
}

namespace {

// The process works in `folder` for the life of a scope.
class WorkingFolder {
public:
    // m_old is initialised before the constructor body runs, so it holds the previous working
    // folder and the destructor can restore it.
    explicit WorkingFolder(const QString& folder) { EXPECT_TRUE(QDir::setCurrent(folder)); }
    ~WorkingFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old = QDir::currentPath();
};

// Lists hidden and system entries too, without . and .., and sorts them case-sensitively so that
// comparisons do not depend on directory order.
QStringList everything_in(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort(Qt::CaseSensitive);
    return names;
}

} // namespace

// Deleting into the trash with the real file system, for an account whose home holds nothing
// yet: the trash is made where the desktop looks for it, and nothing lands in the folder the
// program runs in.
TEST(Trash, DeletingMakesTheHomeTrashAndNeverUsesTheWorkingFolder) {
    TempDir dir;
    const struct {
        // The "@" in xdg_data_home and in trash stands for the same missing absolute folder,
        // data<n>/share.
        const char* xdg_data_home; // nullptr: unset; "@": a missing absolute folder
        const char* trash;         // under the fresh home, or "@" for the absolute folder's
    } cases[] = {
        {nullptr, ".local/share/Trash"},
        {"", ".local/share/Trash"},
        {"relative/data", ".local/share/Trash"}, // a relative XDG_DATA_HOME names no place
        {"@", "@"},
    };
    // n numbers the home, work, data and roms folders so that each case starts with an empty home
    // and trash.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg_data_home ? c.xdg_data_home : "<unset>");
        ++n;
        const QString home = dir.mkdir(QStringLiteral("home%1").arg(n));
        const QString work = dir.mkdir(QStringLiteral("work%1").arg(n));
        const QString data = dir.file(QStringLiteral("data%1/share").arg(n));
        ScopedEnv home_env("HOME", QFile::encodeName(home));
        ScopedEnv data_env("XDG_DATA_HOME", c.xdg_data_home && QByteArray(c.xdg_data_home) == "@"
                                                ? QFile::encodeName(data)
                                                : QByteArray(c.xdg_data_home));
        // QByteArray(nullptr) sets an empty value, so the variable is then removed to make the
        // unset case differ from the empty one.
        if (!c.xdg_data_home) qunsetenv("XDG_DATA_HOME");
        // Working in work means any relative trash path would land there, which
        // everything_in(work) checks afterwards.
        WorkingFolder in(work);
        const QString trash =
            QByteArray(c.trash) == "@" ? data + "/Trash" : home + u'/' + QLatin1String(c.trash);
        ASSERT_EQ(home_trash_folder(), trash);

        const QString roms = QStringLiteral("roms%1").arg(n);
        // Two files of one name in different folders force a second trash name; the space and % in
        // it exercise the escaping in Path=.
        const QString first = dir.write(roms + "/Zelda (U) 100%.nes", "first");
        const QString second = dir.write(roms + "/sub/Zelda (U) 100%.nes", "second");
        dir.write(roms + "/old/x.nes", "x");
        OperationRun files;
        files.job.files = {first, second};
        files.go(kDeleteFiles);
        OperationRun folder;
        folder.job.tree_folder = dir.file(roms + "/old");
        folder.go(kDeleteFolder);

        EXPECT_EQ(everything_in(work), QStringList()) << "nothing in the working folder";
        EXPECT_FALSE(QFile::exists(first));
        EXPECT_FALSE(QFile::exists(second));
        EXPECT_FALSE(QFile::exists(dir.file(roms + "/old")));
        EXPECT_EQ(files.report.lines,
                  (QStringList{"Deleted " + first,
                               "  moved to the trash: " + trash + "/files/Zelda (U) 100%.nes",
                               "Deleted " + second,
                               "  moved to the trash: " + trash + "/files/Zelda (U) 100%.nes.2"}))
            << "a second item of one name takes a name of its own";
        // Sorted case-sensitively, "Zelda (U) 100%.nes.2.trashinfo" comes before "Zelda (U)
        // 100%.nes.trashinfo" because '2' sorts before 't' after ".nes.".
        EXPECT_EQ(everything_in(trash + "/files"),
                  (QStringList{"Zelda (U) 100%.nes", "Zelda (U) 100%.nes.2", "old"}));
        EXPECT_EQ(everything_in(trash + "/info"),
                  (QStringList{"Zelda (U) 100%.nes.2.trashinfo", "Zelda (U) 100%.nes.trashinfo",
                               "old.trashinfo"}));
        QFile kept(trash + "/files/Zelda (U) 100%.nes.2");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("second"));
        EXPECT_TRUE(QFile::exists(trash + "/files/old/x.nes"));

        // Each information file says where its item came from (escaped as in a URL) and when.
        const struct {
            QString info, original;
        } infos[] = {{"Zelda (U) 100%.nes.trashinfo", first},
                     {"Zelda (U) 100%.nes.2.trashinfo", second},
                     {"old.trashinfo", dir.file(roms + "/old")}};
        for (const auto& i : infos) {
            QFile f(trash + "/info/" + i.info);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << i.info.toStdString();
            const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
            // Four pieces are required after splitting on newlines; only the first three are
            // checked.
            ASSERT_EQ(lines.size(), 4) << i.info.toStdString();
            EXPECT_EQ(lines[0], QStringLiteral("[Trash Info]"));
            ASSERT_TRUE(lines[1].startsWith(QStringLiteral("Path=")));
            EXPECT_FALSE(lines[1].contains(u' '));
            // mid(5) drops "Path=", then the percent-decoded bytes are decoded as a file name and
            // compared with the original path.
            EXPECT_EQ(QFile::decodeName(QByteArray::fromPercentEncoding(lines[1].mid(5).toUtf8())),
                      i.original);
            // The date has seconds and no time zone suffix.
            EXPECT_TRUE(QRegularExpression(
                            QStringLiteral(R"(^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)"))
                            .match(lines[2])
                            .hasMatch())
                << lines[2].toStdString();
        }
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(trash).constData(), &st), 0);
        // Masking with 07777 drops the file type bits; 0700 allows read, write and search to the
        // owner only.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "the trash is the user's alone";
    }
}

// Without an absolute HOME the account's own home is taken: never a folder relative to the
// one the program runs in.
TEST(Trash, TheHomeTrashIsNeverRelative) {
    // None of these HOME values is absolute, and XDG_DATA_HOME is relative as well, so the result
    // must come from the account's own home.
    for (const char* home : {"", "relative/home", "."}) {
        SCOPED_TRACE(home);
        ScopedEnv home_env("HOME", home);
        ScopedEnv data_env("XDG_DATA_HOME", "data");
        const QString trash = home_trash_folder();
        EXPECT_TRUE(trash.startsWith(u'/')) << trash.toStdString();
        EXPECT_TRUE(trash.endsWith(QStringLiteral("/.local/share/Trash"))) << trash.toStdString();
    }
}
