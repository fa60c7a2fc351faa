/*
 * Builds the program's main window and wires its controls to their work. The constructor chooses
 * the dialogs, builds the tabs, action buttons and status bar, then the two context menus, names
 * everything for screen readers, binds the events, sizes the window from design twips and runs
 * start-up. Operations are bound to buttons and menu actions through bind_operation(), which
 * records bound actions by object name. A final pass then disables every menu action left
 * unrecorded. options() gathers the three option panels into one Options value.
 */
#include "app/frm_vantrel.h"
#include "app/accessibility.h"

#include "app/batch_view.h"
#include "app/compress_panel.h"
#include "app/image_list.h"
#include "app/operation_runner.h"
#include "app/other_settings_panel.h"
#include "app/qt_dialogs.h"
#include "app/selection_views.h"
#include "app/uncompress_panel.h"
#include "app/widget_util.h"
#include "app/window_front.h"
#include "archive/ops/attributes.h"
#include "archive/ops/compress.h"
#include "archive/ops/folders_to_archives.h"
#include "archive/ops/recompress.h"
#include "archive/ops/space.h"
#include "archive/ops/testing.h"
#include "archive/ops/uncompress.h"
#include "browse/file_list_model.h"
#include "common/paths.h"
#include "dat/audit_operation.h"
#include "folders/files.h"
#include "rename/archived_name.h"
#include "rename/case_rename.h"
#include "rename/find_replace.h"
#include "rename/manual_rename.h"
#include "rename/spacing.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>

