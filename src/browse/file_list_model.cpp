#include "browse/file_list_model.h"

#include "browse/name_filter.h"
#include "common/paths.h"

namespace vt {

void FileListModel::set_folder(const QString& folder) {
    m_folder = folder;
    refresh();
}

bool FileListModel::set_pattern(const QString& pattern) {
    if (!is_usable_pattern(pattern)) return false;
    m_pattern = pattern;
    refresh();
    return true;
}

void FileListModel::refresh() {
    beginResetModel();
    m_files = list_visible_files(m_folder, split_patterns(m_pattern));
    endResetModel();
}

QString FileListModel::full_path(int row) const {
    return with_backslash(m_folder) + name(row);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_files.size())) return {};
    if (role == Qt::DisplayRole) return name(index.row());
    if (role == SizeRole) return qint64(size(index.row()));
    return {};
}

} // namespace vt
