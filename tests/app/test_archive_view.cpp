// The window on an archive's entries, opened from the real main window: the listing on its
// worker, the fields, sorting and filtering, dragging entries out, and what is remembered.

#include "app/archive_window.h"
#include "browse/file_list_model.h"
#include "support/archive_fixtures.h"
#include "support/scoped_env.h"
#include "support/window_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <cmath>
#include <gtest/gtest.h>
#include <zip.h>

#include <optional>

using namespace vt;
using namespace vt::test;

namespace {

// An entry of an archive the tests write with libzip, with what the engine would never write.
struct Item {
    // Only the name is required: the defaults give a stored entry with no data and no Unix mode,
    // and a negative time leaves the entry's time to libzip, as make_zip skips the mtime call
    // then.
    Item(QByteArray n, QByteArray d = {}, bool deflated = false,
         std::optional<std::uint32_t> mode = std::nullopt, std::int64_t time = -1)
        : name(std::move(n))
        , data(std::move(d))
        , deflate(deflated)
        , unix_mode(mode)
        , mtime(time) {}
    QByteArray name; // raw bytes
    QByteArray data;
    // True asks make_zip for Deflate and false for Store; the method is set on every entry,
    // directories included.
    bool deflate;
    std::optional<std::uint32_t> unix_mode; // stored as a Unix entry's mode
    // Seconds since the epoch, handed to zip_file_set_mtime as time_t; any negative value means
    // the time is not set.
    std::int64_t mtime;
};

// Writes the items, in order, as a new archive at path (ZIP_TRUNCATE replaces a file already
// there) and returns true only when every step and the final write succeed. On any failed step the
// archive is discarded unwritten and false is returned.
bool make_zip(const QString& path, const std::vector<Item>& items) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    for (const Item& item : items) {
        zip_int64_t at;
        // A name ending in '/' becomes a directory entry; whatever data the item holds is ignored
        // for it.
        if (item.name.endsWith('/')) {
            at = zip_dir_add(za, item.name.constData(), ZIP_FL_ENC_RAW);
        } else {
            // With freep 0 libzip does not own these bytes and reads them only when zip_close
            // writes the archive, so every item's data must stay alive until then; it does, as
            // items is borrowed for the whole call.
            zip_source_t* src =
                zip_source_buffer(za, item.data.constData(), zip_uint64_t(item.data.size()), 0);
            at = zip_file_add(za, item.name.constData(), src, ZIP_FL_ENC_RAW);
            // zip_file_add leaves a source it did not take with the caller, so it is freed here;
            // at stays negative, and the check below then discards the archive.
            if (at < 0) zip_source_free(src);
        }
        // The Unix mode goes in the high 16 bits of the external attributes under ZIP_OPSYS_UNIX,
        // so 0100644 is stored as 0100644 << 16. Any failed call, compression, mode or time, ends
        // the whole archive.
        if (at < 0 ||
            zip_set_file_compression(za, zip_uint64_t(at),
                                     item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
            (item.unix_mode &&
             zip_file_set_external_attributes(za, zip_uint64_t(at), 0, ZIP_OPSYS_UNIX,
                                              *item.unix_mode << 16) != 0) ||
            (item.mtime >= 0 && zip_file_set_mtime(za, zip_uint64_t(at), time_t(item.mtime), 0))) {
            // No partial archive is left behind.
            zip_discard(za);
            return false;
        }
    }
    // The data is read and compressed here, so a failure can still surface at this point after
    // every entry was added.
    return zip_close(za) == 0;
}

// The large archive: 69,997 small stored entries n00000.bin … n69996.bin of 1 to 16 bytes, an
// empty one, one of 1,000 bytes and one whose name sorts last only when case is ignored.
constexpr int kNumbered = 69997;
// Sizes cycle through 1 to 16: n00000 is 1 byte, n00015 is 16 bytes, and n00016 is 1 byte again.
int numbered_size(int i) {
    return 1 + i % 16;
}
// The byte total the model's total_size is checked against. 69,997 = 4,374 × 16 + 13, so the
// numbered entries give 4,374 × 136 + (1 + … + 13) = 594,864 + 91 = 594,955; big.bin's 1,000 and
// Zed.bin's 3 make 595,958, and empty.bin adds nothing.
std::int64_t large_total() {
    std::int64_t total = 1000;
    for (int i = 0; i < kNumbered; ++i)
        total += numbered_size(i);
    return total + 3; // Zed.bin
}
// Built on first use and shared by every test in the process that asks for it; the function-local
// TempDir is made before the path and lives until the process ends. An empty path means make_zip
// failed, which each caller asserts on.
const QString& large_archive() {
    static TempDir dir;
    static const QString path = [] {
        // Static, so the fromRawData slices taken from it below stay valid until make_zip's
        // zip_close reads them.
        static const QByteArray bytes(1000, 'q');
        std::vector<Item> items;
        // 69,997 numbered entries and the three named ones: 70,000 rows in the view.
        items.reserve(kNumbered + 3);
        // The number is padded to five digits, so 42 becomes n00042.bin and the names sort by
        // number even as text.
        for (int i = 0; i < kNumbered; ++i)
            items.push_back({QStringLiteral("n%1.bin").arg(i, 5, 10, QLatin1Char('0')).toLatin1(),
                             QByteArray::fromRawData(bytes.constData(), numbered_size(i))});
        items.push_back({"empty.bin", {}});
        items.push_back({"big.bin", bytes});
        items.push_back({"Zed.bin", "zed"});
        const QString p = dir.file("large/large.zip");
        // The folder is made before make_zip runs, as zip_open does not create missing folders.
        QDir().mkpath(dir.file("large"));
        return make_zip(p, items) ? p : QString();
    }();
    return path;
}

// The display text of column c for each top-level row, in the model's current order, so it
// reflects any sort and filter in force.
QStringList column(const QAbstractItemModel* m, int c) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, c).data().toString();
    return out;
}