namespace vt {

frmVantrel::frmVantrel(AppContext context, QWidget* parent)
    : QWidget(parent)
    , m_ctx(std::move(context)) {
    setObjectName(QStringLiteral("frmVantrel"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(program_icon());
    setAttribute(Qt::WA_DeleteOnClose, false);
    // With no Dialogs in the context, the window makes a QtDialogs over itself and owns it through
    // m_own_dialogs. m_dialogs points at whichever is used, for as long as the window lives.
    if (m_ctx.dialogs) {
        m_dialogs = m_ctx.dialogs;
    } else {
        m_own_dialogs = std::make_unique<QtDialogs>(this);
        m_dialogs = m_own_dialogs.get();
    }
    make_front();
    // bind_events() must follow build_window() and build_menus(), because it finds buttons and
    // actions by object name; a lookup made before they exist yields null.
    build_window();
    build_menus();
    name_for_screen_readers(*this);
    bind_events();
    // The window's inner area at design; start-up may change it from the store.
    resize(to_px(kDesignInnerWidth), to_px(kDesignInnerHeight));
    // Start-up runs last, when every control and binding exists.
    startup();
}

void frmVantrel::build_window() {
    m_images = named(new ImageList(this), "imlBatchView");

    Tabs = named(new QTabWidget(this), "Tabs");
    // The panels are made without a parent; addTab gives them the tab widget as parent.
    m_compress = new CompressPanel;
    m_uncompress = new UncompressPanel;
    m_other = new OtherSettingsPanel;
    // Panel i gets caption i. The "Control" caption is also what the tab-change handler in
    // bind_events() compares against.
    QWidget* panels[5] = {build_control_panel(), m_compress, m_uncompress, m_other,
                          build_log_panel()};
    const char* captions[5] = {"Control", "Compress", "unCompress", "Other Settings", "Log"};
    for (int i = 0; i < 5; ++i)
        Tabs->addTab(panels[i], QString::fromLatin1(captions[i]));
    Tabs->setCurrentIndex(0);

    auto* fraAction = plain_frame(this, "fraAction");
    cmdStop = named(new QPushButton(QStringLiteral("Stop"), fraAction), "cmdStop");
    // Starts disabled, since no operation is running yet.
    cmdStop->setEnabled(false);
    cmdZipFiles = named(new QPushButton(QStringLiteral("Compress"), fraAction), "cmdZipFiles");
    cmdUnzipFiles =
        named(new QPushButton(QStringLiteral("unCompress"), fraAction), "cmdUnzipFiles");
    cmdExit = named(new QPushButton(QStringLiteral("Exit"), fraAction), "cmdExit");

    StatusBar = named(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(true);
    // Both labels are made without a parent; the status bar takes them. The status text stretches,
    // while the selection count stays at the right.
    panStatus = named(new QLabel(QString::fromLatin1(kIdleStatus)), "StatusBarPanel1");
    panSelection = named(new QLabel(QStringLiteral("0 Files Selected")), "StatusBarPanel2");
    StatusBar->addWidget(panStatus, 1);
    StatusBar->addPermanentWidget(panSelection);
}

QWidget* frmVantrel::build_control_panel() {
    auto* panel = new QWidget;
    auto* f = plain_frame(panel, "fraControl(0)");

    cmbFavorites = named(new QComboBox(f), "cmbFavorites");
    cmbFavorites->addItem(QStringLiteral("-- Jump to Favorite Folder --"));

    Tree1 = named(new SelectionKeepingTreeView(f), "Tree1");
    m_tree_model = new QFileSystemModel(this);
    // Only folders are listed, without "." and "..".
    m_tree_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_tree_model->setRootPath(QStringLiteral("/"));
    Tree1->setModel(m_tree_model);
    // Every column but the name (size, type, date) is hidden.
    for (int c = 1; c < m_tree_model->columnCount(); ++c)
        Tree1->hideColumn(c);
    Tree1->setHeaderHidden(true);
    Tree1->setContextMenuPolicy(Qt::CustomContextMenu);

    TabsView = named(new QTabWidget(f), "TabsView");
    auto* classic = new QWidget;
    auto* fraViewStyle = plain_frame(classic, "fraViewStyle");
    lblFilter = named(new QLabel(QStringLiteral("Filter:"), fraViewStyle), "lblFilter");
    QFont bold = lblFilter->font();
    bold.setBold(true);
    lblFilter->setFont(bold);
    txtFilter = named(new QComboBox(fraViewStyle), "txtFilter");
    txtFilter->setEditable(true);
    // Editable, but typed patterns are not added to the list. The filter starts at "*".
    txtFilter->setInsertPolicy(QComboBox::NoInsert);
    txtFilter->setEditText(QStringLiteral("*"));
    chkROMs = check(fraViewStyle, "chkROMs", "ROMs");
    File1 = named(new SelectionKeepingListView(classic), "File1");
    m_files = new FileListModel(this);
    m_files->set_torrentzip_marks(m_images->icon("tz"), m_images->icon("blank"),
                                  QStringLiteral("TorrentZip"));
    File1->setModel(m_files);
    // Extended selection lets Shift and Ctrl pick ranges and single extra files.
    File1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    File1->setContextMenuPolicy(Qt::CustomContextMenu);
    File1->setUniformItemSizes(true);
    File1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TabsView->addTab(classic, QStringLiteral("Classic"));

    auto* batch = new QWidget;
    lvwBatch = named(new BatchView(batch), "lvwBatch");
    m_batch = new IconBatchListModel(m_images, this);
    lvwBatch->setModel(m_batch);
    lvwBatch->setContextMenuPolicy(Qt::CustomContextMenu);
    lvwBatch->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns fit their headers and entries when the list is first shown and whenever it
    // is filled from empty; the view scrolls sideways for what is wider than it.
    lvwBatch->header()->setStretchLastSection(false);
    TabsView->addTab(batch, QStringLiteral("Batch"));
    TabsView->setCurrentIndex(0);

    // The select buttons are not kept as members; bind_events() finds them by these object names,
    // so the names must match there.
    named(new QPushButton(QStringLiteral(" All"), f), "cmdSelectAll");
    named(new QPushButton(QStringLiteral("None"), f), "cmdSelectNone");
    named(new QPushButton(QStringLiteral("Reverse"), f), "cmdReverse");
    return panel;
}

QWidget* frmVantrel::build_log_panel() {
    auto* panel = new QWidget;
    auto* f = plain_frame(panel, "fraControl(4)");
    // The log box sits on the panel itself, beside its (empty) frame.
    txtLog = named(new QPlainTextEdit(panel), "txtLog");
    txtLog->setReadOnly(true);
    txtLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = txtLog->palette();
    // The read-only box takes the button colour as its background.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    txtLog->setPalette(pal);
    f->lower();
    return panel;
}

void frmVantrel::build_menus() {
    menOptions = named(new QMenu(QStringLiteral("Options"), this), "menOptions");
    // Every menu entry gets an object name. action() and the disabling pass in bind_events() both
    // find entries only by that name.
    auto item = [](QMenu* menu, const char* name, const char* caption) {
        QAction* a = menu->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        menu->addSeparator()->setObjectName(QString::fromLatin1(name));
    };
    auto submenu = [](QMenu* menu, const char* name, const char* caption) {
        QMenu* sub = menu->addMenu(QString::fromLatin1(caption));
        sub->setObjectName(QString::fromLatin1(name));
        // The submenu and the action that opens it share the name, so a lookup by that name may
        // return either.
        sub->menuAction()->setObjectName(QString::fromLatin1(name));
        return sub;
    };
    item(menOptions, "menOptionsDelete", "Delete");
    item(menOptions, "menOptionsRemoveNonROMsFromZips", "Remove Non-ROMs From Archives");
    separator(menOptions, "menOptionsB1");
    item(menOptions, "menOptionsAddToBatch", "Add to Batch List");
    separator(menOptions, "menOptionsB4");
    item(menOptions, "menOptionsZip", "Compress");
    item(menOptions, "menOptionsUnzip", "Uncompress");
    item(menOptions, "menOptionsReZip", "ReCompress");
    item(menOptions, "menOptionsTestZips", "Test Archives");
    item(menOptions, "menOptionsCalculateSpaceInZips", "Calculate Space in Archives");
    item(menOptions, "menOptionsAuditAgainstDat", "Audit Against DAT...");
    item(menOptions, "menOptionsAuditAgainstDatFolder", "Audit Against DAT Folder...");
    item(menOptions, "menOptionsSaveAsDat", "Save as DAT...");
    item(menOptions, "menOptionsCollection", "Collection...");
    item(menOptions, "menOptionsChangeAttributes", "Change Archives Files' Attributes");
    separator(menOptions, "menOptionsB2");
    QMenu* select = submenu(menOptions, "menOptionsSelect", "Select");
    item(select, "menOptionsSelectAll", "All");
    item(select, "menOptionsSelectNone", "None");
    item(select, "menOptionsSelectReverse", "Reverse");
    QMenu* rename = submenu(menOptions, "menRename", "Rename");
    item(rename, "menOptionsRenameCapitalCase", "to Capital Case");
    item(rename, "menOptionsRenameLowerCase", "to lower case");
    item(rename, "menOptionsRenameUpperCase", "to UPPER CASE");
    separator(rename, "menOptionsRenameB3");
    item(rename, "menOptionsRenameInsertSpaces", "Insert Spaces");
    item(rename, "menOptionsRenameRemoveSpaces", "Remove Spaces");
    separator(rename, "menOptionsRenameB1");
    item(rename, "menOptionsRenameManually", "Manually...");
    item(rename, "menOptionsRenameFindAndReplace", "Find and Replace...");
    separator(rename, "menOptionsRenameB2");
    item(rename, "menOptionsRenameToZippedFilename", "to Archived Filename");
    separator(menOptions, "menOptionsB3");
    item(menOptions, "menOptionsRefresh", "Refresh");
    item(menOptions, "menOptionsCancel", "Cancel");

    menFolders = named(new QMenu(QStringLiteral("Folders"), this), "menFolders");
    item(menFolders, "menFoldersCreate", "Create New Folder...");
    item(menFolders, "menFoldersDelete", "Delete Folder");
    separator(menFolders, "menFoldersB1");
    item(menFolders, "menFoldersAddToBatch", "Add to &Batch List");
    item(menFolders, "menFoldersConvertSubFoldersToZips", "&Convert Sub Folders to Zips...");
    item(menFolders, "menFoldersAuditAgainstDat", "Au&dit Against DAT...");
    separator(menFolders, "menFoldersB2");
    item(menFolders, "menFoldersAddToFavorites", "Add to Favorites");
    item(menFolders, "menFoldersRemoveFromFavorites", "Remove from Favorites");
}

// findChild searches every descendant and returns nullptr when no object has the name.
QAction* frmVantrel::action(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

void frmVantrel::bind_operation(const Operation& operation,
                                std::initializer_list<QObject*> sources) {
    for (QObject* source : sources) {
        // The lambda holds the Operation by reference, so the Operation passed in must outlive
        // this window's connections.
        const auto start = [this, &operation] { run_operation(operation); };
        // Only actions are recorded as bound, since the disabling pass looks only at menu actions.
        // Other object types are ignored.
        if (auto* a = qobject_cast<QAction*>(source)) {
            connect(a, &QAction::triggered, this, start);
            set_bound(a);
        } else if (auto* b = qobject_cast<QPushButton*>(source)) {
            connect(b, &QPushButton::clicked, this, start);
        }
    }
}

void frmVantrel::bind_events() {
    connect(cmdStop, &QPushButton::clicked, this, [this] {
        // Stopping is only requested here; the run itself ends later.
        m_runner->request_stop();
        // The run stops once the file at hand is done: say so meanwhile.
        set_status(QString::fromUtf8(kStoppingStatus));
        m_stopping = true;
    });
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);

    // Compress and unCompress are enabled only while the tab captioned "Control" is current. The
    // check compares the caption, not the index.
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int index) {
        const bool control = Tabs->tabText(index) == u"Control";
        cmdZipFiles->setEnabled(control);
        cmdUnzipFiles->setEnabled(control);
    });
    // The selection count follows whichever view, Classic or Batch, is current.
    connect(TabsView, &QTabWidget::currentChanged, this, [this] { update_count(); });
    connect(m_other, &OtherSettingsPanel::always_on_top_toggled, this,
            &frmVantrel::on_always_on_top);
    connect(m_compress, &CompressPanel::info_file_requested, this, &frmVantrel::choose_info_file);

    // Selection.
    connect(findChild<QPushButton*>(QStringLiteral("cmdSelectAll")), &QPushButton::clicked, this,
            &frmVantrel::select_all);
    connect(findChild<QPushButton*>(QStringLiteral("cmdSelectNone")), &QPushButton::clicked, this,
            &frmVantrel::select_none);
    connect(findChild<QPushButton*>(QStringLiteral("cmdReverse")), &QPushButton::clicked, this,
            &frmVantrel::select_reverse);
    connect(action("menOptionsSelectAll"), &QAction::triggered, this, &frmVantrel::select_all);
    connect(action("menOptionsSelectNone"), &QAction::triggered, this, &frmVantrel::select_none);
    connect(action("menOptionsSelectReverse"), &QAction::triggered, this,
            &frmVantrel::select_reverse);
    connect(action("menOptionsRefresh"), &QAction::triggered, this, [this] {
        refresh_views();
        update_count();
    });
    // These connect to the selection models of the models set above. Setting another model on
    // either view would replace its selection model and leave these handlers unconnected.
    connect(File1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_count(); });
    connect(lvwBatch->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_count(); });
    // These actions have handlers connected directly above rather than through bind_operation(),
    // so they are recorded by hand to escape the disabling pass.
    for (const char* name : {"menOptionsSelectAll", "menOptionsSelectNone",
                             "menOptionsSelectReverse", "menOptionsRefresh", "menOptionsCancel"})
        set_bound(action(name));

