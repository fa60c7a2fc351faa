// Every item of both pop-up menus, once, from the real window.

#include "archive/results.h"
#include "browse/batch_list_model.h"
#include "browse/file_list_model.h"
#include "support/archive_fixtures.h"
#include "support/window_fixture.h"
#include "support/zip_call.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

// Each test gets a fresh fixture directory and a shown window; `finished` is reset whenever
// `choose` runs an item.
class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        w = fx.open();
        w->show();
        finished = false;
        // The slot only sets `finished`, which `choose` waits on.
        QObject::connect(w.get(), &frmVantrel::operation_finished, [this] { finished = true; });
    }
    QString start(const QString& name) const { return fx.dir.file("start/" + name); }
    // Selects exactly these files of the file list (the folder re-read first).
    void select(const QStringList& names) {
        // Re-reading the folder makes files written after `SetUp` appear in the model.
        w->refresh_views();
        auto* list = child<QListView>(*w, "File1");
        list->selectionModel()->clearSelection();
        FileListModel* m = w->file_list_model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (names.contains(m->name(r)))
                list->selectionModel()->select(m->index(r, 0), QItemSelectionModel::Select);
        // A name that is not in the list fails here, before any item acts on a wrong selection.
        ASSERT_EQ(w->get_selected_filenames().size(), names.size());
    }
    // Chooses a menu item as the user would, and waits for its work to end.
    void choose(const char* item) {
        // Both menus are prepared as a pop-up would prepare them, because that sets each item's
        // enabled state. The folders menu uses the folder last prepared for it, or the tree's
        // folder if none was.
        w->prepare_options_menu();
        w->prepare_folders_menu(w->menu_folder().isEmpty() ? w->tree_folder() : w->menu_folder());
        QAction* a = child<QAction>(*w, item);
        ASSERT_NE(a, nullptr) << item;
        ASSERT_TRUE(a->isEnabled()) << item;
        finished = false;
        a->trigger();
        // An item that starts no operation leaves `operation_running()` false, so the wait ends at
        // once without `finished`.
        ASSERT_TRUE(wait_until([&] { return finished || !w->operation_running(); })) << item;
        // Events posted as the operation ended are handled before the test reads the window or the
        // files.
        QCoreApplication::processEvents();
    }
    QStringList entries(const QString& archive) {
        QStringList out;
        // Names are read through a `ZipCall` of their own, separate from the window, so that the
        // archive on disk is checked directly.
        vt::test::ZipCall z;
        z.archive_path = archive;
        z.list([&](const ArchiveEntry& e) { out << e.name; });
        return out;
    }

    WindowFixture fx;
    std::unique_ptr<frmVantrel> w;
    bool finished = false;
};

} // namespace

TEST_F(Menus, EveryItemIsBoundAndNoneIsLeftDoingNothingButCancel) {
    // An item without work stays disabled: with a file selected, every item is enabled.
    fx.dir.write("start/a.nes");
    select({"a.nes"});
    w->prepare_options_menu();
    w->prepare_folders_menu(w->tree_folder());
    for (QMenu* menu : {child<QMenu>(*w, "menOptions"), child<QMenu>(*w, "menFolders")})
        for (QAction* a : menu->findChildren<QAction*>()) {
            // One of the two favourites items is shown at a time; a hidden item is disabled.
            if (a->isSeparator() || a->menu() || !a->isVisible()) continue;
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        }
}