// The first top-level row whose name column equals name exactly, or -1 when no row does.
int row_named(const QAbstractItemModel* m, const QString& name) {
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data().toString() == name) return r;
    return -1;
}

// Each test gets a fresh main window from WindowFixture, shown, with RAR support installed before
// it opens.
class ArchiveView : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR points into this folder (see tmp below), so it has to exist before any drag makes
        // its private folder there.
        QDir().mkpath(fx.dir.file("tmp"));
        fx.install_rar();
        w = fx.open();
        w->show();
    }
    // The main window goes first, and the archive windows that are its children with it, while the
    // fixture's folder still exists.
    void TearDown() override { w.reset(); }

    // Archive windows are children of the main window, so findChildren sees every one still open.
    QList<frmArchive*> views() const { return w->findChildren<frmArchive*>(); }
    frmArchive* view() const {
        const QList<frmArchive*> all = views();
        // The last one found, or null when none is open.
        return all.isEmpty() ? nullptr : all.back();
    }
    QTreeView* table(frmArchive* v) const { return child<QTreeView>(*v, "tvwArchive"); }
    // Opens the archive's window and waits until its listing has ended.
    frmArchive* open_listed(const QString& path) {
        w->view_archive(path);
        frmArchive* v = view();
        // Null both when no window opened and when the listing did not end within wait_until's
        // bound, so a caller's ASSERT_NE covers both cases.
        if (v && !wait_until([&] { return !v->listing(); })) return nullptr;
        return v;
    }
    // The row of the file list showing `name`.
    QModelIndex file_row(const QString& name) {
        auto* list = child<QListView>(*w, "File1");
        // Refreshed first, so a file written since the last look is listed; callers poll this
        // through wait_until.
        w->refresh_views();
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == name)
                return list->model()->index(r, 0);
        // An invalid index when the name is not listed.
        return {};
    }
    void close_view(frmArchive* v) {
        // The wait below needs the window to be deleted after the close, which the guarded pointer
        // shows by going null.
        QPointer<frmArchive> gone(v);
        v->close();
        // An ASSERT in a helper returns only from the helper; the calling test goes on after a
        // failure here.
        ASSERT_TRUE(wait_until([&] { return gone.isNull(); }));
    }
    void select(frmArchive* v, const QStringList& names) {
        QTreeView* t = table(v);
        // The selection starts empty, so afterwards it holds exactly the named rows.
        t->clearSelection();
        for (const QString& name : names) {
            const int r = row_named(t->model(), name);
            // A missing name ends this helper only, leaving the earlier names selected; the caller
            // continues with that partial selection.
            ASSERT_GE(r, 0) << name.toStdString();
            // Rows selects every column of the row, as a click on it would.
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Declared before tmp so fx.dir exists when tmp is initialised; members are destroyed in
    // reverse, so w goes before TMPDIR is restored and before fx.
    WindowFixture fx;
    // The private folders of drags go to the test's own temporary folder.
    ScopedEnv tmp{"TMPDIR", fx.dir.file("tmp").toUtf8()};
    // Made in SetUp and reset in TearDown.
    std::unique_ptr<frmVantrel> w;
};

} // namespace

