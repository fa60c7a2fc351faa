#include "app/frm_vantrel.h"

#include "app/batch_view.h"
#include "app/caption_frame.h"
#include "app/image_list.h"
#include "app/marshalled_host.h"
#include "app/qt_dialogs.h"
#include "app/widget_util.h"
#include "archive/compress.h"
#include "browse/file_list_model.h"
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

namespace {

template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFrame* plain_frame(QWidget* parent, const char* name) {
    auto* f = named(new QFrame(parent), name);
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

QCheckBox* check(QWidget* parent, const char* name, const char* caption, bool checked = false) {
    auto* c = named(new QCheckBox(QString::fromLatin1(caption), parent), name);
    c->setChecked(checked);
    return c;
}

QLineEdit* text_box(QWidget* parent, const char* name) {
    auto* t = named(new QLineEdit(parent), name);
    // A disabled box shows the button face, an enabled one the window background.
    QPalette pal = t->palette();
    pal.setColor(QPalette::Disabled, QPalette::Base, pal.color(QPalette::Active, QPalette::Button));
    t->setPalette(pal);
    return t;
}

} // namespace

frmVantrel::frmVantrel(AppContext context, QWidget* parent)
    : QWidget(parent)
    , m_ctx(std::move(context)) {
    setObjectName(QStringLiteral("frmVantrel"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(program_icon());
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (m_ctx.dialogs) {
        m_dialogs = m_ctx.dialogs;
    } else {
        m_own_dialogs = std::make_unique<QtDialogs>(this);
        m_dialogs = m_own_dialogs.get();
    }
    build_window();
    build_menus();
    bind_events();
    // The window's inner area at design; start-up may change it from the store.
    resize(to_px(kDesignInnerWidth), to_px(kDesignInnerHeight));
    startup();
}

frmVantrel::~frmVantrel() {
    // A worker may be waiting for this thread; let it through until it ends.
    if (m_operation) {
        m_stop_requested = true;
        while (!m_operation->isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_operation->wait(5);
        }
        delete m_operation;
        m_operation = nullptr;
    }
}

void frmVantrel::build_window() {
    m_images = named(new ImageList(this), "imlBatchView");

    Tabs = named(new QTabWidget(this), "Tabs");
    QWidget* panels[5] = {build_control_panel(), build_compress_panel(), build_uncompress_panel(),
                          build_other_panel(), build_log_panel()};
    const char* captions[5] = {"Control", "Compress", "unCompress", "Other Settings", "Log"};
    for (int i = 0; i < 5; ++i)
        Tabs->addTab(panels[i], QString::fromLatin1(captions[i]));
    Tabs->setCurrentIndex(0);

    fraAction = plain_frame(this, "fraAction");
    cmdStop = named(new QPushButton(QStringLiteral("Stop"), fraAction), "cmdStop");
    cmdStop->setEnabled(false);
    cmdZipFiles = named(new QPushButton(QStringLiteral("Compress"), fraAction), "cmdZipFiles");
    cmdUnzipFiles =
        named(new QPushButton(QStringLiteral("unCompress"), fraAction), "cmdUnzipFiles");
    cmdExit = named(new QPushButton(QStringLiteral("Exit"), fraAction), "cmdExit");

    StatusBar = named(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(true);
    panStatus = named(new QLabel(QString::fromLatin1(kIdleStatus)), "StatusBarPanel1");
    panSelection = named(new QLabel(QStringLiteral("0 Files Selected")), "StatusBarPanel2");
    StatusBar->addWidget(panStatus, 1);
    StatusBar->addPermanentWidget(panSelection);
}

QWidget* frmVantrel::build_control_panel() {
    auto* panel = new QWidget;
    auto* f = fraControl[0] = plain_frame(panel, "fraControl(0)");

    cmbFavorites = named(new QComboBox(f), "cmbFavorites");
    cmbFavorites->addItem(QStringLiteral("-- Jump to Favorite Folder --"));

    Tree1 = named(new QTreeView(f), "Tree1");
    m_tree_model = new QFileSystemModel(this);
    m_tree_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_tree_model->setRootPath(QStringLiteral("/"));
    Tree1->setModel(m_tree_model);
    for (int c = 1; c < m_tree_model->columnCount(); ++c)
        Tree1->hideColumn(c);
    Tree1->setHeaderHidden(true);
    Tree1->setContextMenuPolicy(Qt::CustomContextMenu);

    TabsView = named(new QTabWidget(f), "TabsView");
    auto* classic = new QWidget;
    fraViewStyle = plain_frame(classic, "fraViewStyle");
    lblFilter = named(new QLabel(QStringLiteral("Filter:"), fraViewStyle), "lblFilter");
    QFont bold = lblFilter->font();
    bold.setBold(true);
    lblFilter->setFont(bold);
    txtFilter = named(new QComboBox(fraViewStyle), "txtFilter");
    txtFilter->setEditable(true);
    txtFilter->setInsertPolicy(QComboBox::NoInsert);
    txtFilter->setEditText(QStringLiteral("*"));
    chkROMs = check(fraViewStyle, "chkROMs", "ROMs");
    File1 = named(new QListView(classic), "File1");
    m_files = new FileListModel(this);
    File1->setModel(m_files);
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
    // The folder takes the room the other columns leave; they keep a width that fits them.
    lvwBatch->header()->setStretchLastSection(false);
    lvwBatch->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    lvwBatch->header()->resizeSection(0, 150);
    lvwBatch->header()->resizeSection(2, 40);
    lvwBatch->header()->resizeSection(3, 64);
    TabsView->addTab(batch, QStringLiteral("Batch"));
    TabsView->setCurrentIndex(0);

    cmdSelectAll = named(new QPushButton(QStringLiteral(" All"), f), "cmdSelectAll");
    cmdSelectNone = named(new QPushButton(QStringLiteral("None"), f), "cmdSelectNone");
    cmdReverse = named(new QPushButton(QStringLiteral("Reverse"), f), "cmdReverse");
    return panel;
}

QWidget* frmVantrel::build_compress_panel() {
    auto* panel = new QWidget;
    auto* f = fraControl[1] = plain_frame(panel, "fraControl(1)");

    auto* rules = named(new CaptionFrame(QStringLiteral("Rules"), f), "fraZIPRules");
    radMultipleZIPs = named(new QRadioButton(QStringLiteral("Compress to Individual Files"), rules),
                            "radMultipleZIPs");
    radMultipleZIPs->setChecked(true);
    chkUseOriginalExtensions = check(rules, "chkUseOriginalExtensions", "Use Original Extensions");
    cmbFileCase = named(new QComboBox(rules), "cmbFileCase");
    radOneZIP =
        named(new QRadioButton(QStringLiteral("Compress to Single File"), rules), "radOneZIP");
    chkDeleteFiles = check(rules, "chkDeleteFiles", "Delete Original Files");
    chkUseZIPPaths = check(rules, "chkUseZIPPaths", "Store Path Information");
    chkSaveZIPsinSameFolder =
        check(rules, "chkSaveZIPsinSameFolder", "Save Archives in Same Folder");
    named(new QLabel(QStringLiteral("Compress with:"), rules), "lblCompressWith");
    cmbCompressionType = named(new QComboBox(rules), "cmbCompressionType");
    cmbCompressionType->addItems({QStringLiteral("ZIP"), QStringLiteral("RAR")});
    chkOriginalArchive = check(rules, "chkOriginalArchive", "Same type when reArchiving", true);
    chkOriginalArchive->setEnabled(false);

    auto* level =
        named(new CaptionFrame(QStringLiteral("Compression Level"), f), "fraCompressionLevel");
    sliCompression = named(new QSlider(Qt::Horizontal, level), "sliCompression");
    sliCompression->setRange(0, 9);
    sliCompression->setValue(6);
    sliCompression->setPageStep(1);
    sliCompression->setTickPosition(QSlider::TicksBelow);
    sliCompression->setTickInterval(1);
    sliCompression->setToolTip(QStringLiteral("Worst/Fastest to Best/Slowest"));
    lblCompression = named(new QLabel(QStringLiteral("6"), level), "lblCompression");
    lblCompression->setFrameShape(QFrame::Box);
    lblCompression->setAlignment(Qt::AlignCenter);

    auto* info = named(new CaptionFrame(QStringLiteral("Info File"), f), "fraInfoFile");
    chkInfoFile = check(info, "chkInfoFile", "");
    txtInfoFile = text_box(info, "txtInfoFile");
    txtInfoFile->setEnabled(false);
    cmdInfoFile = named(new QToolButton(info), "cmdInfoFile");
    cmdInfoFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    cmdInfoFile->setToolTip(QStringLiteral("Select the Info File"));
    cmdInfoFile->setEnabled(false);

    auto* pass =
        named(new CaptionFrame(QStringLiteral("Password Protection"), f), "fraPasswordProtection");
    chkZIPPassword = check(pass, "chkZIPPassword", "");
    txtZIPPassword = text_box(pass, "txtZIPPassword");
    txtZIPPassword->setEchoMode(QLineEdit::Password);
    txtZIPPassword->setEnabled(false);
    return panel;
}

QWidget* frmVantrel::build_uncompress_panel() {
    auto* panel = new QWidget;
    auto* f = fraControl[2] = plain_frame(panel, "fraControl(2)");
    auto* rules = named(new CaptionFrame(QStringLiteral("Rules"), f), "fraUnZIPRules");
    cmbUnzipCase = named(new QComboBox(rules), "cmbUnzipCase");
    chkRenameFiles = check(rules, "chkRenameFiles", "Rename Files after Archive");
    chkExtractROMs = check(rules, "chkExtractROMs", "Only Extract ROMs", true);
    chkDeleteZIPFiles = check(rules, "chkDeleteZIPFiles", "Delete Archives After Use");
    chkIgnoreFolders = check(rules, "chkIgnoreFolders", "Ignore Folders", true);
    chkUnziptoSameFolder = check(rules, "chkUnziptoSameFolder", "unCompress to Same Folder");
    chkZIPsToFolders = check(rules, "chkZIPsToFolders", "Convert Archives to Folders");

    auto* pass =
        named(new CaptionFrame(QStringLiteral("Password Protection"), f), "fraUnzipPassword");
    chkUnzipPassword = check(pass, "chkUnzipPassword", "");
    txtUnzipPassword = text_box(pass, "txtUnzipPassword");
    txtUnzipPassword->setEchoMode(QLineEdit::Password);
    txtUnzipPassword->setEnabled(false);
    return panel;
}

QWidget* frmVantrel::build_other_panel() {
    auto* panel = new QWidget;
    auto* f = fraControl[3] = plain_frame(panel, "fraControl(3)");
    auto* rom = named(new CaptionFrame(QStringLiteral("ROM Filter"), f), "fraROMFilter");
    txtROMFilter = text_box(rom, "txtROMFilter");
    txtROMFilter->setMaxLength(3);
    cmdAddROMFilter = named(new QPushButton(QStringLiteral("Add"), rom), "cmdAddROMFilter");
    cmdAddROMFilter->setEnabled(false);
    cmdRemoveROMFilter =
        named(new QPushButton(QStringLiteral("Remove"), rom), "cmdRemoveROMFilter");
    cmdRemoveROMFilter->setEnabled(false);
    lstROMFilter = named(new QListWidget(rom), "lstROMFilter");
    lstROMFilter->setSortingEnabled(true);
    lstROMFilter->setFlow(QListView::TopToBottom);
    lstROMFilter->setWrapping(true);
    lstROMFilter->setResizeMode(QListView::Adjust);
    lblROMFilter = named(new QLabel(rom), "lblROMFilter");
    lblROMFilter->setVisible(false);

    auto* general = named(new CaptionFrame(QStringLiteral("General"), f), "fraGeneral");
    chkSound = check(general, "chkSound", "Enable Sound Events", true);
    chkAlwaysOnTop = check(general, "chkAlwaysOnTop", "Always on Top");
    return panel;
}

QWidget* frmVantrel::build_log_panel() {
    auto* panel = new QWidget;
    auto* f = fraControl[4] = plain_frame(panel, "fraControl(4)");
    // The log box sits on the panel itself, beside its (empty) frame.
    txtLog = named(new QPlainTextEdit(panel), "txtLog");
    txtLog->setReadOnly(true);
    txtLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = txtLog->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    txtLog->setPalette(pal);
    f->lower();
    return panel;
}

void frmVantrel::build_menus() {
    menOptions = named(new QMenu(QStringLiteral("Options"), this), "menOptions");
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
    separator(menFolders, "menFoldersB2");
    item(menFolders, "menFoldersAddToFavorites", "Add to Favorites");
    item(menFolders, "menFoldersRemoveFromFavorites", "Remove from Favorites");
}

void frmVantrel::bind_events() {
    connect(cmdStop, &QPushButton::clicked, this, [this] { m_stop_requested = true; });
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);

    connect(Tabs, &QTabWidget::currentChanged, this, [this](int index) {
        const bool control = Tabs->tabText(index) == u"Control";
        cmdZipFiles->setEnabled(control);
        cmdUnzipFiles->setEnabled(control);
    });
    connect(TabsView, &QTabWidget::currentChanged, this, [this] { update_count(); });

    // Interlocks run on every change of value, the user's and start-up's alike.
    connect(chkInfoFile, &QCheckBox::toggled, this, [this](bool on) {
        txtInfoFile->setEnabled(on);
        cmdInfoFile->setEnabled(on);
    });
    connect(chkZIPPassword, &QCheckBox::toggled, txtZIPPassword, &QLineEdit::setEnabled);
    connect(chkUnzipPassword, &QCheckBox::toggled, txtUnzipPassword, &QLineEdit::setEnabled);
    connect(radMultipleZIPs, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        chkUseOriginalExtensions->setEnabled(true);
        cmbFileCase->setEnabled(true);
    });
    connect(radOneZIP, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        chkUseOriginalExtensions->setEnabled(false);
        cmbFileCase->setEnabled(false);
    });
    connect(sliCompression, &QSlider::valueChanged, this,
            [this](int value) { lblCompression->setText(QString::number(value)); });
    connect(chkAlwaysOnTop, &QCheckBox::toggled, this, &frmVantrel::on_always_on_top);
    connect(cmdInfoFile, &QToolButton::clicked, this, &frmVantrel::choose_info_file);

    // Selection.
    connect(cmdSelectAll, &QPushButton::clicked, this, &frmVantrel::select_all);
    connect(cmdSelectNone, &QPushButton::clicked, this, &frmVantrel::select_none);
    connect(cmdReverse, &QPushButton::clicked, this, &frmVantrel::select_reverse);
    auto action = [this](const char* name) {
        return findChild<QAction*>(QString::fromLatin1(name));
    };
    connect(action("menOptionsSelectAll"), &QAction::triggered, this, &frmVantrel::select_all);
    connect(action("menOptionsSelectNone"), &QAction::triggered, this, &frmVantrel::select_none);
    connect(action("menOptionsSelectReverse"), &QAction::triggered, this,
            &frmVantrel::select_reverse);
    connect(action("menOptionsRefresh"), &QAction::triggered, this, [this] {
        refresh_views();
        update_count();
    });
    connect(File1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_count(); });
    connect(lvwBatch->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_count(); });
    for (const char* name : {"menOptionsSelectAll", "menOptionsSelectNone",
                             "menOptionsSelectReverse", "menOptionsRefresh", "menOptionsCancel"})
        set_bound(action(name));

    bind_browse_events();

    // Compress.
    const auto compress = [this] {
        run_operation([this](Host& host) { zip_files(host, m_zip, m_session); });
    };
    connect(cmdZipFiles, &QPushButton::clicked, this, compress);
    connect(action("menOptionsZip"), &QAction::triggered, this, compress);
    set_bound(action("menOptionsZip"));

    // Items whose work is not part of the program yet stay disabled rather than pretending
    // to work.
    for (QMenu* menu : {menOptions, menFolders})
        for (QAction* a : menu->findChildren<QAction*>())
            if (!a->isSeparator() && !a->menu() && !m_bound_actions.contains(a->objectName()))
                a->setEnabled(false);
}

