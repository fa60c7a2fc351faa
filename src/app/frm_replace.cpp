/*
 * Modal "Find and Replace" dialog for file names. It starts with a single space to find and an
 * underscore to put in its place. validate_text() decides whether Replace is enabled. Replace
 * stores both texts and accepts; Cancel or closing leaves the answer empty. An event filter on
 * both boxes selects their text when they take the focus. ask() runs the dialog on the stack and
 * returns the answer.
 */
#include "app/frm_replace.h"

#include "app/widget_util.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace vt {

frmReplace::frmReplace(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmReplace"));
    setWindowTitle(QStringLiteral("Find and Replace"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    auto* find_label = named(new QLabel(QStringLiteral("Find What:"), this), "Label1");
    // With " " to find and "_" to replace, the starting answer turns each space into an
    // underscore, and Replace is enabled from the start.
    txtFind = named(new QLineEdit(QStringLiteral(" "), this), "txtFind");
    // Neither box accepts more than 255 characters.
    txtFind->setMaxLength(255);
    auto* replace_label = named(new QLabel(QStringLiteral("Replace With:"), this), "Label2");
    txtReplace = named(new QLineEdit(QStringLiteral("_"), this), "txtReplace");
    txtReplace->setMaxLength(255);
    // Screen readers name each field by its label.
    find_label->setBuddy(txtFind);
    replace_label->setBuddy(txtReplace);
    txtFind->setAccessibleName(QStringLiteral("Find What"));
    txtReplace->setAccessibleName(QStringLiteral("Replace With"));
    cmdReplace = named(new QPushButton(QStringLiteral("Replace"), this), "cmdReplace");
    cmdReplace->setDefault(true);
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(find_label, 0, 0);
    grid->addWidget(txtFind, 0, 1);
    grid->addWidget(cmdReplace, 0, 2);
    grid->addWidget(replace_label, 1, 0);
    grid->addWidget(txtReplace, 1, 1);
    grid->addWidget(cancel, 1, 2);
    grid->setColumnMinimumWidth(1, 220);
    // Fixed at the laid-out size, so the dialog cannot be resized.
    setFixedSize(sizeHint());

    connect(txtFind, &QLineEdit::textChanged, this, &frmReplace::validate_text);
    connect(cmdReplace, &QPushButton::clicked, this, [this] {
        m_answer = FindReplace{txtFind->text(), txtReplace->text()};
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Both boxes send their events to this dialog first, through eventFilter().
    txtFind->installEventFilter(this);
    txtReplace->installEventFilter(this);
    // One run so the button matches the starting texts: " " is not empty and "_" is allowed, so
    // Replace starts enabled.
    validate_text();
}

void frmReplace::validate_text() {
    // A replacement such as "a/b" or "x?" holds one of these characters and disables Replace. An
    // empty replacement holds none of them and passes.
    static const QString forbidden = QStringLiteral("|><?*:/\\\"");
    const QString replace = txtReplace->text();
    const bool clean =
        std::none_of(replace.begin(), replace.end(), [](QChar c) { return forbidden.contains(c); });
    cmdReplace->setEnabled(!txtFind->text().isEmpty() && clean);
}

// The selection is posted with a zero-delay timer so it runs after the focus event, and any click
// that caused it, are handled. Those would otherwise place the cursor and drop the selection. The
// event is then passed on, not consumed.
bool frmReplace::eventFilter(QObject* watched, QEvent* event) {
    // A box that takes the focus has its whole text selected, ready to be typed over.
    if (event->type() == QEvent::FocusIn)
        if (auto* box = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, box, [box] { box->selectAll(); });
    return QDialog::eventFilter(watched, event);
}

// Runs the dialog the same way as frmAttributes::ask: the answer is set only by Replace.
std::optional<FindReplace> frmReplace::ask(QWidget* parent) {
    frmReplace dialog(parent);
    dialog.exec();
    return dialog.answer();
}

} // namespace vt
