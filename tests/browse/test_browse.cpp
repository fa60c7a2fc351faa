/*
 * Checks the browse helpers by what they return: pattern cleanup and history, size and selection
 * text, listing files by pattern, collecting files from folders, the batch list model's columns,
 * sorting and removal, and the file list model's TorrentZip marks. Most tests create real files in
 * a temporary folder, so results come from the file system itself. The TorrentZip test runs the Qt
 * event loop by hand, because the model reports that check later through a signal.
 */
#include "archive/zip/torrentzip.h"
#include "browse/batch_list_model.h"
#include "browse/collect_files.h"
#include "browse/file_list_model.h"
#include "browse/folder_listing.h"
#include "browse/name_filter.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace vt;

TEST(NameFilter, CommasAndBlanksBecomeOneSemicolon) {
    // Spaces and commas around a separator collapse into one ';', and a single pattern comes back
    // unchanged.
    EXPECT_EQ(normalize_name_filter("*.zip , *.rar"), QStringLiteral("*.zip;*.rar"));
    EXPECT_EQ(normalize_name_filter("*.nes"), QStringLiteral("*.nes"));
    // A pattern with a folder part is refused, while several ';'-joined patterns are accepted.
    EXPECT_FALSE(is_usable_pattern("../*.nes"));
    EXPECT_TRUE(is_usable_pattern("*.nes;*.smc"));
}

TEST(NameFilter, HistoryIgnoresCaseDuplicatesAndDropsTheSecondEntryWhenFull) {
    QStringList history = {"*", "*.NES"};
    // '*.nes' is refused because '*.NES' is already present in another case, and an empty pattern
    // is refused too.
    EXPECT_FALSE(add_to_history(history, "*.nes"));
    EXPECT_FALSE(add_to_history(history, ""));
    EXPECT_TRUE(add_to_history(history, "*.smc"));
    // The list stays sorted after the leading '*', and the return value tells whether anything was
    // added.
    EXPECT_EQ(history, (QStringList{"*", "*.NES", "*.smc"}));

    QStringList full = {"*"};
    // Fills the history to ten entries, which this test treats as full.
    for (const char* p : {"b", "c", "d", "e", "f", "g", "h", "i", "j"})
        full << p;
    ASSERT_EQ(full.size(), 10);
    EXPECT_TRUE(add_to_history(full, "k"));
    // On a full list, the entry at index 1 ('b') is removed to make room, and '*' at index 0
    // stays.
    EXPECT_EQ(full, (QStringList{"*", "c", "d", "e", "f", "g", "h", "i", "j", "k"}))
        << "the entry right after \"*\" is gone";
    // 'a' sorts right after '*', so it lands at index 1 and is the entry dropped, which leaves the
    // size at ten.
    add_to_history(full, "a");
    EXPECT_EQ(full.size(), 10);
    EXPECT_FALSE(full.contains("a")) << "a new entry that sorts to position 1 is dropped at once";
}

TEST(Listing, SizesAndSummaries) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } sizes[] = {{2048, "2 Kb"}, {100, "0 Kb"},  {2000000, "1,953 Kb"},
                 {0, "0 Kb"},    {1536, "2 Kb"}, {5LL * 1024 * 1024 * 1024, "5,242,880 Kb"}};
    // Bytes are rounded to whole units of 1024 and grouped with commas: 1536 is 1.5 and shows 2,
    // 100 shows 0, 2,000,000/1024 is about 1953.1 and shows 1,953, and a 5 GiB value needs 64
    // bits.
    for (const auto& c : sizes)
        EXPECT_EQ(kb_text(c.bytes), QString::fromLatin1(c.text));
    // Only a count of one uses the singular, the file count is not grouped, and the text ends in
    // four spaces.
    EXPECT_EQ(selection_summary(0, 0), QStringLiteral("0 Files Selected (0 Kb)    "));
    EXPECT_EQ(selection_summary(1, 4096), QStringLiteral("1 File Selected (4 Kb)    "));
    EXPECT_EQ(selection_summary(40000, 2000000),
              QStringLiteral("40000 Files Selected (1,953 Kb)    "));
}

