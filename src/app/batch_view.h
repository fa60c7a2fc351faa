#pragma once

#include "app/selection_views.h"
#include "browse/batch_list_model.h"

#include <QTreeView>

namespace vt {

class ImageList;

// The batch list's model with the small icons of the image list.
class IconBatchListModel : public BatchListModel {
    Q_OBJECT
public:
    IconBatchListModel(const ImageList* images, QObject* parent)
        : BatchListModel(parent)
        , m_images(images) {}
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const ImageList* m_images;
};

// The batch list's view: a report of the items that takes files and folders dropped from a
// file manager.
class BatchView : public FullTextTips<KeepSelectionOnRightClick<QTreeView>> {
    Q_OBJECT
public:
    explicit BatchView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;
    // Every column as wide as its header and its entries need.
    void fit_columns();

Q_SIGNALS:
    void paths_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_fitted = false; // the columns were fitted to what the list held when first shown
};

} // namespace vt
