#pragma once

#include <QListView>
#include <QMouseEvent>
#include <QTreeView>

namespace vt {

// A view whose right click opens its pop-up over what is already selected: the click neither
// changes the selection nor moves the current item.
template <class View> class KeepSelectionOnRightClick : public View {
public:
    using View::View;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            this->setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
        View::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            event->accept();
            return;
        }
        View::mouseReleaseEvent(event);
    }
};

using SelectionKeepingListView = KeepSelectionOnRightClick<QListView>;
using SelectionKeepingTreeView = KeepSelectionOnRightClick<QTreeView>;

} // namespace vt