void frmVantrel::set_bound(QAction* action, bool bound) {
    if (bound)
        m_bound_actions.insert(action->objectName());
    else
        m_bound_actions.remove(action->objectName());
}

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
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return 1440.0 / dpi;
}

int frmVantrel::to_px(double twips) const {
    return qRound(twips / twips_per_pixel());
}

double frmVantrel::to_twips(int px) const {
    return px * twips_per_pixel();
}

QString frmVantrel::favorites_file() const {
    return with_backslash(m_ctx.program_folder) + QStringLiteral("favorites.txt");
}

void frmVantrel::apply_stay_on_top() {
    if (!chkAlwaysOnTop->isChecked()) return;
    if (windowFlags() & Qt::WindowStaysOnTopHint) return;
    const QRect bounds = geometry();
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setGeometry(bounds);
    if (visible) show();
}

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
    m_cmd_file_name = txtInfoFile->text();
    const auto file = m_dialogs->open_file(
        QStringLiteral("Select the Info File"),
        QStringLiteral("Info Files (*.nfo)|*.nfo|Text Files (*.txt)|*.txt|All Files|*.*"),
        m_cmd_file_name);
    if (!file) return;
    m_cmd_file_name = *file;
    txtInfoFile->setText(*file);
}

Answer frmVantrel::message_box(const QString& text, const QString& title, MsgIcon icon,
                               MsgButtons buttons) {
    return m_dialogs->message_box(text, title, icon, buttons);
}

