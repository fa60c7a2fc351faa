#include "app/archive_window.h"
#include "app/batch_view.h"
#include "app/frm_vantrel.h"

#include "app/other_settings_panel.h"
#include "app/widget_util.h"
#include "browse/collect_files.h"
#include "browse/file_list_model.h"
#include "browse/name_filter.h"
#include "common/rom_filter.h"
#include "common/archive_kind.h"
#include "common/paths.h"
#include <QScrollBar>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTreeView>

namespace vt {

// The browser: folder tree, name filter and history, favourites, the two pop-up menus, the
// batch list's adders, and the ROM filter.

namespace {

// Shows the wait cursor for as long as it lives.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Lets the window repaint during a long walk without taking the user's input, so no second
// command can start half-way through this one.
void repaint_only() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void frmVantrel::bind_browse_events() {
    connect(m_tree_model, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        if (m_tree_target.isEmpty()) return;
        if (m_tree_target == path || m_tree_target.startsWith(with_backslash(path)))
            reveal_tree_target();
        if (path == m_tree_target || with_backslash(path) == folder_part(m_tree_target))
            m_tree_target.clear(); // in view now
    });
    // The tree sorts each level after reading it and lays itself out later still: the folder
    // it was sent to is brought back into view each time, until the user moves the tree.
    connect(m_tree_model, &QAbstractItemModel::layoutChanged, this,
            &frmVantrel::keep_tree_folder_in_view);
    connect(m_tree_model, &QAbstractItemModel::rowsInserted, this,
            &frmVantrel::keep_tree_folder_in_view);
    connect(Tree1->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { m_tree_in_view.clear(); });
    connect(Tree1, &QAbstractItemView::pressed, this, [this] { m_tree_in_view.clear(); });
    // The file list follows the tree.
    connect(Tree1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                const QString path = m_tree_model->filePath(current);
                if (current.isValid() && QFileInfo(path).isDir()) set_file_list_path(path);
            });
    connect(Tree1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The folder under the mouse is the one the menu speaks of; the tree's own folder, the
        // file list and its selection stay as they are.
        const QModelIndex under = Tree1->indexAt(pos);
        prepare_folders_menu(under.isValid() ? m_tree_model->filePath(under) : tree_folder());
        menFolders->popup(Tree1->viewport()->mapToGlobal(pos));
    });
    const auto options_popup = [this](QWidget* source, const QPoint& pos) {
        prepare_options_menu();
        menOptions->popup(source->mapToGlobal(pos));
    };
    connect(File1, &QWidget::customContextMenuRequested, this,
            [=, this](const QPoint& pos) { options_popup(File1->viewport(), pos); });
    connect(lvwBatch, &QWidget::customContextMenuRequested, this,
            [=, this](const QPoint& pos) { options_popup(lvwBatch->viewport(), pos); });

    // A double-click or Enter on an archive shows its entries; other files stay as they were.
    connect(File1, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { view_archive(m_files->full_path(index.row())); });
    connect(lvwBatch, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { view_archive(m_batch->item(index.row()).path); });
    File1->installEventFilter(this);
    lvwBatch->installEventFilter(this);

    // Name filter and its history.
    connect(txtFilter, &QComboBox::editTextChanged, this, [this] { apply_name_filter(); });
    connect(txtFilter, &QComboBox::activated, this, [this] { apply_name_filter(); });
    // Under a window system the keys reach the box, which hands them to its field without
    // passing the field's filters; events sent to the field itself come there.
    txtFilter->installEventFilter(this);
    txtFilter->lineEdit()->installEventFilter(this);
    connect(cmbFavorites, &QComboBox::activated, this, &frmVantrel::jump_to_favorite);

    // The batch list.
    set_bound(action("menOptionsAddToBatch"));
    connect(action("menOptionsAddToBatch"), &QAction::triggered, this,
            &frmVantrel::add_or_remove_selection);
    set_bound(action("menFoldersAddToBatch"));
    connect(action("menFoldersAddToBatch"), &QAction::triggered, this,
            [this] { add_folder_to_batch(m_menu_folder); });
    connect(lvwBatch, &BatchView::paths_dropped, this, &frmVantrel::add_paths_to_batch);
    connect(lvwBatch->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        QHeaderView* header = lvwBatch->header();
        // The clicked column becomes the sort key; a second click turns the order round.
        const Qt::SortOrder order = header->sortIndicatorSection() == column && m_batch_sorted &&
                                            header->sortIndicatorOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        m_batch_sorted = true;
        header->setSortIndicator(column, order);
        m_batch->sort(column, order);
    });

    // The ROM filter: the file list follows it while "ROMs" is checked.
    connect(m_other, &OtherSettingsPanel::rom_filter_changed, this, [this](const QString& filter) {
        if (chkROMs->isChecked()) set_file_list_pattern(filter);
    });
    connect(chkROMs, &QCheckBox::toggled, this, &frmVantrel::on_roms_toggled);
}