    bind_browse_events();

    // The operations.
    bind_operation(kCompress, {cmdZipFiles, action("menOptionsZip")});
    bind_operation(kUncompress, {cmdUnzipFiles, action("menOptionsUnzip")});
    bind_operation(kReCompress, {action("menOptionsReZip")});
    bind_operation(kTestArchives, {action("menOptionsTestZips")});
    bind_operation(kDeleteFiles, {action("menOptionsDelete")});
    bind_operation(kToCapitalCase, {action("menOptionsRenameCapitalCase")});
    bind_operation(kToLowerCase, {action("menOptionsRenameLowerCase")});
    bind_operation(kToUpperCase, {action("menOptionsRenameUpperCase")});
    bind_operation(kInsertSpaces, {action("menOptionsRenameInsertSpaces")});
    bind_operation(kRemoveSpaces, {action("menOptionsRenameRemoveSpaces")});
    bind_operation(kToManualName, {action("menOptionsRenameManually")});
    bind_operation(kFindAndReplace, {action("menOptionsRenameFindAndReplace")});
    bind_operation(kToZipFilename, {action("menOptionsRenameToZippedFilename")});
    bind_operation(kCreateFolder, {action("menFoldersCreate")});
    bind_operation(kDeleteFolder, {action("menFoldersDelete")});
    bind_operation(kChangeAttributes, {action("menOptionsChangeAttributes")});
    bind_operation(kFoldersToArchives, {action("menFoldersConvertSubFoldersToZips")});
    // Both favourite actions act on m_menu_folder, the folder recorded for the folder menu.
    connect(action("menFoldersAddToFavorites"), &QAction::triggered, this,
            [this] { add_favorite(m_menu_folder); });
    connect(action("menFoldersRemoveFromFavorites"), &QAction::triggered, this,
            [this] { remove_favorite(m_menu_folder); });
    set_bound(action("menFoldersAddToFavorites"));
    set_bound(action("menFoldersRemoveFromFavorites"));
    bind_operation(kCalculateSpace, {action("menOptionsCalculateSpaceInZips")});
    bind_operation(kRemoveNonRoms, {action("menOptionsRemoveNonROMsFromZips")});
    bind_operation(kAuditCollection, {action("menOptionsAuditAgainstDat")});
    bind_operation(kAuditCollectionFolder, {action("menOptionsAuditAgainstDatFolder")});
    bind_operation(kSaveAsDat, {action("menOptionsSaveAsDat")});
    bind_operation(kAuditTreeFolder, {action("menFoldersAuditAgainstDat")});
    connect(action("menOptionsCollection"), &QAction::triggered, this,
            &frmVantrel::open_collection);
    set_bound(action("menOptionsCollection"));

