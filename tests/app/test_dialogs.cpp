/*
 * Drives the find-and-replace dialog and the change-attributes dialog through their widgets, found
 * by object name, and checks what each one returns. Each test shows a dialog, checks its title,
 * labels and defaults, then edits fields and clicks buttons before reading `answer()` or
 * `chosen()`. An empty optional from either one means the user cancelled. The message box raised
 * by the Archive checkbox is closed by a timer that is armed before the click.
 */
#include "app/frm_attributes.h"
#include "app/frm_replace.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// Closes the message box that opens next (a modal one runs its own loop), noting it.
void close_next_message_box(QString* seen) {
    // A zero-delay timer fires only once the message box's modal loop is running, so the box is
    // already among the top-level widgets. Armed after the click, it would never run, because the
    // click does not return while the box is open.
    QTimer::singleShot(0, [seen] {
        // Title and text are joined with '|' so that a single string comparison at the caller
        // checks both.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                *seen = box->windowTitle() + u'|' + box->text();
                // Accepting ends the box's own event loop, which lets the click that opened it
                // return.
                box->accept();
            }
    });
}

} // namespace

TEST(Dialogs, FindAndReplaceOpensWithItsDefaultsAndValidatesOnTheFindText) {
    frmReplace d;
    d.show();
    shoot(d, "frmReplace");
    auto* find = child<QLineEdit>(d, "txtFind");
    auto* replace = child<QLineEdit>(d, "txtReplace");
    auto* button = child<QPushButton>(d, "cmdReplace");
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Find and Replace"));
    EXPECT_EQ(child<QLabel>(d, "Label1")->text(), QStringLiteral("Find What:"));
    EXPECT_EQ(child<QLabel>(d, "Label2")->text(), QStringLiteral("Replace With:"));
    // By default a single space is replaced by an underscore.
    EXPECT_EQ(find->text(), QStringLiteral(" "));
    EXPECT_EQ(replace->text(), QStringLiteral("_"));
    EXPECT_EQ(find->maxLength(), 255);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isDefault());

    find->setText("");
    EXPECT_FALSE(button->isEnabled()) << "an empty find text disables Replace";
    find->setText("Mario");
    // The Replace button is re-validated only when the find text changes, so this bad replacement
    // leaves the button enabled until the next find edit.
    replace->setText("a?b");
    EXPECT_TRUE(button->isEnabled()) << "the replacement alone is not looked at again";
    find->setText("Mari");
    EXPECT_FALSE(button->isEnabled()) << "a replacement a file name may not hold";
    // The replacement is made valid before the find text changes, so the check triggered by that
    // change sees a good pair and enables Replace.
    replace->setText("Luigi");
    find->setText("Mario");
    button->click();
    // `answer()` is filled only by the Replace click.
    ASSERT_TRUE(d.answer().has_value());
    EXPECT_EQ(d.answer()->find, QStringLiteral("Mario"));
    EXPECT_EQ(d.answer()->replace, QStringLiteral("Luigi"));

    // This dialog is never shown; clicking Cancel still leaves `answer()` empty.
    frmReplace cancelled;
    child<QPushButton>(cancelled, "cmdCancel")->click();
    EXPECT_FALSE(cancelled.answer().has_value());
}

TEST(Dialogs, ChangeAttributesAddsTheChosenBitsAndCancelOrCloseChangesNothing) {
    frmAttributes d;
    d.show();
    shoot(d, "frmAttributes");
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Change Attributes"));
    for (const char* box : {"chkReadOnly", "chkArchive", "chkHidden"})
        EXPECT_FALSE(child<QCheckBox>(d, box)->isChecked()) << box;
    child<QCheckBox>(d, "chkReadOnly")->setChecked(true);
    child<QCheckBox>(d, "chkHidden")->setChecked(true);
    // Clicking "Archive" only tells the user it does not matter.
    QString seen;
    close_next_message_box(&seen);
    // `click()` toggles the box, so Archive ends up checked even though the message says it does
    // not matter.
    child<QCheckBox>(d, "chkArchive")->click();
    EXPECT_EQ(seen, QStringLiteral("Thought I'd Let You Know...|It really doesn't matter what you "
                                   "set 'Archive' as. :-)\nEvery time you zip a file, it "
                                   "automatically is marked as 'Archive'"));
    child<QPushButton>(d, "cmdApply")->click();
    // All three boxes are checked, so the sum is 1 + 2 + 32 = 35.
    EXPECT_EQ(d.chosen(), std::optional<int>(1 + 2 + 32));

    frmAttributes none;
    child<QPushButton>(none, "cmdApply")->click();
    // Apply always yields a value, even 0, while only Cancel or close yields an empty optional.
    EXPECT_EQ(none.chosen(), std::optional<int>(0)) << "no box checked: normal attributes";
    frmAttributes cancelled;
    child<QPushButton>(cancelled, "cmdCancel")->click();
    EXPECT_FALSE(cancelled.chosen().has_value());
    frmAttributes closed;
    closed.show();
    closed.close();
    EXPECT_FALSE(closed.chosen().has_value()) << "the title bar's close is a Cancel";
}
