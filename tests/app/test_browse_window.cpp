/*
 * Exercises the main browsing window end to end: the file list and its selection summary, the name
 * filter and its history, favourites, pop-up menus, the batch list, drag and drop, the ROM filter
 * editor, archive runs, tree scrolling, tool tips and folder deletion. Each test builds a
 * WindowFixture whose temporary folder, settings and queued dialog answers stand behind the window
 * it opens. Widgets are found by object name through child<>, driven with synthetic events or
 * direct calls, and checked through the window's own accessors. Work that runs in the background,
 * like file system loading and archive runs, is awaited with wait_until, either on a condition or
 * on the operation_finished signal.
 */
#include "app/batch_view.h"
#include "app/selection_views.h"
#include "browse/batch_list_model.h"
#include "browse/file_list_model.h"
#include "support/archive_fixtures.h"
#include "support/scoped_env.h"
#include "support/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// Clears any earlier marks first, then selects whole rows in the order given, so a test can mark
// rows out of order and check that results still come back in view order.
void select_rows(QAbstractItemView* view, std::initializer_list<int> rows) {
    view->selectionModel()->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Reads names in the model's current row order, so after a header click it shows the sorted order
// rather than the insertion order.
QStringList batch_names(frmVantrel& w) {
    QStringList out;
    BatchListModel* m = w.batch_model();
    for (int r = 0; r < m->count(); ++r)
        out << m->item(r).name;
    return out;
}

// Tab 1 holds the batch list; the window's selection accessors then act on that view instead of
// the file list.
void show_batch(frmVantrel& w) {
    child<QTabWidget>(w, "TabsView")->setCurrentIndex(1);
}

// Sends enter and then drop, as a real drag does; the drop is only meaningful if the enter was
// accepted. Both events are sent synchronously, so the mime data stays alive through both and is
// freed right after.
void drop(QWidget* target, const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "files from a file manager are welcome";
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    delete mime;
}

// Enter as a window system delivers it: to the focused box, which hands it to its own field.
void press_enter(QComboBox* box) {
    // The event carries the "\r" text as well as the key code, like one a window system delivers.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(box, &press);
}

} // namespace

TEST(Browse, SelectedEntriesOfTheFileListComeInViewOrderWithTheirSummary) {
    WindowFixture fx;
    for (const char* n : {"a.nes", "b.nes", "c.nes", "d.nes", "e.nes"})
        fx.dir.write(QStringLiteral("start/") + n, QByteArray(1024, 'x'));
    auto w = fx.open();
    EXPECT_EQ(w->file_list_path(), fx.dir.file("start"));
    auto* list = child<QListView>(*w, "File1");
    ASSERT_EQ(list->model()->rowCount(), 5);
    // Rows are marked 4, 1, 3, yet the expected list is b, d, e: the result follows view order,
    // not the order of marking.
    select_rows(list, {4, 1, 3});
    EXPECT_EQ(w->get_selected_filenames(),
              (QStringList{fx.dir.file("start/b.nes"), fx.dir.file("start/d.nes"),
                           fx.dir.file("start/e.nes")}));
    // Three files of 1024 bytes each give "3 Kb"; the trailing spaces are part of the expected
    // text.
    EXPECT_EQ(w->selection_text(), QStringLiteral("3 Files Selected (3 Kb)    "));

    // Reverse inverts the marks over all five rows: 5 - 3 leaves 2 files, 2 Kb.
    w->select_reverse();
    EXPECT_EQ(w->selection_text(), QStringLiteral("2 Files Selected (2 Kb)    "));
    w->select_reverse();
    EXPECT_EQ(w->get_selected_filenames().size(), 3) << "reverse twice restores the marks";
    w->select_all();
    EXPECT_EQ(w->selection_text(), QStringLiteral("5 Files Selected (5 Kb)    "));

    // The Batch view has its own marks; None there leaves the file list's alone.
    show_batch(*w);
    // The batch list is still empty here, so its summary is zero while the file list keeps its
    // five marks.
    EXPECT_EQ(w->selection_text(), QStringLiteral("0 Files Selected (0 Kb)    "));
    w->select_none();
    child<QTabWidget>(*w, "TabsView")->setCurrentIndex(0);
    // Back on the file list tab, all five marks from select_all are still in place.
    EXPECT_EQ(w->get_selected_filenames().size(), 5);
}

