/*
 * Adds the image list's icons to the batch list's model and makes its view a drop target for local
 * files. The model puts an icon in column 0 and in the first two header sections, and passes every
 * other request to BatchListModel. The view fits its columns to their contents at two moments
 * only: its first show, and an insert that fills the list from empty. Local files dropped on it
 * are turned into a list of paths sent out by paths_dropped rather than given to the model.
 */
#include "app/batch_view.h"

#include "app/image_list.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace vt {

QVariant IconBatchListModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::DecorationRole && index.column() == 0) {
        // The base model names the icon under IconKeyRole; a row with an empty key gets no icon at
        // all.
        const QString key = BatchListModel::data(index, IconKeyRole).toString();
        return key.isEmpty() ? QVariant() : QVariant(m_images->icon(key));
    }
    return BatchListModel::data(index, role);
}

QVariant IconBatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections past 1 get no icon.
    if (role == Qt::DecorationRole && orientation == Qt::Horizontal) {
        if (section == 0) return m_images->icon(QStringLiteral("file"));
        if (section == 1) return m_images->icon(QStringLiteral("folder"));
    }
    return BatchListModel::headerData(section, orientation, role);
}

BatchView::BatchView(QWidget* parent)
    : FullTextTips<KeepSelectionOnRightClick<QTreeView>>(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAcceptDrops(true);
    // Drops only: rows can't be dragged out of the list or moved within it.
    setDragDropMode(QAbstractItemView::DropOnly);
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
}

void BatchView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    // A list filled from empty gets columns that fit what it now holds; once it holds
    // something, the widths stay as they are (or as the user made them).
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // Only an insert covering every row means the list was empty before: rows 0 to 4
                // arriving in a list that now has 5 refit the columns, while 3 rows added at 5
                // give first = 5 and keep the widths.
                if (first == 0 && last + 1 == this->model()->rowCount()) fit_columns();
            });
}

void BatchView::fit_columns() {
    if (!model()) return;
    for (int c = 0; c < model()->columnCount(); ++c)
        resizeColumnToContents(c);
}

void BatchView::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    // Later shows keep whatever widths the user has set since.
    if (m_fitted) return;
    m_fitted = true;
    fit_columns();
}

namespace {
// True when at least one URL of the drag is a local file; a drag of web links alone is refused.
bool has_local_files(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return true;
    return false;
}
} // namespace

void BatchView::dragEnterEvent(QDragEnterEvent* event) {
    if (has_local_files(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Decided here alone, with the same test as on entering, so the model's drop rules are never asked
// and a drop is taken over rows and empty space alike.
void BatchView::dragMoveEvent(QDragMoveEvent* event) {
    if (has_local_files(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void BatchView::dropEvent(QDropEvent* event) {
    // Web links in a mixed drop are left out; if none is left the drop is refused and nothing is
    // emitted.
    QStringList paths;
    if (event->mimeData() && event->mimeData()->hasUrls())
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT paths_dropped(paths);
}

} // namespace vt