std::optional<QString> frmVantrel::input_box(const QString& prompt, const QString& title,
                                             const QString& default_text) {
    return m_dialogs->input_box(prompt, title, default_text);
}

std::optional<QString> frmVantrel::browse_for_folder(const QString& title,
                                                     const QString& start_folder) {
    return m_dialogs->browse_for_folder(title, start_folder);
}

std::optional<QString> frmVantrel::open_file(const QString& title, const QString& filter,
                                             const QString& start_file) {
    return m_dialogs->open_file(title, filter, start_file);
}

std::optional<QString> frmVantrel::save_file(const QString& title, const QString& filter,
                                             const QString& start_file) {
    // One common dialog serves the info file and the archive name: it starts with the name
    // it held last.
    const auto file =
        m_dialogs->save_file(title, filter, start_file.isEmpty() ? m_cmd_file_name : start_file);
    if (file) m_cmd_file_name = *file;
    return file;
}

Options frmVantrel::options() {
    Options o;
    o.radMultipleZIPs = radMultipleZIPs->isChecked();
    o.chkUseOriginalExtensions = chkUseOriginalExtensions->isChecked();
    o.cmbFileCase = cmbFileCase->currentIndex();
    o.radOneZIP = radOneZIP->isChecked();
    o.chkDeleteFiles = chkDeleteFiles->isChecked();
    o.chkUseZIPPaths = chkUseZIPPaths->isChecked();
    o.chkSaveZIPsinSameFolder = chkSaveZIPsinSameFolder->isChecked();
    o.sliCompression = sliCompression->value();
    o.chkInfoFile = chkInfoFile->isChecked();
    o.txtInfoFile = txtInfoFile->text();
    o.chkZIPPassword = chkZIPPassword->isChecked();
    o.txtZIPPassword = txtZIPPassword->text();
    o.cmbCompressionType = cmbCompressionType->currentIndex();
    o.chkOriginalArchive = chkOriginalArchive->isChecked();
    o.cmbUnzipCase = cmbUnzipCase->currentIndex();
    o.chkRenameFiles = chkRenameFiles->isChecked();
    o.chkExtractROMs = chkExtractROMs->isChecked();
    o.chkDeleteZIPFiles = chkDeleteZIPFiles->isChecked();
    o.chkIgnoreFolders = chkIgnoreFolders->isChecked();
    o.chkUnziptoSameFolder = chkUnziptoSameFolder->isChecked();
    o.chkUnzipPassword = chkUnzipPassword->isChecked();
    o.txtUnzipPassword = txtUnzipPassword->text();
    o.chkZIPsToFolders = chkZIPsToFolders->isChecked();
    o.lblROMFilter = lblROMFilter->text();
    o.chkSound = chkSound->isChecked();
    o.chkAlwaysOnTop = chkAlwaysOnTop->isChecked();
    return o;
}

} // namespace vt