TEST(Browse, NameFilterRomsCheckBoxAndHistory) {
    WindowFixture fx;
    for (const char* n : {"a.zip", "b.rar", "c.nes", "d.txt"})
        fx.dir.write(QStringLiteral("start/") + n);
    auto w = fx.open();
    auto* filter = child<QComboBox>(*w, "txtFilter");
    // Commas and the spaces around them become a semicolon-joined pattern, as the next line
    // checks.
    filter->setEditText("*.zip , *.rar");
    EXPECT_EQ(w->file_list_pattern(), QStringLiteral("*.zip;*.rar"));
    // Of the four files only a.zip and b.rar match the two patterns.
    EXPECT_EQ(w->file_list_model()->rowCount(), 2);

    // The label holds the ROM pattern; checking chkROMs switches the list to it and disables the
    // free-text filter.
    child<QLabel>(*w, "lblROMFilter")->setText("*.NES");
    child<QCheckBox>(*w, "chkROMs")->click();
    EXPECT_FALSE(filter->isEnabled());
    EXPECT_EQ(w->file_list_pattern(), QStringLiteral("*.NES"));
    // Only c.nes matches, so "*.NES" matches the lower-case name.
    EXPECT_EQ(w->file_list_model()->rowCount(), 1);
    child<QCheckBox>(*w, "chkROMs")->click();
    EXPECT_TRUE(filter->isEnabled());
    // Unchecking brings back the typed pattern, not the ROM one.
    EXPECT_EQ(w->file_list_pattern(), QStringLiteral("*.zip;*.rar"));

    filter->setEditText("*.NES");
    press_enter(filter);
    filter->setEditText("*.nes");
    press_enter(filter);
    // The history starts with "*"; "*.nes" differs from "*.NES" only in case, so it is not added.
    EXPECT_EQ(items(filter), (QStringList{"*", "*.NES"})) << "a case duplicate adds nothing";
    for (const char* p : {"b", "c", "d", "e", "f", "g", "h", "i"}) {
        filter->setEditText(p);
        press_enter(filter);
    }
    // Two entries plus eight more reach ten, the most the history holds.
    EXPECT_EQ(filter->count(), 10);
    filter->setEditText("j");
    press_enter(filter);
    // At ten entries, adding "j" evicts one, keeping the count and leaving "*" first.
    EXPECT_EQ(filter->count(), 10);
    EXPECT_FALSE(items(filter).contains("*.NES")) << "the entry right after \"*\" went";
    EXPECT_EQ(filter->currentText(), QStringLiteral("j"));
}

TEST(Browse, FavouritesJumpAndTheFoldersPopUp) {
    WindowFixture fx;
    const QString games = fx.dir.mkdir("Games");
    fx.dir.write("Games/x.nes");
    // One favourite in another letter case: on this file system, another folder.
    fx.dir.write("program/favorites.txt", (games.toUpper() + "\r\n").toUtf8());
    auto w = fx.open();
    auto* favs = child<QComboBox>(*w, "cmbFavorites");
    // Two entries: the "Jump to" header plus the one favourite read from the file.
    ASSERT_EQ(favs->count(), 2);

    w->jump_to_favorite(0);
    EXPECT_EQ(w->file_list_path(), fx.dir.file("start")) << "the jump entry does nothing";

    w->set_tree_folder(games);
    ASSERT_EQ(w->file_list_path(), games);
    // The menu's add and remove actions are shown or hidden for the folder passed in, here the
    // tree's current folder.
    w->prepare_folders_menu(w->tree_folder());
    auto* add = child<QAction>(*w, "menFoldersAddToFavorites");
    auto* remove = child<QAction>(*w, "menFoldersRemoveFromFavorites");
    EXPECT_TRUE(add->isVisible()) << "names that differ in case are two folders";
    EXPECT_FALSE(remove->isVisible());
    add->trigger();
    w->prepare_folders_menu(w->tree_folder());
    EXPECT_FALSE(add->isVisible());
    EXPECT_TRUE(remove->isVisible());
    // The action text names only the last part of the path, in curly quotes, with & marking the
    // access key.
    EXPECT_EQ(remove->text(), QStringLiteral("&Remove \u2018Games\u2019 from Favorites"));
    remove->trigger();
    // The upper-case favourite read at start-up stays; only the path added by the add action goes.
    EXPECT_EQ(items(favs), (QStringList{"-- Jump to Favorite Folder --", games.toUpper()}))
        << "only the folder itself is removed";

    w->set_tree_folder(fx.dir.file("start"));
    w->prepare_folders_menu(w->tree_folder());
    EXPECT_TRUE(add->isVisible());
    EXPECT_FALSE(remove->isVisible());
    EXPECT_EQ(add->text(), QStringLiteral("&Add \u2018start\u2019 to Favorites"));

    // A favourite that exists on disk moves the tree and the file list.
    favs->addItem(games);
    w->jump_to_favorite(favs->count() - 1);
    EXPECT_EQ(w->file_list_path(), games);
    // After a jump the box falls back to its header entry.
    EXPECT_EQ(favs->currentIndex(), 0);
}

