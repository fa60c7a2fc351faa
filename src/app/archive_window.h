#pragma once

#include "archive/backend.h"
#include "common/runner.h"

#include <QAbstractTableModel>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;

namespace vt {

class SettingsStore;

// An entry's name as the view shows it: the archive's bytes read as UTF-8, every byte that is
// no part of valid UTF-8 as \xNN, control characters escaped (the back end's reading when it
// kept no bytes). Where the bytes are not UTF-8, `read_as` gets the back end's reading of them
// (a legacy code page) for a tool tip.
QString shown_entry_name(const ArchiveEntry& entry, QString* read_as = nullptr);
// The attribute column: DOS letters (R, H, S, D, A), the Unix mode as `ls -l` shows it where
// the entry carries one, and "encrypted".
QString attribute_text(const ArchiveEntry& entry);

// One entry as the view holds it, worked out on the listing's thread.
struct ArchiveRow {
    QString name;    // shown (escaped)
    QString read_as; // the back end's reading when the bytes are not UTF-8, else ""
    QString entry;   // the entry's name as the back end takes it (what extraction matches)
    QString method;
    QString attributes;
    std::int64_t size = -1;
    std::int64_t packed = -1;
    std::int64_t packed_covers = -1; // the unpacked bytes `packed` stands for, when not `size`
    std::int64_t mtime = -1;
    std::optional<std::uint32_t> crc;
    bool folder = false;
    bool link = false;
};
ArchiveRow archive_row(const ArchiveEntry& entry);

// The entries of one archive as a table, sorted and filtered here rather than through a proxy:
// rows arrive in batches while the listing runs, and a batch goes into a sorted table with one
// insertion and one merge, not one move per row.
class ArchiveEntryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Size, Packed, Ratio, Method, Crc, Modified, Attributes, ColumnCount };

    explicit ArchiveEntryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // -1: the archive's own order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sort_column() const { return m_sort_column; }
    Qt::SortOrder sort_order() const { return m_sort_order; }

    // Adds a batch of the listing: the rows the filter takes, in one insertion.
    void append(std::vector<ArchiveRow> rows);
    // Plain text is looked for anywhere in the name, case ignored; text with * or ? is a
    // wildcard, matched against the file name (the whole name when it holds a '/').
    void set_filter(const QString& text);
    QString filter() const { return m_filter; }

    // The row shown at `row`.
    const ArchiveRow& shown(int row) const {
        return m_rows[std::size_t(m_shown[std::size_t(row)])];
    }
    const std::vector<ArchiveRow>& rows() const { return m_rows; }
    std::int64_t total_size() const { return m_total_size; }

private:
    bool takes(const ArchiveRow& row) const;
    bool less(int a, int b) const;
    QString text(const ArchiveRow& row, int column) const;

    std::vector<ArchiveRow> m_rows; // every entry listed, in the archive's order
    std::vector<int> m_shown;       // the rows shown, in the order shown
    std::int64_t m_total_size = 0;
    QString m_filter;
    int m_sort_column = -1;
    Qt::SortOrder m_sort_order = Qt::AscendingOrder;
};

// The table of entries; a drag takes its data from `make_drag` (nothing is dragged when that
// gives none).
class ArchiveEntryView final : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;
    std::function<std::unique_ptr<QMimeData>()> make_drag;

protected:
    void startDrag(Qt::DropActions supported) override;
};

// What an archive's window is opened with.
struct ArchiveViewSetup {
    SettingsStore* settings = nullptr; // the column widths and the sort (required)
    QString temp_folder;               // where the private folder of drags is made
    ArchiveTools tools;
    QString password; // the Uncompress password, for encrypted entries and headers
};

// A window of its own per archive showing its entries, listed on a worker thread; entries
// dragged out to a file manager are extracted first into a private folder that goes with the
// window. Viewing never writes to the archive.
class frmArchive final : public QWidget {
    Q_OBJECT
public:
    // A drag extracts at most this much at once: the extraction happens as the drag starts and
    // holds the window until it is done.
    static constexpr std::int64_t kDragBytes = std::int64_t(256) << 20;
    static constexpr int kDragFiles = 5000;

    frmArchive(QString archive, ArchiveViewSetup setup, QWidget* parent = nullptr);
    ~frmArchive() override;

    QString archive() const { return m_archive; }
    bool listing() const { return m_listing; }
    QString count_text() const;
    QString status_text() const;
    ArchiveEntryModel* model() const { return m_model; }
    // The private folder drags are extracted into ("" until the first drag).
    QString drag_folder() const { return m_drag_folder; }
    // The selected entries extracted now into the private folder, as a list of files for a
    // drag (a folder entry as the folder with its files below it); nullptr, with the status
    // saying why, when there is nothing to drag.
    std::unique_ptr<QMimeData> drag_data();

Q_SIGNALS:
    void listing_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void start_listing();
    void take_batch(const std::shared_ptr<std::vector<ArchiveRow>>& rows);
    void listing_ended(const Result& result);
    void show_count();
    void set_status(const QString& text);
    void fit_columns();
    void restore_view();
    void remember_view();
    void stop_listing();
    void remove_drag_folder();

    QString m_archive;
    ArchiveViewSetup m_setup;
    ArchiveEntryModel* m_model = nullptr;
    Runner m_runner; // the listing
    bool m_listing = false;
    QString m_failure;
    QString m_drag_folder;
    int m_drags = 0;

    QLabel* lblArchiveFilter = nullptr;
    QLineEdit* txtArchiveFilter = nullptr;
    ArchiveEntryView* tvwArchive = nullptr;
    QLabel* lblArchiveCount = nullptr;
    QLabel* lblArchiveStatus = nullptr;
    QPushButton* cmdArchiveClose = nullptr;
};

} // namespace vt
