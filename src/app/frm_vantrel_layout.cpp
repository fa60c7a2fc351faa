/*
 * Lays the main window's widgets out from twip rectangles that compute_layout derives from the
 * window size and a few measured metrics, then converts them to pixels. A resize first enforces
 * the minimum outer size and otherwise runs apply_layout. apply_layout measures the two tab
 * strips' insets by placing and measuring them between passes, places every computed rectangle,
 * and then puts fixed controls back at their design rectangles. Finally it widens or heightens
 * captioned controls whose text would be clipped. m_in_layout keeps a layout from nesting inside
 * another.
 */
#include "app/frm_vantrel.h"
#include "app/widget_util.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

namespace vt {

// The layout rules applied to the real widgets.

void frmVantrel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The minimum applies only to a visible normal window, and not while a layout is being
    // applied, so maximised or minimised bounds are never forced.
    if (!m_in_layout && state_of(this) == WindowState::Normal && isVisible()) {
        const QSizeF outer(to_twips(frameGeometry().width()), to_twips(frameGeometry().height()));
        if (auto fixed = enforce_minimum(outer, WindowState::Normal)) {
            // enforce_minimum works on outer bounds; the frame's extra size is taken off because
            // resize sets the inner size.
            const QSize extra = frameGeometry().size() - geometry().size();
            resize(to_px(fixed->width()) - extra.width(), to_px(fixed->height()) - extra.height());
            return; // the resize lays out again
        }
    }
    apply_layout();
}

// The name is unused here; a null widget is skipped, so an entry without a matching child is
// harmless.
void frmVantrel::place(const QString&, QWidget* widget, const QRectF& twips) {
    if (!widget) return;
    widget->setGeometry(to_px(twips.left()), to_px(twips.top()), to_px(twips.width()),
                        to_px(twips.height()));
}

namespace {
// A tab strip lays its panels out when it is resized; make sure that has happened before the
// panel is measured.
QSize panel_size(QTabWidget* tabs) {
    if (QWidget* page = tabs->currentWidget()) {
        // A hidden tab widget, or one with a pending resize, has not laid out its page yet, so its
        // page size would be stale; the synthetic resize event makes it lay the page out at its
        // current size.
        if (tabs->testAttribute(Qt::WA_PendingResizeEvent) || !tabs->isVisible()) {
            QResizeEvent e(tabs->size(), tabs->size());
            QCoreApplication::sendEvent(tabs, &e);
        }
        return page->size();
    }
    // With no page the whole widget counts as panel, giving an inset of zero.
    return tabs->size();
}
} // namespace