TEST(Browse, OptionsPopUpFollowsTheSelectionAndTheView) {
    WindowFixture fx;
    fx.dir.write("start/a.nes");
    auto w = fx.open();
    auto* add = child<QAction>(*w, "menOptionsAddToBatch");
    w->prepare_options_menu();
    EXPECT_FALSE(add->isEnabled()) << "nothing selected";
    EXPECT_FALSE(child<QAction>(*w, "menRename")->isEnabled());
    EXPECT_TRUE(child<QAction>(*w, "menOptionsRefresh")->isEnabled());
    // The same action reads "Add" in the file list view and "Remove" in the batch view.
    EXPECT_EQ(add->text(), QStringLiteral("Add to Batch List"));
    w->select_all();
    w->prepare_options_menu();
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(child<QAction>(*w, "menRename")->isEnabled());
    show_batch(*w);
    w->prepare_options_menu();
    EXPECT_EQ(add->text(), QStringLiteral("Remove from Batch List"));
}

TEST(Browse, RightClickKeepsTheSelectionAndTheFileList) {
    WindowFixture fx;
    for (const char* n : {"a.nes", "b.nes", "c.nes"})
        fx.dir.write(QStringLiteral("start/") + n);
    const QString other = fx.dir.mkdir("start/other");
    auto w = fx.open();
    w->show();
    auto* list = child<QListView>(*w, "File1");
    // The file system model fills in the background, so the test waits; the other folder is not
    // counted, giving three rows for three files.
    ASSERT_TRUE(wait_until([&] { return list->model()->rowCount() == 3; }));
    select_rows(list, {0, 1});
    const QStringList selected = w->get_selected_filenames();
    ASSERT_EQ(selected.size(), 2);
    // Sends press and release to the viewport, where a view receives mouse input, at the centre of
    // the item's rectangle.
    const auto right_click = [](QAbstractItemView* view, const QModelIndex& index) {
        const QPoint at = view->visualRect(index).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at),
                            Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &release);
    };
    // On an unselected file: the pop-up acts on what is selected.
    right_click(list, list->model()->index(2, 0));
    EXPECT_EQ(w->get_selected_filenames(), selected);

    // The same in the batch list.
    w->add_paths_to_batch(
        {fx.dir.file("start/a.nes"), fx.dir.file("start/b.nes"), fx.dir.file("start/c.nes")});
    show_batch(*w);
    auto* batch = child<QTreeView>(*w, "lvwBatch");
    select_rows(batch, {1});
    const QStringList in_batch = w->get_selected_filenames();
    ASSERT_EQ(in_batch.size(), 1);
    // Row 0 is clicked while only row 1 is selected; the selection must not move to the clicked
    // row.
    right_click(batch, batch->model()->index(0, 0));
    EXPECT_EQ(w->get_selected_filenames(), in_batch);
    child<QTabWidget>(*w, "TabsView")->setCurrentIndex(0);

    // On another folder in the tree: the menu speaks of that folder; the file list stays.
    auto* tree = child<QTreeView>(*w, "Tree1");
    auto* model = static_cast<QFileSystemModel*>(tree->model());
    const QModelIndex folder = model->index(other);
    ASSERT_TRUE(folder.isValid());
    // scrollTo is repeated each round because the folder's row only gets a real rectangle once the
    // tree has loaded the levels above it.
    ASSERT_TRUE(wait_until([&] {
        tree->scrollTo(folder);
        return tree->visualRect(folder).isValid() && !tree->visualRect(folder).isEmpty();
    }));
    right_click(tree, folder);
    const QPoint at = tree->visualRect(folder).center();
    // After the click, a context-menu event is sent to the viewport directly so the tree's pop-up
    // is prepared for the clicked folder.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->viewport(), &menu);
    // The menu acts on the right-clicked folder while the tree's shown folder and the file list
    // stay on start.
    EXPECT_EQ(w->menu_folder(), other);
    EXPECT_EQ(child<QAction>(*w, "menFoldersAddToFavorites")->text(),
              QStringLiteral("&Add \u2018other\u2019 to Favorites"));
    EXPECT_EQ(w->file_list_path(), fx.dir.file("start"));
    EXPECT_EQ(w->get_selected_filenames(), selected);
    // Hides the pop-up so it does not stay open past the test.
    child<QMenu>(*w, "menFolders")->hide();
}

