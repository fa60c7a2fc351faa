#pragma once

#include "common/dialogs.h"
#include "common/settings_store.h"
#include "dat/audit.h"

#include <QAbstractItemModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace vt {

class frmRebuild;

// What a finished audit holds, as a tree: a row per game with its ROMs below it, then a row for
// the unknown files and one for the damaged ones with their items below. With several DATs each
// DAT is a row of its own with its games below it, so games of the same name in two DATs stay
// apart. Rows are worked out from the audit as the view asks for them: a DAT of 100,000 ROMs
// costs one small node per game, not a model item per cell.
class AuditModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { Name, Status, Family, Size, Crc, Sha1, Location, ColumnCount };
    enum class Kind { Root, Dat, Game, Rom, Group, Item };
    // How a row's status reads at a glance; each has its icon and text colour.
    enum class Tone { Good, Warn, Bad, Unknown };
    // The value a column sorts by: numbers for sizes and statuses, so "9" comes before "10"
    // and a status sorts by how bad it is rather than by its spelling.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit AuditModel(std::shared_ptr<const Audit> audit, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    Kind kind(const QModelIndex& index) const;
    // What a row stands for (nullptr when it stands for something else).
    const GameAudit* game(const QModelIndex& index) const;
    const RomAudit* rom(const QModelIndex& index) const;
    const AuditItem* item(const QModelIndex& index) const;
    // Whether a group row (or an item below it) is the damaged files' rather than the unknown.
    bool in_damaged_group(const QModelIndex& index) const;
    // The file on the disk that holds what a row stands for (the archive, for an entry of one):
    // a ROM that was found, an unknown or a damaged item; "" for every other row.
    QString file_on_disk(const QModelIndex& index) const;

    // The status colours are chosen for the base they are drawn on.
    void set_dark(bool dark);

private:
    struct Node {
        int parent = -1; // node number; -1 for the root
        int row = 0;     // its row under its parent
        Kind kind = Kind::Root;
        int dat = -1, game = -1; // for DAT and game rows
        bool damaged = false;    // for a group row: the damaged files' (else the unknown)
        std::vector<int> kids;   // the nodes below (the root's and a DAT's rows)
    };
    // What an index stands for: the node that is its parent (its internal id), its own node when
    // it has one, and its row.
    struct Where {
        const Node* parent = nullptr;
        const Node* node = nullptr; // nullptr for a ROM or an item
        int row = 0;
    };
    Where where(const QModelIndex& index) const;
    Tone tone(const QModelIndex& index) const;
    QString text(const QModelIndex& index, int column) const;
    // What a row's status means, for its tooltip.
    QString status_explained(const QModelIndex& index) const;
    QVariant sort_key(const QModelIndex& index, int column) const;
    const std::vector<const AuditItem*>& group_items(const Node& group) const;

    std::shared_ptr<const Audit> m_audit;
    std::vector<Node> m_nodes; // [0] is the root
    std::vector<const AuditItem*> m_unknown, m_damaged;
    bool m_dark = false;
};

// The filter of the window's "Show:" box and its sorting: the two group rows stay below the
// games whichever way a column is sorted.
class AuditFilterModel final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class Show { All, Complete, CompleteElsewhere, Partial, Missing, Unknown, Damaged };
    explicit AuditFilterModel(QObject* parent = nullptr);
    void set_show(Show show);
    Show show() const { return m_show; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool shows_game(const GameAudit& game) const;
    const AuditModel* audit_model() const;

    Show m_show = Show::All;
};

// The window an audit is shown in: its counts, the tree of games, ROMs and stray files with a
// filter, the report and the fixdat to save, and a way back to the file list for any file the
// audit found.
class frmAudit final : public QWidget {
    Q_OBJECT
public:
    // `dialogs` asks for the file names and tells failures; nullptr shows real dialogs over this
    // window.
    // `settings`, when given, keeps the rebuild window's choices from one use to the next.
    frmAudit(std::shared_ptr<const Audit> audit, Dialogs* dialogs, QWidget* parent = nullptr,
             SettingsStore* settings = nullptr);
    ~frmAudit() override;

    const Audit& audit() const { return *m_audit; }
    // Shows another audit (the same one run again): counts, rows and all.
    void set_audit(std::shared_ptr<const Audit> audit);

Q_SIGNALS:
    // The user asked to see a file the audit found (an archive, for an entry of one): the main
    // window's file list goes to its folder and selects it.
    void reveal_requested(const QString& path);
    // A rebuild from this audit ended: what it said, and that files may have changed.
    void rebuild_logged(const QStringList& lines);
    void files_changed();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void show_counts();
    void rebuild_into_folder();
    void fit_columns();
    void apply_filter(int choice);
    void apply_layout();
    void on_activated(const QModelIndex& proxy_index);
    void save_report();
    void save_fixdat();
    // Asks for a file name and writes it; a failure is told with its reason.
    void save(const QString& title, const QString& filter, const QString& start,
              const std::function<Result(const QString&)>& write, const QString& what);
    QString start_file(const QString& suffix) const;

    std::shared_ptr<const Audit> m_audit;
    std::unique_ptr<Dialogs> m_own_dialogs;
    SettingsStore* m_settings = nullptr;
    Dialogs* m_dialogs = nullptr;
    AuditModel* m_model = nullptr;
    AuditFilterModel* m_proxy = nullptr;

    QLabel* lblAuditCounts = nullptr;
    QLabel* lblAuditFilter = nullptr;
    QComboBox* cmbAuditFilter = nullptr;
    QLabel* lblAuditLayout = nullptr;
    QComboBox* cmbAuditLayout = nullptr;
    QTreeView* tvwAudit = nullptr;
    QPushButton* cmdSaveReport = nullptr;
    QPushButton* cmdSaveFixdat = nullptr;
    QPushButton* cmdAuditRebuild = nullptr;
    QPushButton* cmdAuditClose = nullptr;
    frmRebuild* m_rebuild = nullptr;
};

} // namespace vt
