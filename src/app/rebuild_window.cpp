#include "app/rebuild_window.h"

#include "app/accessibility.h"
#include "app/image_list.h"
#include "app/widget_util.h"
#include "archive/results.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vt {

frmRebuild::frmRebuild(std::shared_ptr<const Audit> audit, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent)
    , m_audit(std::move(audit))
    , m_dialogs(dialogs) {
    setObjectName(QStringLiteral("frmRebuild"));
    setWindowTitle(QStringLiteral("Rebuild Into Folder"));
    setWindowIcon(program_icon());
    build();
    name_for_screen_readers(*this);
}

frmRebuild::~frmRebuild() {
    m_stop.store(true);
    join();
}

void frmRebuild::join() {
    if (m_thread.joinable()) m_thread.join();
}

void frmRebuild::build() {
    lblRebuildFolder = named(new QLabel(QStringLiteral("&Folder:"), this), "lblRebuildFolder");
    txtRebuildFolder = text_box(this, "txtRebuildFolder");
    lblRebuildFolder->setBuddy(txtRebuildFolder);
    cmdRebuildBrowse = named(new QPushButton(QStringLiteral("&Browse..."), this),
                             "cmdRebuildBrowse");
    chkRebuildTorrentZip = check(this, "chkRebuildTorrentZip", "&TorrentZip");
    chkRebuildMove = check(this, "chkRebuildMove", "&Move");
    chkRebuildIncomplete = check(this, "chkRebuildIncomplete", "&Incomplete");
    chkRebuildTorrentZip->setToolTip(QStringLiteral("Write TorrentZip archives"));
    chkRebuildMove->setToolTip(QStringLiteral(
        "Delete a file or archive once everything in it went into an archive read back"));
    chkRebuildIncomplete->setToolTip(
        QStringLiteral("Build games with only some of their ROMs found, too"));
    lstRebuild = named(new QListWidget(this), "lstRebuild");
    lstRebuild->setUniformItemSizes(true);
    lstRebuild->setTextElideMode(Qt::ElideMiddle);
    lblRebuildStatus = named(new QLabel(this), "lblRebuildStatus");
    lblRebuildStatus->setTextFormat(Qt::PlainText);
    cmdRebuildPreview = named(new QPushButton(QStringLiteral("&Preview"), this),
                              "cmdRebuildPreview");
    cmdRebuildRun = named(new QPushButton(QStringLiteral("&Rebuild"), this), "cmdRebuildRun");
    cmdRebuildStop = named(new QPushButton(QStringLiteral("Stop"), this), "cmdRebuildStop");
    cmdRebuildClose = named(new QPushButton(QStringLiteral("Close"), this), "cmdRebuildClose");
    cmdRebuildRun->setEnabled(false);
    cmdRebuildStop->setEnabled(false);
    cmdRebuildPreview->setDefault(true);

    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(lblRebuildFolder);
    folder_row->addWidget(txtRebuildFolder, 1);
    folder_row->addWidget(cmdRebuildBrowse);
    auto* options_row = new QHBoxLayout;
    options_row->addWidget(chkRebuildTorrentZip);
    options_row->addWidget(chkRebuildMove);
    options_row->addWidget(chkRebuildIncomplete);
    options_row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdRebuildPreview);
    buttons->addWidget(cmdRebuildRun);
    buttons->addWidget(cmdRebuildStop);
    buttons->addStretch(1);
    buttons->addWidget(cmdRebuildClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(folder_row);
    layout->addLayout(options_row);
    layout->addWidget(lstRebuild, 1);
    layout->addWidget(lblRebuildStatus);
    layout->addLayout(buttons);
    resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 28);

    connect(cmdRebuildBrowse, &QPushButton::clicked, this, &frmRebuild::browse);
    connect(cmdRebuildPreview, &QPushButton::clicked, this, [this] { start(true); });
    connect(cmdRebuildRun, &QPushButton::clicked, this, [this] { start(false); });
    connect(cmdRebuildStop, &QPushButton::clicked, this, [this] {
        m_stop.store(true);
        lblRebuildStatus->setText(QStringLiteral("Stopping after this game..."));
    });
    connect(cmdRebuildClose, &QPushButton::clicked, this, &QDialog::reject);
    // A preview is of the settings it was made with: another folder or box asks for a new one.
    connect(txtRebuildFolder, &QLineEdit::textChanged, this, &frmRebuild::settings_changed);
    for (QCheckBox* box : {chkRebuildTorrentZip, chkRebuildMove, chkRebuildIncomplete})
        connect(box, &QCheckBox::toggled, this, &frmRebuild::settings_changed);
}

void frmRebuild::settings_changed() {
    m_previewed = false;
    cmdRebuildRun->setEnabled(false);
}

