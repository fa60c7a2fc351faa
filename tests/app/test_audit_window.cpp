// The audit from the real window: the pop-up menu's item, the operation behind it, and the
// window that shows what it found, with a small collection and DATs each test writes itself.

#include "app/audit_window.h"
#include "app/collection_window.h"
#include "app/rebuild_window.h"
#include "browse/batch_list_model.h"
#include "browse/file_list_model.h"
#include "dat/audit_operation.h"
#include "dat/audit_report.h"
#include "dat/dat_file.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/killed_run.h"
#include "support/recording_report.h"
#include "support/scoped_env.h"
#include "support/window_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

using namespace vt;
using namespace vt::test;

namespace {

using Rom = DatRomSpec;
using Game = DatGameSpec;

// A short name for logiqx_dat; the tests write its text as DAT files.
QString logiqx(const QString& name, const std::vector<Game>& games) {
    return logiqx_dat(name, games);
}

// The set every test audits: Alpha whole in its own archive, Beta with one of its two ROMs,
// Gamma not there at all, Delta's one ROM inside an archive of another name; a stray file and an
// archive that cannot be read.
const std::vector<Game>& test_set() {
    // Built once and shared; the audit's game rows are expected in this same order, Alpha, Beta,
    // Gamma, Delta.
    static const std::vector<Game> games = {
        {"Alpha", {{"alpha.bin", rom(4000, 'a')}, {"alpha.txt", "alpha readme"}}},
        {"Beta", {{"beta1.bin", rom(1000, 'b')}, {"beta2.bin", rom(1100, 'c')}}},
        {"Gamma", {{"gamma.bin", rom(1500, 'g')}}},
        {"Delta", {{"delta.bin", rom(900, 'd')}}},
    };
    return games;
}

// The text of column `column` for each child of parent, in the model's current order; the default
// parent gives the top-level rows.
QStringList names_of(const QAbstractItemModel* m, const QModelIndex& parent = {}, int column = 0) {
    QStringList out;
    for (int r = 0; r < m->rowCount(parent); ++r)
        out << m->index(r, column, parent).data().toString();
    return out;
}

// The first child of parent whose name column equals name, or an invalid index, which callers
// assert on or compare with QModelIndex().
QModelIndex row_named(const QAbstractItemModel* m, const QString& name,
                      const QModelIndex& parent = {}) {
    for (int r = 0; r < m->rowCount(parent); ++r)
        if (m->index(r, 0, parent).data().toString() == name) return m->index(r, 0, parent);
    return {};
}

// Each test starts with a start folder laid out against test_set, a DAT beside it, and a main
// window showing that folder.
class AuditWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const QString start = fx.dir.file("start");
        // Alpha.zip holds both of Alpha's ROMs with the DAT's bytes, so Alpha is complete in
        // place.
        ASSERT_TRUE(raw_archive(start + "/Alpha.zip", {{"alpha.bin", data("Alpha", 0)},
                                                       {"alpha.txt", data("Alpha", 1)}}));
        // Only beta1.bin: Beta is partial, 1 of 2.
        ASSERT_TRUE(raw_archive(start + "/Beta.zip", {{"beta1.bin", data("Beta", 0)}}));
        // Delta's only ROM sits in an archive named misc, not Delta: found, but not where the game
        // belongs.
        ASSERT_TRUE(raw_archive(start + "/misc.zip", {{"delta.bin", data("Delta", 0)}}));
        // A 777-byte file no game wants: unknown. Gamma has no file at all and is missing.
        fx.dir.write("start/stray.bin", rom(777, 's'));
        // The ZIP signature followed by text: an archive that cannot be read, counted as damaged.
        fx.dir.write("start/Broken.zip", "PK\x03\x04 this is no archive at all");
        // Beside the collection, not in it: the DAT would be an unknown file of its own.
        dat = fx.dir.write("set.dat", logiqx("Test Set", test_set()).toUtf8());
        fx.install_rar(); // else the start-up tells that none was found
        w = fx.open();
        w->show();
        // finished is set whenever an operation ends; audit() clears it before each run.
        QObject::connect(w.get(), &frmVantrel::operation_finished, [this] { finished = true; });
        // The window opens on the start folder, which the audits through the options menu read.
        ASSERT_EQ(w->file_list_path(), start);
    }
    void TearDown() override {
        // The audit windows go with the main window: none may outlive the test's folder.
        w.reset();
    }

    // ROM number rom of game as the DAT gives it, so the archives hold exactly what the DAT wants;
    // an unknown game gives empty bytes.
    static QByteArray data(const char* game, int rom) {
        for (const Game& g : test_set())
            if (g.name == QLatin1String(game)) return g.roms[std::size_t(rom)].data;
        return {};
    }
    // A path inside the start folder, in the form the window shows as a location.
    QString start(const QString& name) const { return fx.dir.file("start/" + name); }

    // Chooses "Audit Against DAT..." with these DATs answered (none: the dialog is cancelled).
    void audit(const QStringList& dats) {
        // Queued for the next dialog that asks for several files; the DAT dialog takes it from the
        // queue.
        if (!dats.isEmpty()) fx.dialogs.file_lists.push_back(dats);
        // Lets the window set the menu items' states before the item is looked up and triggered.
        w->prepare_options_menu();
        QAction* item = child<QAction>(*w, "menOptionsAuditAgainstDat");
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isEnabled()) << "an audit needs no selection";
        // Cleared just before the trigger so a finish from an earlier run cannot end the wait
        // below.
        finished = false;
        item->trigger();
        ASSERT_TRUE(wait_until([&] { return finished; }));
        // The result window appears as the run ends; one more pass of events lets it show before
        // callers look for it.
        QCoreApplication::processEvents();
    }
    // The newest audit window, or null when no run has opened one.
    frmAudit* shown() const {
        const QList<frmAudit*> all = w->findChildren<frmAudit*>();
        return all.isEmpty() ? nullptr : all.back();
    }
    QTreeView* tree() const { return child<QTreeView>(*shown(), "tvwAudit"); }
    // Picks a filter by its exact text; a choice not in the box fails the assertion instead of
    // leaving the filter where it was.
    void show_only(const char* choice) {
        auto* box = child<QComboBox>(*shown(), "cmbAuditFilter");
        const int at = box->findText(QString::fromLatin1(choice));
        ASSERT_GE(at, 0) << choice;
        box->setCurrentIndex(at);
    }

    WindowFixture fx;
    // The hash cache goes to the test's own folder.
    ScopedEnv cache_home{"XDG_CACHE_HOME", fx.dir.file("cache").toUtf8()};
    std::unique_ptr<frmVantrel> w;
    QString dat;
    // Set by operation_finished and cleared by audit().
    bool finished = false;
};

} // namespace

// The window's DAT dialog is the one with the Verify box, and what it says reaches the audit.
TEST_F(AuditWindow, TheDatDialogsVerifyBoxReachesTheAudit) {
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "quick");
        // The scripted answer for the Verify box, taken from the queue when the DAT dialog is
        // answered.
        fx.dialogs.verify_choices.push_back(verify);
        audit({dat});
        frmAudit* window = shown();
        ASSERT_NE(window, nullptr);
        // The box's answer reaches the audit as its request's verify flag.
        EXPECT_EQ(window->audit().request().verify, verify);
        EXPECT_TRUE(fx.dialogs.verify_choices.empty()) << "the Verify box was never asked";
        // Cleared in case the check above failed, so the next round starts with its own answer
        // only.
        fx.dialogs.verify_choices.clear();
    }
}