TEST(Browse, BatchListAddsRemovesAndSortsByTheClickedColumn) {
    WindowFixture fx;
    fx.dir.write("start/big.bin", QByteArray(10 * 1024, 'x'));
    fx.dir.write("start/small.bin", QByteArray(9 * 1024, 'x'));
    fx.dir.write("start/c.nes", QByteArray(512, 'x'));
    auto w = fx.open();
    w->select_all();
    w->prepare_options_menu();
    child<QAction>(*w, "menOptionsAddToBatch")->trigger();
    w->prepare_options_menu();
    child<QAction>(*w, "menOptionsAddToBatch")->trigger(); // twice: still one item per file
    // Three selected files give three items in name order even after a second add.
    EXPECT_EQ(batch_names(*w), (QStringList{"big.bin", "c.nes", "small.bin"}));

    show_batch(*w);
    auto* batch = child<QTreeView>(*w, "lvwBatch");
    // Column 3 holds the size; 512 bytes is expected to sort first as "1 Kb", and "10 Kb" comes
    // before "9 Kb" because texts compare character by character.
    batch->header()->sectionClicked(3);
    EXPECT_EQ(batch_names(*w), (QStringList{"c.nes", "big.bin", "small.bin"}))
        << "1 Kb, 10 Kb, 9 Kb: the shown texts are compared";
    select_rows(batch, {0, 2});
    EXPECT_EQ(w->get_selected_filenames(),
              (QStringList{fx.dir.file("start/c.nes"), fx.dir.file("start/small.bin")}))
        << "the selected-file list follows the sorted order";

    w->prepare_options_menu();
    child<QAction>(*w, "menOptionsAddToBatch")->trigger(); // "Remove from Batch List"
    EXPECT_EQ(batch_names(*w), QStringList{"big.bin"});
    // The removed items took their selection with them, so the batch summary drops to zero.
    EXPECT_EQ(w->selection_text(), QStringLiteral("0 Files Selected (0 Kb)    "));
    w->select_all();
    w->prepare_options_menu();
    // With every remaining item selected the action is "Remove", so the list empties.
    child<QAction>(*w, "menOptionsAddToBatch")->trigger();
    EXPECT_EQ(w->batch_model()->count(), 0);
}

TEST(Browse, DroppedFolderAddsSubFoldersFilesFirstAndSkipsHiddenFolders) {
    WindowFixture fx;
    const QString dropped = fx.dir.mkdir("drop");
    fx.dir.write("drop/a.nes");
    fx.dir.write("drop/sub/b.nes");
    fx.dir.write("drop/.hidden/c.nes");
    const QString loose = fx.dir.write("loose.smc");
    auto w = fx.open();
    child<QLabel>(*w, "lblROMFilter")->setText("*.NES");
    auto* batch = child<QTreeView>(*w, "lvwBatch");
    w->show();
    show_batch(*w);
    // The loose file is dropped twice to check that a duplicate path yields a single item.
    drop(batch->viewport(), {dropped, loose, loose});
    // Files of the sub-folder come before the folder's own, the hidden folder is skipped, and the
    // loose file is kept although it does not match the ROM pattern.
    EXPECT_EQ(batch_names(*w), (QStringList{"b.nes", "a.nes", "loose.smc"}));
    EXPECT_EQ(w->batch_model()->data(w->batch_model()->index(0, 0), BatchListModel::IconKeyRole),
              QStringLiteral("rom"));

    // Refresh drops the items whose files went and keeps the others selected.
    show_batch(*w);
    // Selects a.nes and loose.smc, one whose file will be deleted and one that stays.
    select_rows(batch, {1, 2});
    ASSERT_TRUE(QFile::remove(fx.dir.file("drop/a.nes")));
    ASSERT_TRUE(QFile::remove(fx.dir.file("drop/sub/b.nes")));
    w->refresh_views();
    // After the refresh the count is brought up to date so the selection accessors see the pruned
    // list.
    w->update_count();
    EXPECT_EQ(batch_names(*w), QStringList{"loose.smc"});
    EXPECT_EQ(w->get_selected_filenames(), QStringList{loose});
}