TEST_F(ArchiveView, ALargeArchiveListsOnAWorkerAndSortsAndFiltersExactly) {
    const QString archive = large_archive();
    ASSERT_FALSE(archive.isEmpty());
    // The file list has to show the archive's folder before its row can be double-clicked.
    w->set_tree_folder(QFileInfo(archive).path());
    ASSERT_TRUE(wait_until([&] { return file_row("large.zip").isValid(); }));

    // The window keeps running its events while the entries are read: a timer started before
    // the open ticks before the listing has ended.
    int ticks = 0, ticks_at_end = -1;
    // A 1 ms timer whose ticks can only be counted while the event loop runs.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    // The archive is opened the way a user does it, by a double-click on its row in the file list.
    double_click(child<QListView>(*w, "File1"), file_row("large.zip"));
    frmArchive* v = view();
    ASSERT_NE(v, nullptr);
    // Zero ticks means no events were processed during the open, which is also what makes
    // connecting listing_finished only after the open sound.
    EXPECT_EQ(ticks, 0) << "the double-click returned before any tick";
    // ticks_at_end stays -1 until the listing ends and then holds the ticks counted up to that
    // moment.
    QObject::connect(v, &frmArchive::listing_finished, [&] { ticks_at_end = ticks; });
    // The bound only catches a listing that never ends: under the sanitizers, with other tests
    // holding the cores, a sound listing of 70,000 entries has taken more than a minute.
    ASSERT_TRUE(wait_until([&] { return ticks_at_end >= 0; }, 600000));
    timer.stop();
    // A positive count shows the event loop kept running while the worker read the entries.
    EXPECT_GT(ticks_at_end, 0) << "the listing blocked the window";

    const QAbstractItemModel* m = table(v)->model();
    // 69,997 numbered entries and three named ones.
    EXPECT_EQ(m->rowCount(), 70000);
    EXPECT_EQ(v->model()->total_size(), large_total());
    // The count text is the row count with thousands separators and the total from large_total in
    // SI units with one decimal, formatted in English.
    EXPECT_EQ(v->count_text(),
              QStringLiteral("70,000 entries, ") +
                  QLocale(QLocale::English)
                      .formattedDataSize(large_total(), 1, QLocale::DataSizeSIFormat));
    // A whole archive leaves no status message.
    EXPECT_TRUE(v->status_text().isEmpty()) << v->status_text().toStdString();

    // Sizes sort as numbers (1,000 is the largest, though "9" > "1,000" as text); names
    // without regard to case (Zed.bin last, though 'Z' < 'b').
    const struct {
        int column;
        Qt::SortOrder order;
        const char* first;
        const char* last;
    } sorts[] = {
        {ArchiveEntryModel::Size, Qt::AscendingOrder, "empty.bin", "big.bin"},
        {ArchiveEntryModel::Size, Qt::DescendingOrder, "big.bin", "empty.bin"},
        {ArchiveEntryModel::Name, Qt::AscendingOrder, "big.bin", "Zed.bin"},
        {ArchiveEntryModel::Name, Qt::DescendingOrder, "Zed.bin", "big.bin"},
    };
    // Each sort goes through the view, and m, the view's model, reflects it immediately.
    for (const auto& s : sorts) {
        table(v)->sortByColumn(s.column, s.order);
        // The last sort applied is Name descending, and it stays in force for the filter checks
        // below.
        EXPECT_EQ(m->index(0, 0).data().toString(), QString::fromLatin1(s.first)) << s.column;
        EXPECT_EQ(m->index(m->rowCount() - 1, 0).data().toString(), QString::fromLatin1(s.last))
            << s.column;
    }

    const struct {
        const char* filter;
        int rows;
    } filters[] = {
        {"N1234", 10},      // n12340 … n12349: case ignored
        {"n0000?.BIN", 10}, // a wildcard, only when one is typed
        {"*.bin", 70000},   {"zed", 1}, {"n1234*", 10}, {"[", 0}, // no pattern syntax but * and ?
        {"", 70000},
    };
    auto* field = child<QLineEdit>(*v, "txtArchiveFilter");
    // The row count is read straight after setText, so each filter applies as the text changes,
    // with no Enter pressed.
    for (const auto& f : filters) {
        field->setText(QString::fromLatin1(f.filter));
        EXPECT_EQ(m->rowCount(), f.rows) << f.filter;
    }
    field->setText(QStringLiteral("N1234"));
    // While a filter hides rows, the count text ends with the number still shown.
    EXPECT_TRUE(v->count_text().endsWith(QStringLiteral("(10 shown)")))
        << v->count_text().toStdString();
    // Sorting survives filtering: with names descending, n12349 leads n12340 … n12349.
    EXPECT_EQ(column(m, 0).first(), QStringLiteral("n12349.bin")) << "still sorted by name, down";
    shoot(*v, "archive_view_large");
}