TEST_F(AuditWindow, TheMenuItemAuditsTheFileListsFolderAndOpensTheResult) {
    // A line from before the run; choosing DATs must clear it from the log.
    w->add_to_log(QStringLiteral("an earlier run"));
    audit({dat});
    // One dialog only, the DAT choice; its log entry gives the kind, title, filter pairs and the
    // folder it starts in, the file list's folder.
    ASSERT_EQ(fx.dialogs.dialog_log.size(), 1);
    EXPECT_EQ(fx.dialogs.dialog_log.front(), "open_files|Select the DAT files to audit against|"
                                             "DAT Files|*.dat;*.xml;*.zip|All Files|*.*|" +
                                                 fx.dir.file("start"));
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Audit"));
    // The first line is the DAT's summary: Alpha complete, Beta partial, Gamma and Delta counted
    // missing with Delta's ROM found in misc.zip, stray.bin unknown and Broken.zip damaged. The
    // second line counts the stray files again.
    EXPECT_EQ(child<QLabel>(*window, "lblAuditCounts")->text(),
              QStringLiteral("Test Set: 1 of 4 games complete, 1 partial, 2 missing (1 found "
                             "elsewhere); 1 unknown, 1 damaged\n1 unknown, 1 damaged files"));
    const QString log = w->log_text();
    EXPECT_FALSE(log.contains("an earlier run")) << "the log starts afresh once DATs are chosen";
    EXPECT_TRUE(log.contains("Test Set: 1 of 4 games complete, 1 partial, 2 missing (1 found "
                             "elsewhere); 1 unknown, 1 damaged"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("\n1 unknown, 1 damaged files")) << log.toStdString();
    // Back to Ready with Stop disabled: the run has ended.
    EXPECT_EQ(w->status_text(), QStringLiteral("Ready"));
    EXPECT_FALSE(child<QPushButton>(*w, "cmdStop")->isEnabled());

    const QAbstractItemModel* m = tree()->model();
    // The games in DAT order, then one row each for unknown and damaged files.
    EXPECT_EQ(names_of(m),
              (QStringList{"Alpha", "Beta", "Gamma", "Delta", "Unknown files", "Damaged files"}));
    // Delta's row reads Complete elsewhere although the counts put it among the missing; each
    // stray row counts its files.
    EXPECT_EQ(names_of(m, {}, AuditModel::Status),
              (QStringList{"Complete", "Partial (1 of 2)", "Missing", "Complete elsewhere",
                           "1 file", "1 file"}));
    const QModelIndex beta = row_named(m, "Beta");
    // One child row per ROM of the game; a found ROM's location is its archive path with the entry
    // name appended, and a missing one's is empty.
    EXPECT_EQ(names_of(m, beta), (QStringList{"beta1.bin", "beta2.bin"}));
    EXPECT_EQ(names_of(m, beta, AuditModel::Status), (QStringList{"Found", "Missing"}));
    EXPECT_EQ(names_of(m, beta, AuditModel::Location),
              (QStringList{start("Beta.zip/beta1.bin"), ""}));
    // Sizes use the default locale's formatting, so 1000 shows as 1,000 in English.
    EXPECT_EQ(names_of(m, beta, AuditModel::Size),
              (QStringList{QLocale().toString(1000), QLocale().toString(1100)}));
    const QModelIndex delta = row_named(m, "Delta");
    // Delta's one ROM is Misnamed: found, but not where Delta's ROM belongs.
    EXPECT_EQ(names_of(m, delta, AuditModel::Status), QStringList{"Misnamed"});
    // Each status explains itself on hover.
    const auto tip = [&](const QModelIndex& row) {
        return row.siblingAtColumn(AuditModel::Status).data(Qt::ToolTipRole).toString();
    };
    // The tooltip on a ROM row explains Misnamed, and the one on Delta's game row explains
    // Complete elsewhere.
    EXPECT_EQ(tip(m->index(0, 0, delta)), "Found, but under another name or in another archive");
    EXPECT_TRUE(tip(delta).startsWith("Every ROM was found, but not all where they belong"))
        << tip(delta).toStdString();
    EXPECT_EQ(tip(row_named(m, "Gamma")), "None of its ROMs was found");
    // The CRC cell holds 8 hexadecimal digits.
    EXPECT_EQ(m->index(0, AuditModel::Crc, delta).data().toString().size(), 8);
    // The SHA-1 shows in lower-case hex, as QByteArray::toHex gives it.
    EXPECT_EQ(m->index(0, AuditModel::Sha1, delta).data().toString(),
              QString::fromLatin1(
                  QCryptographicHash::hash(data("Delta", 0), QCryptographicHash::Sha1).toHex()));
    // A game row's Location names its archive when every ROM is inside it.
    EXPECT_EQ(m->index(row_named(m, "Alpha").row(), AuditModel::Location).data().toString(),
              start("Alpha.zip"))
        << "a game whose ROMs are all in one archive is said to be there";
    EXPECT_EQ(names_of(m, row_named(m, "Unknown files"), AuditModel::Location),
              QStringList{start("stray.bin")});
    EXPECT_EQ(names_of(m, row_named(m, "Damaged files"), AuditModel::Location),
              QStringList{start("Broken.zip")});

    // Each status reads by its icon and its own colour.
    const auto colour = [&](const char* game) {
        return m->index(row_named(m, game).row(), AuditModel::Status)
            .data(Qt::ForegroundRole)
            .value<QColor>();
    };
    const QColor complete = colour("Alpha"), partial = colour("Beta"), missing = colour("Gamma");
    EXPECT_TRUE(complete.isValid() && partial.isValid() && missing.isValid());
    EXPECT_NE(complete, partial);
    EXPECT_NE(complete, missing);
    EXPECT_NE(partial, missing);
    // Complete elsewhere shares the partial colour, so only three colours are in use.
    EXPECT_EQ(colour("Delta"), partial) << "complete elsewhere is amber like partial";
    // Every top-level row, stray rows included, has an icon in its name column.
    for (int r = 0; r < m->rowCount(); ++r)
        EXPECT_FALSE(m->index(r, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << r;
    shoot(*window, "audit_window");
}

// From the folder tree: the folder the menu was opened over and every folder below it, whatever
// the file list shows.
TEST_F(AuditWindow, TheFolderTreeAuditsItsFolderAndEverythingBelow) {
    // Gamma's only ROM, two folders below the folder the menu opens over; nothing else lives under
    // elsewhere.
    ASSERT_TRUE(raw_archive(fx.dir.file("elsewhere/deep/Gamma.zip"),
                            {{"gamma.bin", data("Gamma", 0)}}));
    fx.dialogs.file_lists.push_back(QStringList{dat});
    // The menu is prepared for the elsewhere folder, which the audit then reads, subfolders
    // included.
    w->prepare_folders_menu(fx.dir.file("elsewhere"));
    QAction* item = child<QAction>(*w, "menFoldersAuditAgainstDat");
    ASSERT_TRUE(item->isEnabled());
    finished = false;
    item->trigger();
    // Cleared before the trigger so only this run's finish ends the wait.
    ASSERT_TRUE(wait_until([&] { return finished; }));
    QCoreApplication::processEvents();
    ASSERT_NE(shown(), nullptr);
    // Only Gamma is complete; the files in start lie outside the audited folder, so three games
    // are missing and nothing is unknown or damaged.
    EXPECT_EQ(child<QLabel>(*shown(), "lblAuditCounts")->text(),
              QStringLiteral("Test Set: 1 of 4 games complete, 0 partial, 3 missing; 0 unknown, 0 "
                             "damaged\n0 unknown, 0 damaged files"));
    EXPECT_EQ(w->file_list_path(), fx.dir.file("start")) << "the file list stays where it was";
}

TEST_F(AuditWindow, TheFilterShowsOneKindOfRowWithWhatItHolds) {
    audit({dat});
    ASSERT_NE(shown(), nullptr);
    // Each choice leaves one top-level row; Complete elsewhere is a choice of its own, so Delta
    // does not show under Missing.
    const struct {
        const char* choice;
        QStringList rows;
    } cases[] = {
        {"Missing", {"Gamma"}},
        {"Complete", {"Alpha"}},
        {"Complete elsewhere", {"Delta"}},
        {"Partial", {"Beta"}},
        {"Unknown files", {"Unknown files"}},
        {"Damaged files", {"Damaged files"}},
        {"All", {"Alpha", "Beta", "Gamma", "Delta", "Unknown files", "Damaged files"}},
    };
    for (const auto& c : cases) {
        show_only(c.choice);
        EXPECT_EQ(names_of(tree()->model()), c.rows) << c.choice;
    }
    // A filtered game row keeps its children.
    show_only("Missing");
    EXPECT_EQ(names_of(tree()->model(), tree()->model()->index(0, 0)), QStringList{"gamma.bin"})
        << "a game shown shows its ROMs";
    // The unknown-files row holds stray.bin.
    show_only("Unknown files");
    EXPECT_EQ(names_of(tree()->model(), tree()->model()->index(0, 0)), QStringList{"stray.bin"});
}

TEST_F(AuditWindow, AColumnSortsTheGamesAndTheStrayFilesStayBelowThem) {
    audit({dat});
    ASSERT_NE(shown(), nullptr);
    QTreeView* view = tree();
    // Sizes as numbers: 900 comes before 1,500 though "9" sorts after "1".
    view->sortByColumn(AuditModel::Size, Qt::AscendingOrder);
    // Delta 900, Gamma 1,500, then Beta and Alpha; the unknown and damaged rows stay at the
    // bottom.
    EXPECT_EQ(names_of(view->model()),
              (QStringList{"Delta", "Gamma", "Beta", "Alpha", "Unknown files", "Damaged files"}));
    // Names descending, the stray rows still last.
    view->sortByColumn(AuditModel::Name, Qt::DescendingOrder);
    EXPECT_EQ(names_of(view->model()),
              (QStringList{"Gamma", "Delta", "Beta", "Alpha", "Unknown files", "Damaged files"}));
    // Status sorts by completeness, not text: Complete, Complete elsewhere, Partial, Missing,
    // whereas text order would put Missing before Partial.
    view->sortByColumn(AuditModel::Status, Qt::AscendingOrder);
    EXPECT_EQ(names_of(view->model()),
              (QStringList{"Alpha", "Delta", "Beta", "Gamma", "Unknown files", "Damaged files"}));
}

TEST_F(AuditWindow, TheReportAndTheFixdatAreSavedWhereTheUserSays) {
    audit({dat});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);

    const QString report = fx.dir.file("report.csv");
    // The path the save dialog answers with.
    fx.dialogs.files.push_back(report);
    child<QPushButton>(*window, "cmdSaveReport")->click();
    // A save-file dialog offering CSV files.
    EXPECT_TRUE(fx.dialogs.dialog_log.back().startsWith("save_file|"));
    EXPECT_TRUE(fx.dialogs.dialog_log.back().contains("|CSV Files|*.csv|"))
        << fx.dialogs.dialog_log.back().toStdString();
    const QString expected = fx.dir.file("expected.csv");
    // The same audit written directly by write_audit_csv; the button's file must match it byte for
    // byte.
    ASSERT_TRUE(write_audit_csv(expected, window->audit()).ok());
    EXPECT_EQ(read_all(report), read_all(expected));
    EXPECT_FALSE(read_all(report).isEmpty());

    const QString fixdat = fx.dir.file("fix.dat");
    fx.dialogs.files.push_back(fixdat);
    child<QPushButton>(*window, "cmdSaveFixdat")->click();
    // The fixdat's save dialog offers DAT files.
    EXPECT_TRUE(fx.dialogs.dialog_log.back().contains("|DAT Files|*.dat|"))
        << fx.dialogs.dialog_log.back().toStdString();
    Dat fix;
    ASSERT_TRUE(read_dat(fixdat, &fix).ok());
    QStringList games;
    // Each game as "Game: rom,rom", in the fixdat's order.
    for (const DatGame& g : fix.games) {
        QStringList roms;
        for (const DatRom& r : g.roms)
            roms << r.name;
        games << g.name + ": " + roms.join(u',');
    }
    // The fixdat lists only what is still to be found: Beta's beta2.bin and Gamma's gamma.bin.
    // Alpha is complete, and Delta, whose ROM was found in misc.zip, is left out.
    EXPECT_EQ(games, (QStringList{"Beta: beta2.bin", "Gamma: gamma.bin"}));
    // Nothing so far has asked a question or reported a failure.
    EXPECT_TRUE(fx.dialogs.messages.empty());

    // A file already there is replaced only when the user says so.
    const QByteArray before = read_all(report);
    // The file's content is changed so that a replacement would show.
    write_all(report, "keep me");
    fx.dialogs.files.push_back(report);
    // No to the replace question: the file keeps its content, and the message count becomes 1.
    fx.dialogs.answers.push_back(Answer::No);
    child<QPushButton>(*window, "cmdSaveReport")->click();
    ASSERT_EQ(fx.dialogs.messages.size(), 1u);
    EXPECT_EQ(fx.dialogs.messages.back().buttons, MsgButtons::YesNo);
    EXPECT_EQ(read_all(report), QByteArray("keep me"));
    fx.dialogs.files.push_back(report);
    // Yes: the report is written over it again, and the message count is 2.
    fx.dialogs.answers.push_back(Answer::Yes);
    child<QPushButton>(*window, "cmdSaveReport")->click();
    EXPECT_EQ(read_all(report), before);

    // A place that cannot be written: the reason, in a message box, and no file.
    const QString nowhere = fx.dir.file("no such folder/report.csv");
    // A path inside a folder that does not exist.
    fx.dialogs.files.push_back(nowhere);
    child<QPushButton>(*window, "cmdSaveReport")->click();
    // The third message, after the two replace questions.
    ASSERT_EQ(fx.dialogs.messages.size(), 3u);
    const ShownMessage& failed = fx.dialogs.messages.back();
    EXPECT_EQ(failed.title, QStringLiteral("Audit"));
    EXPECT_EQ(failed.icon, MsgIcon::Exclamation);
    EXPECT_TRUE(failed.text.contains(nowhere)) << failed.text.toStdString();
    // No file was made at that path.
    EXPECT_FALSE(QFile::exists(nowhere));

    // A cancelled dialog writes nothing and says nothing.
    child<QPushButton>(*window, "cmdSaveFixdat")->click();
    EXPECT_EQ(fx.dialogs.messages.size(), 3u);
}

TEST_F(AuditWindow, ADoubleClickShowsTheFileInTheFileList) {
    // A file so that the elsewhere folder exists for the file list to show.
    fx.dir.write("elsewhere/x.nes");
    audit({dat});
    ASSERT_NE(shown(), nullptr);
    QTreeView* view = tree();
    const QAbstractItemModel* m = view->model();
    const struct {
        const char* parent;
        const char* row;
        const char* selected; // "" : nothing is shown
    } cases[] = {
        {"Alpha", "alpha.bin", "Alpha.zip"},         // found in place: its archive
        {"Delta", "delta.bin", "misc.zip"},          // found under another name
        {"Unknown files", "stray.bin", "stray.bin"}, // a file of its own
        {"Damaged files", "Broken.zip", "Broken.zip"},
        {"Beta", "beta2.bin", ""}, // missing: nothing on the disk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The file list starts elsewhere, with nothing selected.
        w->set_tree_folder(fx.dir.file("elsewhere"));
        ASSERT_EQ(w->file_list_path(), fx.dir.file("elsewhere"));
        const QModelIndex parent = row_named(m, QString::fromLatin1(c.parent));
        view->expand(parent);
        const QModelIndex row = row_named(m, QString::fromLatin1(c.row), parent);
        ASSERT_TRUE(row.isValid());
        double_click(view, row);
        // An empty string means the file list stays where it is, with nothing selected.
        if (*c.selected) {
            // The folder tree and the file list both move to the start folder, with just the file
            // selected: for a ROM found inside an archive, the archive.
            EXPECT_EQ(w->file_list_path(), fx.dir.file("start"));
            EXPECT_EQ(w->tree_folder(), fx.dir.file("start"));
            EXPECT_EQ(w->file_list_selection(), QStringList{start(c.selected)});
        } else {
            EXPECT_EQ(w->file_list_path(), fx.dir.file("elsewhere"));
            EXPECT_TRUE(w->file_list_selection().isEmpty());
        }
    }
}

TEST_F(AuditWindow, TheKeyboardReachesTheListAndEnterShowsTheFile) {
    audit({dat});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    QTreeView* view = tree();
    // The tree accepts focus by Tab.
    EXPECT_TRUE(view->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(window->focusWidget(), view) << "the list has the keyboard when the window opens";
    // Tab runs from the filter to the layout box, then to the tree, then to Save report.
    EXPECT_EQ(next_tab_stop(child<QComboBox>(*window, "cmbAuditFilter")),
              child<QComboBox>(*window, "cmbAuditLayout"));
    EXPECT_EQ(next_tab_stop(child<QComboBox>(*window, "cmbAuditLayout")), view);
    EXPECT_EQ(next_tab_stop(view), child<QPushButton>(*window, "cmdSaveReport"));
    // Each label is the buddy of its box, so the label's mnemonic moves focus to the box.
    EXPECT_EQ(child<QLabel>(*window, "lblAuditLayout")->buddy(),
              child<QComboBox>(*window, "cmbAuditLayout"));
    EXPECT_EQ(child<QLabel>(*window, "lblAuditFilter")->buddy(),
              child<QComboBox>(*window, "cmbAuditFilter"));
    // The & that marks the mnemonic is removed before comparing.
    EXPECT_EQ(child<QLabel>(*window, "lblAuditFilter")->text().remove(u'&'),
              QStringLiteral("Show:"));

    // Down to the unknown file, by keys alone.
    EXPECT_TRUE(view->currentIndex().isValid()) << "a row is current from the start";
    // Four steps down from the first row pass Beta, Gamma and Delta to the fifth row, Unknown
    // files, when the current row starts on Alpha.
    for (int i = 0; i < 4; ++i)
        press_key(view, Qt::Key_Down);
    ASSERT_EQ(view->currentIndex().data().toString(), QStringLiteral("Unknown files"));
    press_key(view, Qt::Key_Right); // opens it
    press_key(view, Qt::Key_Down);
    ASSERT_EQ(view->currentIndex().data().toString(), QStringLiteral("stray.bin"));
    // Return acts as a double-click does: the file is selected in the file list.
    press_key(view, Qt::Key_Return);
    EXPECT_EQ(w->file_list_selection(), QStringList{start("stray.bin")});

    // Screen readers hear a window named by its title and a named list and filter.
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Audit"));
    EXPECT_EQ(accessible_name(view), QStringLiteral("Audit results"));
    EXPECT_FALSE(accessible_name(child<QComboBox>(*window, "cmbAuditFilter")).isEmpty());

    // Escape closes it, and the window goes with it.
    QPointer<frmAudit> gone = window;
    // Escape in the tree closes the window, which is then deleted.
    press_key(view, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return gone.isNull(); }));
}

TEST_F(AuditWindow, CancellingTheDatDialogChangesNothing) {
    w->add_to_log(QStringLiteral("an earlier run"));
    const QString log = w->log_text();
    // Nothing queued: the DAT dialog comes back cancelled.
    audit({});
    // The DAT dialog was asked for once.
    EXPECT_EQ(fx.dialogs.dialog_log.size(), 1);
    EXPECT_EQ(shown(), nullptr);
    // The earlier line stays, as the log is cleared only once DATs are chosen.
    EXPECT_EQ(w->log_text(), log);
    EXPECT_EQ(w->status_text(), QStringLiteral("Ready"));
    EXPECT_TRUE(fx.dialogs.messages.empty());
    // The main window's tabs are enabled.
    EXPECT_TRUE(child<QWidget>(*w, "Tabs")->isEnabled());
}

TEST_F(AuditWindow, ADatThatCannotBeReadIsToldAndOpensNoWindow) {
    // XML cut off in the middle of a game.
    const QString bad = fx.dir.write("bad.dat", "<?xml version=\"1.0\"?>\n<datafile><game name=");
    audit({bad});
    // No window, and one message that names the file; the log names it too.
    EXPECT_EQ(shown(), nullptr);
    ASSERT_EQ(fx.dialogs.messages.size(), 1u);
    const ShownMessage& m = fx.dialogs.messages.front();
    EXPECT_EQ(m.title, QStringLiteral("Audit"));
    EXPECT_EQ(m.icon, MsgIcon::Exclamation);
    EXPECT_TRUE(m.text.contains(bad)) << m.text.toStdString();
    EXPECT_TRUE(w->log_text().contains(bad)) << w->log_text().toStdString();
    EXPECT_EQ(w->status_text(), QStringLiteral("Ready"));
}

TEST_F(AuditWindow, OnlyWhatIsSelectedInTheFileListIsAudited) {
    auto* list = child<QListView>(*w, "File1");
    // Selects Alpha.zip and stray.bin in the file list, adding each to the selection.
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        const QString name = list->model()->index(r, 0).data().toString();
        if (name == u"Alpha.zip" || name == u"stray.bin")
            list->selectionModel()->select(list->model()->index(r, 0), QItemSelectionModel::Select);
    }
    ASSERT_EQ(w->file_list_selection().size(), 2);
    audit({dat});
    ASSERT_NE(shown(), nullptr);
    const QAbstractItemModel* m = tree()->model();
    // Only the selection is read: Alpha complete, Beta, Gamma and Delta missing since their files
    // are not selected, stray.bin unknown, and no damaged row as Broken.zip is not read.
    EXPECT_EQ(names_of(m), (QStringList{"Alpha", "Beta", "Gamma", "Delta", "Unknown files"}));
    EXPECT_EQ(names_of(m, {}, AuditModel::Status),
              (QStringList{"Complete", "Missing", "Missing", "Missing", "1 file"}));
    // Auditing leaves the file list's selection as it was.
    EXPECT_EQ(w->file_list_selection().size(), 2) << "the selection stays";
}

