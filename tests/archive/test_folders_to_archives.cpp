/*
 * Runs the folders-to-archives operation through FoldersRun and checks what it leaves on disk:
 * which sub folders become archives of the same name, what those archives hold, and when a folder
 * is deleted after its archive is written. The contents helper opens each result with libzip and
 * returns every entry's bytes, method and encryption flag keyed by name, so archives are checked
 * independently of the code under test. Failing cases are built from a named pipe, symlinks, a
 * name that is not UTF-8, a file size limit, files changed during the run and a kernel file. Each
 * case is checked through the report lines and the failure count.
 */
#include "archive/ops/folders_to_archives.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

struct Entry {
    QByteArray data;
    // -1 is the value an entry keeps if it is never filled in from the archive.
    int method = -1;
    bool encrypted = false;
    bool operator==(const Entry&) const = default;
};

// Every entry of an archive, read with libzip (the password for traditional encryption).
std::map<QByteArray, Entry> contents(const QString& archive, const char* password = nullptr) {
    std::map<QByteArray, Entry> out;
    int err = 0;
    // ZIP_CHECKCONS makes libzip check the archive's directories for consistency on open; if
    // opening fails, the map comes back empty.
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return out;
    if (password) zip_set_default_password(za, password);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        Entry e;
        e.method = st.comp_method;
        e.encrypted = st.encryption_method != ZIP_EM_NONE;
        // If an entry cannot be opened, its data stays empty; a read error part way through
        // replaces the data with the "<damaged>" marker, which no test content equals.
        if (zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
            char buffer[4096];
            zip_int64_t n;
            while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
                e.data.append(buffer, int(n));
            if (n < 0) e.data = "<damaged>";
            zip_fclose(f);
        }
        // Keyed by name, so a second entry with the same name would overwrite the first.
        out[st.name] = e;
    }
    zip_discard(za);
    return out;
}

// The map orders keys by bytes, so the list comes out in byte order, capitals before lower case;
// the expected lists in the tests are written in that order.
QStringList names(const std::map<QByteArray, Entry>& entries) {
    QStringList out;
    for (const auto& [name, e] : entries)
        out << QString::fromUtf8(name);
    return out;
}

QStringList listing(const QString& folder) {
    // Hidden and system entries are included, so leftovers such as dot files and pipes show up,
    // sorted by name.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct FoldersRun : OperationRun {
    explicit FoldersRun(const QString& folder, std::optional<Answer> answer = std::nullopt) {
        job.tree_folder = folder;
        // The single queued answer replies to the first question the run asks.
        if (answer) ask.answers = {*answer};
    }
    Outcome& go() { return OperationRun::go(kFoldersToArchives); }
};

} // namespace

TEST(FoldersToArchives, AFolderWithoutSubFoldersOnlyGetsTheMessage) {
    TempDir dir;
    const QString roms = dir.mkdir("roms");
    dir.write("roms/a.nes");
    // A folder holding only a hidden sub folder counts as having no sub folders to zip.
    dir.mkdir("roms/.hidden");
    FoldersRun r(roms, Answer::Yes);
    r.go();
    ASSERT_EQ(r.ask.messages.size(), 1u);
    EXPECT_EQ(r.ask.messages[0].text, "This folder has no sub folders to zip!");
    EXPECT_EQ(r.ask.messages[0].title, "Whoops!");
    EXPECT_EQ(r.ask.messages[0].icon, MsgIcon::Information);
    EXPECT_TRUE(r.outcome.refused);
    EXPECT_EQ(listing(roms), (QStringList{".hidden", "a.nes"}));
}