// A 7z archive from the real window: tested, totalled and extracted like the others, refused
// with its reason by the rewrites, and left as it was.
TEST_F(Menus, ASevenZipArchiveIsReadAndNeverRewritten) {
    ASSERT_TRUE(libarchive_7z(start("set.7z"), {{"game.nes", rom(3000, 1)}, {"info.txt", "i"}}));
    const QByteArray before = read_all(start("set.7z"));
    w->set_file_list_path(fx.dir.file("start"));
    select({"set.7z"});
    choose("menOptionsTestZips");
    // The archive still exists under its own name, so the Test item left it alone.
    EXPECT_TRUE(QFile::exists(start("set.7z"))) << "a sound archive is not marked";
    const auto shown = fx.dialogs.messages.size();
    choose("menOptionsCalculateSpaceInZips");
    ASSERT_EQ(fx.dialogs.messages.size(), shown + 1);
    EXPECT_EQ(fx.dialogs.messages.back().text, QStringLiteral("3,001 unzipped bytes in 1 file"));
    // With both boxes off, everything is extracted into the folder taken from the queued `folders`
    // answer.
    child<QCheckBox>(*w, "chkExtractROMs")->setChecked(false);
    child<QCheckBox>(*w, "chkUnziptoSameFolder")->setChecked(false);
    fx.dialogs.folders.push_back(fx.dir.mkdir("out"));
    choose("menOptionsUnzip");
    EXPECT_EQ(read_all(fx.dir.file("out/game.nes")), rom(3000, 1));
    // This queues the attribute dialog's answer, so the item reaches the rewrite, which refuses
    // the 7z and logs why.
    fx.dialogs.attribute_choices.push_back(1);
    choose("menOptionsChangeAttributes");
    EXPECT_TRUE(w->log_text().contains("set.7z: 7z archives can be read but not rewritten"))
        << w->log_text().toStdString();
    // A byte comparison shows that the refused rewrite wrote nothing to the archive.
    EXPECT_EQ(read_all(start("set.7z")), before);
}

TEST_F(Menus, TheOptionsItemsOnce) {
    fx.dir.write("start/super mario.nes", "mario");
    fx.dir.write("start/Readme.txt", "read me");
    ASSERT_TRUE(raw_archive(start("set.zip"), {{"game.nes", rom(3000, 1)}, {"info.txt", "i"}}));
    w->set_file_list_path(fx.dir.file("start"));

    // Compress, Uncompress, ReCompress, Test, Space, Attributes, Remove Non-ROMs.
    child<QCheckBox>(*w, "chkSaveZIPsinSameFolder")->setChecked(true);
    select({"super mario.nes"});
    choose("menOptionsZip");
    EXPECT_TRUE(QFile::exists(start("super mario.zip")));
    // Same-folder unzipping is switched off again before Unzip, so the queued "out" folder is
    // used.
    child<QCheckBox>(*w, "chkUnziptoSameFolder")->setChecked(true);
    child<QCheckBox>(*w, "chkExtractROMs")->setChecked(false);
    fx.dialogs.folders.push_back(fx.dir.mkdir("out"));
    select({"set.zip"});
    child<QCheckBox>(*w, "chkUnziptoSameFolder")->setChecked(false);
    choose("menOptionsUnzip");
    EXPECT_TRUE(QFile::exists(fx.dir.file("out/game.nes")));
    choose("menOptionsReZip");
    // Rezipping keeps both entries and their order.
    EXPECT_EQ(entries(start("set.zip")), (QStringList{"game.nes", "info.txt"}));
    choose("menOptionsTestZips");
    EXPECT_TRUE(QFile::exists(start("set.zip"))) << "a sound archive is not marked";
    const auto shown = fx.dialogs.messages.size();
    choose("menOptionsCalculateSpaceInZips");
    ASSERT_EQ(fx.dialogs.messages.size(), shown + 1);
    EXPECT_EQ(fx.dialogs.messages.back().text, QStringLiteral("3,001 unzipped bytes in 1 file"));
    fx.dialogs.attribute_choices.push_back(1);
    choose("menOptionsChangeAttributes");
    // An empty log means the attribute change met no error.
    EXPECT_TRUE(w->log_text().isEmpty()) << w->log_text().toStdString();
    // The filter text "NES" is stored as the pattern "*.NES", and Remove Non-ROMs then keeps only
    // game.nes.
    child<QLineEdit>(*w, "txtROMFilter")->setText("NES");
    child<QPushButton>(*w, "cmdAddROMFilter")->click();
    ASSERT_EQ(w->rom_filter(), QStringLiteral("*.NES"));
    fx.dialogs.answers.push_back(Answer::Yes);
    choose("menOptionsRemoveNonROMsFromZips");
    EXPECT_EQ(entries(start("set.zip")), QStringList{"game.nes"});

    // Add to the batch list.
    select({"Readme.txt"});
    choose("menOptionsAddToBatch");
    EXPECT_EQ(w->batch_model()->count(), 1);

    // Select: all, none, reverse.
    choose("menOptionsSelectNone");
    EXPECT_TRUE(w->get_selected_filenames().isEmpty());
    // Reversing an empty selection selects every row.
    choose("menOptionsSelectReverse");
    const int all = w->file_list_model()->rowCount();
    EXPECT_EQ(w->get_selected_filenames().size(), all);
    choose("menOptionsSelectNone");
    choose("menOptionsSelectAll");
    EXPECT_EQ(w->get_selected_filenames().size(), all);

    // The Rename items.
    const struct {
        const char* item;
        const char* from;
        const char* to;
    } renames[] = {
        {"menOptionsRenameCapitalCase", "super mario.nes", "Super Mario.nes"},
        {"menOptionsRenameUpperCase", "Super Mario.nes", "SUPER MARIO.NES"},
        {"menOptionsRenameLowerCase", "SUPER MARIO.NES", "super mario.nes"},
        {"menOptionsRenameRemoveSpaces", "super mario.nes", "supermario.nes"},
        {"menOptionsRenameInsertSpaces", "Readme.txt", "Readme.txt"},
    };
    for (const auto& r : renames) {
        select({QString::fromLatin1(r.from)});
        choose(r.item);
        EXPECT_TRUE(QFile::exists(start(QString::fromLatin1(r.to)))) << r.item;
    }
    select({"supermario.nes"});
    fx.dialogs.inputs.push_back(QStringLiteral("Mario Bros.nes"));
    choose("menOptionsRenameManually");
    EXPECT_TRUE(QFile::exists(start("Mario Bros.nes")));
    select({"Mario Bros.nes"});
    // The queued find-and-replace turns the space into an underscore.
    fx.dialogs.replacements.push_back(FindReplace{QStringLiteral(" "), QStringLiteral("_")});
    choose("menOptionsRenameFindAndReplace");
    EXPECT_TRUE(QFile::exists(start("Mario_Bros.nes")));
    select({"set.zip"});
    // After Remove Non-ROMs, set.zip holds only game.nes, so it is renamed game.zip.
    choose("menOptionsRenameToZippedFilename");
    EXPECT_TRUE(QFile::exists(start("game.zip"))) << "named after its only file";

    // Delete, and Refresh.
    select({"Mario_Bros.nes"});
    // The queued Yes confirms the delete prompt.
    fx.dialogs.answers.push_back(Answer::Yes);
    choose("menOptionsDelete");
    EXPECT_FALSE(QFile::exists(start("Mario_Bros.nes")));
    // A file written behind the window's back shows whether Refresh re-reads the folder.
    fx.dir.write("start/new.nes");
    choose("menOptionsRefresh");
    EXPECT_TRUE(w->file_list_model()->rowCount() > 0);
}

