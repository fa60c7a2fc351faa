/*
 * Lists one folder's matching files, then marks in the background those that are TorrentZip
 * archives. Each refresh resets the list, clears every mark, and starts a new look over the rows
 * whose names are ZIP archives. The worker checks these one by one and posts the rows it finds
 * back to the model, where mark_torrentzip sets the flags and notifies views. The owner picks the
 * icons and description through set_torrentzip_marks, and only data reads them.
 */
#include "browse/file_list_model.h"

#include "archive/backend.h"
#include "browse/name_filter.h"
#include "common/archive_kind.h"
#include "common/paths.h"

namespace vt {

FileListModel::FileListModel(QObject* parent)
    : QAbstractListModel(parent) {}

FileListModel::~FileListModel() = default;

void FileListModel::set_torrentzip_marks(const QVariant& torrentzip, const QVariant& other,
                                         const QString& description) {
    m_torrentzip_mark = torrentzip;
    m_other_mark = other;
    m_torrentzip_description = description;
    // Only the decoration changes, so every row is told to repaint its mark. An empty list has no
    // valid range to send.
    if (!m_files.empty())
        Q_EMIT dataChanged(index(0), index(int(m_files.size()) - 1), {Qt::DecorationRole});
}

void FileListModel::look_for_torrentzip() {
    std::vector<std::pair<int, QString>> archives;
    // Row numbers and full paths are copied out before the worker starts, so the worker reads none
    // of the model's members.
    for (std::size_t row = 0; row < m_files.size(); ++row)
        if (archive_kind(m_files[row].name) == ArchiveKind::Zip)
            archives.emplace_back(int(row), full_path(int(row)));
    m_look.start([this, archives = std::move(archives)](Runner::Run& run) {
        // Found rows go to the list in batches, so that a large folder fills in as it goes.
        std::vector<int> found;
        for (const auto& [row, path] : archives) {
            if (run.stop_requested()) return;
            if (archive_looks_laid_out(path, ArchiveLayout::TorrentZip)) found.push_back(row);
            // Posting every 256 finds lets a large folder fill in without waiting for the whole
            // scan.
            if (found.size() >= 256) {
                run.post([this, found] { mark_torrentzip(found, false); });
                found.clear();
            }
        }
        // A stopped look posts no final batch, so torrentzip_checked is not emitted for it.
        if (run.stop_requested()) return;
        run.post([this, found] { mark_torrentzip(found, true); });
    });
}

// Runs on the model's side through run.post. The rows index the listing the look was started from.
void FileListModel::mark_torrentzip(const std::vector<int>& rows, bool last) {
    for (const int row : rows) {
        m_torrentzip[std::size_t(row)] = true;
        Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole, TorrentZipRole});
    }
    if (last) Q_EMIT torrentzip_checked();
}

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
    // The mark vector is sized with the listing so that data can index it for any row. Every mark
    // stays false until the look finds it.
    m_torrentzip.assign(m_files.size(), false);
    endResetModel();
    // Started after endResetModel, so the rows the worker records refer to the new listing.
    look_for_torrentzip();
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
    // The name and size roles answer before the mark is read; every role below depends on the
    // mark.
    const bool torrentzip = m_torrentzip[std::size_t(index.row())];
    if (role == TorrentZipRole) return torrentzip;
    if (role == Qt::DecorationRole) return torrentzip ? m_torrentzip_mark : m_other_mark;
    if (role == Qt::AccessibleDescriptionRole && torrentzip) return m_torrentzip_description;
    return {};
}

} // namespace vt
