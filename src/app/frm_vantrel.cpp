#include "app/frm_vantrel.h"

#include "app/caption_frame.h"
#include "app/image_list.h"
#include "app/marshalled_host.h"
#include "app/qt_dialogs.h"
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

// Lists that the program keeps sorted take each new entry at its alphabetical place.
int insert_sorted(QComboBox* box, const QString& text)
{
    int i = 0;
    while (i < box->count() && QString::compare(box->itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    box->insertItem(i, text);
    return i;
}

template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFrame* plain_frame(QWidget* parent, const char* name)
{
    auto* f = named(new QFrame(parent), name);
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

QCheckBox* check(QWidget* parent, const char* name, const char* caption, bool checked = false)
{
    auto* c = named(new QCheckBox(QString::fromLatin1(caption), parent), name);
    c->setChecked(checked);
    return c;
}

QLineEdit* text_box(QWidget* parent, const char* name)
{
    auto* t = named(new QLineEdit(parent), name);
    // A disabled box shows the button face, an enabled one the window background.
    QPalette pal = t->palette();
    pal.setColor(QPalette::Disabled, QPalette::Base, pal.color(QPalette::Active, QPalette::Button));
    t->setPalette(pal);
    return t;
}

const QStringList kCaseChoices = {QStringLiteral("Use Lower Case"),
                                  QStringLiteral("Use Upper Case"),
                                  QStringLiteral("Use Original Case")};

WindowState state_of(const QWidget* w)
{
    if (w->isMinimized()) return WindowState::Minimized;
    if (w->isMaximized()) return WindowState::Maximized;
    return WindowState::Normal;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

frmVantrel::frmVantrel(AppContext context, QWidget* parent)
    : QWidget(parent), m_ctx(std::move(context))
{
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

frmVantrel::~frmVantrel()
{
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

void frmVantrel::build_window()
{
    m_images = named(new ImageList(this), "imlBatchView");

    Tabs = named(new QTabWidget(this), "Tabs");
    QWidget* panels[5] = {build_control_panel(), build_compress_panel(), build_uncompress_panel(),
                          build_other_panel(), build_log_panel()};
    const char* captions[5] = {"Control", "Compress", "unCompress", "Other Settings", "Log"};
    for (int i = 0; i < 5; ++i) Tabs->addTab(panels[i], QString::fromLatin1(captions[i]));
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

QWidget* frmVantrel::build_control_panel()
{
    auto* panel = new QWidget;
    auto* f = fraControl[0] = plain_frame(panel, "fraControl(0)");

    cmbFavorites = named(new QComboBox(f), "cmbFavorites");
    cmbFavorites->addItem(QStringLiteral("-- Jump to Favorite Folder --"));

    Tree1 = named(new QTreeView(f), "Tree1");
    m_tree_model = new QFileSystemModel(this);
    m_tree_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_tree_model->setRootPath(QStringLiteral("/"));
    Tree1->setModel(m_tree_model);
    for (int c = 1; c < m_tree_model->columnCount(); ++c) Tree1->hideColumn(c);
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
    File1 = named(new QListWidget(classic), "File1");
    File1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    File1->setContextMenuPolicy(Qt::CustomContextMenu);
    File1->setUniformItemSizes(true);
    TabsView->addTab(classic, QStringLiteral("Classic"));

    auto* batch = new QWidget;
    lvwBatch = named(new QTreeWidget(batch), "lvwBatch");
    lvwBatch->setColumnCount(4);
    lvwBatch->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Folder"),
                               QStringLiteral("Type"), QStringLiteral("Size")});
    lvwBatch->setRootIsDecorated(false);
    lvwBatch->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwBatch->setContextMenuPolicy(Qt::CustomContextMenu);
    lvwBatch->setUniformRowHeights(true);
    TabsView->addTab(batch, QStringLiteral("Batch"));
    TabsView->setCurrentIndex(0);

    cmdSelectAll = named(new QPushButton(QStringLiteral(" All"), f), "cmdSelectAll");
    cmdSelectNone = named(new QPushButton(QStringLiteral("None"), f), "cmdSelectNone");
    cmdReverse = named(new QPushButton(QStringLiteral("Reverse"), f), "cmdReverse");
    return panel;
}

QWidget* frmVantrel::build_compress_panel()
{
    auto* panel = new QWidget;
    auto* f = fraControl[1] = plain_frame(panel, "fraControl(1)");

    auto* rules = named(new CaptionFrame(QStringLiteral("Rules"), f), "fraZIPRules");
    radMultipleZIPs = named(new QRadioButton(QStringLiteral("Compress to Individual Files"), rules),
                            "radMultipleZIPs");
    radMultipleZIPs->setChecked(true);
    chkUseOriginalExtensions = check(rules, "chkUseOriginalExtensions", "Use Original Extensions");
    cmbFileCase = named(new QComboBox(rules), "cmbFileCase");
    radOneZIP = named(new QRadioButton(QStringLiteral("Compress to Single File"), rules), "radOneZIP");
    chkDeleteFiles = check(rules, "chkDeleteFiles", "Delete Original Files");
    chkUseZIPPaths = check(rules, "chkUseZIPPaths", "Store Path Information");
    chkSaveZIPsinSameFolder = check(rules, "chkSaveZIPsinSameFolder", "Save Archives in Same Folder");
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

QWidget* frmVantrel::build_uncompress_panel()
{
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

QWidget* frmVantrel::build_other_panel()
{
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

QWidget* frmVantrel::build_log_panel()
{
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

void frmVantrel::build_menus()
{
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

    // Items whose operations are not part of the program yet stay disabled rather than
    // pretending to work.
    const QStringList working = {"menOptionsSelectAll", "menOptionsSelectNone",
                                 "menOptionsSelectReverse", "menOptionsRefresh",
                                 "menOptionsCancel"};
    for (QMenu* menu : {menOptions, menFolders})
        for (QAction* a : menu->findChildren<QAction*>())
            if (!a->isSeparator() && !a->menu() && !working.contains(a->objectName()))
                a->setEnabled(false);
    for (QMenu* sub : menOptions->findChildren<QMenu*>())
        for (QAction* a : sub->actions())
            if (!a->isSeparator() && !working.contains(a->objectName())) a->setEnabled(false);
}

void frmVantrel::bind_events()
{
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
    connect(sliCompression, &QSlider::valueChanged, this, [this](int value) {
        lblCompression->setText(QString::number(value));
    });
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
    connect(File1, &QListWidget::itemSelectionChanged, this, [this] { update_count(); });
    connect(lvwBatch, &QTreeWidget::itemSelectionChanged, this, [this] { update_count(); });

    // The file list follows the tree.
    connect(Tree1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) set_file_list_path(m_tree_model->filePath(current));
            });

    connect(File1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup_options_menu(File1, pos); });
    connect(lvwBatch, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup_options_menu(lvwBatch->viewport(), pos); });
    connect(Tree1, &QWidget::customContextMenuRequested, this, &frmVantrel::popup_folders_menu);
}

void frmVantrel::prepare_application()
{
    // The controls were designed around an 8.25-point face of Verdana's build; the desktop's
    // own UI family at that size fits them.
    QFont font = QApplication::font();
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
    QApplication::setApplicationName(QString::fromLatin1(kAppName));
    QApplication::setOrganizationName(QString::fromLatin1(kAppName));
}

void frmVantrel::popup_options_menu(QWidget* source, const QPoint& pos)
{
    menOptions->popup(source->mapToGlobal(pos));
}

void frmVantrel::popup_folders_menu(const QPoint& pos)
{
    menFolders->popup(Tree1->viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------------------------------------
// Units

double frmVantrel::twips_per_pixel() const
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    return 1440.0 / dpi;
}

int frmVantrel::to_px(double twips) const { return qRound(twips / twips_per_pixel()); }

double frmVantrel::to_twips(int px) const { return px * twips_per_pixel(); }

QString frmVantrel::favorites_file() const
{
    return with_backslash(m_ctx.program_folder) + QStringLiteral("favorites.txt");
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void frmVantrel::load_option(const OptionSpec& spec)
{
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(spec.control));
    const QString section = QString::fromLatin1(spec.section);
    const QString key = QString::fromLatin1(spec.key);
    if (!w) return;
    bool ok = false;
    switch (spec.form) {
    case OptionForm::CheckBox: {
        auto* box = static_cast<QCheckBox*>(w);
        const int v = m_ctx.settings->get(section, key, box->isChecked() ? "1" : "0").toInt(&ok);
        if (ok) box->setChecked(v != 0);
        break;
    }
    case OptionForm::OptionButton: {
        auto* rad = static_cast<QRadioButton*>(w);
        const QString v = m_ctx.settings->get(section, key, rad->isChecked() ? "True" : "False");
        if (v.compare(u"True", Qt::CaseInsensitive) == 0) rad->setChecked(true);
        else if (v.compare(u"False", Qt::CaseInsensitive) == 0) rad->setChecked(false);
        break;
    }
    case OptionForm::ListPosition: {
        auto* box = static_cast<QComboBox*>(w);
        // The archive type's default is the constant 0, whatever the list shows.
        const QString def = spec.control == std::string_view("cmbCompressionType")
                                ? QStringLiteral("0")
                                : QString::number(box->currentIndex());
        const int v = m_ctx.settings->get(section, key, def).toInt(&ok);
        if (ok && v >= 0 && v < box->count()) box->setCurrentIndex(v);
        break;
    }
    case OptionForm::Slider: {
        auto* slider = static_cast<QSlider*>(w);
        const int v =
            m_ctx.settings->get(section, key, QString::number(slider->value())).toInt(&ok);
        if (ok) {
            const QSignalBlocker quiet(slider); // the level label follows in its own step
            slider->setValue(v);
        }
        break;
    }
    case OptionForm::Text:
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(m_ctx.settings->get(section, key, label->text()));
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(m_ctx.settings->get(section, key, edit->text()));
        break;
    case OptionForm::Secret:
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && m_ctx.secrets)
            if (auto secret = m_ctx.secrets->read(key)) edit->setText(*secret);
        break;
    }
}

void frmVantrel::save_option(const OptionSpec& spec)
{
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(spec.control));
    const QString section = QString::fromLatin1(spec.section);
    const QString key = QString::fromLatin1(spec.key);
    if (!w) return;
    switch (spec.form) {
    case OptionForm::CheckBox:
        m_ctx.settings->put(section, key,
                            static_cast<QCheckBox*>(w)->isChecked() ? QStringLiteral("1")
                                                                    : QStringLiteral("0"));
        break;
    case OptionForm::OptionButton:
        m_ctx.settings->put(section, key,
                            static_cast<QRadioButton*>(w)->isChecked() ? QStringLiteral("True")
                                                                       : QStringLiteral("False"));
        break;
    case OptionForm::ListPosition:
        m_ctx.settings->put(section, key,
                            QString::number(static_cast<QComboBox*>(w)->currentIndex()));
        break;
    case OptionForm::Slider:
        m_ctx.settings->put(section, key, QString::number(static_cast<QSlider*>(w)->value()));
        break;
    case OptionForm::Text:
        if (auto* label = qobject_cast<QLabel*>(w))
            m_ctx.settings->put(section, key, label->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            m_ctx.settings->put(section, key, edit->text());
        break;
    case OptionForm::Secret:
        // Only ever to the credential store; the settings file never holds it.
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && m_ctx.secrets)
            m_ctx.secrets->write(key, edit->text());
        break;
    }
}

void frmVantrel::restore_placement()
{
    SettingsStore& s = *m_ctx.settings;
    const QString form = QString::fromLatin1(kFormSection);
    // With its native window made, the window knows its frame wherever the platform can tell
    // it before the window is shown.
    (void)winId();
    const QRect frame = frameGeometry();
    const auto read = [&](const char* key, double current) {
        bool ok = false;
        const float v = s.get(form, QString::fromLatin1(key), QString::number(current)).toFloat(&ok);
        return ok ? double(v) : current;
    };
    const double left = read("left", to_twips(frame.x()));
    const double width = read("width", to_twips(frame.width()));
    const double top = read("top", to_twips(frame.y()));
    const double height = read("height", to_twips(frame.height()));
    // The frame's own size is known only once the window is shown: until then outer and inner
    // sizes are one, and the first show corrects the inner size (showEvent).
    move(to_px(left), to_px(top));
    m_stored_outer = QSizeF(width, height);
    const QSize extra = frameGeometry().size() - geometry().size();
    resize(std::max(1, to_px(width) - extra.width()), std::max(1, to_px(height) - extra.height()));

    bool ok = false;
    const int state =
        s.get(form, QStringLiteral("windowstate"), QString::number(int(state_of(this)))).toInt(&ok);
    if (ok && state == int(WindowState::Maximized)) setWindowState(Qt::WindowMaximized);
    else if (ok && state == int(WindowState::Minimized)) setWindowState(Qt::WindowMinimized);
}

void frmVantrel::save_placement()
{
    SettingsStore& s = *m_ctx.settings;
    const QString form = QString::fromLatin1(kFormSection);
    s.put(form, QStringLiteral("windowstate"), QString::number(int(state_of(this))));
    // The bounds of the normal window, frame included, whatever the state now.
    const QSize extra = frameGeometry().size() - geometry().size();
    const QPoint offset = geometry().topLeft() - frameGeometry().topLeft();
    QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    if (!normal.isValid()) normal = geometry();
    const auto put = [&](const char* key, int px) {
        s.put(form, QString::fromLatin1(key), QString::number(float(to_twips(px))));
    };
    put("left", normal.x() - offset.x());
    put("top", normal.y() - offset.y());
    put("width", normal.width() + extra.width());
    put("height", normal.height() + extra.height());
}

void frmVantrel::startup()
{
    // 1. Window placement.
    restore_placement();
    // 2. The jump entry of the favourites.
    cmbFavorites->setCurrentIndex(0);
    // 3. The two case lists.
    cmbFileCase->addItems(kCaseChoices);
    cmbFileCase->setCurrentIndex(0);
    cmbUnzipCase->addItems(kCaseChoices);
    cmbUnzipCase->setCurrentIndex(0);
    // 4. The name-filter history starts with "*".
    insert_sorted(txtFilter, QStringLiteral("*"));
    txtFilter->setEditText(QStringLiteral("*"));
    // 5. The RAR archiver beside the program.
    const QString rar = with_backslash(m_ctx.program_folder) + QStringLiteral("tools") +
                        kSeparator + QStringLiteral("rar");
    if (file_system().file_exists(rar)) {
        m_rar_path = rar;
    } else {
        m_rar_path.clear();
        m_dialogs->message_box(
            QStringLiteral("RAR.exe was not found! You must play it in the 'tools' subfolder.") +
                QChar(13) + QStringLiteral("RAR support has been disabled."),
            QStringLiteral("File not found!"), MsgIcon::Exclamation, MsgButtons::Ok);
    }
    // 6 to 8. Every option, section by section.
    for (const OptionSpec& spec : option_table()) load_option(spec);
    // 9. The stored name patterns.
    for (int k = 1; k <= 9; ++k) {
        const QString pattern = m_ctx.settings->get(QString::fromLatin1(kSavedFilterSection),
                                                    QString::number(k), QString());
        if (!pattern.isEmpty() && txtFilter->findText(pattern, Qt::MatchFixedString) < 0)
            insert_sorted(txtFilter, pattern);
    }
    txtFilter->setEditText(QStringLiteral("*"));
    // 10. The level label shows the slider.
    lblCompression->setText(QString::number(sliCompression->value()));
    // 11. Favourites.
    if (path_exists(favorites_file()))
        for (const QString& folder : read_favorites(favorites_file()))
            insert_sorted(cmbFavorites, folder);
    cmbFavorites->setCurrentIndex(0);
    // 12. Column images of the batch list.
    lvwBatch->headerItem()->setIcon(0, m_images->icon(QStringLiteral("file")));
    lvwBatch->headerItem()->setIcon(1, m_images->icon(QStringLiteral("folder")));
    // 13. The temporary folder.
    m_temp_path = temp_folder(*m_dialogs);
    // 14. The selection summary.
    update_count();
    // 15. The file list shows the tree's folder.
    QString start = m_ctx.start_folder.isEmpty() ? QDir::homePath() : m_ctx.start_folder;
    const QModelIndex index = m_tree_model->index(start);
    if (index.isValid()) {
        Tree1->setCurrentIndex(index);
        Tree1->scrollTo(index);
    }
    set_file_list_path(start);
    // 16. Bring the views up to date.
    refresh_views();
    update_count();
    m_started = true;
}

void frmVantrel::shutdown()
{
    // 1. Placement.
    save_placement();
    // 2 to 4. Every option.
    for (const OptionSpec& spec : option_table()) save_option(spec);
    // 5. The name-filter history past position 0.
    for (int k = 1; k < txtFilter->count(); ++k)
        m_ctx.settings->put(QString::fromLatin1(kSavedFilterSection), QString::number(k),
                            txtFilter->itemText(k));
    m_ctx.settings->flush();
    // 6. Favourites, even when there are none.
    QStringList favorites;
    for (int i = 1; i < cmbFavorites->count(); ++i) favorites << cmbFavorites->itemText(i);
    write_favorites(favorites_file(), favorites);
}

void frmVantrel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown_once) return;
    m_shown_once = true;
    // Once the window system has framed the window, its stored outer size can be honoured.
    QTimer::singleShot(0, this, [this] {
        const QSize extra = frameGeometry().size() - geometry().size();
        if (!extra.isEmpty() && state_of(this) == WindowState::Normal && m_stored_outer.isValid())
            resize(to_px(m_stored_outer.width()) - extra.width(),
                   to_px(m_stored_outer.height()) - extra.height());
        apply_stay_on_top();
    });
    apply_layout();
}

void frmVantrel::closeEvent(QCloseEvent* event)
{
    if (m_operation) {
        // Finish the file at hand, then close: nothing is cut off half-way.
        m_stop_requested = true;
        m_close_pending = true;
        event->ignore();
        return;
    }
    if (!m_closing) {
        m_closing = true;
        shutdown();
    }
    event->accept();
}

void frmVantrel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) apply_stay_on_top();
    if (event->type() == QEvent::WindowStateChange) apply_layout();
}

