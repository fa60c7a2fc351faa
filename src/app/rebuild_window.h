#pragma once

#include "common/dialogs.h"
#include "common/settings_store.h"
#include "dat/audit.h"
#include "dat/rebuild.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vt {

class OperationRunner;
struct Outcome;

// "Rebuild Into Folder...": the games of an audit's DATs built into a folder, one archive per
// game, from the paths the audit looked at. A preview (what a dry run says) comes first; Rebuild
// then does it, on a runner of its own, with the lines as they come, a status line, and Stop
// between games. When it is done the audit, brought up to date with what the run changed, is
// handed on (`audited`). Closed while it works, the run is stopped and the window closes as
// soon as it has.
class frmRebuild final : public QDialog {
    Q_OBJECT
public:
    // `settings`, when given, keeps the folder, the boxes and the choice of games from one
    // use to the next.
    frmRebuild(std::shared_ptr<const Audit> audit, Dialogs& dialogs, QWidget* parent = nullptr,
               SettingsStore* settings = nullptr);
    ~frmRebuild() override;

    bool running() const;
    // The folder the games are rebuilt into, as if the user had typed it.
    void set_folder(const QString& folder);
    // The audit the next preview or rebuild works on (the audit window laid out anew); not
    // while a run works.
    void set_audit(std::shared_ptr<const Audit> audit);
    // Whether a stop of the run at hand was asked for (any thread may ask).
    bool stop_requested() const;
    // Told each status of a run on the worker, before it is shown: lets a test act at a given
    // point of the run.
    std::function<void(const QString& status)> worker_status;

Q_SIGNALS:
    // The audit run again after a rebuild.
    void audited(std::shared_ptr<const Audit> audit);
    // A preview or a rebuild has ended (its lines are all in the list).
    void finished_run();
    // A rebuild (not a preview) has ended: what it said, for the main window's log, and that
    // files may have been written, moved or deleted.
    void logged(const QStringList& lines);
    void files_changed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build();
    void browse();
    void start(bool dry_run);
    void ended(const Outcome& outcome);
    void settings_changed();
    void remember();
    void stop();

    class ListReport;
    std::shared_ptr<const Audit> m_audit;
    Dialogs& m_dialogs;
    SettingsStore* m_settings = nullptr;
    std::unique_ptr<ListReport> m_report;
    std::unique_ptr<OperationRunner> m_runner;
    bool m_dry_run = false;
    bool m_close_when_done = false;
    bool m_previewed = false; // a preview of the settings as they are now

    QLabel* lblRebuildFolder = nullptr;
    QLineEdit* txtRebuildFolder = nullptr;
    QPushButton* cmdRebuildBrowse = nullptr;
    QCheckBox* chkRebuildTorrentZip = nullptr;
    QCheckBox* chkRebuildMove = nullptr;
    QCheckBox* chkRebuildIncomplete = nullptr;
    QCheckBox* chkRebuildRemoveHeaders = nullptr;
    QLabel* lblRebuildLayout = nullptr;
    QComboBox* cmbRebuildLayout = nullptr;
    QCheckBox* chkRebuildOnePerFamily = nullptr;
    QCheckBox* chkRebuildPreferPresent = nullptr;
    QLabel* lblRebuildPrefer = nullptr;
    QLineEdit* txtRebuildPrefer = nullptr;
    QLabel* lblRebuildLanguages = nullptr;
    QLineEdit* txtRebuildLanguages = nullptr;
    QListWidget* lstRebuild = nullptr;
    QLabel* lblRebuildStatus = nullptr;
    QPushButton* cmdRebuildPreview = nullptr;
    QPushButton* cmdRebuildRun = nullptr;
    QPushButton* cmdRebuildStop = nullptr;
    QPushButton* cmdRebuildClose = nullptr;
};

} // namespace vt
