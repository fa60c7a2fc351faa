#pragma once

#include "common/dialogs.h"
#include "dat/audit.h"
#include "dat/rebuild.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vt {

// "Rebuild Into Folder...": the games of an audit's DATs built into a folder, one archive per
// game, from the paths the audit looked at. A preview (what a dry run says) comes first; Rebuild
// then does it, on a thread of its own, with the lines as they come, a status line, and Stop
// between games. When it is done the audit is run again and handed on (`audited`).
class frmRebuild final : public QDialog {
    Q_OBJECT
public:
    frmRebuild(std::shared_ptr<const Audit> audit, Dialogs& dialogs, QWidget* parent = nullptr);
    ~frmRebuild() override;

    bool running() const { return m_thread.joinable() && !m_done; }

Q_SIGNALS:
    // The audit run again after a rebuild.
    void audited(std::shared_ptr<const Audit> audit);
    // A preview or a rebuild has ended (its lines are all in the list).
    void finished_run();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build();
    void browse();
    void start(bool dry_run);
    void ended(bool dry_run, const Result& result, const DatRebuildSummary& summary,
               std::shared_ptr<const Audit> fresh);
    void settings_changed();
    void join();

    std::shared_ptr<const Audit> m_audit;
    Dialogs& m_dialogs;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_done = true;
    bool m_previewed = false; // a preview of the settings as they are now

    QLabel* lblRebuildFolder = nullptr;
    QLineEdit* txtRebuildFolder = nullptr;
    QPushButton* cmdRebuildBrowse = nullptr;
    QCheckBox* chkRebuildTorrentZip = nullptr;
    QCheckBox* chkRebuildMove = nullptr;
    QCheckBox* chkRebuildIncomplete = nullptr;
    QListWidget* lstRebuild = nullptr;
    QLabel* lblRebuildStatus = nullptr;
    QPushButton* cmdRebuildPreview = nullptr;
    QPushButton* cmdRebuildRun = nullptr;
    QPushButton* cmdRebuildStop = nullptr;
    QPushButton* cmdRebuildClose = nullptr;
};

} // namespace vt
