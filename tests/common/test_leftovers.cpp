// What a run that was killed leaves behind is recognised by its name and cleared by the next
// run, and nothing else is: not a live run's files, not another machine's, not the user's.

#include "common/disk.h"
#include "common/leftovers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace vt;
using namespace vt::test;

namespace {

// A process id that no longer runs: a child that has ended and been waited for.
qint64 ended_pid() {
    // The child leaves through _exit, so it runs none of the parent's cleanup. waitpid reaps it,
    // so its pid names no running process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// This machine's part of a temporary name.
QString machine() {
    // temp_mark's result is split on '-'. In these tests field 2 is read as the machine part,
    // field 3 as the pid and field 4 as the start value.
    return temp_mark("x").split(u'-').at(2);
}

QString name_of(const QString& stem, const QString& tag, const QString& host, qint64 pid,
                quint64 start) {
    // Builds a name in the leftover pattern: a dot, the stem and a dot if there is a stem, then
    // the tag, host, pid and start joined by '-', and a fixed tail. For example, stem game.zip,
    // tag rewrite, pid 42 and start 5 give .game.zip.vantrel-rewrite-<host>-42-5-Ab3dE9.
    return (stem.isEmpty() ? QString(".") : "." + stem + ".") +
           QStringLiteral("vantrel-%1-%2-%3-%4-Ab3dE9").arg(tag, host).arg(pid).arg(start);
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    // A file that cannot be read yields the text (missing), so a failed comparison shows that
    // rather than an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

bool there(const QString& path) {
    // QFileInfo::exists is false for a link whose target is gone, so isSymLink is checked too.
    // Otherwise a link left behind would look removed.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

TEST(Leftovers, OnlyWhatEndedRunsOfThisMachineLeftIsCleared) {
    TempDir dir, outside;
    const QString precious = outside.write("precious.nes", "keep me");
    const qint64 gone = ended_pid();
    // This process's own pid and start value. A name with this pid but start plus one stands for a
    // pid reused by a later process, and must count as ended.
    const QString mine = temp_mark("x").split(u'-').at(3);
    const quint64 my_start = temp_mark("x").split(u'-').at(4).toULongLong();

    struct Case {
        const char* what;
        QString name;
        bool folder;
        bool cleared;
    };
    // Each case says whether its name is a folder and whether clear_leftovers must remove it. The
    // last two miss the pattern only by their tail or by having no leading dot.
    const Case cases[] = {
        {"an ended run's rewrite", name_of("game.zip", "rewrite", machine(), gone, 5), false, true},
        {"an ended run's extraction", name_of("", "part", machine(), gone, 5), false, true},
        {"an ended run's work folder", name_of("", "work", machine(), gone, 5), true, true},
        {"a reused pid (another start time)",
         name_of("game.zip", "compress", machine(), mine.toLongLong(), my_start + 1), false, true},
        {"this live run's file", temp_name("game.zip", "rebuild"), false, false},
        {"another machine's file", name_of("game.zip", "rewrite", "0badf00d", gone, 5), false,
         false},
        {"a user's file of a similar name", ".game.zip.vantrel-rewrite-notes", false, false},
        {"a user's visible file", "vantrel-rewrite-" + machine() + "-1-2-Ab3dE9", false, false},
    };
    for (const Case& c : cases) {
        // Folders get nested content and a link to a file outside dir. Removal must go through
        // subfolders but delete only the link, so precious survives.
        if (c.folder) {
            dir.mkdir(c.name + "/inner");
            dir.write(c.name + "/inner/decrypted.nes", "secret");
            // A link inside leads out of it: the link goes, never what it leads to.
            ASSERT_TRUE(QFile::link(precious, dir.file(c.name + "/link.nes")));
        } else {
            dir.write(c.name, "data");
        }
    }
    // Claim files: one no run holds, one a live run holds, one that is not empty (not ours).
    dir.write(".a.zip.vantrel-lock", "");
    dir.write(".c.zip.vantrel-lock", "not empty");
    const QString held = dir.write("b.zip", "b");
    FileClaim claim;
    bool busy = false;
    // Taking the claim on b.zip makes the .b.zip.vantrel-lock file checked below, held while claim
    // lives.
    ASSERT_TRUE(FileClaim::take(held, &claim, &busy).ok());

    // The same folder is given twice, once with a trailing slash. The count of five lines below
    // shows it is scanned only once.
    const QStringList lines = clear_leftovers({dir.path(), dir.path() + "/"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(there(dir.file(c.name)), !c.cleared);
        EXPECT_EQ(lines.contains("Removed leftover " + dir.file(c.name)), c.cleared)
            << lines.join('\n').toStdString();
    }
    EXPECT_FALSE(there(dir.file(".a.zip.vantrel-lock")));
    EXPECT_TRUE(there(dir.file(".b.zip.vantrel-lock"))) << "a live run's claim stays";
    EXPECT_TRUE(there(dir.file(".c.zip.vantrel-lock")));
    // Five lines: the four cleared cases plus the unheld lock file.
    EXPECT_EQ(lines.size(), 5) << "each folder is looked at once: "
                               << lines.join('\n').toStdString();
    EXPECT_TRUE(there(precious));
    // A second call must find nothing, since the first removed every leftover.
    EXPECT_TRUE(clear_leftovers({dir.path()}).isEmpty()) << "a second look finds nothing";
}

TEST(Leftovers, BelowAFolderEveryFolderIsClearedButLinksAndRunsFoldersAreNotWalkedInto) {
    TempDir dir, outside;
    const qint64 gone = ended_pid();
    const QString dead = name_of("g.zip", "rebuild", machine(), gone, 5);
    const QString dead_folder = name_of("", "work", machine(), gone, 5);
    // temp_name marks the name with this live process, so the folder made from it must not be
    // entered.
    const QString live_folder = temp_name("", "work");
    dir.mkdir("a");
    // The link points into another temporary folder. A leftover written through it lands in
    // outside and must stay.
    ASSERT_TRUE(QFile::link(outside.path(), dir.file("a/linked")));
    struct Case {
        const char* what;
        QString path;
        bool cleared;
    };
    const Case cases[] = {
        {"at the top", dead, true},
        {"one folder down", "a/" + dead, true},
        {"three folders down", "a/b/c/" + dead, true},
        {"in a hidden folder", "a/.hidden/" + dead, true},
        {"a killed run's folder, whole", "a/b/" + dead_folder, true},
        {"a live run's file", "a/b/" + temp_name("h.zip", "rebuild"), false},
        {"inside a live run's folder", "a/" + live_folder + "/" + dead, false},
        {"behind a link to a folder", "a/linked/" + dead, false},
    };
    // For the killed run's folder, a leftover is written inside it at inner/<dead>; every other
    // case is written straight at its path. write is relied on to make the missing parent folders.
    for (const Case& c : cases)
        dir.write(c.path == "a/b/" + dead_folder ? c.path + "/inner/" + dead : c.path, "data");

    const QStringList lines = clear_leftovers_below(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(there(dir.file(c.path)), !c.cleared);
        EXPECT_EQ(lines.contains("Removed leftover " + dir.file(c.path)), c.cleared)
            << lines.join('\n').toStdString();
    }
    // Five lines for the five cleared cases. The killed run's folder is reported once, not the
    // file inside it.
    EXPECT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(dir.file("a/linked")).isSymLink());
    EXPECT_TRUE(clear_leftovers_below(dir.path()).isEmpty()) << "a second look finds nothing";
}

TEST(Leftovers, ARenameCutShortIsCompletedOrUndoneByTheNextRun) {
    // Completed moves the temporary file to the new name, Undone moves it back to the old name,
    // and Left keeps both it and its journal.
    enum class Then { Completed, Undone, Left };
    struct Case {
        const char* what;
        bool new_name_taken, old_name_taken;
        Then then;
    };
    const Case cases[] = {
        {"both names free", false, false, Then::Completed},
        {"the new name taken meanwhile", true, false, Then::Undone},
        {"both names taken meanwhile", true, true, Then::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString from = dir.write("Game.nes", "the rom");
        const QString temp = dir.file("~temp1.tmp");
        const QString to = dir.file("game.nes.renamed");
        // A run recording its rename, killed between the two steps (it never closes the
        // journal).
        const pid_t child = ::fork();
        if (child == 0) {
            auto* journal = new RenameJournal;
            const bool ok = journal->record(from, temp, to).ok() &&
                            ::rename(QFile::encodeName(from), QFile::encodeName(temp)) == 0;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit code 0 confirms that both the record and the first rename succeeded before the
        // parent goes on.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_FALSE(there(from));
        // Files written after the kill decide which way clear_leftovers resolves the rename.
        if (c.new_name_taken) dir.write("game.nes.renamed", "another file");
        if (c.old_name_taken) dir.write("Game.nes", "yet another");

        const QStringList lines = clear_leftovers({dir.path()});
        // The journal list is read after clear_leftovers, so it holds only journals that survived.
        const QStringList journals =
            QDir(dir.path()).entryList({".vantrel-rename-*"}, QDir::Files | QDir::Hidden);
        switch (c.then) {
        case Then::Completed:
            EXPECT_EQ(read_all(to), QByteArray("the rom"));
            EXPECT_TRUE(lines.contains("Completed the interrupted rename of " + from + " to " + to))
                << lines.join('\n').toStdString();
            break;
        case Then::Undone:
            EXPECT_EQ(read_all(from), QByteArray("the rom"));
            EXPECT_EQ(read_all(to), QByteArray("another file"));
            EXPECT_TRUE(lines.contains("Undid the interrupted rename of " + from));
            break;
        case Then::Left:
            EXPECT_EQ(read_all(temp), QByteArray("the rom"));
            // With both names taken, the journal is the only way to find the file, so it must
            // remain.
            EXPECT_EQ(journals.size(), 1) << "the only record of where the file is stays";
            break;
        }
        if (c.then != Then::Left) {
            EXPECT_FALSE(there(temp));
            EXPECT_TRUE(journals.isEmpty());
        }
    }
}

TEST(Leftovers, AFinishedRenameWalkLeavesNoJournalAndAFailedRecordStopsTheRename) {
    TempDir dir;
    const QString from = dir.write("a.nes", "a");
    {
        // record writes one hidden journal file. Leaving the scope destroys the journal, and the
        // check after the block expects the file gone.
        RenameJournal journal;
        ASSERT_TRUE(journal.record(from, dir.file("~temp1.tmp"), dir.file("A.nes")).ok());
        EXPECT_EQ(
            QDir(dir.path()).entryList({".vantrel-rename-*"}, QDir::Files | QDir::Hidden).size(),
            1);
    }
    EXPECT_TRUE(
        QDir(dir.path()).entryList({".vantrel-rename-*"}, QDir::Files | QDir::Hidden).isEmpty());
    RenameJournal journal;
    // record fails when the file to be renamed does not exist.
    EXPECT_FALSE(
        journal.record(dir.file("missing.nes"), dir.file("~temp1.tmp"), dir.file("b.nes")).ok());
}