TEST_F(AuditWindow, SeveralDatsEachHaveARowWithTheirGames) {
    // Other Set: Alpha wanting only alpha.bin, Omega with no file anywhere, and Unborn whose one
    // ROM is marked nodump with no data.
    const QString other =
        fx.dir.write("other.dat", logiqx("Other Set", {{"Alpha", {{"alpha.bin", data("Alpha", 0)}}},
                                                       {"Omega", {{"omega.bin", rom(300, 'o')}}},
                                                       {"Unborn", {{"never.bin", {}, "nodump"}}}})
                                      .toUtf8());
    audit({dat, other});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    const QString counts = child<QLabel>(*window, "lblAuditCounts")->text();
    EXPECT_TRUE(counts.startsWith("Test Set: 1 of 4 games complete")) << counts.toStdString();
    // A game with nothing to find is counted apart: neither complete nor missing. A file is
    // unknown only when no DAT wants it (the other DAT's games are not unknown here).
    EXPECT_TRUE(counts.contains("\nOther Set: 1 of 2 games complete, 0 partial, 1 missing; 1 "
                                "unknown, 1 damaged; 1 game has nothing to find"))
        << counts.toStdString();
    QTreeView* view = tree();
    const QAbstractItemModel* m = view->model();
    // With more than one DAT each DAT has a top-level row with its games below it, and the stray
    // rows follow.
    EXPECT_EQ(names_of(m),
              (QStringList{"Test Set", "Other Set", "Unknown files", "Damaged files"}));
    const QModelIndex second = row_named(m, "Other Set");
    // Each DAT's row is expanded from the start.
    EXPECT_TRUE(view->isExpanded(second)) << "the games of every DAT show at once";
    EXPECT_EQ(names_of(m, second), (QStringList{"Alpha", "Omega", "Unborn"}));
    EXPECT_EQ(names_of(m, second, AuditModel::Status),
              (QStringList{"Complete", "Missing", "Nothing to find"}));
    // A DAT's row counts its complete games; Unborn is not among the 2.
    EXPECT_EQ(m->index(second.row(), AuditModel::Status).data().toString(),
              QStringLiteral("1 of 2 complete"));
    shoot(*window, "audit_window_two_dats");
    // Test Set still has its four games.
    EXPECT_EQ(names_of(m, row_named(m, "Test Set")).size(), 4);

    // A filter keeps a DAT's row while any of its games shows.
    show_only("Missing");
    // Missing keeps both DAT rows: Gamma under Test Set, Omega under Other Set.
    EXPECT_EQ(names_of(m), (QStringList{"Test Set", "Other Set"}));
    EXPECT_EQ(names_of(m, row_named(m, "Other Set")), QStringList{"Omega"});
    show_only("Complete elsewhere");
    // Only Delta is complete elsewhere, so Other Set's row goes.
    EXPECT_EQ(names_of(m), QStringList{"Test Set"});

    // Three levels down, a found ROM still leads to its archive.
    show_only("All");
    // Alpha's row under Other Set, whose child is alpha.bin.
    const QModelIndex alpha = row_named(m, "Alpha", row_named(m, "Other Set"));
    view->expand(alpha);
    double_click(view, m->index(0, 0, alpha));
    // The found ROM leads to the archive it was found in, not to the ROM's own path.
    EXPECT_EQ(w->file_list_selection(), QStringList{start("Alpha.zip")});
}