    // Items whose work is not part of the program yet stay disabled rather than pretending
    // to work.
    for (QMenu* menu : {menOptions, menFolders})
        for (QAction* a : menu->findChildren<QAction*>())
            if (!a->isSeparator() && !a->menu() && !m_bound_actions.contains(a->objectName()))
                a->setEnabled(false);
}

// A set of object names, so recording the same action twice is harmless. Actions that share a name
// share one entry.
void frmVantrel::set_bound(QAction* action, bool bound) {
    if (bound)
        m_bound_actions.insert(action->objectName());
    else
        m_bound_actions.remove(action->objectName());
}

// Sets the application-wide font to the desktop's own family at 8.25 points. It also sets the
// application and organisation names, which Qt uses for things such as the default location of
// QSettings.
void frmVantrel::prepare_application() {
    // The controls were designed around an 8.25-point face of Verdana's build; the desktop's
    // own UI family at that size fits them.
    QFont font = QApplication::font();
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
    QApplication::setApplicationName(QString::fromLatin1(kAppName));
    QApplication::setOrganizationName(QString::fromLatin1(kAppName));
}

double frmVantrel::twips_per_pixel() const {
    // A DPI of 0 or less falls back to 96. At 96 dpi this gives 1440 / 96 = 15 twips per pixel; at
    // 120 dpi it gives 12.
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return 1440.0 / dpi;
}

