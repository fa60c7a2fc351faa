/*
 * Tests what a screen reader gets from the main window. That covers status texts spoken without
 * their bar, named views and controls, and the selection count. It also covers the labelled Find
 * and Replace fields and an open pop-up menu reached through the window's accessible tree. The
 * window tests open it through WindowFixture with RAR installed.
 */
#include "app/frm_replace.h"
#include "archive/ops/progress.h"
#include "support/window_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

TEST(Accessibility, StatusTextsAreSpokenWithoutTheirProgressMarks) {
    // Each bar has ten marks, and the spoken percent counts the '|' marks: three of ten gives 30
    // %. Bracketed text that is not a ten-mark bar, such as "[x]" or "[|||]", is spoken as shown.
    const struct {
        const char* shown;
        const char* spoken;
    } cases[] = {
        {"Zipping File 4 of 50 [|||.......]", "Zipping File 4 of 50, 30 %"},
        {"Unzipping /roms/a b.nes [..........]", "Unzipping /roms/a b.nes, 0 %"},
        {"Testing [||||||||||]", "Testing, 100 %"},
        {"Ready", "Ready"},
        {"Renamed [x]", "Renamed [x]"},
        {"odd [|||]", "odd [|||]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spoken_status(QString::fromUtf8(c.shown)), QString::fromUtf8(c.spoken))
            << c.shown;
    // This round trip checks that the spoken form undoes a status actually built by
    // counted_progress_text.
    EXPECT_EQ(spoken_status(counted_progress_text("Zipping", 4, 50, 30)),
              QStringLiteral("Zipping File 4 of 50, 30 %"));
}

// The window is a frame named by its title; every list, tree and text area, and the status
// panels, have names of their own; the status panel's name follows the status without its bar.
TEST(Accessibility, TheWindowIsANamedFrameAndItsViewsAreNamed) {
    WindowFixture fx;
    fx.install_rar();
    auto w = fx.open();
    // The frame's name must be the title, and the title must not be empty for this check to mean
    // anything.
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(w.get());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), w->windowTitle());
    EXPECT_FALSE(w->windowTitle().isEmpty());

    int views = 0;
    for (QAbstractItemView* v : w->findChildren<QAbstractItemView*>()) {
        if (v->objectName().isEmpty()) continue; // the parts inside a combo box
        ++views;
        EXPECT_FALSE(accessible_name(v).isEmpty()) << v->objectName().toStdString();
    }
    EXPECT_GE(views, 4) << "the tree, the file list, the batch list and the ROM filter list";
    for (QPlainTextEdit* t : w->findChildren<QPlainTextEdit*>())
        EXPECT_FALSE(accessible_name(t).isEmpty()) << t->objectName().toStdString();
    // These controls are looked up by object name, so renaming one in the window makes the test
    // fail here.
    for (const char* name : {"Tree1", "File1", "lvwBatch", "txtLog", "txtFilter", "cmbFavorites",
                             "sliCompression", "txtZIPPassword", "txtUnzipPassword"}) {
        QWidget* c = w->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_FALSE(c->accessibleName().isEmpty()) << name;
    }

    auto* status = w->findChild<QLabel*>("StatusBarPanel1");
    ASSERT_NE(status, nullptr);
    // The panel's accessible name must follow every set_status call, not only the first.
    w->set_status(counted_progress_text("Zipping", 4, 50, 30));
    EXPECT_EQ(accessible_name(status), QStringLiteral("Zipping File 4 of 50, 30 %"));
    w->set_status(QStringLiteral("Ready"));
    EXPECT_EQ(accessible_name(status), QStringLiteral("Ready"));
}

// What a screen reader needs besides names: the selection count read with what it is, the two
// fields of Find and Replace named by their labels, and an open pop-up menu found in the tree
// under the window (a pop-up is a window the application does not list).
TEST(Accessibility, TheSelectionCountTheReplaceFieldsAndOpenMenusAreRead) {
    WindowFixture fx;
    fx.install_rar();
    const QString game = fx.dir.write("start/game.nes", "abc");
    auto w = fx.open();
    auto* selection = w->findChild<QLabel*>("StatusBarPanel2");
    ASSERT_NE(selection, nullptr);
    // startsWith leaves room for whatever follows the count in the panel's text.
    EXPECT_TRUE(accessible_name(selection).startsWith(QStringLiteral("Selection: 0 Files Selected")))
        << accessible_name(selection).toStdString();
    // Once the file is shown in the list, the count must read one.
    ASSERT_TRUE(w->show_in_file_list(game));
    EXPECT_TRUE(accessible_name(selection).startsWith(QStringLiteral("Selection: 1 File Selected")))
        << accessible_name(selection).toStdString();

    frmReplace replace;
    EXPECT_EQ(accessible_name(replace.findChild<QLineEdit*>("txtFind")), QStringLiteral("Find What"));
    EXPECT_EQ(accessible_name(replace.findChild<QLineEdit*>("txtReplace")),
              QStringLiteral("Replace With"));

    w->show();
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(w.get());
    auto* menu = w->findChild<QMenu*>("menOptions");
    ASSERT_NE(menu, nullptr);
    // Walks the frame's direct children for pop-up menus, checking that each one's index comes
    // back the same through indexOfChild.
    const auto menus_in_tree = [&] {
        QStringList found;
        for (int i = 0; i < frame->childCount(); ++i)
            if (QAccessibleInterface* c = frame->child(i); c && c->role() == QAccessible::PopupMenu) {
                found << c->object()->objectName();
                EXPECT_EQ(frame->indexOfChild(c), i);
            }
        return found;
    };
    EXPECT_TRUE(menus_in_tree().isEmpty()) << "a closed menu is no child";
    // The menu is prepared before it pops up, and the tree is read only after the menu is visible.
    w->prepare_options_menu();
    menu->popup(w->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(wait_until([&] { return menu->isVisible(); }));
    EXPECT_EQ(menus_in_tree(), QStringList{QStringLiteral("menOptions")});
    QAccessibleInterface* open = QAccessible::queryAccessibleInterface(menu);
    QStringList items;
    for (int i = 0; i < open->childCount(); ++i)
        items << open->child(i)->text(QAccessible::Name);
    // Only "Rename" is required among the item names; on failure the joined list is printed.
    EXPECT_TRUE(items.contains(QStringLiteral("Rename"))) << items.join(u'|').toStdString();
    menu->hide();
    // Once hidden, the menu must leave the tree again.
    EXPECT_TRUE(menus_in_tree().isEmpty());
}