TEST_F(ArchiveView, ClosingWhileTheListingRunsStopsItsWorker) {
    const QString archive = large_archive();
    ASSERT_FALSE(archive.isEmpty());
    // Opened directly by path, without the file list, so the listing of 70,000 entries has just
    // begun.
    w->view_archive(archive);
    QPointer<frmArchive> v = view();
    ASSERT_NE(v, nullptr);
    bool finished = false;
    // Connected before the close so any late finish would be seen.
    QObject::connect(v, &frmArchive::listing_finished, [&] { finished = true; });
    EXPECT_TRUE(v->listing());
    // The window is closed while listing() is still true.
    v->close();
    ASSERT_TRUE(wait_until([&] { return v.isNull(); }));
    // Whatever the worker had handed over went with the window.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}

TEST_F(ArchiveView, EnterAndDoubleClickOpenArchivesOnlyAndEachOnce) {
    // game.zip is a real archive; notes.txt is plain text, and old.zip.bad starts with the ZIP
    // signature but its name does not end in .zip.
    ASSERT_TRUE(raw_archive(fx.dir.file("start/game.zip"), {{"game.nes", rom(100, 'g')}}));
    fx.dir.write("start/notes.txt", "not an archive");
    fx.dir.write("start/old.zip.bad", "PK");
    auto* files = child<QListView>(*w, "File1");
    // Waits until the list shows the files just written.
    ASSERT_TRUE(wait_until([&] { return file_row("notes.txt").isValid(); }));

    // For both non-archives neither Return nor a double-click opens a window.
    for (const char* name : {"notes.txt", "old.zip.bad"}) {
        files->setCurrentIndex(file_row(QString::fromLatin1(name)));
        press_key(files, Qt::Key_Return);
        double_click(files, file_row(QString::fromLatin1(name)));
        EXPECT_TRUE(views().isEmpty()) << name;
    }

    files->setCurrentIndex(file_row("game.zip"));
    press_key(files, Qt::Key_Return);
    // Return opens the archive in one visible window tied to its full path.
    ASSERT_EQ(views().size(), 1);
    EXPECT_TRUE(views().front()->isVisible());
    EXPECT_EQ(views().front()->archive(), fx.dir.file("start/game.zip"));
    // A second open of the same archive, by double-click this time, adds no window.
    double_click(files, file_row("game.zip"));
    EXPECT_EQ(views().size(), 1) << "a second open brings the same window up";

    // The batch list opens the same way.
    auto* tabs = child<QTabWidget>(*w, "TabsView");
    // Index 1 of the tabs is the one holding the batch list.
    tabs->setCurrentIndex(1);
    // notes.txt is added first, so it is row 0 and game.zip row 1 below.
    w->lvwBatch_AddFile(fx.dir.file("start/notes.txt"));
    w->lvwBatch_AddFile(fx.dir.file("start/game.zip"));
    auto* batch = child<QTreeView>(*w, "lvwBatch");
    // The window from the file list is closed first, so views() then counts only what the batch
    // list opens.
    close_view(views().front());
    double_click(batch, batch->model()->index(0, 0));
    EXPECT_TRUE(views().isEmpty());
    double_click(batch, batch->model()->index(1, 0));
    ASSERT_EQ(views().size(), 1);
    EXPECT_EQ(views().front()->archive(), fx.dir.file("start/game.zip"));
}

TEST_F(ArchiveView, TheFieldsOfEachEntryShowSafely) {
    // Built in local time; the Modified cell is expected as 2001-02-03 04:05, shown to the minute.
    const std::int64_t when = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)).toSecsSinceEpoch();
    // 20,000 identical bytes, which Deflate packs to well under 1,000.
    const QByteArray deflatable(20000, 'd');
    const QString path = fx.dir.file("start/fields.zip");
    // The entries, in this order, become rows 0 to 5 below: a stored file with a time and mode
    // 0100644, a deflated read-only file, a directory, then names holding a newline, an escape
    // character and the byte 0xff, which is not valid UTF-8.
    ASSERT_TRUE(
        make_zip(path, {
                           {"check.bin", "123456789", false, 0100644, when}, // CRC-32 cbf43926
                           {"packed.bin", deflatable, true, 0100444},
                           {"dir/", {}},
                           {"line\nbreak.bin", "a"},
                           {"esc\x1b[31mred.bin", "b"},
                           {"bad\xff.bin", "c"},
                       }));
    // The archive's bytes before viewing, compared once the checks are done.
    const QByteArray before = read_all(path);
    auto* files = child<QListView>(*w, "File1");
    ASSERT_TRUE(wait_until([&] { return file_row("fields.zip").isValid(); }));
    files->setCurrentIndex(file_row("fields.zip"));
    // Key_Enter, the keypad key, opens the archive as Return does.
    press_key(files, Qt::Key_Enter);
    frmArchive* v = view();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(wait_until([&] { return !v->listing(); }));

    const QAbstractItemModel* m = table(v)->model();
    // Control characters and the undecodable byte show as backslash escapes; rows keep archive
    // order, as nothing has sorted the table yet.
    EXPECT_EQ(column(m, ArchiveEntryModel::Name),
              (QStringList{"check.bin", "packed.bin", "dir/", "line\\nbreak.bin",
                           "esc\\x1b[31mred.bin", "bad\\xff.bin"}));
    // The cells of row r from Size through the last column, in column order.
    const auto row = [&](int r) {
        QStringList cells;
        for (int c = ArchiveEntryModel::Size; c < ArchiveEntryModel::ColumnCount; ++c)
            cells << m->index(r, c).data().toString();
        return cells;
    };
    // Size, Packed, Ratio, Method, CRC-32, Modified, Attributes.
    EXPECT_EQ(row(0), (QStringList{"9", "9", "100%", "Stored", "cbf43926", "2001-02-03 04:05",
                                   "-rw-r--r--"}));
    // remove changes the string it is called on, which is why this is a copy.
    QStringList packed = row(1);
    EXPECT_EQ(packed[0], QStringLiteral("20,000"));
    // The packed cell keeps its thousands separators, so they are stripped before toInt.
    EXPECT_LT(packed[1].remove(u',').toInt(), 1000);
    EXPECT_EQ(packed[2], QStringLiteral("0%"));
    EXPECT_EQ(packed[3], QStringLiteral("Deflate"));
    // With no write bit in 0444 the cell starts with R, then the permission string.
    EXPECT_EQ(packed[6], QStringLiteral("R -r--r--r--"));
    // The directory, row 2, has no size and no CRC, and its attributes carry D.
    EXPECT_EQ(m->index(2, ArchiveEntryModel::Size).data().toString(), QString());
    EXPECT_EQ(m->index(2, ArchiveEntryModel::Crc).data().toString(), QString());
    EXPECT_TRUE(m->index(2, ArchiveEntryModel::Attributes).data().toString().contains(u'D'));
    // Row 5, the name with 0xff, explains in its tooltip that a legacy code page is involved.
    EXPECT_TRUE(m->index(5, 0).data(Qt::ToolTipRole).toString().contains("legacy code page"));
    // 9 + 20,000 + 0 + 1 + 1 + 1 = 20,012 bytes, shown as 20.0 kB.
    EXPECT_EQ(v->count_text(), QStringLiteral("6 entries, 20.0 kB"));
    EXPECT_EQ(read_all(path), before) << "viewing never changes the archive";
    // 1100 × 360 pixels.
    v->resize(1100, 360); // the test screen is narrower than the table: every column in the picture
    QCoreApplication::processEvents();
    shoot(*v, "archive_view_fields");
}

