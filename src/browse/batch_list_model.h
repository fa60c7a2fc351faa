#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <optional>

#include <cstdint>
#include <functional>
#include <vector>

namespace vt {

// One file of the batch list, as it was when added.
struct BatchItem {
    QString path;   // the key: the full path, unique in the list
    QString name;   // "Name"
    QString folder; // "Folder": the parent folder, no trailing separator but for a root
    QString type;   // "Type": the extension in lower case
    QString size;   // "Size": "#,##0 Kb"
    QString icon;   // "zip", "rar", "rom" or ""
    std::int64_t bytes = 0;
};

// The batch list: files gathered from any folders, keyed by full path.
class BatchListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int PathRole = Qt::UserRole + 1;
    static constexpr int IconKeyRole = Qt::UserRole + 2;
    static constexpr int BytesRole = Qt::UserRole + 3;

    using QAbstractTableModel::QAbstractTableModel;

    // The item a path would get, or nothing when no file exists there.
    static std::optional<BatchItem> describe(const QString& path, const QString& rom_filter);

    // Adds the existing files among `paths` that the list does not hold yet, in order, as one
    // change. Returns how many were added.
    int add_files(const QStringList& paths, const QString& rom_filter);
    bool add_file(const QString& path, const QString& rom_filter) {
        return add_files({path}, rom_filter) == 1;
    }
    bool contains(const QString& path) const { return m_keys.contains(path); }
    // Removes every item for which `gone` holds, in one pass. Returns how many went.
    int remove_if(const std::function<bool(const BatchItem&)>& gone);
    void clear_all();

    const BatchItem& item(int row) const { return m_items[std::size_t(row)]; }
    int count() const { return int(m_items.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Sorts by the shown text of the column, without regard to case ("10 Kb" before "9 Kb").
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    static QString text(const BatchItem& item, int column);

    std::vector<BatchItem> m_items;
    QSet<QString> m_keys;
};

} // namespace vt