int frmVantrel::to_px(double twips) const {
    // Rounded to the nearest pixel: 7200 twips at 96 dpi gives 480 px.
    return qRound(twips / twips_per_pixel());
}

double frmVantrel::to_twips(int px) const {
    return px * twips_per_pixel();
}

// Does nothing when the option is off or the flag is already set. Changing window flags hides the
// window in Qt, so its geometry and visibility are saved first and restored after.
void frmVantrel::apply_stay_on_top() {
    if (!m_other->always_on_top()) return;
    if (windowFlags() & Qt::WindowStaysOnTopHint) return;
    const QRect bounds = geometry();
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setGeometry(bounds);
    if (visible) show();
}

// Turning the option on goes through apply_stay_on_top(). Turning it off takes the normal geometry
// when maximised, so the window returns to its bounds from before maximising. It then clears the
// window state, and shows and activates the window again if it was visible.
void frmVantrel::on_always_on_top(bool checked) {
    if (checked) {
        apply_stay_on_top();
        return;
    }
    if (!(windowFlags() & Qt::WindowStaysOnTopHint)) return;
    const QRect bounds = isMaximized() ? normalGeometry() : geometry();
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    setWindowState(Qt::WindowNoState);
    setGeometry(bounds);
    if (visible) {
        showNormal();
        activateWindow();
    }
}

void frmVantrel::choose_info_file() {
    // The current info-file text is the dialog's starting file and is kept in m_cmd_file_name.
    m_cmd_file_name = m_compress->info_file();
    const auto file = m_dialogs->open_file(
        QStringLiteral("Select the Info File"),
        QStringLiteral("Info Files (*.nfo)|*.nfo|Text Files (*.txt)|*.txt|All Files|*.*"),
        m_cmd_file_name);
    // Cancelling leaves both the stored name and the text box unchanged.
    if (!file) return;
    m_cmd_file_name = *file;
    m_compress->set_info_file(*file);
}

// Every panel writes its own fields into one Options. If two panels set the same field, the value
// from the later panel in this order stays.
Options frmVantrel::options() const {
    Options o;
    for (const OptionPanel* panel :
         {static_cast<OptionPanel*>(m_compress), static_cast<OptionPanel*>(m_uncompress),
          static_cast<OptionPanel*>(m_other)})
        panel->read(o);
    return o;
}

} // namespace vt
