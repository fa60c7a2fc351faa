#include "app/frm_vantrel.h"

#include "archive/ops/progress.h"

#include "app/audit_window.h"
#include "app/collection_window.h"
#include "app/compress_panel.h"
#include "app/operation_runner.h"
#include "app/other_settings_panel.h"
#include "app/window_front.h"
#include "common/paths.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>

#include <utility>

namespace vt {

// The operation frame: busy state, stop request, log, status line, beep, and the runner that
// carries operations out on its own thread.

void frmVantrel::make_front() {
    m_report = std::make_unique<WindowReport>(*this);
    m_ask = std::make_unique<WindowAsk>(*this);
    m_runner = std::make_unique<OperationRunner>(*m_report, *m_ask);
    connect(m_runner.get(), &OperationRunner::finished, this, &frmVantrel::on_operation_finished);
}

frmVantrel::~frmVantrel() {
    // The runner waits for a running operation while the window is still whole.
    m_runner.reset();
}

void frmVantrel::protect_form() {
    cmdStop->setEnabled(true);
    Tabs->setEnabled(false);
    cmdZipFiles->setEnabled(false);
    cmdUnzipFiles->setEnabled(false);
    cmdExit->setEnabled(false);
    // The arrow with its busy sign: Stop can still be clicked.
    if (!m_wait_cursor) {
        m_wait_cursor = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
}

void frmVantrel::release_form() {
    m_stopping = false;
    cmdStop->setEnabled(false);
    Tabs->setEnabled(true);
    cmdZipFiles->setEnabled(true);
    cmdUnzipFiles->setEnabled(true);
    cmdExit->setEnabled(true);
    if (m_wait_cursor) {
        m_wait_cursor = false;
        QApplication::restoreOverrideCursor();
    }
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
    // The caret sits at the start of the newest line: the box follows the newest line and,
    // when it is next shown, shows where its lines start rather than where the last one ends.
    QTextCursor caret = txtLog->textCursor();
    caret.movePosition(QTextCursor::End);
    caret.movePosition(QTextCursor::StartOfBlock);
    txtLog->setTextCursor(caret);
    txtLog->horizontalScrollBar()->setValue(0);
    txtLog->verticalScrollBar()->setValue(txtLog->verticalScrollBar()->maximum());
}

void frmVantrel::set_status(const QString& text) {
    // While a stop is pending the run's progress is not shown over "Stopping…"; its end is.
    if (m_stopping && text != QLatin1String(kIdleStatus)) return;
    panStatus->setText(text);
    panStatus->setAccessibleName(spoken_status(text));
    Q_EMIT status_changed(text);
}

QString frmVantrel::status_text() const {
    return panStatus->text();
}

QString frmVantrel::selection_text() const {
    return panSelection->text();
}

void frmVantrel::beep() {
    if (!m_other->sound_on()) return;
    ++m_beeps;
    QApplication::beep();
}

bool frmVantrel::stop_requested() const {
    return m_runner->stop_requested();
}

bool frmVantrel::operation_running() const {
    return m_runner->running();
}

Job frmVantrel::current_job() {
    Job job;
    job.options = options();
    job.files = get_selected_filenames();
    job.rar_path = m_rar_path;
    job.temp_path = m_temp_path;
    job.tree_folder = m_menu_folder.isEmpty() ? tree_folder() : m_menu_folder;
    job.list_folder = file_list_path();
    job.list_selection = file_list_selection();
    return job;
}

bool frmVantrel::run_operation(const Operation& operation) {
    if (m_runner->running()) return false;
    m_refresh_after = operation.refreshes_views;
    m_tree_before_run = tree_folder();
    if (!m_runner->start(operation, current_job())) return false;
    // What runs without the busy state of its own still runs on another thread: the window is
    // kept from starting a second operation or changing options under it.
    m_front_busy = !operation.end_steps;
    if (m_front_busy) protect_form();
    return true;
}

void frmVantrel::open_collection() {
    if (!m_collection) {
        m_collection = new frmCollection(m_ctx.dialogs, m_ctx.settings, this);
        connect(m_collection, &frmCollection::reveal_requested, this,
                &frmVantrel::show_in_file_list);
    }
    m_collection->show();
    m_collection->raise();
    m_collection->activateWindow();
}

void frmVantrel::on_operation_finished(const Outcome& outcome) {
    if (m_front_busy) {
        m_front_busy = false;
        release_form();
    }
    leave_vanished_tree_folder(std::exchange(m_tree_before_run, QString()));
    if (!outcome.refused && m_refresh_after) {
        refresh_views();
        update_count();
    }
    if (outcome.end_program) {
        // After a fatal error the window closes (saving the settings); closing the last
        // window ends the program.
        Q_EMIT operation_finished();
        close();
        return;
    }
    for (const ClosingMessage& m : outcome.closing)
        m_dialogs->message_box(m.text, m.title, m.icon, MsgButtons::Ok);
    if (const auto audit = outcome.result_as<Audit>()) {
        // A window of its own per audit, so two audits can be compared; it goes when it is
        // closed, or with this window. It asks through the dialogs this window was given, or
        // shows real ones over itself.
        auto* shown = new frmAudit(audit, m_ctx.dialogs, this, m_ctx.settings);
        connect(shown, &frmAudit::reveal_requested, this, &frmVantrel::show_in_file_list);
        connect(shown, &frmAudit::rebuild_logged, this, [this](const QStringList& lines) {
            for (const QString& line : lines)
                add_to_log(line);
        });
        connect(shown, &frmAudit::files_changed, this, [this] {
            // The file list and the batch list drop what the rebuild moved or deleted.
            refresh_views();
            update_count();
        });
        shown->show();
    }
    Q_EMIT operation_finished();
    if (m_close_pending) {
        m_close_pending = false;
        close();
    }
}

} // namespace vt