// ---------------------------------------------------------------------------------------------
// Always on top and the info file

void frmVantrel::apply_stay_on_top()
{
    if (!chkAlwaysOnTop->isChecked()) return;
    if (windowFlags() & Qt::WindowStaysOnTopHint) return;
    const QRect bounds = geometry();
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setGeometry(bounds);
    if (visible) show();
}

void frmVantrel::on_always_on_top(bool checked)
{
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

void frmVantrel::choose_info_file()
{
    m_cmd_file_name = txtInfoFile->text();
    const auto file = m_dialogs->open_file(
        QStringLiteral("Select the Info File"),
        QStringLiteral("Info Files (*.nfo)|*.nfo|Text Files (*.txt)|*.txt|All Files|*.*"),
        m_cmd_file_name);
    if (!file) return;
    m_cmd_file_name = *file;
    txtInfoFile->setText(*file);
}

// ---------------------------------------------------------------------------------------------
// Dialogs and options

Answer frmVantrel::message_box(const QString& text, const QString& title, MsgIcon icon,
                               MsgButtons buttons)
{
    return m_dialogs->message_box(text, title, icon, buttons);
}

std::optional<QString> frmVantrel::input_box(const QString& prompt, const QString& title,
                                             const QString& default_text)
{
    return m_dialogs->input_box(prompt, title, default_text);
}

std::optional<QString> frmVantrel::browse_for_folder(const QString& title,
                                                     const QString& start_folder)
{
    return m_dialogs->browse_for_folder(title, start_folder);
}

std::optional<QString> frmVantrel::open_file(const QString& title, const QString& filter,
                                             const QString& start_file)
{
    return m_dialogs->open_file(title, filter, start_file);
}

std::optional<QString> frmVantrel::save_file(const QString& title, const QString& filter,
                                             const QString& start_file)
{
    const auto file = m_dialogs->save_file(title, filter, start_file);
    if (file) m_cmd_file_name = *file;
    return file;
}

Options frmVantrel::options()
{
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

// ---------------------------------------------------------------------------------------------
// The operation frame

void frmVantrel::protect_form()
{
    cmdStop->setEnabled(true);
    Tabs->setEnabled(false);
    cmdZipFiles->setEnabled(false);
    cmdUnzipFiles->setEnabled(false);
    cmdExit->setEnabled(false);
}

void frmVantrel::release_form()
{
    cmdStop->setEnabled(false);
    Tabs->setEnabled(true);
    cmdZipFiles->setEnabled(true);
    cmdUnzipFiles->setEnabled(true);
    cmdExit->setEnabled(true);
}

void frmVantrel::clear_log()
{
    m_log.clear();
    txtLog->clear();
}

void frmVantrel::add_to_log(const QString& line)
{
    if (m_log.append(line)) {
        txtLog->appendPlainText(line);
    } else {
        QString shown = m_log.text();
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (shown.endsWith(u'\n')) shown.chop(1);
        txtLog->setPlainText(shown);
    }
    txtLog->verticalScrollBar()->setValue(txtLog->verticalScrollBar()->maximum());
}

void frmVantrel::set_status(const QString& text) { panStatus->setText(text); }

QString frmVantrel::status_text() const { return panStatus->text(); }

QString frmVantrel::selection_text() const { return panSelection->text(); }

void frmVantrel::beep()
{
    if (!chkSound->isChecked()) return;
    ++m_beeps;
    QApplication::beep();
}

void frmVantrel::process_events() { QCoreApplication::processEvents(); }

void frmVantrel::end_program()
{
    // The window closes (saving the settings) as soon as the operation has returned.
    QTimer::singleShot(0, this, [this] {
        close();
        QCoreApplication::quit();
    });
}

bool frmVantrel::run_operation(std::function<void(Host&)> operation)
{
    if (m_operation) return false;
    m_operation = QThread::create([this, op = std::move(operation)] {
        MarshalledHost host(*this, this);
        op(host);
    });
    connect(m_operation, &QThread::finished, this, [this] {
        m_operation->deleteLater();
        m_operation = nullptr;
        Q_EMIT operation_finished();
        if (m_close_pending) {
            m_close_pending = false;
            close();
        }
    });
    m_operation->start();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Selection and views

QString frmVantrel::current_view() const { return TabsView->tabText(TabsView->currentIndex()); }

QStringList frmVantrel::get_selected_filenames()
{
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

int frmVantrel::count_selected_zips()
{
    int n = 0;
    for (const QString& f : get_selected_filenames())
        if (extension_part(f).toUpper() == u"ZIP") ++n;
    return n;
}

namespace {
void set_all_marks(QAbstractItemView* view, int mode)
{
    QItemSelectionModel* sel = view->selectionModel();
    QAbstractItemModel* model = view->model();
    const int rows = model->rowCount();
    if (rows == 0) return;
    const QItemSelection all(model->index(0, 0),
                             model->index(rows - 1, model->columnCount() - 1));
    const auto flag = mode == 0   ? QItemSelectionModel::Select
                      : mode == 1 ? QItemSelectionModel::Deselect
                                  : QItemSelectionModel::Toggle;
    sel->select(all, flag | QItemSelectionModel::Rows);
}
} // namespace

void frmVantrel::select_all()
{
    m_bulk_selecting = true;
    if (current_view() != u"Classic") {
        set_all_marks(lvwBatch, 0);
    } else {
        set_all_marks(File1, 0);
        File1->scrollToTop();
    }
    m_bulk_selecting = false;
    update_count();
}

void frmVantrel::select_none()
{
    m_bulk_selecting = true;
    if (current_view() != u"Classic") {
        set_all_marks(lvwBatch, 1);
    } else {
        set_all_marks(File1, 1);
        File1->scrollToTop();
    }
    m_bulk_selecting = false;
    update_count();
}

void frmVantrel::select_reverse()
{
    m_bulk_selecting = true;
    if (current_view() != u"Classic") {
        set_all_marks(lvwBatch, 2);
    } else {
        set_all_marks(File1, 2);
        File1->scrollToTop();
    }
    m_bulk_selecting = false;
    update_count();
}

void frmVantrel::update_count()
{
    if (m_bulk_selecting) return;
    const QStringList files = get_selected_filenames();
    qint64 bytes = 0;
    for (const QString& f : files) bytes += std::max<qint64>(0, file_system().file_length(f));
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    const qsizetype n = files.size();
    const QString count = n == 1 ? QStringLiteral("1 File Selected")
                                 : QString::number(n) + QStringLiteral(" Files Selected");
    const QString size = QStringLiteral(" (") + c.toString(qRound64(bytes / 1024.0)) +
                         QStringLiteral(" Kb)    ");
    panSelection->setText(count + size);
}

void frmVantrel::set_file_list_path(const QString& folder)
{
    m_file_list_path = folder;
    refresh_views();
    update_count();
}

void frmVantrel::refresh_views()
{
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
    for (QListWidgetItem* item : File1->selectedItems()) selected.insert(item->text());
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

// ---------------------------------------------------------------------------------------------
// Layout

void frmVantrel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_in_layout && state_of(this) == WindowState::Normal && isVisible()) {
        const QSizeF outer(to_twips(frameGeometry().width()), to_twips(frameGeometry().height()));
        if (auto fixed = enforce_minimum(outer, WindowState::Normal)) {
            const QSize extra = frameGeometry().size() - geometry().size();
            resize(to_px(fixed->width()) - extra.width(), to_px(fixed->height()) - extra.height());
            return; // the resize lays out again
        }
    }
    apply_layout();
}

void frmVantrel::place(const QString&, QWidget* widget, const QRectF& twips)
{
    if (!widget) return;
    widget->setGeometry(to_px(twips.left()), to_px(twips.top()), to_px(twips.width()),
                        to_px(twips.height()));
}

namespace {
// A tab strip lays its panels out when it is resized; make sure that has happened before the
// panel is measured.
QSize panel_size(QTabWidget* tabs)
{
    if (QWidget* page = tabs->currentWidget()) {
        if (tabs->testAttribute(Qt::WA_PendingResizeEvent) || !tabs->isVisible()) {
            QResizeEvent e(tabs->size(), tabs->size());
            QCoreApplication::sendEvent(tabs, &e);
        }
        return page->size();
    }
    return tabs->size();
}
} // namespace

void frmVantrel::apply_layout()
{
    if (m_in_layout || isMinimized()) return;
    m_in_layout = true;
    const double W = to_twips(width());
    const double H = to_twips(height());

    LayoutMetrics m;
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
        QWidget* w = (name == u"Tabs")        ? Tabs
                     : (name == u"StatusBar") ? StatusBar
                                              : findChild<QWidget*>(name);
        place(name, w, rect);
    }
    // Controls the layout keeps where they were designed.
    static const char* kept[] = {
        "cmdStop", "cmdZipFiles", "cmdUnzipFiles", "cmdExit", "radMultipleZIPs",
        "chkUseOriginalExtensions", "cmbFileCase", "radOneZIP", "chkDeleteFiles",
        "chkUseZIPPaths", "chkSaveZIPsinSameFolder", "lblCompressWith", "cmbCompressionType",
        "chkOriginalArchive", "chkInfoFile", "chkZIPPassword", "cmbUnzipCase", "chkRenameFiles",
        "chkExtractROMs", "chkDeleteZIPFiles", "chkIgnoreFolders", "chkUnziptoSameFolder",
        "chkZIPsToFolders", "chkUnzipPassword", "txtROMFilter", "cmdAddROMFilter",
        "cmdRemoveROMFilter", "lblROMFilter", "chkSound", "chkAlwaysOnTop"};
    for (const char* name : kept)
        place(QString::fromLatin1(name), findChild<QWidget*>(QString::fromLatin1(name)),
              design_rect(QString::fromLatin1(name)));
    fit_captions();
    m_in_layout = false;
}

void frmVantrel::fit_captions()
{
    // Captions are never clipped: a control whose caption needs more room than its design
    // gives grows to the right and, around its middle, downwards.
    for (auto* w : findChildren<QWidget*>()) {
        const bool captioned = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                               qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w);
        if (!captioned || w == panStatus || w == panSelection || w->isWindow()) continue;
        if (!qobject_cast<QFrame*>(w->parentWidget()) && !qobject_cast<QGroupBox*>(w->parentWidget()))
            continue;
        QSize need = qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)
                         ? QSize(0, w->minimumSizeHint().height())
                         : w->sizeHint();
        if (auto* button = qobject_cast<QPushButton*>(w))
            // The style's minimum button width is not the caption's need.
            need.setWidth(button->fontMetrics().horizontalAdvance(button->text()) + 12);
        QRect g = w->geometry();
        if (need.width() > g.width() && !qobject_cast<QToolButton*>(w)) g.setWidth(need.width());
        if (need.height() > g.height()) {
            const int grow = need.height() - g.height();
            g.setTop(g.top() - grow / 2);
            g.setHeight(need.height());
        }
        if (g != w->geometry()) w->setGeometry(g);
    }
}

} // namespace vt
