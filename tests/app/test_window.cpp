/*
 * Checks the main window's controls, menus and behaviour, one WindowFixture per test: tables pin
 * each control's object name, class, caption and enabled state and each pop-up menu's items in
 * order, while later tests drive clicks, tab changes, resizes and window states and check
 * interlocks, stored placement and layout. Helpers in the anonymous namespace flatten a widget,
 * tab bar or menu into strings so that one comparison covers a whole list. Tests that read
 * geometry call show() and then wait_until, since the platform applies sizes and states after the
 * call returns.
 */
#include "app/image_list.h"
#include "support/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// Gives the text a widget shows for buttons, labels and group boxes, and an empty string for every
// other kind, so the table can give "" for controls with no caption; check boxes, radio and tool
// buttons all count as QAbstractButton.
QString caption(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

// Tab texts in index order, as shown.
QStringList tab_texts(QTabWidget* tabs) {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}

// Each action becomes name=text; a separator has no text, so it becomes name=-, e.g. a separator
// named menOptionsB1 gives "menOptionsB1=-". Ampersands stay in the text, so mnemonics are
// compared too.
QStringList menu_items(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? a->objectName() + "=-" : a->objectName() + "=" + a->text());
    return out;
}

} // namespace

TEST(Window, ControlTreeHasEveryControlWithItsKindCaptionAndState) {
    WindowFixture fx;
    auto w = fx.open();

    // Captions are compared exactly, the leading space of " All" included; enabled is the state
    // right after opening, before any interaction.
    const struct {
        const char* name;
        const char* kind;
        const char* caption;
        bool enabled;
    } controls[] = {
        {"cmdStop", "QPushButton", "Stop", false},
        {"cmdZipFiles", "QPushButton", "Compress", true},
        {"cmdUnzipFiles", "QPushButton", "unCompress", true},
        {"cmdExit", "QPushButton", "Exit", true},
        {"cmdSelectAll", "QPushButton", " All", true},
        {"cmdSelectNone", "QPushButton", "None", true},
        {"cmdReverse", "QPushButton", "Reverse", true},
        {"lblFilter", "QLabel", "Filter:", true},
        {"chkROMs", "QCheckBox", "ROMs", true},
        {"fraZIPRules", "QGroupBox", "Rules", true},
        {"radMultipleZIPs", "QRadioButton", "Compress to Individual Files", true},
        {"chkUseOriginalExtensions", "QCheckBox", "Use Original Extensions", true},
        {"radOneZIP", "QRadioButton", "Compress to Single File", true},
        {"chkDeleteFiles", "QCheckBox", "Delete Original Files", true},
        {"chkUseZIPPaths", "QCheckBox", "Store Path Information", true},
        {"chkSaveZIPsinSameFolder", "QCheckBox", "Save Archives in Same Folder", true},
        {"lblCompressWith", "QLabel", "Compress with:", true},
        {"chkOriginalArchive", "QCheckBox", "Same type when reArchiving", false},
        {"fraCompressionLevel", "QGroupBox", "Compression Level", true},
        {"lblCompression", "QLabel", "6", true},
        {"fraInfoFile", "QGroupBox", "Info File", true},
        {"chkInfoFile", "QCheckBox", "", true},
        {"cmdInfoFile", "QToolButton", "", false},
        {"fraPasswordProtection", "QGroupBox", "Password Protection", true},
        {"chkZIPPassword", "QCheckBox", "", true},
        {"fraUnZIPRules", "QGroupBox", "Rules", true},
        {"chkRenameFiles", "QCheckBox", "Rename Files after Archive", true},
        {"chkExtractROMs", "QCheckBox", "Only Extract ROMs", true},
        {"chkDeleteZIPFiles", "QCheckBox", "Delete Archives After Use", true},
        {"chkIgnoreFolders", "QCheckBox", "Ignore Folders", true},
        {"chkUnziptoSameFolder", "QCheckBox", "unCompress to Same Folder", true},
        {"chkZIPsToFolders", "QCheckBox", "Convert Archives to Folders", true},
        {"fraUnzipPassword", "QGroupBox", "Password Protection", true},
        {"chkUnzipPassword", "QCheckBox", "", true},
        {"fraROMFilter", "QGroupBox", "ROM Filter", true},
        {"cmdAddROMFilter", "QPushButton", "Add", false},
        {"cmdRemoveROMFilter", "QPushButton", "Remove", false},
        {"fraGeneral", "QGroupBox", "General", true},
        {"chkSound", "QCheckBox", "Enable Sound Events", true},
        {"chkAlwaysOnTop", "QCheckBox", "Always on Top", true},
        {"txtInfoFile", "QLineEdit", "", false},
        {"txtZIPPassword", "QLineEdit", "", false},
        {"txtUnzipPassword", "QLineEdit", "", false},
        {"txtROMFilter", "QLineEdit", "", true},
        {"cmbFavorites", "QComboBox", "", true},
        {"txtFilter", "QComboBox", "", true},
        {"cmbFileCase", "QComboBox", "", true},
        {"cmbCompressionType", "QComboBox", "", true},
        {"cmbUnzipCase", "QComboBox", "", true},
        {"sliCompression", "QSlider", "", true},
        {"Tree1", "QTreeView", "", true},
        {"File1", "QListView", "", true},
        {"lvwBatch", "QTreeView", "", true},
        {"lstROMFilter", "QListWidget", "", true},
        {"txtLog", "QPlainTextEdit", "", true},
        {"StatusBar", "QStatusBar", "", true},
    };
    for (const auto& c : controls) {
        // Adds the control's name to every failure reported inside this pass of the loop.
        SCOPED_TRACE(c.name);
        QWidget* widget = child<QWidget>(*w, c.name);
        // Stops the test at the first control not found rather than use a null pointer below.
        ASSERT_NE(widget, nullptr);
        // inherits() also accepts subclasses of the named class; the message gives the real class.
        EXPECT_TRUE(widget->inherits(c.kind)) << widget->metaObject()->className();
        EXPECT_EQ(caption(widget), QString::fromUtf8(c.caption));
        EXPECT_EQ(widget->isEnabled(), c.enabled);
    }
    // isVisibleTo(w) ignores whether the window itself is shown, so it holds though the window
    // never was.
    EXPECT_FALSE(child<QLabel>(*w, "lblROMFilter")->isVisibleTo(w.get()));
    EXPECT_EQ(child<QLineEdit>(*w, "txtROMFilter")->maxLength(), 3);
    EXPECT_EQ(child<QSlider>(*w, "sliCompression")->toolTip(),
              QStringLiteral("Worst/Fastest to Best/Slowest"));
    EXPECT_EQ(child<QSlider>(*w, "sliCompression")->maximum(), 9);
    // Only that the five frames fraControl(0) to fraControl(4) exist is checked.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(w->findChild<QWidget*>(QStringLiteral("fraControl(%1)").arg(i)), nullptr);

    EXPECT_EQ(tab_texts(child<QTabWidget>(*w, "Tabs")),
              (QStringList{"Control", "Compress", "unCompress", "Other Settings", "Log"}));
    EXPECT_EQ(child<QTabWidget>(*w, "Tabs")->currentIndex(), 0);
    EXPECT_EQ(tab_texts(child<QTabWidget>(*w, "TabsView")), (QStringList{"Classic", "Batch"}));
    EXPECT_EQ(w->current_view(), QStringLiteral("Classic"));
    auto* batch = child<QTreeView>(*w, "lvwBatch");
    QStringList headers;
    for (int c = 0; c < batch->model()->columnCount(); ++c)
        headers << batch->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Name", "Folder", "Type", "Size"}));
    // Name and Folder carry an icon in their header; Type and Size are not checked for one.
    EXPECT_FALSE(batch->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_FALSE(batch->model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_EQ(batch->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(batch->acceptDrops());
    EXPECT_EQ(child<QListView>(*w, "File1")->selectionMode(), QAbstractItemView::ExtendedSelection);
    // imlBatchView only has to exist, as any QObject.
    auto* images = w->findChild<QObject*>("imlBatchView");
    ASSERT_NE(images, nullptr);
}

TEST(Window, PopUpMenusHoldEveryItemInOrder) {
    WindowFixture fx;
    auto w = fx.open();
    // The Select and Rename entries appear under menOptionsSelect and menRename, the names the
    // sub-menus are then looked up by and checked on their own.
    EXPECT_EQ(
        menu_items(child<QMenu>(*w, "menOptions")),
        (QStringList{"menOptionsDelete=Delete",
                     "menOptionsRemoveNonROMsFromZips=Remove Non-ROMs From Archives",
                     "menOptionsB1=-", "menOptionsAddToBatch=Add to Batch List", "menOptionsB4=-",
                     "menOptionsZip=Compress", "menOptionsUnzip=Uncompress",
                     "menOptionsReZip=ReCompress", "menOptionsTestZips=Test Archives",
                     "menOptionsCalculateSpaceInZips=Calculate Space in Archives",
                     "menOptionsAuditAgainstDat=Audit Against DAT...",
                     "menOptionsAuditAgainstDatFolder=Audit Against DAT Folder...",
                     "menOptionsSaveAsDat=Save as DAT...",
                     "menOptionsCollection=Collection...",
                     "menOptionsChangeAttributes=Change Archives Files' Attributes",
                     "menOptionsB2=-", "menOptionsSelect=Select", "menRename=Rename",
                     "menOptionsB3=-", "menOptionsRefresh=Refresh", "menOptionsCancel=Cancel"}));
    EXPECT_EQ(menu_items(child<QMenu>(*w, "menOptionsSelect")),
              (QStringList{"menOptionsSelectAll=All", "menOptionsSelectNone=None",
                           "menOptionsSelectReverse=Reverse"}));
    EXPECT_EQ(
        menu_items(child<QMenu>(*w, "menRename")),
        (QStringList{"menOptionsRenameCapitalCase=to Capital Case",
                     "menOptionsRenameLowerCase=to lower case",
                     "menOptionsRenameUpperCase=to UPPER CASE", "menOptionsRenameB3=-",
                     "menOptionsRenameInsertSpaces=Insert Spaces",
                     "menOptionsRenameRemoveSpaces=Remove Spaces", "menOptionsRenameB1=-",
                     "menOptionsRenameManually=Manually...",
                     "menOptionsRenameFindAndReplace=Find and Replace...", "menOptionsRenameB2=-",
                     "menOptionsRenameToZippedFilename=to Archived Filename"}));
    // Some texts here carry ampersand mnemonics and others do not; both are compared as written.
    EXPECT_EQ(
        menu_items(child<QMenu>(*w, "menFolders")),
        (QStringList{"menFoldersCreate=Create New Folder...", "menFoldersDelete=Delete Folder",
                     "menFoldersB1=-", "menFoldersAddToBatch=Add to &Batch List",
                     "menFoldersConvertSubFoldersToZips=&Convert Sub Folders to Zips...",
                     "menFoldersAuditAgainstDat=Au&dit Against DAT...",
                     "menFoldersB2=-", "menFoldersAddToFavorites=Add to Favorites",
                     "menFoldersRemoveFromFavorites=Remove from Favorites"}));
}

TEST(Window, MainTabsEnableCompressAndUncompressOnlyOnControl) {
    WindowFixture fx;
    auto w = fx.open();
    auto* tabs = child<QTabWidget>(*w, "Tabs");
    // Log is visited first, so the first switch is away from Control; every other tab disables
    // both buttons, and returning to Control enables them again.
    for (int i : {4, 1, 2, 3}) {
        tabs->setCurrentIndex(i);
        EXPECT_FALSE(child<QPushButton>(*w, "cmdZipFiles")->isEnabled()) << i;
        EXPECT_FALSE(child<QPushButton>(*w, "cmdUnzipFiles")->isEnabled()) << i;
    }
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(child<QPushButton>(*w, "cmdZipFiles")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(*w, "cmdUnzipFiles")->isEnabled());
}

TEST(Window, InterlocksFollowTheirControls) {
    WindowFixture fx;
    auto w = fx.open();
    // click() sends the same signals a user's click does, so the interlock runs.
    child<QRadioButton>(*w, "radOneZIP")->click();
    EXPECT_FALSE(child<QCheckBox>(*w, "chkUseOriginalExtensions")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(*w, "cmbFileCase")->isEnabled());
    // Checked while disabled; the check must survive the box being disabled and enabled again.
    child<QCheckBox>(*w, "chkUseOriginalExtensions")->setChecked(true);
    child<QRadioButton>(*w, "radMultipleZIPs")->click();
    EXPECT_TRUE(child<QCheckBox>(*w, "chkUseOriginalExtensions")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(*w, "cmbFileCase")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(*w, "chkUseOriginalExtensions")->isChecked());

    const struct {
        const char* box;
        const char* text;
    } pairs[] = {{"chkInfoFile", "txtInfoFile"},
                 {"chkZIPPassword", "txtZIPPassword"},
                 {"chkUnzipPassword", "txtUnzipPassword"}};
    for (const auto& p : pairs) {
        auto* text = child<QLineEdit>(*w, p.text);
        // Text set while the box is disabled, and it must survive the following enable and
        // disable.
        text->setText("kept");
        child<QCheckBox>(*w, p.box)->click();
        EXPECT_TRUE(text->isEnabled()) << p.box;
        child<QCheckBox>(*w, p.box)->click();
        EXPECT_FALSE(text->isEnabled()) << p.box;
        EXPECT_EQ(text->text(), QStringLiteral("kept")) << "text kept while disabled";
    }
    // Each box was clicked twice above and is unchecked again, so this click checks the info-file
    // box and enables its chooser button.
    child<QCheckBox>(*w, "chkInfoFile")->click();
    EXPECT_TRUE(child<QToolButton>(*w, "cmdInfoFile")->isEnabled());

    auto* slider = child<QSlider>(*w, "sliCompression");
    // Both ends of the 0 to 9 range and a value between, each shown at once in the label.
    for (int v : {0, 9, 3}) {
        slider->setValue(v);
        EXPECT_EQ(child<QLabel>(*w, "lblCompression")->text(), QString::number(v));
    }
}

TEST(Window, InfoFileChooserKeepsThePathWhenCancelled) {
    WindowFixture fx;
    auto w = fx.open();
    child<QCheckBox>(*w, "chkInfoFile")->click();
    auto* text = child<QLineEdit>(*w, "txtInfoFile");
    text->setText("/roms/old.nfo");
    // Each queued answer serves one file dialog; an empty optional is a cancelled one, which keeps
    // the text.
    fx.dialogs.files.push_back(std::nullopt);
    child<QToolButton>(*w, "cmdInfoFile")->click();
    EXPECT_EQ(text->text(), QStringLiteral("/roms/old.nfo"));
    ASSERT_EQ(fx.dialogs.dialog_log.size(), 1);
    // The logged request holds the dialog kind, its title, the filter pairs and, last, the current
    // text as the starting path.
    EXPECT_EQ(fx.dialogs.dialog_log[0],
              QStringLiteral("open_file|Select the Info File|Info Files (*.nfo)|*.nfo|Text Files "
                             "(*.txt)|*.txt|All Files|*.*|/roms/old.nfo"));
    fx.dialogs.files.push_back(QStringLiteral("/roms/new.nfo"));
    child<QToolButton>(*w, "cmdInfoFile")->click();
    EXPECT_EQ(text->text(), QStringLiteral("/roms/new.nfo"));
}

TEST(Window, AlwaysOnTopFollowsTheCheckBox) {
    WindowFixture fx;
    auto w = fx.open();
    // Shown first, because changing window flags in Qt hides a visible window, and the checks
    // below need it shown again after each change.
    w->show();
    child<QCheckBox>(*w, "chkAlwaysOnTop")->click();
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isVisible());
    child<QCheckBox>(*w, "chkAlwaysOnTop")->click();
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isVisible());
    // Showing it again after the flag change keeps the normal state, not maximised.
    EXPECT_FALSE(w->isMaximized());

    // A stored checked box already keeps the window on top at start.
    fx.settings.put("other settings", "chkAlwaysOnTop", "1");
    auto again = fx.open();
    EXPECT_TRUE(again->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(Window, MaximisedCloseStoresStateTwoAndTheNormalBounds) {
    WindowFixture fx;
    QRect normal, outer;
    double tpp = 15;
    {
        auto w = fx.open();
        w->show();
        // setGeometry takes the inner rectangle; the platform applies it later, hence the wait.
        w->setGeometry(40, 30, 700, 450);
        ASSERT_TRUE(wait_until([&] { return w->geometry() == QRect(40, 30, 700, 450); }));
        normal = w->geometry();
        outer = w->frameGeometry(); // the stored bounds are the window's own, frame included
        tpp = w->twips_per_pixel();
        // Maximised after the normal bounds were noted, and closed while still maximised.
        w->showMaximized();
        ASSERT_TRUE(wait_until([&] { return w->isMaximized(); }));
        w->close();
    }
    EXPECT_EQ(fx.settings.value("form", "windowstate"), QStringLiteral("2"));
    // Closing maximised stores the normal outer bounds in twips, not the maximised ones: e.g. a
    // frame left at 40 px with 15 twips a pixel stores "600".
    EXPECT_EQ(fx.settings.value("form", "left"), QString::number(outer.x() * tpp));
    EXPECT_EQ(fx.settings.value("form", "top"), QString::number(outer.y() * tpp));
    EXPECT_EQ(fx.settings.value("form", "width"), QString::number(outer.width() * tpp));
    EXPECT_EQ(fx.settings.value("form", "height"), QString::number(outer.height() * tpp));

    auto w = fx.open();
    w->show();
    // The next start comes up maximised, and leaving that state returns to the stored normal
    // rectangle.
    ASSERT_TRUE(wait_until([&] { return w->isMaximized(); }));
    w->showNormal();
    ASSERT_TRUE(wait_until([&] { return !w->isMaximized(); }));
    EXPECT_EQ(w->geometry(), normal);
}

TEST(Window, NormalWindowKeepsItsMinimumSizeAndLaysOutOnResize) {
    WindowFixture fx;
    auto w = fx.open();
    w->show();
    const double tpp = w->twips_per_pixel();
    const int before = w->width();
    // Far below the minimum; the wait lasts until the platform answers with a size other than the
    // old one.
    w->resize(200, 150);
    ASSERT_TRUE(wait_until([&] { return w->width() != before; }));
    // The rule speaks of the window's own size, frame included.
    EXPECT_EQ(w->frameGeometry().width(), qRound(6930 / tpp));
    EXPECT_EQ(w->frameGeometry().height(), qRound(4650 / tpp));

    w->resize(1400, 700);
    ASSERT_TRUE(wait_until([&] { return w->width() == 1400; }));
    // The widgets stand where the layout put them, within a pixel of rounding.
    const LayoutRects& r = w->last_layout();
    for (const char* name : {"Tabs", "Tree1", "TabsView", "txtLog", "fraCompressionLevel"}) {
        const QRectF t = r.at(QString::fromLatin1(name));
        const QRect g = w->findChild<QWidget*>(QString::fromLatin1(name))->geometry();
        EXPECT_NEAR(g.width(), t.width() / tpp, 1) << name;
        EXPECT_NEAR(g.height(), t.height() / tpp, 1) << name;
    }
    // At 15 twips a pixel, 4000 twips is about 267 px of the 1400 px window.
    EXPECT_NEAR(r.at("Tree1").width(), 4000, 0.5) << "a wide window gives the tree 4000 twips";
    auto* tree = child<QTreeView>(*w, "Tree1");
    auto* views = child<QTabWidget>(*w, "TabsView");
    EXPECT_LT(tree->geometry().right(), views->geometry().left()) << "no overlap";
}

TEST(Window, MinimisedCloseStoresStateOneAndTheNextStartIsMinimised) {
    WindowFixture fx;
    {
        auto w = fx.open();
        w->show();
        w->showMinimized();
        // Skipped, not failed, where the platform never reports the window minimised within two
        // seconds.
        if (!wait_until([&] { return w->isMinimized(); }, 2000))
            GTEST_SKIP() << "this platform plugin does not minimise windows";
        w->close();
    }
    EXPECT_EQ(fx.settings.value("form", "windowstate"), QStringLiteral("1"));
    auto w = fx.open();
    // The stored state is applied before the window is shown.
    EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);
    w->show();
    w->showNormal();
    ASSERT_TRUE(wait_until([&] { return !w->isMinimized(); }));
    // Restoring runs the layout again, and the Tabs width it gives in twips matches the widget
    // within one pixel.
    EXPECT_FALSE(w->last_layout().empty()) << "restoring lays the window out again";
    EXPECT_NEAR(w->findChild<QWidget*>("Tabs")->width() * w->twips_per_pixel(),
                w->last_layout().at("Tabs").width(), w->twips_per_pixel());
}

// The Log tab shows the start of its lines and follows the newest one, however long the lines.
TEST(Window, TheLogShowsTheStartOfItsLinesAndFollowsTheNewest) {
    WindowFixture fx;
    fx.install_rar();
    auto w = fx.open();
    w->show();
    auto* log = child<QPlainTextEdit>(*w, "txtLog");
    // Written while another tab is in front, as during a run, then looked at.
    for (int i = 0; i < 200; ++i)
        w->add_to_log(QStringLiteral("Individually Archiving the Following Files to ") +
                      QString(300, u'x') + QString::number(i));
    child<QTabWidget>(*w, "Tabs")->setCurrentIndex(4);
    // Lets the tab switch and the log's layout finish before the scroll bars are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(log->horizontalScrollBar()->value(), 0) << "the start of the lines";
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum())
        << "the newest line";
}

// The icons the program draws itself take the palette's colours: on a dark desktop their page
// is dark like the lists they stand in, not a white patch. (VANTREL_SHOTS keeps pictures of the
// window's tabs with a dark palette, to look at.)
TEST(Window, DrawnIconsFollowThePalette) {
    // The original palette is kept so it can be put back before the checks below.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    // Drawn while the dark palette is in force; the checks come after the palette is put back.
    const QImage page = ImageList().icon("zip").pixmap(16, 16).toImage();
    {
        WindowFixture fx;
        fx.install_rar();
        auto w = fx.open();
        w->show();
        auto* tabs = child<QTabWidget>(*w, "Tabs");
        // Every tab of the main Tabs is brought forward once with the dark palette.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            shoot(*w, QStringLiteral("dark-tab%1").arg(i).toLatin1().constData());
        }
    }
    // Put back before the checks, so the second icon below is drawn with the original palette.
    QApplication::setPalette(before);
    // The pixel at (7, 4) must be exactly the dark Base colour (30, 30, 30), not white.
    EXPECT_EQ(page.pixelColor(7, 4), QColor(30, 30, 30)) << "the page takes the list's colour";
    // A fresh ImageList after the restore gives the original Base there, so the colour comes from
    // the palette at drawing time.
    EXPECT_EQ(ImageList().icon("zip").pixmap(16, 16).toImage().pixelColor(7, 4),
              before.color(QPalette::Base));
}
