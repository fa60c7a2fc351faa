#pragma once

#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QToolTip>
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

// A view that shows an entry's whole text as a tool tip where the view cuts it off (a long file
// name in a narrow list), and no tip where it is shown whole.
template <class View> class FullTextTips : public View {
public:
    using View::View;

    // Whether the entry's text does not fit in the part of it the view shows.
    bool text_is_cut(const QModelIndex& index) const {
        const QRect shown = this->visualRect(index).intersected(this->viewport()->rect());
        return this->sizeHintForIndex(index).width() > shown.width();
    }

protected:
    bool viewportEvent(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return View::viewportEvent(event);
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = this->indexAt(help->pos());
        if (index.isValid() && text_is_cut(index))
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(),
                               this->viewport());
        else
            QToolTip::hideText();
        return true;
    }
};

using SelectionKeepingListView = FullTextTips<KeepSelectionOnRightClick<QListView>>;
using SelectionKeepingTreeView = FullTextTips<KeepSelectionOnRightClick<QTreeView>>;

} // namespace vt