TEST_F(ArchiveView, SevenZipEntriesShowAndADamagedArchiveSaysWhy) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "no 7-Zip here";
    fx.dir.write("src/one.bin", rom(3000, '1'));
    fx.dir.write("src/sub/two.bin", rom(4000, '2'));
    // Run inside src, so the stored names are one.bin, sub/ and sub/two.bin.
    ASSERT_TRUE(
        run_seven_zip({"a", fx.dir.file("start/set.7z"), "one.bin", "sub"}, fx.dir.file("src")));
    frmArchive* v = open_listed(fx.dir.file("start/set.7z"));
    ASSERT_NE(v, nullptr);
    const QAbstractItemModel* m = table(v)->model();
    QStringList seen = column(m, 0);
    // Sorted, as 7-Zip decides the order of entries.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"one.bin", "sub/", "sub/two.bin"}));
    EXPECT_EQ(m->index(row_named(m, "one.bin"), ArchiveEntryModel::Size).data().toString(),
              QStringLiteral("3,000"));
    // One solid block: its packed size stands on its first file only, and the ratio there is
    // the block's (packed against both files' bytes), not the block against one file.
    const auto cell = [&](const char* name, int col) {
        return m->index(row_named(m, name), col).data().toString();
    };
    // Which file starts the solid block is 7-Zip's choice, so the one with a packed cell is found
    // rather than assumed.
    const bool one_first = !cell("one.bin", ArchiveEntryModel::Packed).isEmpty();
    const char* first = one_first ? "one.bin" : "sub/two.bin";
    const char* second = one_first ? "sub/two.bin" : "one.bin";
    // Separators are stripped so the cell parses as a number.
    const qint64 packed = cell(first, ArchiveEntryModel::Packed).remove(u',').toLongLong();
    ASSERT_GT(packed, 0);
    // The block's ratio over both files' 7,000 bytes, rounded to whole percent: a block packed to
    // 140 bytes would show 2%.
    EXPECT_EQ(cell(first, ArchiveEntryModel::Ratio),
              QStringLiteral("%1%").arg(std::llround(double(packed) * 100.0 / 7000.0)));
    // The block's other file shows neither a packed size nor a ratio.
    EXPECT_TRUE(cell(second, ArchiveEntryModel::Packed).isEmpty());
    EXPECT_TRUE(cell(second, ArchiveEntryModel::Ratio).isEmpty());
    EXPECT_TRUE(v->status_text().isEmpty()) << v->status_text().toStdString();

    // Damaged: no archive at all behind the name, and one cut short.
    const QByteArray whole = read_all(fx.dir.file("start/set.7z"));
    // The first half of a sound 7z file.
    fx.dir.write("start/cut.7z", whole.left(whole.size() / 2));
    // The ZIP local header signature followed by text: a file that claims to be a ZIP and is not
    // one.
    fx.dir.write("start/broken.zip", "PK\x03\x04 this is no archive at all");
    for (const char* name : {"broken.zip", "cut.7z"}) {
        frmArchive* d = open_listed(fx.dir.file("start/" + QString::fromLatin1(name)));
        ASSERT_NE(d, nullptr) << name;
        // Either wording is accepted for both files, one that could not be listed at all and one
        // listed only in part.
        EXPECT_TRUE(d->status_text().contains(QStringLiteral("could not be listed: ")) ||
                    d->status_text().contains(QStringLiteral("Only part of the archive")))
            << name << ": " << d->status_text().toStdString();
        // Longer than either prefix, so a reason follows it.
        EXPECT_GT(d->status_text().size(), 40) << "a reason follows";
        EXPECT_TRUE(d->findChild<QWidget*>("lblArchiveStatus")->isVisibleTo(d));
        if (std::string(name) == "broken.zip") shoot(*d, "archive_view_damaged");
    }

}