TEST(Listing, VisibleFilesMatchingThePatternInNameOrder) {
    test::TempDir dir;
    // '.hidden.nes' is hidden and 'folder.nes' is a folder, so neither should be listed; each file
    // holds five bytes.
    for (const char* name : {"b.NES", "a.nes", "C.smc", "d.txt", ".hidden.nes", "noext"})
        dir.write(name, "12345");
    dir.mkdir("folder.nes");
    const auto names = [&](const QString& pattern) {
        QStringList out;
        for (const ListedFile& f : list_visible_files(dir.path(), split_patterns(pattern)))
            out << f.name;
        return out;
    };
    // Names come in case-insensitive order, and '*' also lists a name with no extension.
    EXPECT_EQ(names("*"), (QStringList{"a.nes", "b.NES", "C.smc", "d.txt", "noext"}));
    EXPECT_EQ(names("*.*"), names("*")) << "*.* lists names without a dot too";
    // Matching ignores case on both the pattern side and the name side.
    EXPECT_EQ(names("*.nes;*.SMC"), (QStringList{"a.nes", "b.NES", "C.smc"}));
    EXPECT_EQ(names(""), QStringList());
    EXPECT_EQ(list_visible_files(dir.path(), {"a.nes"}).at(0).size, 5);

    FileListModel model;
    // Before any pattern is set, the model lists the same five files as '*'.
    model.set_folder(dir.path());
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_TRUE(model.set_pattern("*.nes"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.full_path(0), dir.file("a.nes"));
    EXPECT_FALSE(model.set_pattern("../*")) << "a pattern with a folder part is refused";
    // A refused pattern leaves the previous one in place.
    EXPECT_EQ(model.pattern(), QStringLiteral("*.nes"));
}

TEST(CollectFiles, SubFoldersFirstHiddenFoldersSkippedNoLoops) {
    test::TempDir dir;
    dir.write("top/b.nes");
    dir.write("top/a.nes");
    dir.write("top/sub/c.nes");
    dir.write("top/sub/deeper/d.nes");
    dir.write("top/.hidden/e.nes");
    dir.write("top/.dotfile");
    // The link points back at 'top', so the walk must not follow it, or it would never end.
    ASSERT_TRUE(QFile::link(dir.file("top"), dir.file("top/sub/loop")));
    QStringList out;
    int pumps = 0;
    collect_files(dir.file("top"), out, [&] { ++pumps; });
    const QString top = dir.file("top/");
    // Files in deeper folders come before the files of their parent, files within one folder are
    // in name order, and '.hidden' and '.dotfile' are skipped.
    EXPECT_EQ(out, (QStringList{top + "sub/deeper/d.nes", top + "sub/c.nes", top + "a.nes",
                                top + "b.nes"}));
    // Three folders are visited (top, sub and deeper), and the callback runs once for each.
    EXPECT_EQ(pumps, 3) << "once per folder visited";
}

namespace {
// Reads the display text of one column, row by row.
QStringList column(const BatchListModel& m, int c) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, c)).toString();
    return out;
}
} // namespace

TEST(BatchList, ItemsKeyedByPathWithColumnsAndIcons) {
    test::TempDir dir;
    const QString rom = dir.write("roms/Game.NES", QByteArray(2048, 'x'));
    const QString zip = dir.write("roms/set.ZIP", QByteArray(100, 'x'));
    const QString lzh = dir.write("roms/game.LZH");
    const QString bare = dir.write("roms/readme");
    const QString seven = dir.write("roms/set.7Z");
    BatchListModel m;
    // Of the seven paths, the repeated 'rom' and the missing file are skipped, which leaves five
    // rows.
    EXPECT_EQ(
        m.add_files({rom, zip, lzh, bare, seven, rom, dir.file("missing.nes")}, "*.NES;*.ZIP;*.7Z"),
        5);
    // Adding a path that is already listed returns false, even with an empty filter.
    EXPECT_FALSE(m.add_file(rom, "")) << "one item per path";
    EXPECT_EQ(column(m, 0), (QStringList{"Game.NES", "set.ZIP", "game.LZH", "readme", "set.7Z"}));
    EXPECT_EQ(column(m, 1).at(0), dir.file("roms"));
    // The type column holds the extension in lower case, and it is empty for a name that has none.
    EXPECT_EQ(column(m, 2), (QStringList{"nes", "zip", "lzh", "", "7z"}));
    // The 100-byte file and the empty files all round down to 0 Kb.
    EXPECT_EQ(column(m, 3), (QStringList{"2 Kb", "0 Kb", "0 Kb", "0 Kb", "0 Kb"}));
    QStringList icons;
    for (int r = 0; r < m.rowCount(); ++r)
        icons << m.data(m.index(r, 0), BatchListModel::IconKeyRole).toString();
    // Archive extensions win over the ROM filter: 'set.ZIP' matches '*.ZIP' yet gets the 'zip'
    // key, 'LZH' gets 'rar' without being in the filter, and 'readme' gets no key.
    EXPECT_EQ(icons, (QStringList{"rom", "zip", "rar", "", "7z"}))
        << "archives before the ROM test";
}