// The operation itself, without the window: a stop ends it without a result, and a front
// that can only answer with one file gets its single DAT audited.
TEST(AuditOperation, StopEndsTheRunWithNoResult) {
    TempDir dir;
    // 40 files of 2,000 to 2,039 bytes, none of them the 10-byte g.bin the DAT wants.
    for (int i = 0; i < 40; ++i)
        dir.write(QStringLiteral("roms/f%1.bin").arg(i), rom(2000 + i, char('a' + i % 20)));
    const QString dat =
        dir.write("set.dat", logiqx("Set", {{"G", {{"g.bin", rom(10, 'g')}}}}).toUtf8());
    // The hash cache goes to the test's folder.
    ScopedEnv cache_home("XDG_CACHE_HOME", dir.file("cache").toUtf8());
    OperationRun run;
    run.job.list_folder = dir.file("roms");
    run.ask.files.push_back(dat); // taken by open_files when no list is scripted
    // The first status that starts with Scanning sets the stop flag, so the run stops while it
    // scans.
    run.report.on_status = [&](const QString& text) {
        if (text.startsWith(u"Scanning")) run.stop = true;
    };
    // A stopped run is marked stopped and carries an empty result.
    const Outcome& outcome = run.go(kAuditCollection);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome.result));
    // Said in the log and in a message, with how far it got.
    ASSERT_FALSE(run.report.lines.isEmpty());
    // The last log line says how many of the 40 files were looked at before the stop.
    EXPECT_TRUE(QRegularExpression("^Audit stopped: \\d+ of 40 files looked at, no result to "
                                   "show\\. Nothing was changed\\.$")
                    .match(run.report.lines.back())
                    .hasMatch())
        << run.report.lines.back().toStdString();
    // The same line is also the last text shown as a message.
    EXPECT_EQ(run.texts().back(), run.report.lines.back());
    // Busy was switched on once and is off again, with the status back to Ready.
    EXPECT_EQ(run.report.busy_on, 1);
    EXPECT_FALSE(run.report.busy_now);
    EXPECT_EQ(run.report.statuses.back(), QStringLiteral("Ready"));

    // The same run, not stopped, hands its audit over.
    run.report.on_status = nullptr;
    run.ask.files.push_back(dat);
    const Outcome& done = run.go(kAuditCollection);
    EXPECT_TRUE(done.succeeded());
    const auto audit = done.result_as<Audit>();
    ASSERT_NE(audit, nullptr);
    // All 40 files are unknown, as the DAT wants none of them.
    EXPECT_EQ(audit->unknown().size(), 40u);
    // The last dialog asked for was open_files.
    EXPECT_EQ(run.ask.dialog_log.back().section(u'|', 0, 0), QStringLiteral("open_files"));
}

TEST(AuditOperation, ADatFolderIsAuditedDatByDat) {
    TempDir dir;
    // One DAT in a subfolder, one at the top, and a text file that is not a DAT.
    dir.write("dats/nes/one.dat", logiqx("One", {{"A", {{"a.bin", rom(100, 'a')}}}}).toUtf8());
    dir.write("dats/two.dat", logiqx("Two", {{"B", {{"b.bin", rom(100, 'b')}}}}).toUtf8());
    dir.write("dats/readme.txt", "not a DAT");
    dir.write("roms/a.bin", rom(100, 'a'));
    ScopedEnv cache_home("XDG_CACHE_HOME", dir.file("cache").toUtf8());
    OperationRun run;
    run.job.list_folder = dir.file("roms");
    // No folder queued: the folder dialog is cancelled and the run refused.
    EXPECT_TRUE(run.go(kAuditCollectionFolder).refused) << "a cancelled folder dialog";
    run.ask.folders.push_back(dir.file("dats"));
    const Outcome& done = run.go(kAuditCollectionFolder);
    EXPECT_TRUE(done.succeeded());
    const auto audit = done.result_as<Audit>();
    ASSERT_NE(audit, nullptr);
    QStringList summaries;
    for (const DatAudit& d : audit->results())
        summaries << audit_summary(d);
    // Sorted, as the order the DATs are read in is not fixed.
    summaries.sort();
    // One's A is complete from roms/a.bin; Two's B is missing; readme.txt gives no result.
    EXPECT_EQ(summaries, (QStringList{"One: 1 of 1 game complete, 0 partial, 0 missing; 0 "
                                      "unknown, 0 damaged",
                                      "Two: 0 of 1 game complete, 0 partial, 1 missing; 0 "
                                      "unknown, 0 damaged"}));
    EXPECT_EQ(run.ask.dialog_log.back().section(u'|', 0, 0), QStringLiteral("browse_for_folder"));
}

TEST(AuditOperation, WhatADatLeavesOutIsLoggedAndItsOtherGamesAudited) {
    TempDir dir;
    const QByteArray a = rom(100, 'a'), c = rom(100, 'c');
    // A clrmamepro DAT whose third line gives b.bin a 9-digit crc.
    const QString dat = dir.write(
        "set.dat", ("clrmamepro ( name \"Set\" )\n"
                    "game ( name A rom ( name a.bin size 100 crc " + crc32_hex(a) + " ) )\n"
                    "game ( name B rom ( name b.bin size 100 crc 123456789 )\n"
                    "  rom ( name c.bin size 100 crc " + crc32_hex(c) + " ) )\n")
                       .toUtf8());
    dir.write("roms/a.bin", a);
    dir.write("roms/c.bin", c);
    ScopedEnv cache_home("XDG_CACHE_HOME", dir.file("cache").toUtf8());
    OperationRun run;
    run.job.list_folder = dir.file("roms");
    run.ask.files.push_back(dat);
    const Outcome& done = run.go(kAuditCollection);
    ASSERT_NE(done.result_as<Audit>(), nullptr) << run.report.lines.join('\n').toStdString();
    // The bad ROM is left out with its line number, and B is judged by c.bin alone.
    EXPECT_TRUE(run.report.lines.contains(
        dat + ": line 3: crc \"123456789\" is not 8 hexadecimal digits (left out)"))
        << run.report.lines.join('\n').toStdString();
    // So both games count as complete.
    EXPECT_TRUE(run.report.lines.contains(
        "Set: 2 of 2 games complete, 0 partial, 0 missing; 0 unknown, 0 damaged"))
        << run.report.lines.join('\n').toStdString();
}