void frmVantrel::apply_layout() {
    // Also stops a resize caused by placing widgets from starting a nested layout.
    if (m_in_layout || isMinimized()) return;
    m_in_layout = true;
    const double W = to_twips(width());
    const double H = to_twips(height());

    LayoutMetrics m;
    // The status bar gets at least 255 twips, even if its size hint is smaller.
    m.status_bar_height = to_twips(std::max(StatusBar->sizeHint().height(), to_px(255)));
    m.filter_label_width = to_twips(lblFilter->sizeHint().width());
    // The tab strips' own headers and borders, measured on the widgets.
    const QRectF tabs_design = compute_layout(W, H, m)["Tabs"];
    place("Tabs", Tabs, tabs_design);
    const QSize tabs_panel = panel_size(Tabs);
    m.tabs_inset = QSizeF(to_twips(Tabs->width() - tabs_panel.width()),
                          to_twips(Tabs->height() - tabs_panel.height()));
    const QRectF views_design = compute_layout(W, H, m)["TabsView"];
    place("TabsView", TabsView, views_design);
    const QSize views_panel = panel_size(TabsView);
    m.view_tabs_inset = QSizeF(to_twips(TabsView->width() - views_panel.width()),
                               to_twips(TabsView->height() - views_panel.height()));

    m_layout = compute_layout(W, H, m);
    for (const auto& [name, rect] : m_layout) {
        // Tabs and StatusBar are taken from members; every other name is looked up among the
        // children by object name.
        QWidget* w = (name == u"Tabs")        ? Tabs
                     : (name == u"StatusBar") ? StatusBar
                                              : findChild<QWidget*>(name);
        place(name, w, rect);
    }
    // Controls the layout keeps where they were designed.
    static const char* kept[] = {"cmdStop",
                                 "cmdZipFiles",
                                 "cmdUnzipFiles",
                                 "cmdExit",
                                 "radMultipleZIPs",
                                 "chkUseOriginalExtensions",
                                 "cmbFileCase",
                                 "radOneZIP",
                                 "chkDeleteFiles",
                                 "chkUseZIPPaths",
                                 "chkSaveZIPsinSameFolder",
                                 "lblCompressWith",
                                 "cmbCompressionType",
                                 "chkOriginalArchive",
                                 "chkTorrentZip",
                                 "chkInfoFile",
                                 "chkZIPPassword",
                                 "cmbUnzipCase",
                                 "chkRenameFiles",
                                 "chkExtractROMs",
                                 "chkDeleteZIPFiles",
                                 "chkIgnoreFolders",
                                 "chkUnziptoSameFolder",
                                 "chkZIPsToFolders",
                                 "chkUnzipPassword",
                                 "txtROMFilter",
                                 "cmdAddROMFilter",
                                 "cmdRemoveROMFilter",
                                 "lblROMFilter",
                                 "chkSound",
                                 "chkAlwaysOnTop"};
    // These go back to their design rectangles after the computed layout, so any computed entry
    // for them is overridden.
    for (const char* name : kept)
        place(QString::fromLatin1(name), findChild<QWidget*>(QString::fromLatin1(name)),
              design_rect(QString::fromLatin1(name)));
    fit_captions();
    // The ROM filter list shows its entries in three columns.
    auto* lstROMFilter = findChild<QListWidget*>(QStringLiteral("lstROMFilter"));
    // Each column takes a third of the width less 6 pixels, and never less than 1 pixel: a
    // 306-pixel list gives 100-pixel columns.
    lstROMFilter->setGridSize(QSize(std::max(1, (lstROMFilter->width() - 6) / 3),
                                    lstROMFilter->fontMetrics().height() + 4));
    m_in_layout = false;
}

void frmVantrel::fit_captions() {
    // Captions are never clipped: a control whose caption needs more room than its design
    // gives grows to the right and, around its middle, downwards.
    for (auto* w : findChildren<QWidget*>()) {
        const bool captioned = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                               qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w);
        // The status and selection panels and top-level windows keep their computed sizes.
        if (!captioned || w == panStatus || w == panSelection || w->isWindow()) continue;
        // Only controls sitting directly in a frame or group box are fitted.
        if (!qobject_cast<QFrame*>(w->parentWidget()) &&
            !qobject_cast<QGroupBox*>(w->parentWidget()))
            continue;
        // Combo boxes and line edits only need height; their width stays as laid out.
        QSize need = qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)
                         ? QSize(0, w->minimumSizeHint().height())
                         : w->sizeHint();
        if (auto* button = qobject_cast<QPushButton*>(w))
            // The style's minimum button width is not the caption's need.
            need.setWidth(button->fontMetrics().horizontalAdvance(button->text()) + 12);
        QRect g = w->geometry();
        // Tool buttons never widen.
        if (need.width() > g.width() && !qobject_cast<QToolButton*>(w)) g.setWidth(need.width());
        if (need.height() > g.height()) {
            const int grow = need.height() - g.height();
            // The extra height is split around the middle: a 17-pixel control that needs 23 grows
            // by 6 and moves up 3.
            g.setTop(g.top() - grow / 2);
            g.setHeight(need.height());
        }
        if (g != w->geometry()) w->setGeometry(g);
    }
}

} // namespace vt
