#pragma once

#include "common/dialogs.h"
#include "common/settings_store.h"
#include "dat/audit.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QFileSystemWatcher;
class QLabel;
class QTimer;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vt {

class OperationRunner;
class Report;
struct Outcome;

// "Collection": the whole collection at a glance. The user names a DAT folder and a ROM folder
// once (remembered); the window audits the one against the other in the background (through the
// hash cache: an unchanged collection reads no data) and shows the DAT folder's tree with, per
// DAT and per folder, its complete, partial and missing games and a completeness bar. Rescan
// looks again (it also runs when the window opens); Games... shows the audit's games; Fix...
// opens the rebuild, preview first, of the selected DATs (all when none is) into their places
// in the ROM folder (each DAT in its folder there); Save Fixdats... writes one fixdat per
// selected DAT not complete. When files come or go in either folder (or a
// folder below), it scans again on its own once they have settled.
class frmCollection final : public QWidget {
    Q_OBJECT
public:
    // `dialogs` asks for folders and tells failures; nullptr shows real dialogs over the window.
    frmCollection(Dialogs* dialogs, SettingsStore* settings, QWidget* parent = nullptr);
    ~frmCollection() override;

    // Audits the DAT folder against the ROM folder again, in the background.
    void rescan();
    bool scanning() const;
    // The audit shown ("" before the first).
    std::shared_ptr<const Audit> audit() const { return m_audit; }

Q_SIGNALS:
    // A scan ended (its result shown, or its failure said).
    void scanned();
    // The main window's file list should show this file.
    void reveal_requested(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class StatusReport;
    void build();
    void browse(QLineEdit* box, const QString& title);
    void remember();
    void ended(const Outcome& outcome);
    void fill();
    void show_games();
    void fix();
    void save_fixdats();
    void write_fixdats_of(const Audit& audit, const QString& folder);
    void watch();
    // `audit_it` run on the runner's thread (its status shown, its stop the window's); the
    // audit it made comes back to ended().
    void run_audit(std::function<Result(Audit&, const AuditEvents&)> audit_it);
    // The DATs selected in the tree (a folder stands for every DAT below it), as indexes into
    // the audit's results; empty when none is, or every one.
    std::vector<int> selected_dats() const;
    // The audit of the selected DATs alone (the whole one when none or all are selected), made
    // in the background through the hash cache, handed to `then` with the folder their games go
    // into.
    void with_selected(std::function<void(std::shared_ptr<const Audit>, const QString& to)> then);

    Dialogs* m_dialogs = nullptr;
    std::unique_ptr<Dialogs> m_own_dialogs;
    SettingsStore* m_settings = nullptr;
    std::shared_ptr<const Audit> m_audit;
    bool m_scanned_once = false;
    bool m_again = false; // the files changed while a scan was at work
    // What to do with the audit a run made, instead of showing it (Fix or Save Fixdats of some
    // DATs).
    std::function<void(std::shared_ptr<const Audit>)> m_then;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_settle = nullptr;

    QLabel* lblCollectionDats = nullptr;
    QLineEdit* txtCollectionDats = nullptr;
    QPushButton* cmdCollectionDats = nullptr;
    QLabel* lblCollectionRoms = nullptr;
    QLineEdit* txtCollectionRoms = nullptr;
    QPushButton* cmdCollectionRoms = nullptr;
    QTreeWidget* tvwCollection = nullptr;
    QLabel* lblCollectionStatus = nullptr;
    QPushButton* cmdCollectionRescan = nullptr;
    QPushButton* cmdCollectionGames = nullptr;
    QPushButton* cmdCollectionFix = nullptr;
    QPushButton* cmdCollectionFixdats = nullptr;
    QPushButton* cmdCollectionClose = nullptr;

    std::unique_ptr<StatusReport> m_report;
    std::unique_ptr<OperationRunner> m_runner;
};

} // namespace vt