void frmRebuild::browse() {
    const auto chosen = m_dialogs.browse_for_folder(
        QStringLiteral("Select the folder the games are rebuilt into."),
        txtRebuildFolder->text());
    if (chosen && !chosen->isEmpty()) txtRebuildFolder->setText(*chosen);
}

void frmRebuild::start(bool dry_run) {
    if (running()) return;
    const QString folder = txtRebuildFolder->text().trimmed();
    if (folder.isEmpty() || QFileInfo(folder).isRelative()) {
        m_dialogs.message_box(QStringLiteral("Choose the folder the games are rebuilt into."),
                              QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    join();
    DatRebuildRequest request;
    request.audit = m_audit->request();
    request.to = folder;
    request.torrentzip = chkRebuildTorrentZip->isChecked();
    request.move = chkRebuildMove->isChecked();
    request.incomplete = chkRebuildIncomplete->isChecked();
    request.dry_run = dry_run;

    lstRebuild->clear();
    lblRebuildStatus->setText(dry_run ? QStringLiteral("Looking...")
                                      : QStringLiteral("Rebuilding..."));
    for (QWidget* w : std::initializer_list<QWidget*>{
             cmdRebuildPreview, cmdRebuildRun, cmdRebuildBrowse, txtRebuildFolder,
             chkRebuildTorrentZip, chkRebuildMove, chkRebuildIncomplete, cmdRebuildClose})
        w->setEnabled(false);
    cmdRebuildStop->setEnabled(true);
    m_stop.store(false);
    m_done = false;
    // The work goes on a thread of its own; what it says comes back through the event loop, so
    // the window stays alive and the lines come as they happen.
    m_thread = std::thread([this, request, dry_run] {
        DatRebuildEvents events;
        events.cancel = CancelToken(m_stop);
        events.event = [this](const RebuildEvent& e) {
            const QString line = rebuild_line(e);
            QMetaObject::invokeMethod(this, [this, line] { lstRebuild->addItem(line); },
                                      Qt::QueuedConnection);
        };
        events.progress = [this](const QString& status) {
            QMetaObject::invokeMethod(this, [this, status] { lblRebuildStatus->setText(status); },
                                      Qt::QueuedConnection);
        };
        DatRebuildSummary summary;
        const Result result = rebuild_to_dat(request, events, &summary);
        // The audit again, of what is there now: the paths it looked at and the folder the
        // games went into.
        std::shared_ptr<const Audit> fresh;
        if (!dry_run && result.code != kStopped) {
            AuditRequest again = request.audit;
            const QString to = QFileInfo(request.to).absoluteFilePath();
            if (!again.paths.contains(to)) again.paths << to;
            auto audit = std::make_shared<Audit>();
            if (audit->run(again, {}).ok()) fresh = std::move(audit);
        }
        QMetaObject::invokeMethod(
            this,
            [this, dry_run, result, summary, fresh] { ended(dry_run, result, summary, fresh); },
            Qt::QueuedConnection);
    });
}

void frmRebuild::ended(bool dry_run, const Result& result, const DatRebuildSummary& summary,
                       std::shared_ptr<const Audit> fresh) {
    join();
    m_done = true;
    for (const QString& line : summary.audit_lines)
        lstRebuild->addItem(line);
    QString status;
    if (result.code == kStopped)
        status = QStringLiteral("Stopped: what was written is complete");
    else if (!result.ok())
        status = result.why;
    else
        status = QStringLiteral("%1%2 built, %3 already correct, %4 incomplete, %5 failed")
                     .arg(dry_run ? QStringLiteral("Would be: ") : QString())
                     .arg(summary.built)
                     .arg(summary.correct)
                     .arg(summary.incomplete)
                     .arg(summary.failed + summary.refused);
    lblRebuildStatus->setText(status);
    for (QWidget* w : std::initializer_list<QWidget*>{
             cmdRebuildPreview, cmdRebuildBrowse, txtRebuildFolder, chkRebuildTorrentZip,
             chkRebuildMove, chkRebuildIncomplete, cmdRebuildClose})
        w->setEnabled(true);
    cmdRebuildStop->setEnabled(false);
    m_previewed = dry_run && result.ok();
    cmdRebuildRun->setEnabled(m_previewed);
    if (m_previewed) cmdRebuildRun->setFocus();
    if (fresh) {
        m_audit = fresh;
        Q_EMIT audited(fresh);
    }
    Q_EMIT finished_run();
}

void frmRebuild::closeEvent(QCloseEvent* event) {
    // Closed while it works: the run stops after the game at hand, and the window waits for it.
    if (running()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmRebuild::reject() {
    if (running()) return;
    QDialog::reject();
}

} // namespace vt
