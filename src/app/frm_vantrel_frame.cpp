#include "app/frm_vantrel.h"

#include "app/caption_frame.h"
#include "app/image_list.h"
#include "app/marshalled_host.h"
#include "app/qt_dialogs.h"
#include "app/widget_util.h"
#include "common/favorites_file.h"
#include "common/file_system.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/wildcard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

namespace vt {

// The operation frame: busy state, stop request, log, status line, beep, worker thread.

void frmVantrel::protect_form() {
    cmdStop->setEnabled(true);
    Tabs->setEnabled(false);
    cmdZipFiles->setEnabled(false);
    cmdUnzipFiles->setEnabled(false);
    cmdExit->setEnabled(false);
}

void frmVantrel::release_form() {
    cmdStop->setEnabled(false);
    Tabs->setEnabled(true);
    cmdZipFiles->setEnabled(true);
    cmdUnzipFiles->setEnabled(true);
    cmdExit->setEnabled(true);
}

void frmVantrel::clear_log() {
    m_log.clear();
    txtLog->clear();
}

void frmVantrel::add_to_log(const QString& line) {
    // The box shows line breaks; the log's own text keeps CR LF (and any lone CR) as written.
    const auto shown = [](QString text) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        return text;
    };
    if (m_log.append(line)) {
        txtLog->appendPlainText(shown(line));
    } else {
        QString all = shown(m_log.text());
        if (all.endsWith(u'\n')) all.chop(1);
        txtLog->setPlainText(all);
    }
    txtLog->verticalScrollBar()->setValue(txtLog->verticalScrollBar()->maximum());
}

void frmVantrel::set_status(const QString& text) {
    panStatus->setText(text);
    Q_EMIT status_changed(text);
}

QString frmVantrel::status_text() const {
    return panStatus->text();
}

QString frmVantrel::selection_text() const {
    return panSelection->text();
}

void frmVantrel::beep() {
    if (!chkSound->isChecked()) return;
    ++m_beeps;
    QApplication::beep();
}

void frmVantrel::process_events() {
    QCoreApplication::processEvents();
}

void frmVantrel::end_program() {
    // The window closes (saving the settings) as soon as the operation has returned; closing
    // the last window ends the program.
    QTimer::singleShot(0, this, [this] { close(); });
}

bool frmVantrel::run_operation(std::function<void(Host&)> operation) {
    if (m_operation) return false;
    m_operation = QThread::create([this, op = std::move(operation)] {
        MarshalledHost host(*this, this);
        op(host);
    });
    connect(m_operation, &QThread::finished, this, [this] {
        m_operation->deleteLater();
        m_operation = nullptr;
        Q_EMIT operation_finished();
        if (m_close_pending) {
            m_close_pending = false;
            close();
        }
    });
    m_operation->start();
    return true;
}

} // namespace vt