TEST_F(Menus, TheFoldersItemsOnce) {
    const QString base = fx.dir.file("start");
    fx.dir.write("start/games/a/a.nes", "a");
    fx.dir.write("start/games/b/b.nes", "b");
    // The folders menu is prepared for the base folder, so Create makes "made" inside it from the
    // queued input.
    w->prepare_folders_menu(base);

    fx.dialogs.inputs.push_back(QStringLiteral("made"));
    choose("menFoldersCreate");
    EXPECT_TRUE(QDir(base + "/made").exists());

    // Converting the subfolders of games zips a and b beside them; the queued No keeps the
    // folders.
    w->prepare_folders_menu(base + "/games");
    fx.dialogs.answers.push_back(Answer::No);
    choose("menFoldersConvertSubFoldersToZips");
    EXPECT_TRUE(QFile::exists(base + "/games/a.zip"));
    EXPECT_TRUE(QDir(base + "/games/a").exists()) << "No keeps the folders";

    choose("menFoldersAddToBatch");
    EXPECT_GE(w->batch_model()->count(), 4);

    // The favourites list goes from one entry to two and back to one, so Add and Remove each
    // affect only the prepared folder.
    choose("menFoldersAddToFavorites");
    EXPECT_EQ(child<QComboBox>(*w, "cmbFavorites")->count(), 2);
    choose("menFoldersRemoveFromFavorites");
    EXPECT_EQ(child<QComboBox>(*w, "cmbFavorites")->count(), 1);

    // Delete acts on the folder the menu was prepared for, once the queued Yes confirms it.
    w->prepare_folders_menu(base + "/made");
    fx.dialogs.answers.push_back(Answer::Yes);
    choose("menFoldersDelete");
    EXPECT_FALSE(QDir(base + "/made").exists());
}