TEST(SaveAsDat, TheFolderOrTheSelectionBecomesADatThatAuditsItComplete) {
    TempDir dir;
    // An archive, a loose file and a folder holding a file: three games.
    ASSERT_TRUE(raw_archive(dir.file("set/Zipped.zip"), {{"a.bin", rom(300, 'a')}}));
    dir.write("set/Loose.bin", rom(301, 'b'));
    dir.write("set/Folder/one.bin", rom(302, 'c'));
    ScopedEnv cache_home("XDG_CACHE_HOME", dir.file("cache").toUtf8());
    OperationRun run;
    run.job.list_folder = dir.file("set");
    // No file queued: the save dialog is cancelled and the run refused.
    EXPECT_TRUE(run.go(kSaveAsDat).refused) << "a cancelled save dialog";
    // The offered file is the folder's name plus .dat, beside the folder.
    EXPECT_EQ(run.ask.dialog_log.back(),
              "save_file|Save as DAT|DAT Files|*.dat|" + dir.file("set.dat"))
        << "offered beside the folder, never inside it";

    run.ask.files.push_back(dir.file("My Set.dat"));
    ASSERT_TRUE(run.go(kSaveAsDat).succeeded()) << run.report.lines.join('\n').toStdString();
    // The last log line names the file with its game and ROM counts.
    EXPECT_EQ(run.report.lines.back(), "Wrote " + dir.file("My Set.dat") + ": 3 games, 3 ROMs");
    Dat dat;
    ASSERT_TRUE(read_dat(dir.file("My Set.dat"), &dat).ok());
    // The DAT takes its name from the file name without .dat.
    EXPECT_EQ(dat.name, "My Set");
    QStringList games;
    for (const DatGame& g : dat.games)
        games << g.name + ": " + g.roms.front().name;
    // A folder, a loose file and an archive each become a game: the folder's name, the file's name
    // without extension, and the archive's name without .zip, in name order.
    EXPECT_EQ(games, (QStringList{"Folder: one.bin", "Loose: Loose.bin", "Zipped: a.bin"}));
    run.ask.files.push_back(dir.file("My Set.dat"));
    // Auditing the folder against the new DAT finds all three complete.
    ASSERT_TRUE(run.go(kAuditCollection).succeeded());
    EXPECT_TRUE(run.report.lines.contains(
        "My Set: 3 of 3 games complete, 0 partial, 0 missing; 0 unknown, 0 damaged"))
        << run.report.lines.join('\n').toStdString();

    // Only the selection; an existing DAT is replaced only when the user says so.
    const QByteArray before = read_all(dir.file("My Set.dat"));
    // Only Loose.bin is selected now.
    run.job.list_selection = {dir.file("set/Loose.bin")};
    run.ask.files.push_back(dir.file("My Set.dat"));
    // No to replacing: refused, the DAT unchanged.
    run.ask.answers.push_back(Answer::No);
    EXPECT_TRUE(run.go(kSaveAsDat).refused);
    EXPECT_EQ(read_all(dir.file("My Set.dat")), before);
    run.ask.files.push_back(dir.file("My Set.dat"));
    run.ask.answers.push_back(Answer::Yes);
    // Yes to replacing: the DAT now holds the one selected game.
    ASSERT_TRUE(run.go(kSaveAsDat).succeeded());
    ASSERT_TRUE(read_dat(dir.file("My Set.dat"), &dat).ok());
    ASSERT_EQ(dat.games.size(), 1u);
    EXPECT_EQ(dat.games.front().name, "Loose");

    // Never over a file it describes; damage is said, and the DAT of the rest written.
    run.job.list_selection = {dir.file("set/Loose.bin")};
    // The chosen file is the selected file itself.
    run.ask.files.push_back(dir.file("set/Loose.bin"));
    EXPECT_TRUE(run.go(kSaveAsDat).refused);
    EXPECT_TRUE(run.texts().back().contains("one of the files it would describe"));
    // Loose.bin keeps its bytes.
    EXPECT_EQ(read_all(dir.file("set/Loose.bin")), rom(301, 'b'));
    // A damaged archive joins the folder.
    dir.write("set/Broken.zip", "PK\x03\x04 cut short");
    // No selection: the whole folder is described.
    run.job.list_selection.clear();
    run.ask.files.push_back(dir.file("broken.dat"));
    const Outcome& broken = run.go(kSaveAsDat);
    // The damaged archive counts as one failure; the line before the last gives its reason, and
    // the DAT of the other three games is still written.
    EXPECT_EQ(broken.failures, 1);
    ASSERT_GE(run.report.lines.size(), 2);
    EXPECT_TRUE(run.report.lines[run.report.lines.size() - 2].startsWith(
        dir.file("set/Broken.zip") + ": "))
        << run.report.lines.join('\n').toStdString();
    EXPECT_EQ(run.report.lines.back(),
              "Wrote " + dir.file("broken.dat") + ": 3 games, 3 ROMs; 1 left out");
    ASSERT_TRUE(read_dat(dir.file("broken.dat"), &dat).ok());
    EXPECT_EQ(dat.games.size(), 3u);
}

// The Verify box of the DAT dialog: every file read through, so data that fails its own CRC is
// damaged even where the archive's directory looks right.
TEST(AuditOperation, TheVerifyBoxReadsEveryFileThrough) {
    TempDir dir;
    const QString dat =
        dir.write("set.dat", logiqx("Set", {{"G", {{"g.bin", rom(3000, 'g')}}}}).toUtf8());
    ASSERT_TRUE(raw_archive(dir.file("roms/G.zip"), {{"g.bin", rom(3000, 'g')}}, {true}));
    QByteArray bytes = read_all(dir.file("roms/G.zip"));
    // Flips one bit at 30 + 5 + 100: past a 30-byte local header and the 5 bytes of g.bin, 100
    // bytes into the entry's data when no extra field follows. The directory keeps its CRC, so
    // only reading the data through finds the mismatch.
    bytes[30 + 5 + 100] = char(bytes[30 + 5 + 100] ^ 1);
    ASSERT_TRUE(write_all(dir.file("roms/G.zip"), bytes));
    ScopedEnv cache_home("XDG_CACHE_HOME", dir.file("cache").toUtf8());
    // The same archive audited quick and with Verify: only the second finds it damaged.
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "quick");
        OperationRun run;
        run.job.list_folder = dir.file("roms");
        run.ask.files.push_back(dat);
        run.ask.verify_choices.push_back(verify);
        const Outcome& done = run.go(kAuditCollection);
        const auto audit = done.result_as<Audit>();
        ASSERT_NE(audit, nullptr);
        EXPECT_EQ(audit->request().verify, verify);
        EXPECT_EQ(audit->damaged().size(), verify ? 1u : 0u);
    }
}

TEST(AuditOperation, AFrontWithoutOpenFilesAsksForOneFile) {
    // Dialogs that know only open_file, as the command line's answers do.
    ScriptedDialogs one;
    one.files.push_back(QStringLiteral("/dats/a.dat"));
    // The qualified call runs the base class's open_files without virtual dispatch; as the log
    // shows, it asks through open_file and wraps the one file in a list.
    const std::optional<QStringList> chosen = one.Dialogs::open_files("t", "f", "s");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QStringList{"/dats/a.dat"});
    EXPECT_EQ(one.dialog_log, QStringList{"open_file|t|f|s"});
    // With no file left to answer, the cancel comes back as no list.
    EXPECT_FALSE(one.Dialogs::open_files("t", "f", "s").has_value()) << "a cancel stays one";
}

TEST_F(AuditWindow, RebuildIntoFolderPreviewsFirstThenBuildsAndTheAuditIsRefreshed) {
    audit({dat});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    // The status of a game in the first DAT's results, or Missing when no game has that name.
    const auto status_of = [&](const char* game) {
        for (const GameAudit& g : window->audit().results().front().games)
            if (g.game->name == QLatin1String(game)) return g.status;
        return GameStatus::Missing;
    };
    // Before the rebuild Delta is complete elsewhere.
    EXPECT_EQ(status_of("Delta"), GameStatus::CompleteElsewhere);
    child<QPushButton>(*window, "cmdAuditRebuild")->click();
    // The rebuild dialog is a child of the audit window.
    auto* dialog = window->findChild<frmRebuild*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    bool ended = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });

    const QString out = fx.dir.file("rebuilt");
    fx.dialogs.folders.push_back(out);
    // Browse fills the folder field with the scripted answer.
    child<QPushButton>(*dialog, "cmdRebuildBrowse")->click();
    EXPECT_EQ(child<QLineEdit>(*dialog, "txtRebuildFolder")->text(), out);
    child<QCheckBox>(*dialog, "chkRebuildTorrentZip")->setChecked(true);
    auto* run = child<QPushButton>(*dialog, "cmdRebuildRun");
    // Run stays disabled until a preview has been made.
    EXPECT_FALSE(run->isEnabled()) << "a preview comes first";

    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    const auto lines = [&] {
        QStringList out_lines;
        auto* list = child<QListWidget>(*dialog, "lstRebuild");
        for (int i = 0; i < list->count(); ++i)
            out_lines << list->item(i)->text();
        return out_lines;
    };
    // Preview lines start with Would: and name each archive to be built; Beta shows as incomplete,
    // 1 of 2.
    EXPECT_TRUE(lines().contains("Would: Built Alpha.zip (2 ROMs, from entries not read yet)")) << lines().join('\n').toStdString();
    EXPECT_TRUE(lines().contains("Would: Built Delta.zip (1 ROM, from entries not read yet)"));
    EXPECT_TRUE(lines().contains("Would: Incomplete Beta (1 of 2)"));
    // The preview does not even create the target folder.
    EXPECT_FALSE(QFileInfo::exists(out)) << "the preview touches nothing";
    ASSERT_TRUE(run->isEnabled());

    ended = false;
    run->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    EXPECT_TRUE(lines().contains("Built Alpha.zip (2 ROMs)")) << lines().join('\n').toStdString();
    EXPECT_TRUE(lines().contains("Built Delta.zip (1 ROM)"));
    // Delta.zip holds delta.bin copied from misc.zip, which stays where it was.
    EXPECT_EQ(entry_names(out + "/Delta.zip"), QStringList{"delta.bin"});
    EXPECT_TRUE(QFileInfo::exists(start("misc.zip"))) << "nothing is moved unless asked";
    // The audit window shows the audit run again, the rebuilt folder in it.
    EXPECT_EQ(status_of("Delta"), GameStatus::Complete);
    EXPECT_TRUE(run->isEnabled()) << "the same rebuild may be run again";
    child<QCheckBox>(*dialog, "chkRebuildTorrentZip")->setChecked(false);
    // Changing TorrentZip disables Run until another preview.
    EXPECT_FALSE(run->isEnabled()) << "other settings need another preview";
}