bool frmVantrel::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == txtFilter || watched == txtFilter->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            add_filter_to_history();
            return true;
        }
    }
    if ((watched == File1 || watched == lvwBatch) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            const QModelIndex current = static_cast<QAbstractItemView*>(watched)->currentIndex();
            const QString path = !current.isValid() ? QString()
                                 : watched == File1 ? m_files->full_path(current.row())
                                                    : m_batch->item(current.row()).path;
            if (archive_kind(path) != ArchiveKind::Other) {
                view_archive(path);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Tree, name filter, favourites

void frmVantrel::set_tree_folder(const QString& folder) {
    const QModelIndex index = m_tree_model->index(folder);
    if (!index.isValid()) return; // no such folder: everything stays where it is
    m_tree_target = m_tree_model->filePath(index);
    m_tree_in_view = m_tree_target;
    reveal_tree_target();
    Tree1->setCurrentIndex(index);
}

void frmVantrel::view_archive(const QString& path) {
    if (archive_kind(path) == ArchiveKind::Other) return;
    // One window per archive: a second open brings the first to the front.
    for (frmArchive* open : findChildren<frmArchive*>(Qt::FindDirectChildrenOnly))
        if (open->archive() == path && open->isVisible()) {
            open->raise();
            open->activateWindow();
            return;
        }
    ArchiveViewSetup setup;
    setup.settings = m_ctx.settings;
    setup.temp_folder = m_temp_path;
    setup.tools.rar_path = m_rar_path;
    setup.password = options().unzip_password();
    auto* view = new frmArchive(path, std::move(setup), this);
    view->show();
}

void frmVantrel::reveal_tree_target() {
    // The tree reads folders in the background: the path is opened again as each level
    // arrives, until the folder itself stands in view.
    const QModelIndex index = m_tree_model->index(m_tree_target);
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        Tree1->expand(up);
    Tree1->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void frmVantrel::keep_tree_folder_in_view() {
    if (m_tree_in_view.isEmpty()) return;
    const QModelIndex index = m_tree_model->index(m_tree_in_view);
    if (index.isValid()) Tree1->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void frmVantrel::leave_vanished_tree_folder(const QString& shown) {
    // When the row of the folder the tree shows goes, the tree itself moves on to a neighbour,
    // a folder the user never chose. The folder it was deleted from is the one to stay in.
    FileSystem& fs = file_system();
    if (shown.isEmpty() || fs.folder_exists(shown)) return;
    QString up = shown;
    do {
        up = QFileInfo(up).path();
    } while (up.size() > 1 && !fs.folder_exists(up));
    set_tree_folder(up);
}

QString frmVantrel::tree_folder() const {
    const QModelIndex index = Tree1->currentIndex();
    return index.isValid() ? m_tree_model->filePath(index) : m_files->folder();
}

void frmVantrel::apply_name_filter() {
    if (chkROMs->isChecked()) return; // the ROM filter is the pattern meanwhile
    set_file_list_pattern(normalize_name_filter(txtFilter->currentText()));
}

void frmVantrel::add_filter_to_history() {
    File1->setFocus();
    const QString text = txtFilter->currentText();
    QStringList history;
    for (int i = 0; i < txtFilter->count(); ++i)
        history << txtFilter->itemText(i);
    if (!add_to_history(history, text)) return;
    const QSignalBlocker quiet(txtFilter);
    txtFilter->clear();
    txtFilter->addItems(history);
    txtFilter->setEditText(text);
}

void frmVantrel::jump_to_favorite(int position) {
    if (position > 0) set_tree_folder(cmbFavorites->itemText(position));
    cmbFavorites->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------------------------
// Pop-up menus

void frmVantrel::prepare_options_menu() {
    const bool enabled = !get_selected_filenames().isEmpty();
    for (const char* name :
         {"menOptionsDelete", "menOptionsRemoveNonROMsFromZips", "menOptionsAddToBatch",
          "menOptionsZip", "menOptionsUnzip", "menOptionsReZip", "menOptionsTestZips",
          "menOptionsCalculateSpaceInZips", "menOptionsChangeAttributes"}) {
        QAction* a = action(name);
        a->setEnabled(enabled && m_bound_actions.contains(a->objectName()));
    }
    action("menRename")->setEnabled(enabled);
    action("menOptionsAddToBatch")
        ->setText(current_view() == u"Batch" ? QStringLiteral("Remove from Batch List")
                                             : QStringLiteral("Add to Batch List"));
}

void frmVantrel::add_favorite(const QString& folder) {
    insert_sorted(cmbFavorites, folder);
    cmbFavorites->setCurrentIndex(0);
}

void frmVantrel::remove_favorite(const QString& folder) {
    // Exactly this folder: on a file system that tells case apart, /roms/NES is another one.
    for (int i = 1; i < cmbFavorites->count(); ++i)
        if (cmbFavorites->itemText(i) == folder) {
            cmbFavorites->removeItem(i);
            break;
        }
    cmbFavorites->setCurrentIndex(0);
}

void frmVantrel::prepare_folders_menu(const QString& folder) {
    m_menu_folder = folder;
    const QString path = folder;
    const QModelIndex index = m_tree_model->index(folder);
    const QString name = index.isValid() ? m_tree_model->fileName(index) : file_part(path);
    bool found = false;
    for (int i = 1; i < cmbFavorites->count() && !found; ++i)
        found = cmbFavorites->itemText(i) == path; // names that differ in case are two folders
    QAction* add = action("menFoldersAddToFavorites");
    QAction* remove = action("menFoldersRemoveFromFavorites");
    add->setText(QStringLiteral("&Add \u2018") + name + QStringLiteral("\u2019 to Favorites"));
    remove->setText(QStringLiteral("&Remove \u2018") + name +
                    QStringLiteral("\u2019 from Favorites"));
    add->setVisible(!found);
    remove->setVisible(found);
}

// ---------------------------------------------------------------------------------------------
// The batch list

void frmVantrel::lvwBatch_AddFile(const QString& path) {
    add_paths_to_batch({path});
}

void frmVantrel::add_paths_to_batch(const QStringList& paths) {
    WaitCursor wait;
    QStringList files;
    for (const QString& path : paths) {
        if (file_system().folder_exists(path))
            collect_files(path, files, repaint_only);
        else
            files << path;
    }
    if (m_batch->add_files(files, rom_filter()) > 0 && m_batch_sorted)
        m_batch->sort(lvwBatch->header()->sortIndicatorSection(),
                      lvwBatch->header()->sortIndicatorOrder());
}

void frmVantrel::add_folder_to_batch(const QString& folder) {
    add_paths_to_batch({folder});
}

void frmVantrel::add_or_remove_selection() {
    const QStringList paths = get_selected_filenames();
    lvwBatch->setUpdatesEnabled(false);
    if (action("menOptionsAddToBatch")->text() == u"Add to Batch List") {
        add_paths_to_batch(paths);
    } else if (paths.size() == m_batch->count()) {
        m_batch->clear_all();
    } else {
        const QSet<QString> gone(paths.begin(), paths.end());
        m_batch->remove_if([&](const BatchItem& item) { return gone.contains(item.path); });
    }
    lvwBatch->setUpdatesEnabled(true);
    update_count();
}

// ---------------------------------------------------------------------------------------------
// The ROM filter

QString frmVantrel::rom_filter() const {
    return m_other->rom_filter();
}

void frmVantrel::update_ROM_Filter() {
    m_other->update_ROM_Filter();
}

void frmVantrel::update_lstROMFilter() {
    m_other->update_lstROMFilter();
}

void frmVantrel::update_ROM_Filter_Buttons() {
    m_other->update_ROM_Filter_Buttons();
}

void frmVantrel::on_roms_toggled(bool checked) {
    txtFilter->setEnabled(!checked);
    if (checked)
        set_file_list_pattern(rom_filter());
    else
        apply_name_filter();
}

} // namespace vt