TEST(FoldersToArchives, CancelNoAndYes) {
    struct Case {
        Answer answer;
        QStringList after; // what the folder holds afterwards
    };
    // Cancel leaves everything as it was. No zips the visible sub folders and keeps them. Yes zips
    // them and deletes them. The hidden .cache folder and the loose file are never touched.
    const Case cases[] = {
        {Answer::Cancel, {".cache", "b", "C", "Game One", "loose.nes"}},
        {Answer::No,
         {".cache", "b", "b.zip", "C", "C.zip", "Game One", "Game One.zip", "loose.nes"}},
        {Answer::Yes, {".cache", "b.zip", "C.zip", "Game One.zip", "loose.nes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        TempDir dir;
        const QString roms = dir.mkdir("roms");
        dir.write("roms/Game One/game.nes", rom(3000, 1));
        dir.write("roms/b/b.nes", rom(200, 2));
        dir.write("roms/C/c.nes", rom(100, 3));
        dir.write("roms/.cache/x");
        dir.write("roms/loose.nes");
        FoldersRun r(roms, c.answer);
        r.go();
        ASSERT_FALSE(r.ask.messages.empty());
        EXPECT_EQ(r.ask.messages[0].text, QStringLiteral("About to convert the folders in 'roms' "
                                                         "to zips.\r\rDo you want to delete the "
                                                         "folders after they are zipped?"));
        EXPECT_EQ(r.ask.messages[0].title, "Folders to Zips");
        EXPECT_EQ(r.ask.messages[0].icon, MsgIcon::Question);
        EXPECT_EQ(r.ask.messages[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(r.ask.messages.size(), 1u) << "nothing more is said";
        QStringList after = listing(roms);
        // QDir::Name sorts with case, so the listing is re-sorted ignoring case to match the
        // expected order.
        after.sort(Qt::CaseInsensitive);
        EXPECT_EQ(after, c.after);
        EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
        if (c.answer == Answer::Cancel) {
            EXPECT_TRUE(r.outcome.refused);
            EXPECT_EQ(r.report.busy_on, 0);
            continue;
        }
        // Folders go in case-blind name order, b, C, Game One, and the counts ignore .cache,
        // giving 3 in all. "Ready" is the last status.
        EXPECT_EQ(r.report.statuses,
                  (QStringList{"Zipping Folder " + roms + "/b (1 of 3)",
                               "Zipping Folder " + roms + "/C (2 of 3)",
                               "Zipping Folder " + roms + "/Game One (3 of 3)", "Ready"}));
        EXPECT_EQ(contents(roms + "/Game One.zip")["game.nes"].data, rom(3000, 1));
        EXPECT_EQ(r.outcome.failures, 0);
        EXPECT_EQ(r.report.busy_on, 1);
        EXPECT_EQ(r.report.busy_off, 1);
        EXPECT_EQ(r.report.beeps, 0) << "it ends without the beep";
    }
}

TEST(FoldersToArchives, ANestedTreeWithAndWithoutPaths) {
    for (const bool paths : {true, false}) {
        SCOPED_TRACE(paths);
        TempDir dir;
        const QString roms = dir.mkdir("roms");
        dir.write("roms/Game/a.nes", rom(1000, 1));
        dir.write("roms/Game/disc/b.bin", rom(2000, 2));
        dir.write("roms/Game/disc/extra/c.bin", rom(3000, 3));
        dir.mkdir("roms/Game/empty");
        // An archive of that name is added to.
        ASSERT_TRUE(raw_archive(dir.file("roms/Game.zip"), {{"old.nes", "old"}}));
        FoldersRun r(roms, Answer::Yes);
        // With paths, entry names keep the path below the zipped folder; without them, only file
        // names. The empty folder adds no entry either way.
        r.job.options.chkUseZIPPaths = paths;
        r.job.options.sliCompression = 0;
        r.job.options.chkZIPPassword = true;
        r.job.options.txtZIPPassword = "secret";
        r.go();
        EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
        const auto held = contents(dir.file("roms/Game.zip"), "secret");
        const QStringList expected =
            paths ? QStringList{"a.nes", "disc/b.bin", "disc/extra/c.bin", "old.nes"}
                  : QStringList{"a.nes", "b.bin", "c.bin", "old.nes"};
        EXPECT_EQ(names(held), expected);
        const QByteArray c_name = paths ? "disc/extra/c.bin" : "c.bin";
        // sliCompression 0 gives stored entries, and the password makes them encrypted; they are
        // read back with the same password.
        EXPECT_EQ(held.at(c_name), (Entry{rom(3000, 3), ZIP_CM_STORE, true}));
        EXPECT_EQ(held.at("old.nes").data, QByteArray("old"));
        // Game is deleted whole, including its empty sub folder.
        EXPECT_FALSE(QFileInfo::exists(dir.file("roms/Game"))) << "deleted down to the bottom";
    }
}

TEST(FoldersToArchives, AFolderThatCannotBeArchivedWholeKeepsWhatWasNotArchived) {
    TempDir dir;
    const QString roms = dir.mkdir("roms");
    const QString outside = dir.write("outside/keep.nes", "keep");
    dir.write("roms/fifo/a.nes");
    // A named pipe among the files makes this folder's archive fail, so nothing in the folder is
    // deleted.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("roms/fifo/pipe")).constData(), 0600), 0);
    // Two files with the same name in different sub folders.
    dir.write("roms/clash/x/track.bin", "one");
    dir.write("roms/clash/y/track.bin", "two");
    // 60000 bytes stored uncompressed cannot fit under the 40000-byte limit set for the run.
    dir.write("roms/big/big.nes", rom(60000, 4));
    dir.write("roms/linked/a.nes", "a");
    // A symlink inside linked points at a folder outside roms, whose file must come out untouched.
    ASSERT_TRUE(QFile::link(dir.file("outside"), dir.file("roms/linked/outside")));
    dir.write("roms/dotted/a.nes", "a");
    dir.write("roms/dotted/.hidden", "h");
    dir.write("roms/fine/a.nes", "a");
    // A name that is not UTF-8 (Latin-1 "gé.nes"): Qt's listings do not show it.
    dir.write("roms/latin/b.nes", "b");
    const QByteArray latin = QFile::encodeName(dir.file("roms/latin/")) + "g\xe9.nes";
    {
        // The name exists only as bytes, so the file is made with POSIX open rather than through
        // Qt.
        const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "rom", 3), 3);
        ::close(fd);
    }
    // Snapshots of the four folders that must come out unchanged.
    std::map<QString, QStringList> before;
    for (const char* f : {"fifo", "clash", "big", "latin"})
        before[f] = listing(dir.file(QStringLiteral("roms/") + f));

    FoldersRun r(roms, Answer::Yes);
    r.job.options.sliCompression = 0;
    {
        // The size limit lasts only for this block, so the checks below write and read normally.
        FileSizeLimit disk(40000); // big.zip does not fit
        r.go();
    }
    for (const char* f : {"fifo", "clash", "big", "latin"}) {
        EXPECT_EQ(listing(dir.file(QStringLiteral("roms/") + f)), before[f]) << f;
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("roms/") + f + ".zip"))) << f;
        EXPECT_TRUE(r.report.lines.contains("Error when zipping folder " + roms + "/" + f)) << f;
    }
    // a.nes, which was archived, is deleted; the link, which was not, is kept and reported.
    EXPECT_EQ(listing(dir.file("roms/linked")), QStringList{"outside"})
        << "the archived file goes, the link that was not archived stays";
    EXPECT_EQ(read_all(outside), QByteArray("keep"));
    EXPECT_EQ(listing(dir.file("roms/dotted")), QStringList{".hidden"});
    // The hidden file is neither archived nor deleted, and dotted.zip holds only a.nes.
    EXPECT_EQ(names(contents(dir.file("roms/dotted.zip"))), QStringList{"a.nes"});
    EXPECT_FALSE(QFileInfo::exists(dir.file("roms/fine")));
    EXPECT_TRUE(r.report.lines.contains("Error when deleting folder " + roms +
                                        "/linked: what is left stays"));
    EXPECT_TRUE(r.report.lines.contains("  " + roms +
                                        "/linked/outside: not in the archive, so not deleted"));
    // The report shows the byte that is not UTF-8 as the escape text \xe9, so the line stays
    // readable.
    EXPECT_TRUE(r.report.lines.contains("  " + roms +
                                        "/latin/g\\xe9.nes: its name is not UTF-8 text, which "
                                        "this program cannot store; nothing was written"))
        << r.report.lines.join('\n').toStdString();
    struct stat st {};
    EXPECT_EQ(::stat(latin.constData(), &st), 0) << "the file stays";
    // The fine folder, zipped and deleted whole, is not among the six failures.
    EXPECT_EQ(r.outcome.failures, 6);
}

