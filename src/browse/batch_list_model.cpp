/*
 * Keeps the batch list as a vector of items plus a set of their paths, so that checking whether a
 * path is already listed needs no scan. describe reads a file once, when its path is added.
 * add_files, remove_if and clear_all change both containers together and announce each change to
 * views as a single insert or reset. data, headerData and sort read only the text stored at that
 * time, so a file that later changes on disk still shows as it was when added. sort moves the
 * items and then remaps every persistent index to the row its item moved to.
 */
#include "browse/batch_list_model.h"

#include "browse/folder_listing.h"
#include "common/rom_filter.h"
#include "common/archive_kind.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QFileInfo>

#include <algorithm>

namespace vt {

// Reads the file system once. A path with no file behind it gives nothing, and a negative length
// from the file system is shown as 0 bytes.
std::optional<BatchItem> BatchListModel::describe(const QString& path, const QString& rom_filter) {
    FileSystem& fs = file_system();
    if (!fs.file_exists(path)) return std::nullopt;
    BatchItem item;
    item.path = path;
    item.name = file_part(path);
    QString folder = folder_part(path);
    if (folder.size() > 1) folder.chop(1); // a root keeps its separator
    item.folder = folder;
    item.type = extension_part(path).toLower();
    item.bytes = std::max<std::int64_t>(0, fs.file_length(path));
    item.size = kb_text(item.bytes);
    // Archives first: a ZIP shows as an archive even when ZIP is a ROM extension.
    const ArchiveKind kind = archive_kind(path);
    // LZH files, matched by extension in any case, share the "rar" icon. A file that is neither an
    // archive nor a ROM keeps an empty icon key.
    if (kind == ArchiveKind::Zip)
        item.icon = QStringLiteral("zip");
    else if (kind == ArchiveKind::Rar || extension_part(path).toUpper() == u"LZH")
        item.icon = QStringLiteral("rar");
    else if (kind == ArchiveKind::SevenZip)
        item.icon = QStringLiteral("7z");
    else if (is_rom(path, rom_filter))
        item.icon = QStringLiteral("rom");
    return item;
}

// Duplicates are dropped in two ways: paths already in the list (m_keys) and paths repeated within
// `paths` (seen). So adding ["a", "a", "b"] to a list that holds "b" adds one row. Every item is
// described before the insert is announced, because beginInsertRows must be given the exact row
// range.
int BatchListModel::add_files(const QStringList& paths, const QString& rom_filter) {
    std::vector<BatchItem> fresh;
    QSet<QString> seen;
    for (const QString& path : paths) {
        if (m_keys.contains(path) || seen.contains(path)) continue;
        if (auto item = describe(path, rom_filter)) {
            seen.insert(path);
            fresh.push_back(std::move(*item));
        }
    }
    // When nothing is new, no begin/end pair is sent at all, so views never see an empty insert.
    if (fresh.empty()) return 0;
    const int first = count();
    // For example, with 5 rows and 3 fresh items the announced range is rows 5 to 7.
    beginInsertRows(QModelIndex(), first, first + int(fresh.size()) - 1);
    for (BatchItem& item : fresh) {
        // The key set is filled alongside the item vector so that contains() and later adds agree
        // with the rows.
        m_keys.insert(item.path);
        m_items.push_back(std::move(item));
    }
    endInsertRows();
    return int(fresh.size());
}

// Builds a new vector of survivors instead of erasing in place, so one pass is enough and the
// predicate sees each item exactly once.
int BatchListModel::remove_if(const std::function<bool(const BatchItem&)>& gone) {
    std::vector<BatchItem> kept;
    kept.reserve(m_items.size());
    int removed = 0;
    for (BatchItem& item : m_items) {
        if (gone(item)) {
            m_keys.remove(item.path);
            ++removed;
        } else {
            kept.push_back(std::move(item));
        }
    }
    // When nothing went, the survivors are every item in the same order, so they go back in
    // without a reset. m_items has been moved from and must be replaced in either case.
    if (removed == 0) {
        m_items = std::move(kept);
        return 0;
    }
    // Removal is announced as a reset rather than as row removals, since the removed rows need not
    // be next to each other.
    beginResetModel();
    m_items = std::move(kept);
    endResetModel();
    return removed;
}

void BatchListModel::clear_all() {
    beginResetModel();
    m_items.clear();
    m_keys.clear();
    endResetModel();
}

// A flat table: only the invisible root has rows.
int BatchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int BatchListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QString BatchListModel::text(const BatchItem& item, int column) {
    switch (column) {
    case 0:
        return item.name;
    case 1:
        return item.folder;
    case 2:
        return item.type;
    case 3:
        return item.size;
    default:
        return {};
    }
}

QVariant BatchListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty value instead of reading outside the vector.
    if (!index.isValid() || index.row() >= count()) return {};
    const BatchItem& it = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(it, index.column());
    case Qt::TextAlignmentRole:
        // Only the Size column is right-aligned.
        return index.column() == 3 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case PathRole:
        return it.path;
    case IconKeyRole:
        // The icon key is given for the Name column only, so each row shows one icon.
        return index.column() == 0 ? it.icon : QString();
    case BytesRole:
        return qint64(it.bytes);
    default:
        return {};
    }
}

QVariant BatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* names[] = {"Name", "Folder", "Type", "Size"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
        return QString::fromLatin1(names[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Sorts a vector of row numbers rather than the items, so that the old-to-new row mapping is still
// at hand for the persistent indexes. stable_sort keeps rows whose text compares equal in their
// current order.
void BatchListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column > 3) return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> rows(m_items.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        // c is negative when row a's text comes first. Descending order only flips the test, so
        // equal texts are never reordered in either direction.
        const int c = QString::compare(text(m_items[a], column), text(m_items[b], column),
                                       Qt::CaseInsensitive);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    std::vector<BatchItem> sorted;
    sorted.reserve(m_items.size());
    std::vector<int> new_row(m_items.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // new_row maps each old row to its new one. If rows is [2, 0, 1], old row 2 becomes row 0,
        // old row 0 becomes row 1, and old row 1 becomes row 2.
        new_row[std::size_t(rows[i])] = int(i);
        sorted.push_back(std::move(m_items[std::size_t(rows[i])]));
    }
    m_items = std::move(sorted);
    // At this point the persistent indexes still carry the old rows, which is why the mapping was
    // kept. Each index keeps its column and takes its item's new row.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before)
        after << index(new_row[std::size_t(idx.row())], idx.column());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace vt
