#include "app/batch_view.h"
#include "app/frm_vantrel.h"
#include "browse/file_list_model.h"
#include "browse/folder_listing.h"
#include "common/archive_kind.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>

namespace vt {

// The selection of the current view, the selection summary and the views' refresh.

namespace {

// The selected rows of a view, in the view's order.
std::vector<int> selected_rows(const QAbstractItemView* view) {
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Selects exactly `rows` (ascending) in one change.
void select_rows(QAbstractItemView* view, const std::vector<int>& rows) {
    QItemSelection selection;
    QAbstractItemModel* model = view->model();
    const int last_column = model->columnCount() - 1;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(model->index(rows[i], 0), model->index(rows[j], last_column));
        i = j + 1;
    }
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

} // namespace

QString frmVantrel::current_view() const {
    return TabsView->tabText(TabsView->currentIndex());
}

QString frmVantrel::file_list_path() const {
    return m_files->folder();
}

QString frmVantrel::file_list_pattern() const {
    return m_files->pattern();
}

BatchListModel* frmVantrel::batch_model() const {
    return m_batch;
}

QStringList frmVantrel::get_selected_filenames() {
    QStringList files;
    const QString view = current_view();
    if (view == u"Classic") {
        for (int row : selected_rows(File1))
            files << m_files->full_path(row);
    } else if (view == u"Batch") {
        for (int row : selected_rows(lvwBatch))
            files << m_batch->item(row).path;
    }
    return files;
}

QStringList frmVantrel::file_list_selection() const {
    QStringList files;
    for (int row : selected_rows(File1))
        files << m_files->full_path(row);
    return files;
}

int frmVantrel::count_selected_zips() {
    int n = 0;
    for (const QString& f : get_selected_filenames())
        if (archive_kind(f) == ArchiveKind::Zip) ++n;
    return n;
}

void frmVantrel::bulk_select(QItemSelectionModel::SelectionFlag change) {
    // One summary at the end, not one per entry.
    m_bulk_selecting = true;
    QAbstractItemView* view = current_view() != u"Classic"
                                  ? static_cast<QAbstractItemView*>(lvwBatch)
                                  : static_cast<QAbstractItemView*>(File1);
    QAbstractItemModel* model = view->model();
    if (const int rows = model->rowCount(); rows > 0)
        view->selectionModel()->select(
            QItemSelection(model->index(0, 0), model->index(rows - 1, model->columnCount() - 1)),
            change | QItemSelectionModel::Rows);
    if (view == File1) File1->scrollToTop();
    m_bulk_selecting = false;
    update_count();
}

void frmVantrel::select_all() {
    bulk_select(QItemSelectionModel::Select);
}

void frmVantrel::select_none() {
    bulk_select(QItemSelectionModel::Deselect);
}

void frmVantrel::select_reverse() {
    bulk_select(QItemSelectionModel::Toggle);
}

void frmVantrel::update_count() {
    if (m_bulk_selecting) return;
    // The sizes were read when the views listed the files; nothing is asked of the disk here.
    std::int64_t count = 0, bytes = 0;
    const QString view = current_view();
    if (view == u"Classic") {
        for (int row : selected_rows(File1)) {
            ++count;
            bytes += m_files->size(row);
        }
    } else if (view == u"Batch") {
        for (int row : selected_rows(lvwBatch)) {
            ++count;
            bytes += m_batch->item(row).bytes;
        }
    }
    const QString summary = selection_summary(count, bytes);
    panSelection->setText(summary);
    // Read as what it is and what it says: a name of its own would hide the count.
    panSelection->setAccessibleName(QStringLiteral("Selection: ") + summary.trimmed());
}

void frmVantrel::set_file_list_path(const QString& folder) {
    if (folder == m_files->folder()) return;
    m_files->set_folder(folder);
    update_count();
}

bool frmVantrel::show_in_file_list(const QString& file) {
    // The views belong to a running operation until it ends (the window is locked meanwhile).
    if (operation_running()) return false;
    const QFileInfo info(file);
    const QString folder = info.absolutePath();
    Tabs->setCurrentIndex(0); // "Control", where the file list is
    TabsView->setCurrentIndex(0);
    set_tree_folder(folder);
    // The tree may not offer the folder (a hidden one): the list goes there all the same.
    set_file_list_path(folder);
    int found = -1;
    for (int row = 0; row < m_files->rowCount() && found < 0; ++row)
        if (m_files->name(row) == info.fileName()) found = row;
    if (found < 0) return false;
    select_rows(File1, {found});
    File1->setCurrentIndex(m_files->index(found, 0));
    File1->scrollTo(m_files->index(found, 0));
    // The user asked to see the file: the window with the list comes forward, the keyboard on it.
    raise();
    activateWindow();
    File1->setFocus();
    return true;
}

void frmVantrel::set_file_list_pattern(const QString& pattern) {
    if (pattern == m_files->pattern() || !m_files->set_pattern(pattern)) return;
    update_count();
}

QStringList frmVantrel::selected_batch_paths() const {
    QStringList paths;
    for (int row : selected_rows(lvwBatch))
        paths << m_batch->item(row).path;
    return paths;
}

void frmVantrel::restore_batch_selection(const QSet<QString>& paths) {
    std::vector<int> rows;
    for (int row = 0; row < m_batch->count() && !paths.isEmpty(); ++row)
        if (paths.contains(m_batch->item(row).path)) rows.push_back(row);
    select_rows(lvwBatch, rows);
}

void frmVantrel::refresh_views() {
    const bool bulk = m_bulk_selecting;
    m_bulk_selecting = true;
    // The file list reads its folder again; files that are still there stay selected.
    QSet<QString> names;
    for (int row : selected_rows(File1))
        names.insert(m_files->name(row));
    m_files->refresh();
    std::vector<int> rows;
    for (int row = 0; row < m_files->rowCount() && !names.isEmpty(); ++row)
        if (names.contains(m_files->name(row))) rows.push_back(row);
    select_rows(File1, rows);

    // The batch list drops the items whose files have gone, in one pass.
    const QStringList selected = selected_batch_paths();
    FileSystem& fs = file_system();
    if (m_batch->remove_if([&](const BatchItem& item) { return !fs.file_exists(item.path); }) > 0)
        restore_batch_selection(QSet<QString>(selected.begin(), selected.end()));
    m_bulk_selecting = bulk;
}

} // namespace vt
