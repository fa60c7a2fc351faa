/*
 * Shows the dialogs of the Dialogs interface with Qt widgets over m_parent, mapping the program's
 * own icon, button and answer enums to Qt's and back. The file dialogs take filters in the pipe
 * form "text|patterns|text|patterns", which qt_name_filter rewrites into Qt's ";;"-separated list.
 * When the user backs out, the optional results come back as std::nullopt. An empty title on a
 * message or input box is replaced by the program's title.
 */
#include "app/qt_dialogs.h"

#include "app/frm_attributes.h"
#include "app/frm_replace.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>

namespace vt {

// Worked example: "Info Files (*.nfo)|*.nfo|All Files|*.*" splits into four parts, and the pairs
// give "Info Files (*.nfo)" and "All Files (*)", joined as "Info Files (*.nfo);;All Files (*)". A
// trailing text with no pattern after it is dropped by the i + 1 bound, and an empty input yields
// an empty string.
QString qt_name_filter(const QString& pipe_filter) {
    // Qt reads the patterns from the parentheses at the end of each entry, so a display text
    // that already shows its pattern ("Info Files (*.nfo)") loses it before ours is added.
    static const QRegularExpression shown_pattern(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    const QStringList parts = pipe_filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        // Qt separates patterns with spaces and the pipe form with semicolons, so "*.zip;*.7z"
        // becomes "*.zip *.7z".
        pattern.replace(u';', u' ');
        if (pattern == u"*.*") pattern = QStringLiteral("*"); // names without a dot too
        QString text = parts[i];
        text.remove(shown_pattern);
        filters << text + QStringLiteral(" (") + pattern + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

Answer QtDialogs::message_box(const QString& text, const QString& title, MsgIcon icon,
                              MsgButtons buttons) {
    QMessageBox box(m_parent);
    box.setWindowTitle(title.isEmpty() ? QString::fromLatin1(kProgramTitle) : title);
    QString shown = text;
    // "\r\n" is replaced first, so each Windows line end becomes one break; replacing lone '\r'
    // first would turn each such line end into two breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    box.setText(shown);
    switch (icon) {
    case MsgIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    switch (buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case MsgButtons::RetryCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    case MsgButtons::AbortRetryIgnore:
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        break;
    }
    // exec returns the standard button that was pressed.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Retry:
        return Answer::Retry;
    case QMessageBox::Abort:
        return Answer::Abort;
    case QMessageBox::Ignore:
        return Answer::Ignore;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        // Closed with Escape or the window's close button.
        return buttons == MsgButtons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

std::optional<QString> QtDialogs::input_box(const QString& prompt, const QString& title,
                                            const QString& default_text) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        m_parent, title.isEmpty() ? QString::fromLatin1(kProgramTitle) : title, prompt,
        QLineEdit::Normal, default_text, &ok);
    // Only a cancelled dialog gives nullopt; an accepted empty text comes back as an empty string.
    if (!ok) return std::nullopt;
    return text;
}

std::optional<QString> QtDialogs::browse_for_folder(const QString& title,
                                                    const QString& start_folder) {
    const QString dir = QFileDialog::getExistingDirectory(m_parent, title, start_folder);
    // Qt returns an empty string when the dialog is cancelled.
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

std::optional<QString> QtDialogs::open_file(const QString& title, const QString& filter,
                                            const QString& start_file) {
    const QString file =
        QFileDialog::getOpenFileName(m_parent, title, start_file, qt_name_filter(filter));
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QStringList> QtDialogs::open_files(const QString& title, const QString& filter,
                                                 const QString& start_file) {
    const QStringList files =
        QFileDialog::getOpenFileNames(m_parent, title, start_file, qt_name_filter(filter));
    if (files.isEmpty()) return std::nullopt;
    return files;
}

std::optional<QStringList> QtDialogs::open_dats(const QString& title, const QString& filter,
                                                const QString& start_file, bool* verify) {
    // Qt's own dialog, which takes a box of ours below its fields; a desktop's would not.
    QFileDialog dialog(m_parent, title, start_file, qt_name_filter(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    auto* box = new QCheckBox(
        QStringLiteral("&Verify: read every file through and check its data"), &dialog);
    box->setObjectName(QStringLiteral("chkAuditVerify"));
    // The check box goes into a new row spanning every column of the dialog's grid layout; if the
    // layout is not a grid, the box is not placed in it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // `verify` is written only when files are returned, so on cancel the caller's flag keeps its
    // value.
    if (files.isEmpty()) return std::nullopt;
    *verify = box->isChecked();
    return files;
}

std::optional<QString> QtDialogs::save_file(const QString& title, const QString& filter,
                                            const QString& start_file) {
    // An existing archive is added to, so choosing one asks nothing more.
    QString chosen_filter;
    QString file = QFileDialog::getSaveFileName(m_parent, title, start_file, qt_name_filter(filter),
                                                &chosen_filter, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty()) return std::nullopt;
    // A name typed without an extension takes the one of the chosen type ("*.rar" gives .rar).
    static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)\\)"));
    const QRegularExpressionMatch m = pattern.match(chosen_filter);
    if (m.hasMatch() && QFileInfo(file).suffix().isEmpty()) file += u'.' + m.captured(1);
    return file;
}

std::optional<int> QtDialogs::choose_attributes() {
    // The attribute and find-and-replace dialogs run their own modal prompts over the same parent.
    return frmAttributes::ask(m_parent);
}

std::optional<FindReplace> QtDialogs::find_and_replace() {
    return frmReplace::ask(m_parent);
}

} // namespace vt