// A ZIP whose central directory is cut off: the entries its local headers give are listed,
// and the status says why the listing is not whole.
TEST_F(ArchiveView, AZipWhoseDirectoryIsCutListsWhatItsLocalHeadersGive) {
    const QString two = fx.dir.file("start/two.zip");
    // first.bin is deflated, second.bin stored.
    ASSERT_TRUE(make_zip(two, {{"first.bin", varied(5000, 1), true}, {"second.bin", varied(700, 2)}}));
    const QByteArray zip = read_all(two);
    // The first central directory header, which comes after every local header and its data.
    const qsizetype directory = zip.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(directory, 0);
    // Only 10 bytes of the central directory are kept, so it and the end record are lost while
    // both local headers survive.
    fx.dir.write("start/cut.zip", zip.left(directory + 10));
    frmArchive* cut = open_listed(fx.dir.file("start/cut.zip"));
    ASSERT_NE(cut, nullptr);
    QStringList names = column(cut->findChild<QTreeView*>("tvwArchive")->model(), 0);
    // Sorted, so the check does not depend on the order entries are recovered in.
    names.sort();
    EXPECT_EQ(names, (QStringList{"first.bin", "second.bin"}));
    EXPECT_TRUE(cut->status_text().startsWith("Only part of the archive could be listed: "))
        << cut->status_text().toStdString();
    EXPECT_TRUE(cut->status_text().contains("its directory is lost or cut"))
        << cut->status_text().toStdString();
    // The count text counts what the local headers gave.
    EXPECT_TRUE(cut->count_text().startsWith("2 entries")) << cut->count_text().toStdString();
}