// A rebuild killed while it wrote into a game's folder left its temporary file there: the next
// rebuild (not its preview) clears it, at any depth below the folder, and its log says so.
TEST_F(AuditWindow, ARebuildClearsWhatKilledRunsLeftBelowItsFolderAndLogsIt) {
    audit({dat});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    child<QPushButton>(*window, "cmdAuditRebuild")->click();
    auto* dialog = window->findChild<frmRebuild*>();
    ASSERT_NE(dialog, nullptr);
    bool ended = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });
    const QString out = fx.dir.file("rebuilt");
    // A leftover of a killed run two folders below the rebuild folder.
    const QString left =
        fx.dir.write("rebuilt/games/disks/" + left_by_killed_run("big.chd", "disk"), "part");
    fx.dialogs.folders.push_back(out);
    child<QPushButton>(*dialog, "cmdRebuildBrowse")->click();
    const auto lines = [&] {
        QStringList out_lines;
        auto* list = child<QListWidget>(*dialog, "lstRebuild");
        for (int i = 0; i < list->count(); ++i)
            out_lines << list->item(i)->text();
        return out_lines;
    };

    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    // A preview leaves the leftover in place.
    EXPECT_TRUE(QFileInfo::exists(left)) << "a preview clears nothing";
    ended = false;
    child<QPushButton>(*dialog, "cmdRebuildRun")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    EXPECT_FALSE(QFileInfo::exists(left));
    // The run removes it and logs its full path.
    EXPECT_TRUE(lines().contains("Removed leftover " + left)) << lines().join('\n').toStdString();
}

// What a rebuild did stays once its window is closed: its lines in the main window's log and
// in a file beside the hash cache; the file list and the batch list drop what it moved away.
TEST_F(AuditWindow, ARebuildStaysInTheLogAndTheListsDropWhatItMoved) {
    ScopedEnv cache_home("XDG_CACHE_HOME", fx.dir.file("cache").toUtf8());
    // The whole start folder goes into the batch list, misc.zip included.
    w->add_folder_to_batch(fx.dir.file("start"));
    const auto in_batch = [&](const QString& path) {
        for (int i = 0; i < w->batch_model()->count(); ++i)
            if (w->batch_model()->item(i).path == path) return true;
        return false;
    };
    ASSERT_TRUE(in_batch(start("misc.zip")));
    audit({dat});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    child<QPushButton>(*window, "cmdAuditRebuild")->click();
    auto* dialog = window->findChild<frmRebuild*>();
    ASSERT_NE(dialog, nullptr);
    bool ended = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });
    child<QLineEdit>(*dialog, "txtRebuildFolder")->setText(fx.dir.file("rebuilt"));
    // Move: sources are removed once built.
    child<QCheckBox>(*dialog, "chkRebuildMove")->setChecked(true);
    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    ended = false;
    child<QPushButton>(*dialog, "cmdRebuildRun")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    QCoreApplication::processEvents();
    // misc.zip's only ROM went into Delta.zip, so misc.zip is gone.
    ASSERT_FALSE(QFileInfo::exists(start("misc.zip"))) << "its only ROM went into Delta.zip";

    const QString log = w->log_text();
    EXPECT_TRUE(log.contains("Built Alpha.zip (2 ROMs)")) << log.toStdString();
    EXPECT_TRUE(log.contains("Moved from " + start("misc.zip"))) << log.toStdString();
    const QString status = child<QLabel>(*dialog, "lblRebuildStatus")->text();
    // The status ends with "The log: " and the log file's path.
    const qsizetype at = status.indexOf("The log: ");
    ASSERT_GE(at, 0) << status.toStdString();
    // "The log: " is 9 characters, so mid(at + 9) is the path.
    const QString file = status.mid(at + 9);
    // Rebuild logs sit under the cache folder, in vantrel/logs, with names beginning "rebuild ".
    EXPECT_TRUE(file.startsWith(fx.dir.file("cache/vantrel/logs/rebuild "))) << file.toStdString();
    EXPECT_TRUE(QString::fromUtf8(read_all(file)).contains("Moved from " + start("misc.zip")));
    EXPECT_FALSE(in_batch(start("misc.zip")));
    EXPECT_TRUE(in_batch(start("Beta.zip"))) << "what was not moved stays";
    // The file list has one row for each file now in start.
    EXPECT_EQ(w->file_list_model()->rowCount(), QDir(start("")).entryList(QDir::Files).size());
    dialog->close();
    EXPECT_TRUE(w->log_text().contains("Built Alpha.zip (2 ROMs)")) << "closing keeps the log";
}

TEST_F(AuditWindow, AnAuditAndItsRebuildReadTheDatOnceAndClosingDuringTheRefreshStopsIt) {
    // The DAT read count before the audit.
    const int reads = dat_files_read();
    audit({dat});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    child<QPushButton>(*window, "cmdAuditRebuild")->click();
    auto* dialog = window->findChild<frmRebuild*>();
    ASSERT_NE(dialog, nullptr);
    bool ended = false, audited = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });
    QObject::connect(dialog, &frmRebuild::audited, [&] { audited = true; });
    child<QLineEdit>(*dialog, "txtRebuildFolder")->setText(fx.dir.file("rebuilt"));
    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));

    // The run is held where it brings the audit up to date, and the window closed there: the
    // close must not wait for the run, and the stop must reach the refresh.
    std::atomic<bool> stop_seen{false};
    QPointer<frmRebuild> guard(dialog);
    // Called with each status of the run; it acts only on the audit refresh.
    dialog->worker_status = [&, dialog](const QString& status) {
        if (status != QLatin1String("Refreshing the audit")) return;
        // The close is queued so that it runs on the dialog's thread.
        QMetaObject::invokeMethod(dialog, [dialog] { dialog->close(); }, Qt::QueuedConnection);
        // Waits up to 1,000 × 10 ms = 10 s for the close to request a stop; that needs the
        // dialog's thread free while this waits.
        for (int i = 0; i < 1000 && !dialog->stop_requested(); ++i)
            QThread::msleep(10);
        // Written here and read by the test after the run, hence the atomic.
        stop_seen = dialog->stop_requested();
    };
    ended = false;
    child<QPushButton>(*dialog, "cmdRebuildRun")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    EXPECT_TRUE(stop_seen) << "closing the window asks the run to stop at once";
    // The window may be deleted or only hidden once the run has stopped.
    EXPECT_TRUE(wait_until([&] { return guard.isNull() || !guard->isVisible(); }))
        << "the window closes once the run has stopped";
    EXPECT_TRUE(child<QLabel>(*dialog, "lblRebuildStatus")->text().startsWith(
        "Stopped: what was written is complete. The log: "));
    // A stopped refresh emits no audited signal.
    EXPECT_FALSE(audited) << "a stopped refresh hands on no audit";
    // What was written before the stop remains.
    EXPECT_TRUE(QFileInfo::exists(fx.dir.file("rebuilt/Alpha.zip")));

    // The audit, the preview and the rebuild read the DAT once between them.
    EXPECT_EQ(dat_files_read() - reads, 1);
}