TEST(Browse, RomFilterEditing) {
    WindowFixture fx;
    fx.install_rar();
    // Seeds the ROM filter in the stored settings so the editor starts with one entry.
    fx.settings.put("other settings", "lblROMFilter", "*.NES");
    auto w = fx.open();
    auto* list = child<QListWidget>(*w, "lstROMFilter");
    ASSERT_EQ(list->count(), 1);

    auto* entry = child<QLineEdit>(*w, "txtROMFilter");
    auto* add = child<QPushButton>(*w, "cmdAddROMFilter");
    auto* remove = child<QPushButton>(*w, "cmdRemoveROMFilter");
    EXPECT_FALSE(add->isEnabled());
    entry->setText("g.b");
    // The entry upper-cases what is typed and drops the dot: "g.b" becomes "GB".
    EXPECT_EQ(entry->text(), QStringLiteral("GB"));
    EXPECT_TRUE(add->isEnabled());
    add->click();
    entry->setText("smc");
    add->click();
    // A successful add clears the entry for the next one.
    EXPECT_EQ(entry->text(), QString());
    // Each extension gets "*." and the list is kept sorted: GB, added after NES, still comes
    // first.
    EXPECT_EQ(w->rom_filter(), QStringLiteral("*.GB;*.NES;*.SMC"));

    child<QCheckBox>(*w, "chkROMs")->click();
    EXPECT_EQ(w->file_list_pattern(), QStringLiteral("*.GB;*.NES;*.SMC"));
    EXPECT_FALSE(remove->isEnabled());
    // Removing row 0 three times empties the three-entry list; the button is enabled only while a
    // row is current.
    for (int i = 0; i < 3; ++i) {
        list->setCurrentRow(0);
        EXPECT_TRUE(remove->isEnabled());
        remove->click();
    }
    EXPECT_EQ(w->rom_filter(), QString());
    EXPECT_EQ(w->file_list_pattern(), QString()) << "the ROMs pattern follows the filter";
    remove->click(); // nothing selected: nothing happens
}

