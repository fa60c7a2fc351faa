#include "app/frm_vantrel.h"

#include "app/caption_frame.h"
#include "app/image_list.h"
#include "app/marshalled_host.h"
#include "app/qt_dialogs.h"
#include "app/widget_util.h"
#include "common/favorites_file.h"
#include "common/file_system.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/wildcard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

namespace vt {

// The selection of the current view and the views' refresh.

QString frmVantrel::current_view() const {
    return TabsView->tabText(TabsView->currentIndex());
}

QStringList frmVantrel::get_selected_filenames() {
    QStringList files;
    const QString view = current_view();
    if (view == u"Classic") {
        const QString folder = with_backslash(m_file_list_path);
        for (int i = 0; i < File1->count(); ++i)
            if (File1->item(i)->isSelected()) files << folder + File1->item(i)->text();
    } else if (view == u"Batch") {
        for (int i = 0; i < lvwBatch->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = lvwBatch->topLevelItem(i);
            if (item->isSelected()) files << item->data(0, Qt::UserRole).toString();
        }
    }
    return files;
}

int frmVantrel::count_selected_zips() {
    int n = 0;
    for (const QString& f : get_selected_filenames())
        if (extension_part(f).toUpper() == u"ZIP") ++n;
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
    const QStringList files = get_selected_filenames();
    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += std::max<qint64>(0, file_system().file_length(f));
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    const qsizetype n = files.size();
    const QString count = n == 1 ? QStringLiteral("1 File Selected")
                                 : QString::number(n) + QStringLiteral(" Files Selected");
    const QString size =
        QStringLiteral(" (") + c.toString(qRound64(bytes / 1024.0)) + QStringLiteral(" Kb)    ");
    panSelection->setText(count + size);
}

void frmVantrel::set_file_list_path(const QString& folder) {
    m_file_list_path = folder;
    refresh_views();
    update_count();
}

void frmVantrel::refresh_views() {
    // The file list: visible files of its folder that match the name patterns, in name order.
    const QStringList patterns = txtFilter->currentText().split(u';', Qt::SkipEmptyParts);
    QStringList names;
    QDirIterator it(m_file_list_path, QDir::Files | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        for (const QString& p : patterns)
            if (wildcard_match(p.trimmed(), name)) {
                names << name;
                break;
            }
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    QSet<QString> selected;
    for (QListWidgetItem* item : File1->selectedItems())
        selected.insert(item->text());
    {
        const QSignalBlocker quiet(File1);
        File1->clear();
        File1->addItems(names);
        for (int i = 0; i < File1->count(); ++i)
            if (selected.contains(File1->item(i)->text())) File1->item(i)->setSelected(true);
    }
    // The batch list loses the items whose files have gone, in one pass.
    const QSignalBlocker quiet(lvwBatch);
    for (int i = lvwBatch->topLevelItemCount() - 1; i >= 0; --i) {
        const QString path = lvwBatch->topLevelItem(i)->data(0, Qt::UserRole).toString();
        if (!file_system().file_exists(path)) delete lvwBatch->takeTopLevelItem(i);
    }
}

} // namespace vt