TEST_F(AuditWindow, TheLayoutIsChosenInTheWindowAndFamiliesShowAsSuch) {
    // One archive each for the parent and its clone.
    ASSERT_TRUE(raw_archive(start("Par.zip"), {{"p.bin", rom(1200, 'p')}}));
    ASSERT_TRUE(raw_archive(start("Clo.zip"), {{"c.bin", rom(1200, 'q')}}));
    Game parent{"Par", {{"p.bin", rom(1200, 'p')}}};
    Game clone{"Clo", {{"c.bin", rom(1200, 'q')}}};
    // Clo is a clone of Par.
    clone.cloneof = "Par";
    const QString family = fx.dir.write("family.dat", logiqx("Family", {parent, clone}).toUtf8());
    audit({family});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    auto* layout = child<QComboBox>(*window, "cmbAuditLayout");
    // The layouts offered, starting from the DAT's own.
    EXPECT_EQ(items(layout), (QStringList{"As the DAT says", "Full non-merged", "Non-merged",
                                          "Split", "Merged"}));
    EXPECT_EQ(layout->currentText(), "As the DAT says");
    const QAbstractItemModel* m = tree()->model();
    const auto family_of = [&](const char* game) {
        return m->index(row_named(m, game).row(), AuditModel::Family).data().toString();
    };
    // The Family column names a clone's parent and is empty for the parent.
    EXPECT_EQ(family_of("Clo"), "Clone of Par");
    EXPECT_EQ(family_of("Par"), "");
    EXPECT_TRUE(child<QLabel>(*window, "lblAuditCounts")->text().startsWith(
        "Family: 2 of 2 games complete"));

    // Merged: one set, the parent's, and the clone's ROM is looked for in it.
    const int reads = dat_files_read();
    // Merged takes effect as the box changes.
    layout->setCurrentIndex(layout->findText("Merged"));
    EXPECT_EQ(dat_files_read(), reads) << "another layout reads nothing again";
    // Fetched again after the layout change.
    m = tree()->model();
    // Merged leaves Clo without a row of its own.
    EXPECT_EQ(row_named(m, "Clo"), QModelIndex());
    const QModelIndex par = row_named(m, "Par");
    ASSERT_TRUE(par.isValid());
    // Par is complete elsewhere, as c.bin is in Clo.zip rather than Par.zip.
    EXPECT_EQ(m->index(par.row(), AuditModel::Status).data().toString(), "Complete elsewhere");
    // Par's children: its own p.bin and Clo's c.bin, found in their own archives.
    EXPECT_EQ(names_of(m, par, AuditModel::Family), (QStringList{"", "Of clone Clo"}));
    EXPECT_EQ(names_of(m, par, AuditModel::Location),
              (QStringList{start("Par.zip/p.bin"), start("Clo.zip/c.bin")}));
    shoot(*window, "audit_layout");

    // The rebuild takes the window's layout, and another of its own.
    child<QPushButton>(*window, "cmdAuditRebuild")->click();
    auto* dialog = window->findChild<frmRebuild*>();
    ASSERT_NE(dialog, nullptr);
    bool ended = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });
    auto* rebuild_layout = child<QComboBox>(*dialog, "cmbRebuildLayout");
    // The rebuild starts from the audit window's layout.
    EXPECT_EQ(rebuild_layout->currentText(), "Merged");
    child<QLineEdit>(*dialog, "txtRebuildFolder")->setText(fx.dir.file("out"));
    const auto preview = [&] {
        ended = false;
        child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
        EXPECT_TRUE(wait_until([&] { return ended; }));
        QStringList lines;
        auto* list = child<QListWidget>(*dialog, "lstRebuild");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    };
    QStringList lines = preview();
    EXPECT_TRUE(lines.contains("Would: Built Par.zip (2 ROMs, from entries not read yet)"))
        << lines.join('\n').toStdString();
    // Split: one archive per game.
    rebuild_layout->setCurrentIndex(rebuild_layout->findText("Split"));
    // A changed layout disables Run until another preview.
    EXPECT_FALSE(child<QPushButton>(*dialog, "cmdRebuildRun")->isEnabled())
        << "another layout asks for another preview";
    lines = preview();
    EXPECT_TRUE(lines.contains("Would: Built Par.zip (1 ROM, from entries not read yet)"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Would: Built Clo.zip (1 ROM, from entries not read yet)"))
        << lines.join('\n').toStdString();
    shoot(*dialog, "rebuild_layout");
}

TEST_F(AuditWindow, TheRebuildKeepsOneGamePerFamilyAndRemembersItsChoices) {
    // Both archives hold a g.bin, with different bytes.
    ASSERT_TRUE(raw_archive(start("us.zip"), {{"g.bin", rom(1300, 'u')}}));
    ASSERT_TRUE(raw_archive(start("jp.zip"), {{"g.bin", rom(1300, 'j')}}));
    const QString family = fx.dir.write(
        "regions.dat", logiqx("Regions", {{"Game (USA)", {{"g.bin", rom(1300, 'u')}}},
                                          {"Game (Japan)", {{"g.bin", rom(1300, 'j')}}}})
                           .toUtf8());
    // Each call runs a new audit against the regions DAT and opens its rebuild dialog.
    const auto open_rebuild = [&] {
        audit({family});
        frmAudit* window = shown();
        child<QPushButton>(*window, "cmdAuditRebuild")->click();
        return window->findChild<frmRebuild*>();
    };
    frmRebuild* dialog = open_rebuild();
    ASSERT_NE(dialog, nullptr);
    bool ended = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });
    child<QLineEdit>(*dialog, "txtRebuildFolder")->setText(fx.dir.file("one"));
    child<QCheckBox>(*dialog, "chkRebuildOnePerFamily")->setChecked(true);
    child<QCheckBox>(*dialog, "chkRebuildPreferPresent")->setChecked(true);
    // The region order tried: jpn before usa.
    child<QLineEdit>(*dialog, "txtRebuildPrefer")->setText("jpn, usa");
    child<QLineEdit>(*dialog, "txtRebuildLanguages")->setText("fr");
    child<QCheckBox>(*dialog, "chkRebuildIncomplete")->setChecked(true);
    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return ended; }));
    QStringList lines;
    auto* list = child<QListWidget>(*dialog, "lstRebuild");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    // The Japanese game is kept, the USA one not.
    EXPECT_TRUE(lines.contains("Would: Built Game (Japan).zip (1 ROM, from entries not read yet)"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains("Game (USA).zip")) << lines.join('\n').toStdString();
    shoot(*dialog, "rebuild_one_per_family");

    // A region that is none is said, and nothing runs.
    child<QLineEdit>(*dialog, "txtRebuildPrefer")->setText("Atlantis");
    // The message count before the refused previews.
    const std::size_t told = fx.dialogs.messages.size();
    // A name that is no region is reported and nothing runs, so no finish is waited for.
    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_EQ(fx.dialogs.messages.size(), told + 1);
    EXPECT_TRUE(fx.dialogs.messages.back().text.contains("\"Atlantis\" is no region"))
        << fx.dialogs.messages.back().text.toStdString();
    child<QLineEdit>(*dialog, "txtRebuildPrefer")->setText("jpn, usa");
    // The same for a language that is none.
    child<QLineEdit>(*dialog, "txtRebuildLanguages")->setText("fr, Klingon");
    child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
    ASSERT_EQ(fx.dialogs.messages.size(), told + 2);
    EXPECT_TRUE(fx.dialogs.messages.back().text.contains("\"Klingon\" is no language"))
        << fx.dialogs.messages.back().text.toStdString();

    // The next rebuild window starts from the choices of the last run.
    frmRebuild* next = open_rebuild();
    ASSERT_NE(next, nullptr);
    // A different dialog from the first.
    ASSERT_NE(next, dialog);
    EXPECT_EQ(child<QLineEdit>(*next, "txtRebuildFolder")->text(), fx.dir.file("one"));
    EXPECT_TRUE(child<QCheckBox>(*next, "chkRebuildOnePerFamily")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(*next, "chkRebuildPreferPresent")->isChecked());
    EXPECT_EQ(child<QLineEdit>(*next, "txtRebuildPrefer")->text(), "jpn, usa");
    EXPECT_EQ(child<QLineEdit>(*next, "txtRebuildLanguages")->text(), "fr");
    EXPECT_TRUE(child<QCheckBox>(*next, "chkRebuildIncomplete")->isChecked());
    // Move always starts unchecked.
    EXPECT_FALSE(child<QCheckBox>(*next, "chkRebuildMove")->isChecked())
        << "deleting sources is asked for each time";
}

TEST_F(AuditWindow, TheRebuildCanPreferTheGamesPresentWithinAFamily) {
    // Only the Japanese game's archive exists.
    ASSERT_TRUE(raw_archive(start("jp.zip"), {{"g.bin", rom(1300, 'j')}}));
    const QString family = fx.dir.write(
        "regions.dat", logiqx("Regions", {{"Game (USA)", {{"g.bin", rom(1300, 'u')}}},
                                          {"Game (Japan)", {{"g.bin", rom(1300, 'j')}}}})
                           .toUtf8());
    audit({family});
    frmAudit* window = shown();
    child<QPushButton>(*window, "cmdAuditRebuild")->click();
    frmRebuild* dialog = window->findChild<frmRebuild*>();
    ASSERT_NE(dialog, nullptr);
    bool ended = false;
    QObject::connect(dialog, &frmRebuild::finished_run, [&] { ended = true; });
    auto* one = child<QCheckBox>(*dialog, "chkRebuildOnePerFamily");
    auto* present = child<QCheckBox>(*dialog, "chkRebuildPreferPresent");
    // A choice within a family: there only where one game per family is kept.
    one->setChecked(false);
    EXPECT_FALSE(present->isEnabled());
    one->setChecked(true);
    EXPECT_TRUE(present->isEnabled());
    child<QLineEdit>(*dialog, "txtRebuildFolder")->setText(fx.dir.file("one"));
    child<QLineEdit>(*dialog, "txtRebuildPrefer")->setText("usa");
    const auto preview = [&] {
        ended = false;
        child<QPushButton>(*dialog, "cmdRebuildPreview")->click();
        EXPECT_TRUE(wait_until([&] { return ended; }));
        QStringList lines;
        auto* list = child<QListWidget>(*dialog, "lstRebuild");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines.join('\n');
    };
    // Without it, usa decides and the Japanese game is not built.
    QString lines = preview();
    EXPECT_FALSE(lines.contains("Game (Japan).zip")) << lines.toStdString();
    present->setChecked(true);
    // With it, the game that is present wins.
    lines = preview();
    EXPECT_TRUE(lines.contains("Would: Built Game (Japan).zip (1 ROM, from entries not read yet)"))
        << lines.toStdString();
    // The box is enabled again once the preview has run.
    EXPECT_TRUE(present->isEnabled()) << "enabled again after the run";
}