TEST(FoldersToArchives, FilesThatAppearOrChangeAfterTheirArchiveStay) {
    TempDir dir;
    const QString roms = dir.mkdir("roms");
    dir.write("roms/A/gone.nes", "gone");
    const QString changed = dir.write("roms/A/changed.nes", "old");
    dir.write("roms/B/b.nes", "b");
    FoldersRun r(roms, Answer::Yes);
    // While B is archived, A (archived already, not yet deleted) changes.
    r.report.on_status = [&](const QString& text) {
        if (!text.endsWith("(2 of 2)")) return;
        dir.write("roms/A/new.nes", "new");
        write_all(changed, "changed since");
    };
    r.go();
    // gone.nes, archived unchanged, is deleted; the new file and the changed file stay.
    EXPECT_EQ(listing(dir.file("roms/A")), (QStringList{"changed.nes", "new.nes"}));
    EXPECT_EQ(read_all(changed), QByteArray("changed since"));
    // The archive keeps the contents as they were when A was zipped.
    EXPECT_EQ(contents(dir.file("roms/A.zip"))["changed.nes"].data, QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("roms/B")));
    // A counts as one failure even though two of its files stayed.
    EXPECT_EQ(r.outcome.failures, 1);
    EXPECT_TRUE(r.report.lines.contains("  " + changed +
                                        ": changed after it was archived, so not deleted"));
}

TEST(FoldersToArchives, AFolderIsDeletedOnlyWhenItsArchiveReadsBackAsItsFiles) {
    // A kernel file says it is empty and yet gives bytes: what was stored is not what the file
    // said it held, which only reading the archive back against the files finds.
    if (!QFileInfo(QStringLiteral("/proc/self/status")).isFile()) GTEST_SKIP() << "no /proc";
    TempDir dir;
    const QString roms = dir.mkdir("roms");
    dir.write("roms/odd/a.nes", "a");
    // /proc/self/status reports a size of zero yet yields bytes when read. Because the read-back
    // fails, a.nes is kept as well as the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), dir.file("roms/odd/status")));
    FoldersRun r(roms, Answer::Yes);
    r.go();
    EXPECT_EQ(listing(dir.file("roms/odd")), (QStringList{"a.nes", "status"}));
    EXPECT_TRUE(r.report.lines.contains("Error when zipping folder " + roms + "/odd"));
    EXPECT_EQ(r.outcome.failures, 1);
}