// The archiver's folder may belong to the system: nothing is ever written beside it (each run
// that needs a list file writes it in a folder of its own).
TEST(Browse, NoListFileIsWrittenBesideTheArchiver) {
    WindowFixture fx;
    fx.install_rar();
    {
        auto w = fx.open();
        child<QCheckBox>(*w, "chkROMs")->click();
        // Closing inside the block ends the window's work before the folders are inspected.
        w->close();
    }
    // The tools folder must hold only the archiver that install_rar put there, hidden files
    // included.
    EXPECT_EQ(QDir(fx.dir.file("program/tools")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"rar"});
    EXPECT_EQ(QDir(fx.dir.file("program")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(Browse, CompressFromTheWindowMakesOneArchivePerSelectedFile) {
    WindowFixture fx;
    for (const char* n : {"a.nes", "b.nes", "c.nes", "d.txt"})
        fx.dir.write(QStringLiteral("start/") + n, QByteArray(3000, 'r'));
    auto w = fx.open();
    w->show();
    child<QCheckBox>(*w, "chkSaveZIPsinSameFolder")->setChecked(true);
    select_rows(child<QListView>(*w, "File1"), {0, 1, 2});
    QStringList statuses;
    // Collects each status text in order so progress lines and the final "Ready" can be checked.
    QObject::connect(w.get(), &frmVantrel::status_changed,
                     [&](const QString& text) { statuses << text; });
    bool finished = false;
    QObject::connect(w.get(), &frmVantrel::operation_finished, [&] { finished = true; });
    // The click starts a background run; the test waits for operation_finished rather than for the
    // files.
    child<QPushButton>(*w, "cmdZipFiles")->click();
    ASSERT_TRUE(wait_until([&] { return finished; }));
    for (const char* n : {"a.zip", "b.zip", "c.zip"})
        EXPECT_TRUE(QFile::exists(fx.dir.file(QStringLiteral("start/") + n))) << n;
    // d.txt was not selected, so no archive is made for it.
    EXPECT_FALSE(QFile::exists(fx.dir.file("start/d.zip")));
    EXPECT_TRUE(statuses.contains("Zipping File 1 of 3 [||||||||||]"))
        << statuses.join("|").toStdString();
    EXPECT_TRUE(statuses.contains("Zipping File 3 of 3 [||||||||||]"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Ready"));
    EXPECT_TRUE(w->log_text().startsWith("Individually Archiving the Following Files to " +
                                         fx.dir.file("start/")));
    // Seven rows: four original files plus three new archives, so the list was reread after the
    // run.
    EXPECT_EQ(w->file_list_model()->rowCount(), 7) << "the views were refreshed";
    EXPECT_TRUE(child<QPushButton>(*w, "cmdZipFiles")->isEnabled());
}

TEST(Browse, UncompressFromTheWindowBringsTheFilesOut) {
    WindowFixture fx;
    // Each archive holds one entry, given as a name and its content.
    ASSERT_TRUE(raw_archive(fx.dir.file("start/a.zip"), {{"a.nes", "a"}}));
    ASSERT_TRUE(raw_archive(fx.dir.file("start/b.zip"), {{"b.nes", "b"}}));
    auto w = fx.open();
    w->show();
    auto* list = child<QListView>(*w, "File1");
    ASSERT_TRUE(wait_until([&] { return list->model()->rowCount() == 2; }));
    child<QCheckBox>(*w, "chkUnziptoSameFolder")->setChecked(true);
    child<QCheckBox>(*w, "chkExtractROMs")->setChecked(false);
    select_rows(list, {0, 1});
    bool finished = false;
    QObject::connect(w.get(), &frmVantrel::operation_finished, [&] { finished = true; });
    child<QPushButton>(*w, "cmdUnzipFiles")->click();
    ASSERT_TRUE(wait_until([&] { return finished; }));
    EXPECT_TRUE(QFile::exists(fx.dir.file("start/a.nes")));
    EXPECT_TRUE(QFile::exists(fx.dir.file("start/b.nes")));
    // Four rows: two archives plus the two files taken out of them.
    EXPECT_EQ(w->file_list_model()->rowCount(), 4) << "the views were refreshed";
    EXPECT_TRUE(w->log_text().contains("Unzipped " + fx.dir.file("start/a.zip")));
}

// The start folder stands in view once the tree has read its way down to it, even when many
// folders come before it and the tree sorts each level after reading it.
TEST(Browse, TheStartFolderIsScrolledIntoView) {
    WindowFixture fx;
    fx.install_rar();
    // Eighty sibling folders f00 to f79, zero-padded so name order matches number order, put f77
    // far down the tree.
    for (int i = 0; i < 80; ++i)
        fx.dir.mkdir(QStringLiteral("start/f%1").arg(i, 2, 10, QChar(u'0')));
    const QString deep = fx.dir.mkdir("start/f77/inner/deep");
    fx.dir.mkdir("start/f77/inner/deep/x");
    // The window opens on a folder three levels below f77, which the tree must load level by level
    // to reach.
    auto w = fx.open(deep);
    w->show();
    auto* tree = child<QTreeView>(*w, "Tree1");
    const auto in_view = [&] {
        const QModelIndex current = tree->currentIndex();
        if (!current.isValid()) return false;
        const QRect r = tree->visualRect(current);
        // The current row counts as in view only if its centre lies inside the viewport's
        // rectangle.
        return r.isValid() && tree->viewport()->rect().contains(r.center());
    };
    // Let the tree read and sort every level, then look.
    wait_until([] { return false; }, 1500);
    EXPECT_TRUE(in_view());
    EXPECT_EQ(w->tree_folder(), deep);
}

// A name the list cuts off shows in full as a tool tip; one shown whole gets none (the tip
// itself was looked at under a real X server). The batch
// list's columns fit their headers and entries when the list is filled.
TEST(Browse, CutNamesShowInFullAndBatchColumnsFitTheirContents) {
    WindowFixture fx;
    fx.install_rar();
    const QString long_name = QStringLiteral("Super Mario Bros. 3 (USA) (Rev A) [!] - the very "
                                             "long name of a hack.nes");
    fx.dir.write("start/" + long_name);
    fx.dir.write("start/a.nes");
    auto w = fx.open();
    // A small window makes the list too narrow for the long name.
    w->resize(400, 300);
    w->show();
    auto* list = child<QListView>(*w, "File1");
    ASSERT_TRUE(wait_until([&] { return list->model()->rowCount() == 2; }));
    // Finds the first row whose shown text equals the name exactly, or an invalid index if none
    // does.
    const auto row_of = [&](QAbstractItemView* view, const QString& name) {
        const QModelIndexList found = view->model()->match(
            view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        return found.isEmpty() ? QModelIndex() : found.first();
    };
    auto* files = static_cast<SelectionKeepingListView*>(list);
    EXPECT_TRUE(files->text_is_cut(row_of(list, long_name))) << "cut: its tip shows it whole";
    EXPECT_FALSE(files->text_is_cut(row_of(list, "a.nes"))) << "shown whole: no tip";

    w->add_paths_to_batch({fx.dir.file("start/" + long_name), fx.dir.file("start/a.nes")});
    child<QTabWidget>(*w, "TabsView")->setCurrentIndex(1);
    auto* batch = child<QTreeView>(*w, "lvwBatch");
    ASSERT_EQ(batch->model()->rowCount(), 2);
    QHeaderView* header = batch->header();
    // Each of the four columns must be at least as wide as its header's hint and as every entry's
    // hint.
    for (int c = 0; c < 4; ++c) {
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "header of column " << c;
        for (int r = 0; r < batch->model()->rowCount(); ++r)
            EXPECT_GE(header->sectionSize(c),
                      batch->sizeHintForIndex(batch->model()->index(r, c)).width())
                << "entry " << r << " of column " << c;
    }
    // The column holds the whole name; where the view's edge cuts it, the tip shows it.
    EXPECT_TRUE(static_cast<BatchView*>(batch)->text_is_cut(row_of(batch, long_name)));
    EXPECT_FALSE(static_cast<BatchView*>(batch)->text_is_cut(row_of(batch, "a.nes")));
}

// Deleting the folder the tree shows leaves the tree and the file list in the folder it was
// deleted from, not in the neighbour the tree would move to when its row goes.
TEST(Browse, DeletingTheShownFolderStaysInItsParent) {
    WindowFixture fx;
    // Points XDG_DATA_HOME into the temporary folder, so anything the delete writes under the user
    // data folder stays inside the test's folder.
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(fx.dir.mkdir("data")));
    const QString parent = fx.dir.mkdir("start/roms");
    for (const char* name : {"a", "b", "c"})
        fx.dir.write(QStringLiteral("start/roms/%1/x.nes").arg(QLatin1String(name)));
    const QString middle = parent + "/b";
    auto w = fx.open(parent);
    w->show();
    auto* tree = child<QTreeView>(*w, "Tree1");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    // Waits until the last of the three sub-folders is loaded, so the tree has rows on both sides
    // of the middle one.
    ASSERT_TRUE(wait_until([&] { return model->index(parent + "/c").isValid(); }));
    w->set_tree_folder(middle);
    ASSERT_EQ(w->tree_folder(), middle);
    ASSERT_EQ(w->file_list_path(), middle);

    bool finished = false;
    QObject::connect(w.get(), &frmVantrel::operation_finished, [&] { finished = true; });
    w->prepare_folders_menu(w->tree_folder());
    // Queues the Yes answer for the confirmation the delete asks before it runs.
    fx.dialogs.answers.push_back(Answer::Yes);
    child<QAction>(*w, "menFoldersDelete")->trigger();
    ASSERT_TRUE(wait_until([&] { return finished; }));
    ASSERT_FALSE(QFileInfo::exists(middle));
    // The tree takes the row away once it sees the folder gone, before or after the run ends.
    ASSERT_TRUE(wait_until([&] { return !model->index(middle).isValid(); }));
    // Lets the window handle the row removal before its state is checked.
    QCoreApplication::processEvents();

    EXPECT_EQ(w->tree_folder(), parent);
    // The parent is not only current but also selected in the tree.
    EXPECT_TRUE(tree->selectionModel()->isSelected(tree->currentIndex()));
    EXPECT_EQ(w->file_list_path(), parent);
    EXPECT_TRUE(QFileInfo::exists(parent + "/a") && QFileInfo::exists(parent + "/c"));
}