TEST(BatchList, SortsByShownTextAndRemovesInOnePass) {
    test::TempDir dir;
    const QString big = dir.write("big.bin", QByteArray(10 * 1024, 'x'));
    const QString small = dir.write("small.bin", QByteArray(9 * 1024, 'x'));
    const QString mid = dir.write("Mid.bin", QByteArray(100 * 1024, 'x'));
    BatchListModel m;
    m.add_files({small, mid, big}, "");
    // The size column is sorted by its shown text, so '10 Kb' < '100 Kb' < '9 Kb'.
    m.sort(3);
    EXPECT_EQ(column(m, 3), (QStringList{"10 Kb", "100 Kb", "9 Kb"})) << "text order";
    m.sort(0);
    EXPECT_EQ(column(m, 0), (QStringList{"big.bin", "Mid.bin", "small.bin"})) << "case ignored";
    m.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(column(m, 0), (QStringList{"small.bin", "Mid.bin", "big.bin"}));

    // remove_if returns the number of rows it took out.
    EXPECT_EQ(m.remove_if([&](const BatchItem& i) { return i.path == mid; }), 1);
    EXPECT_EQ(column(m, 0), (QStringList{"small.bin", "big.bin"}));
    EXPECT_FALSE(m.contains(mid));
    // Removing a row also removes its path from the duplicate check.
    EXPECT_TRUE(m.add_file(mid, "")) << "a removed path can come back";
    m.clear_all();
    EXPECT_EQ(m.rowCount(), 0);
}

TEST(FileList, TorrentZipArchivesAreMarkedOnceTheLookEnds) {
    test::TempDir dir;
    const QString rom = dir.write("src/a.nes", "a ROM");
    {
        QFile tz(dir.file("tz.zip"));
        ASSERT_TRUE(tz.open(QIODevice::WriteOnly));
        // Writes a real TorrentZip archive that holds one ROM, and the inner scope closes the file
        // before it is read back.
        ASSERT_TRUE(write_torrentzip(tz.handle(), {{"a.nes", rom}}, dir.path(), {}, {}).ok());
    }
    // The same bytes with one header byte changed: the comment no longer names the directory's
    // CRC. And an archive whose comment only says TorrentZip.
    QFile tz(dir.file("tz.zip"));
    ASSERT_TRUE(tz.open(QIODevice::ReadOnly));
    QByteArray bytes = tz.readAll();
    // Finds the first central directory header by its signature.
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    for (const auto& [name, change] :
         {std::pair{"changed.zip", central + 5}, std::pair{"TZ.ZIP.nes", qsizetype(-1)}}) {
        QByteArray copy = bytes;
        // A change of -1 means an unchanged copy, saved under a name that ends in '.nes'.
        if (change >= 0) copy[change] = char(copy[change] ^ 1);
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(copy) == copy.size());
    }
    FileListModel model;
    // The first two arguments are the marks shown for a match and for a non-match.
    model.set_torrentzip_marks(QStringLiteral("TZ"), QStringLiteral("-"), "TorrentZip");
    int done = 0;
    QObject::connect(&model, &FileListModel::torrentzip_checked, [&] { ++done; });
    model.set_folder(dir.path());
    // Runs the event loop for up to ten seconds, until the signal has fired the given total number
    // of times.
    const auto wait_for = [&](int count) {
        QElapsedTimer waited;
        waited.start();
        while (done < count && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(5);
        }
    };
    wait_for(1);
    ASSERT_EQ(done, 1);
    QStringList marks;
    for (int row = 0; row < model.rowCount(); ++row)
        marks << model.name(row) + '=' +
                     model.data(model.index(row), Qt::DecorationRole).toString() +
                     (model.data(model.index(row), FileListModel::TorrentZipRole).toBool() ? "!"
                                                                                           : "");
    // 'TZ.ZIP.nes' has the same bytes as the real archive, but its name does not end in '.zip', so
    // it gets the non-match mark.
    EXPECT_EQ(marks, (QStringList{"changed.zip=-", "tz.zip=TZ!", "TZ.ZIP.nes=-"}))
        << "only a ZIP archive whose comment names its directory's CRC";

    // A new listing starts over: the archive gone, no row keeps its mark.
    ASSERT_TRUE(QFile::remove(dir.file("tz.zip")));
    // A refresh starts a new check, and the signal fires a second time.
    model.refresh();
    wait_for(2);
    ASSERT_EQ(done, 2);
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_FALSE(model.data(model.index(row), FileListModel::TorrentZipRole).toBool());
}
