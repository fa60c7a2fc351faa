/*
 * Modal "Change Attributes" dialog. Apply turns the three ticked boxes into one DOS attribute
 * value, stores it and accepts. Cancel or the title-bar close rejects, which leaves the stored
 * value empty. ask() builds the dialog on the stack, runs it and returns that value.
 */
#include "app/frm_attributes.h"

#include "app/widget_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vt {

frmAttributes::frmAttributes(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmAttributes"));
    setWindowTitle(QStringLiteral("Change Attributes"));
    // A fixed-size dialog with a title and close button but no minimise or maximise. Its close
    // button rejects the dialog.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    auto* text = named(new QLabel(QStringLiteral("Give the following attributes to all the files "
                                                 "inside the selected ZIPs:"),
                                  this),
                       "Label1");
    text->setWordWrap(true);
    chkReadOnly = check(this, "chkReadOnly", "Read-Only");
    chkArchive = check(this, "chkArchive", "Archive");
    chkHidden = check(this, "chkHidden", "Hidden");
    auto* apply = named(new QPushButton(QStringLiteral("Apply"), this), "cmdApply");
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
    apply->setDefault(true);

    auto* boxes = new QVBoxLayout;
    boxes->addWidget(text);
    boxes->addWidget(chkReadOnly);
    boxes->addWidget(chkArchive);
    boxes->addWidget(chkHidden);
    boxes->addStretch();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* all = new QHBoxLayout(this);
    all->addLayout(boxes, 1);
    all->addLayout(buttons);
    // Sizes are fixed from the finished layout's hint, 40 pixels wider, so the user cannot resize
    // the dialog.
    setFixedWidth(sizeHint().width() + 40);
    setFixedHeight(sizeHint().height());

    connect(apply, &QPushButton::clicked, this, [this] {
        // Each box adds its own bit, so the sum equals a bitwise OR. Read-only and hidden ticked
        // give 1 + 2 = 3; all three give 35.
        m_chosen = (chkReadOnly->isChecked() ? 1 : 0) + (chkArchive->isChecked() ? 32 : 0) +
                   (chkHidden->isChecked() ? 2 : 0);
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked, unlike toggled, fires only for the user's clicks. The note appears on every click,
    // ticking or unticking.
    connect(chkArchive, &QCheckBox::clicked, this, [this] {
        QMessageBox::information(
            this, QStringLiteral("Thought I'd Let You Know..."),
            QStringLiteral("It really doesn't matter what you set 'Archive' as. :-)\n"
                           "Every time you zip a file, it automatically is marked as 'Archive'"));
    });
}

// exec() blocks until the dialog closes. Its return code is not needed, since only Apply sets the
// value chosen() gives back.
std::optional<int> frmAttributes::ask(QWidget* parent) {
    frmAttributes dialog(parent);
    dialog.exec();
    return dialog.chosen();
}

} // namespace vt