TEST_F(ArchiveView, ADragExtractsTheSelectionIntoAPrivateFolderThatGoesWithTheWindow) {
    // 70,000 and 300 bytes; a is deflated below.
    const QByteArray a = varied(70000, 7), b = varied(300, 9);
    const QString path = fx.dir.file("start/drag.zip");
    // Beside a file and a folder with a file in it, one name that climbs out with .. and one
    // rooted at /.
    ASSERT_TRUE(make_zip(path, {{"a.bin", a, true},
                                {"sub/", {}},
                                {"sub/b.bin", b},
                                {"../x", "escaped"},
                                {"/rooted.bin", "rooted"}}));
    const QByteArray before = read_all(path);
    frmArchive* v = open_listed(path);
    ASSERT_NE(v, nullptr);
    // The private folder does not exist until the first drag_data call.
    EXPECT_TRUE(v->drag_folder().isEmpty()) << "made at the first drag, not before";

    select(v, {"a.bin"});
    // drag_data extracts the selection and returns what a drag out of the table carries, or null
    // with a status text when it refuses.
    std::unique_ptr<QMimeData> data = v->drag_data();
    ASSERT_NE(data, nullptr) << v->status_text().toStdString();
    const QString folder = v->drag_folder();
    // The private folder sits directly inside TMPDIR, here the fixture's tmp folder, under a name
    // beginning .vantrel-drag-.
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(".vantrel-drag-")) << folder.toStdString();
    EXPECT_EQ(QFileInfo(folder).path(), fx.dir.file("tmp"));
    ASSERT_TRUE(data->hasFormat("text/uri-list"));
    ASSERT_EQ(data->urls().size(), 1);
    const QString file = data->urls().front().toLocalFile();
    // The URL is a local file inside the private folder holding the entry's bytes.
    EXPECT_TRUE(file.startsWith(folder + u'/')) << file.toStdString();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("a.bin"));
    EXPECT_EQ(read_all(file), a);
    EXPECT_TRUE(v->status_text().isEmpty()) << v->status_text().toStdString();

    // A folder drags as the folder with its files; a rooted name lands inside.
    select(v, {"sub/", "sub/b.bin", "/rooted.bin"});
    data = v->drag_data();
    ASSERT_NE(data, nullptr) << v->status_text().toStdString();
    ASSERT_EQ(data->urls().size(), 2) << "b.bin goes with its folder, not twice";
    // The folder's URL comes first and the rooted file's second.
    const QString sub = data->urls()[0].toLocalFile();
    EXPECT_TRUE(QFileInfo(sub).isDir());
    EXPECT_EQ(QFileInfo(sub).fileName(), QStringLiteral("sub"));
    EXPECT_EQ(read_all(sub + "/b.bin"), b);
    const QString rooted = data->urls()[1].toLocalFile();
    EXPECT_TRUE(rooted.startsWith(folder + u'/')) << rooted.toStdString();
    EXPECT_EQ(read_all(rooted), QByteArray("rooted"));

    // A name that climbs out is not extracted at all, and says so.
    select(v, {"../x"});
    // Refused outright: null data and a status naming the unsafe name.
    EXPECT_EQ(v->drag_data(), nullptr);
    EXPECT_TRUE(v->status_text().contains("unsafe name")) << v->status_text().toStdString();
    // Every path under the test's folder, hidden ones included, so an x written beside the private
    // folder or anywhere else in the test's tree would be found.
    QStringList everything;
    for (QDirIterator it(fx.dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        everything << it.next();
    for (const QString& p : everything)
        EXPECT_NE(QFileInfo(p).fileName(), QStringLiteral("x")) << p.toStdString();

    EXPECT_EQ(read_all(path), before) << "viewing and dragging never change the archive";
    // Closing the window removes the private folder and everything extracted into it.
    close_view(v);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the private folder goes with the window";
}

TEST_F(ArchiveView, ADragOfTooMuchIsRefusedWithItsReason) {
    const QString path = fx.dir.file("start/zeros.zip");
    ASSERT_TRUE(zero_archive(path, "zeros.bin", 300, true));
    frmArchive* v = open_listed(path);
    ASSERT_NE(v, nullptr);
    // Selected as the only entry, so the refusal below concerns it alone.
    select(v, {"zeros.bin"});
    EXPECT_EQ(v->drag_data(), nullptr);
    // The refusal leads with its reason.
    EXPECT_TRUE(v->status_text().startsWith("Too much to drag out at once"))
        << v->status_text().toStdString();
    EXPECT_TRUE(v->drag_folder().isEmpty()) << "nothing was extracted";
}

TEST_F(ArchiveView, ColumnWidthsAndTheSortAreRememberedAcrossOpens) {
    const QString path = fx.dir.file("start/small.zip");
    // Written out of size order: c.bin has 3 bytes, b.bin 2, a.bin 1, so a descending size sort
    // reorders them.
    ASSERT_TRUE(make_zip(path, {{"b.bin", "22"}, {"a.bin", "1"}, {"c.bin", "333"}}));
    frmArchive* v = open_listed(path);
    ASSERT_NE(v, nullptr);
    // Name's width as the window first lays it out, from the fixture's fresh settings.
    const int default_width = table(v)->header()->sectionSize(ArchiveEntryModel::Name);
    table(v)->header()->resizeSection(ArchiveEntryModel::Name, default_width + 77);
    table(v)->header()->resizeSection(ArchiveEntryModel::Method, 123);
    // The sort as well as the widths is kept.
    table(v)->sortByColumn(ArchiveEntryModel::Size, Qt::DescendingOrder);
    // The window is closed here, and the next open of the same archive must bring these choices
    // back.
    close_view(v);

    v = open_listed(path);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(table(v)->header()->sectionSize(ArchiveEntryModel::Name), default_width + 77);
    EXPECT_EQ(table(v)->header()->sectionSize(ArchiveEntryModel::Method), 123);
    EXPECT_EQ(table(v)->header()->sortIndicatorSection(), ArchiveEntryModel::Size);
    EXPECT_EQ(table(v)->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The remembered sort applies to the rows too: sizes 3, 2, 1.
    EXPECT_EQ(column(table(v)->model(), 0), (QStringList{"c.bin", "b.bin", "a.bin"}));
    // Stored under ArchiveView and ColumnWidths in the fixture's settings.
    EXPECT_TRUE(fx.settings.value("ArchiveView", "ColumnWidths").has_value());
}

TEST_F(ArchiveView, TheKeyboardAndScreenReadersFindTheirWay) {
    const QString path = fx.dir.file("start/keys.zip");
    ASSERT_TRUE(make_zip(path, {{"a.bin", "1"}, {"b.bin", "2"}}));
    const QByteArray before = read_all(path);
    frmArchive* v = open_listed(path);
    ASSERT_NE(v, nullptr);
    auto* field = child<QLineEdit>(*v, "txtArchiveFilter");
    QTreeView* t = table(v);
    EXPECT_EQ(accessible_name(field), QStringLiteral("Filter entries by name"));
    EXPECT_EQ(accessible_name(t), QStringLiteral("Archive entries"));
    // The window is named for screen readers by its title, which is the archive's file name.
    EXPECT_EQ(accessible_name(v), v->windowTitle());
    EXPECT_EQ(v->windowTitle(), QStringLiteral("keys.zip"));
    // Tab moves from the filter field straight to the table.
    EXPECT_EQ(next_tab_stop(field), t);

    // Enter on an entry neither extracts nor changes anything.
    t->setCurrentIndex(t->model()->index(0, 0));
    // Return on the first entry.
    press_key(t, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Still open and nothing extracted: no private folder, the archive unchanged.
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->drag_folder().isEmpty());
    EXPECT_EQ(read_all(path), before);

    QPointer<frmArchive> gone(v);
    // Escape in the table closes the window, which is then deleted.
    press_key(t, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return gone.isNull(); }));
}