TEST_F(AuditWindow, WithSeveralDatsSaveFixdatWritesOnePerDatNotComplete) {
    const QString other = fx.dir.write(
        "other.dat", logiqx("Other Set", {{"Omega", {{"omega.bin", rom(300, 'o')}}}}).toUtf8());
    // done.dat wants only alpha.bin, which Alpha.zip has, so it is complete.
    const QString done = fx.dir.write(
        "done.dat", logiqx("Done Set", {{"Alpha", {{"alpha.bin", data("Alpha", 0)}}}}).toUtf8());
    audit({dat, other, done});
    frmAudit* window = shown();
    ASSERT_NE(window, nullptr);
    const QString folder = fx.dir.file("fixes");
    // With several DATs a folder is asked for instead of a file.
    fx.dialogs.folders.push_back(folder);
    child<QPushButton>(*window, "cmdSaveFixdat")->click();
    // One fixdat per incomplete DAT, named after the DAT with " (fixdat)".
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList{"Other Set (fixdat).dat", "Test Set (fixdat).dat"}))
        << "the complete DAT has none";
    Dat fix;
    ASSERT_TRUE(read_dat(folder + "/Other Set (fixdat).dat", &fix).ok());
    ASSERT_EQ(fix.games.size(), 1u);
    EXPECT_EQ(fix.games.front().name, "Omega");

    // Saved again: asked before what is there is replaced; a No keeps it.
    fx.dialogs.folders.push_back(folder);
    fx.dialogs.answers.push_back(Answer::No);
    // Shortened to 3 bytes so a replacement would show.
    QFile::resize(folder + "/Other Set (fixdat).dat", 3);
    child<QPushButton>(*window, "cmdSaveFixdat")->click();
    // Saving again asks first about files already there; No leaves them.
    EXPECT_TRUE(fx.dialogs.messages.back().text.contains("already exist in")) <<
        fx.dialogs.messages.back().text.toStdString();
    EXPECT_EQ(QFileInfo(folder + "/Other Set (fixdat).dat").size(), 3);
}

// The whole collection at a glance: a DAT folder's tree against a ROM folder, per DAT and per
// folder its counts and completeness; the games behind them; a fix, preview first, into the ROM
// folder; and the counts again after a file goes.
TEST_F(AuditWindow, TheCollectionShowsEachDatsCountsAndFixesThemIntoTheRomFolder) {
    // A DAT folder tree with One under Nintendo and Two at the top.
    fx.dir.write("dats/Nintendo/One.dat",
                 logiqx("One", {{"A", {{"a.bin", rom(500, 'a')}}}, {"B", {{"b.bin", rom(501, 'b')}}}})
                     .toUtf8());
    fx.dir.write("dats/Two.dat", logiqx("Two", {{"C", {{"c.bin", rom(502, 'c')}}}}).toUtf8());
    fx.dir.write("dats/readme.txt", "not a DAT");
    // a.bin loose, c.bin in C.zip; b.bin is nowhere.
    fx.dir.write("collection/a.bin", rom(500, 'a'));
    ASSERT_TRUE(raw_archive(fx.dir.file("collection/C.zip"), {{"c.bin", rom(502, 'c')}}));

    w->prepare_options_menu();
    QAction* open = child<QAction>(*w, "menOptionsCollection");
    ASSERT_TRUE(open->isEnabled());
    open->trigger();
    auto* c = w->findChild<frmCollection*>();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    bool scanned = false;
    QObject::connect(c, &frmCollection::scanned, [&] { scanned = true; });
    fx.dialogs.folders.push_back(fx.dir.file("dats"));
    // The DAT folder is chosen first, and the status then asks for the ROM folder.
    child<QPushButton>(*c, "cmdCollectionDats")->click();
    EXPECT_EQ(child<QLabel>(*c, "lblCollectionStatus")->text(), "Choose the ROM folder.");
    fx.dialogs.folders.push_back(fx.dir.file("collection"));
    child<QPushButton>(*c, "cmdCollectionRoms")->click();
    ASSERT_TRUE(wait_until([&] { return scanned; }));

    auto* tree = child<QTreeWidget>(*c, "tvwCollection");
    // The first five columns joined: name, complete, partial, missing and completeness.
    const auto row = [](const QTreeWidgetItem* item) {
        QStringList cells;
        for (int column = 0; column < 5; ++column)
            cells << item->text(column);
        return cells.join(" | ");
    };
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    const QTreeWidgetItem* nintendo = tree->topLevelItem(0);
    // One's A is found and B missing, 1 of 2 games: 50%.
    EXPECT_EQ(row(nintendo), "Nintendo | 1 | 0 | 1 | 50%") << "a folder sums its DATs";
    ASSERT_EQ(nintendo->childCount(), 1);
    EXPECT_EQ(row(nintendo->child(0)), "One | 1 | 0 | 1 | 50%");
    // Two's C is found in C.zip: 100%.
    EXPECT_EQ(row(tree->topLevelItem(1)), "Two | 1 | 0 | 0 | 100%");
    EXPECT_EQ(child<QLabel>(*c, "lblCollectionStatus")->text(),
              "2 of 3 games complete over 2 DATs; 0 unknown, 0 damaged files");
    // Both folders are kept in the settings.
    EXPECT_EQ(fx.settings.get("Collection", "DatFolder", {}), fx.dir.file("dats"));
    EXPECT_EQ(fx.settings.get("Collection", "RomFolder", {}), fx.dir.file("collection"));
    shoot(*c, "collection");

    // The games behind the counts, as an audit shows them.
    child<QPushButton>(*c, "cmdCollectionGames")->click();
    frmAudit* games = c->findChild<frmAudit*>();
    ASSERT_NE(games, nullptr);
    EXPECT_TRUE(games->isVisible());
    games->close();

    // Fix: the rebuild into the ROM folder, a preview first; nothing written by the preview.
    child<QPushButton>(*c, "cmdCollectionFix")->click();
    auto* fix = c->findChild<frmRebuild*>();
    ASSERT_NE(fix, nullptr);
    EXPECT_EQ(child<QLineEdit>(*fix, "txtRebuildFolder")->text(), fx.dir.file("collection"));
    EXPECT_FALSE(child<QPushButton>(*fix, "cmdRebuildRun")->isEnabled());
    bool previewed = false;
    QObject::connect(fix, &frmRebuild::finished_run, [&] { previewed = true; });
    child<QPushButton>(*fix, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return previewed; }));
    QStringList lines;
    auto* list = child<QListWidget>(*fix, "lstRebuild");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    // A DAT's games go under its own folder path inside the ROM folder.
    EXPECT_TRUE(lines.join('\n').contains("Would: Built Nintendo/One/A.zip"))
        << lines.join('\n').toStdString();
    // The preview creates nothing.
    EXPECT_FALSE(QFileInfo::exists(fx.dir.file("collection/Nintendo")));
    fix->close();

    // One DAT of several selected: its games alone, into its own place there.
    tree->clearSelection();
    tree->topLevelItem(1)->setSelected(true);
    child<QPushButton>(*c, "cmdCollectionFix")->click();
    // The visible rebuild window whose folder field holds folder, or null.
    const auto rebuild_into = [&](const QString& folder) -> frmRebuild* {
        for (frmRebuild* r : c->findChildren<frmRebuild*>())
            if (r->isVisible() && child<QLineEdit>(*r, "txtRebuildFolder")->text() == folder)
                return r;
        return nullptr;
    };
    // Two's rebuild targets its own folder inside the ROM folder.
    ASSERT_TRUE(wait_until([&] { return rebuild_into(fx.dir.file("collection/Two")) != nullptr; }));
    frmRebuild* two = rebuild_into(fx.dir.file("collection/Two"));
    previewed = false;
    QObject::connect(two, &frmRebuild::finished_run, [&] { previewed = true; });
    child<QPushButton>(*two, "cmdRebuildPreview")->click();
    ASSERT_TRUE(wait_until([&] { return previewed; }));
    lines.clear();
    list = child<QListWidget>(*two, "lstRebuild");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    EXPECT_TRUE(lines.join('\n').contains("Would: Built C.zip")) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains("A.zip")) << "the other DAT is not part of it";
    two->close();
    tree->clearSelection();

    // Scanned again with nothing changed: the hash cache answers, no data is read.
    scanned = false;
    // Rescan with nothing changed.
    child<QPushButton>(*c, "cmdCollectionRescan")->click();
    ASSERT_TRUE(wait_until([&] { return scanned; }));
    ASSERT_NE(c->audit(), nullptr);
    EXPECT_EQ(c->audit()->bytes_read(), 0);
    // Both files, a.bin and C.zip, come from the hash cache.
    EXPECT_EQ(c->audit()->cached_files(), 2);

    // A file gone: the window sees it and scans again on its own.
    scanned = false;
    // The window notices the removal and rescans by itself, within 15 seconds.
    ASSERT_TRUE(QFile::remove(fx.dir.file("collection/C.zip")));
    ASSERT_TRUE(wait_until([&] { return scanned; }, 15000));
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // Two's C is now missing: 0%.
    EXPECT_EQ(row(tree->topLevelItem(1)), "Two | 0 | 0 | 1 | 0%");
}

TEST(SaveAsDat, NeverOverAFileItDescribesHoweverItsFolderIsReached) {
    TempDir dir;
    dir.write("set/Loose.bin", rom(301, 'b'));
    dir.write("set/Folder/one.bin", rom(302, 'c'));
    // view is a link to the set folder.
    ASSERT_TRUE(QFile::link(dir.file("set"), dir.file("view")));
    ScopedEnv cache_home("XDG_CACHE_HOME", dir.file("cache").toUtf8());
    // Three spellings of a file in the set folder: through the link, a folder deeper through it,
    // and with .. and . segments.
    const struct {
        const char* what;
        QString chosen;
        QString kept;
    } cases[] = {
        {"through a link to the folder", dir.file("view/Loose.bin"), dir.file("set/Loose.bin")},
        {"a folder deeper, through the link", dir.file("view/Folder/one.bin"),
         dir.file("set/Folder/one.bin")},
        {"through the link and back", dir.file("view/../set/./Loose.bin"),
         dir.file("set/Loose.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = read_all(c.kept);
        OperationRun run;
        run.job.list_folder = dir.file("set");
        run.ask.files.push_back(c.chosen);
        run.ask.answers.push_back(Answer::Yes); // were it asked whether to replace the file
        // Each spelling is refused as a file the DAT would describe, and the file keeps its bytes.
        EXPECT_TRUE(run.go(kSaveAsDat).refused);
        ASSERT_FALSE(run.texts().isEmpty());
        EXPECT_TRUE(run.texts().back().contains("one of the files it would describe"))
            << run.texts().back().toStdString();
        EXPECT_EQ(read_all(c.kept), before);
    }
}
