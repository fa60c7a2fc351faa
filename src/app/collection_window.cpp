/*
 * Shows how complete a collection is: every DAT in a DAT folder, audited against the files in a
 * ROM folder, as a tree of that folder's subfolders and DATs with their complete, partial and
 * missing games and a completeness bar. Scans run on an OperationRunner, their status lines reach
 * the window through StatusReport, and ended() takes each outcome either into the tree and m_audit
 * or, when m_then is set, to an action waiting on the selected DATs. A file-system watcher over
 * both folder trees restarts a settle timer, so a burst of changes gives one scan, and a scan
 * asked for while another runs is held in m_again. Games, Fix and Save Fixdats work on m_audit, or
 * on a fresh audit of only the DATs selected.
 */
#include "app/collection_window.h"

#include "app/accessibility.h"
#include "app/audit_window.h"
#include "app/image_list.h"
#include "app/operation_runner.h"
#include "app/qt_dialogs.h"
#include "app/rebuild_window.h"
#include "app/widget_util.h"
#include "archive/results.h"
#include "common/shown_text.h"
#include "dat/audit_report.h"
#include "dat/plan.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vt {

namespace {

// The settings section both folders are kept under, as DatFolder and RomFolder.
const QString kSection = QStringLiteral("Collection");

// Folders watched for changes at most: beyond it (a collection of a folder per game) the
// Rescan button is the way.
constexpr int kMostWatched = 2000;

// The tree's columns in the order the header labels give them; ColumnCount is their number.
enum Column { Name, Complete, Partial, Missing, Completeness, ColumnCount };
// The completeness cell's percentage as an int; a cell that has one is drawn as a bar.
constexpr int kPercentRole = Qt::UserRole + 1;
// Folder rows have no such value, which is how a DAT's row is told from a folder's.
constexpr int kDatRole = Qt::UserRole + 2; // a DAT's row: its index among the audit's results

// The completeness column: a bar filled to the share of complete games, its percentage on it.
class BarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant percent = index.data(kPercentRole);
        // A cell with no percentage is drawn as plain text.
        if (!percent.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        // Inset by 2 pixels on each side so the bars of neighbouring rows don't touch.
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent.toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        // Styles read the horizontal state to lay the bar out left to right.
        bar.state = option.state | QStyle::State_Horizontal;
        bar.palette = option.palette;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

// Complete, partial and missing games of a DAT, or summed over a folder's DATs.
struct Counts {
    int complete = 0, partial = 0, missing = 0;
    void add(const Counts& other) {
        complete += other.complete;
        partial += other.partial;
        missing += other.missing;
    }
};

// Numbers are written the English way whatever the system's locale, e.g. 12,345.
void show_counts(QTreeWidgetItem* item, const Counts& c) {
    const QLocale en(QLocale::English);
    item->setText(Complete, en.toString(c.complete));
    item->setText(Partial, en.toString(c.partial));
    item->setText(Missing, en.toString(c.missing));
    const int all = c.complete + c.partial + c.missing;
    // Rounds down, multiplying in 64 bits so a large count times 100 can't overflow: 2 complete of
    // 3 gives 66. Zero games counts as 100, so an empty DAT shows a full bar.
    const int percent = all == 0 ? 100 : int(std::int64_t(c.complete) * 100 / all);
    item->setText(Completeness, QStringLiteral("%1%").arg(percent));
    item->setData(Completeness, kPercentRole, percent);
    for (const int column : {Complete, Partial, Missing})
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    // Read out as a sentence: screen readers do not see the bar.
    item->setData(Completeness, Qt::AccessibleTextRole,
                  QStringLiteral("%1% complete: %2 of %3 games")
                      .arg(QString::number(percent), en.toString(c.complete), en.toString(all)));
}

} // namespace

// The scan's status line, shown as it comes.
class frmCollection::StatusReport final : public Report {
public:
    // Keeps the log lines for ended() to show; busy and beep do nothing here.
    explicit StatusReport(frmCollection& window)
        : m_window(window) {}
    void clear_log() override { m_lines.clear(); }
    void log(const QString& line) override { m_lines << line; }
    // The label changes as the runner reports, so the scan's progress shows as it goes.
    void status(const QString& text) override { m_window.lblCollectionStatus->setText(text); }
    void busy(bool) override {}
    void beep() override {}
    // Hands the lines over and leaves an empty list, so each scan's lines are shown once.
    QStringList take_lines() { return std::exchange(m_lines, {}); }

private:
    frmCollection& m_window;
    QStringList m_lines;
};

frmCollection::frmCollection(Dialogs* dialogs, SettingsStore* settings, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_report(std::make_unique<StatusReport>(*this)) {
    // Without dialogs given, real ones are made and owned by this window.
    if (dialogs) {
        m_dialogs = dialogs;
    } else {
        m_own_dialogs = std::make_unique<QtDialogs>(this);
        m_dialogs = m_own_dialogs.get();
    }
    // Made after the report and dialogs, which it is given by reference.
    m_runner = std::make_unique<OperationRunner>(*m_report, *m_dialogs);
    m_watcher = new QFileSystemWatcher(this);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    // A scan waits until 1.5 s have passed with no change: changes at 0, 1 and 2 s give one scan
    // at 3.5 s, since each change restarts the timer.
    m_settle->setInterval(1500);
    // Files come and go in bursts (a rebuild writes many): one scan once they have settled.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle,
            qOverload<>(&QTimer::start));
    connect(m_settle, &QTimer::timeout, this, [this] {
        // During a scan the new one is only noted; ended() restarts the timer once the scan is
        // over.
        if (scanning())
            m_again = true;
        else
            rescan();
    });
    setObjectName(QStringLiteral("frmCollection"));
    setWindowTitle(QStringLiteral("Collection"));
    setWindowIcon(program_icon());
    build();
    name_for_screen_readers(*this);
    connect(m_runner.get(), &OperationRunner::finished, this, &frmCollection::ended);
}

frmCollection::~frmCollection() {
    // Reset here, before any member is destroyed, so the scan is over while the report and dialogs
    // it uses still exist.
    m_runner->request_stop();
    m_runner.reset();
}

void frmCollection::build() {
    lblCollectionDats =
        named(new QLabel(QStringLiteral("&DAT folder:"), this), "lblCollectionDats");
    txtCollectionDats = text_box(this, "txtCollectionDats");
    lblCollectionDats->setBuddy(txtCollectionDats);
    cmdCollectionDats =
        named(new QPushButton(QStringLiteral("Browse..."), this), "cmdCollectionDats");
    lblCollectionRoms =
        named(new QLabel(QStringLiteral("&ROM folder:"), this), "lblCollectionRoms");
    txtCollectionRoms = text_box(this, "txtCollectionRoms");
    lblCollectionRoms->setBuddy(txtCollectionRoms);
    cmdCollectionRoms =
        named(new QPushButton(QStringLiteral("Browse..."), this), "cmdCollectionRoms");
    cmdCollectionDats->setAccessibleName(QStringLiteral("Browse for the DAT folder"));
    cmdCollectionRoms->setAccessibleName(QStringLiteral("Browse for the ROM folder"));
    // Both folders come back from the last use; with no settings they start empty.
    if (m_settings) {
        txtCollectionDats->setText(m_settings->get(kSection, QStringLiteral("DatFolder"), {}));
        txtCollectionRoms->setText(m_settings->get(kSection, QStringLiteral("RomFolder"), {}));
    }

    tvwCollection = named(new QTreeWidget(this), "tvwCollection");
    tvwCollection->setColumnCount(ColumnCount);
    tvwCollection->setHeaderLabels({QStringLiteral("DAT"), QStringLiteral("Complete"),
                                    QStringLiteral("Partial"), QStringLiteral("Missing"),
                                    QStringLiteral("Completeness")});
    tvwCollection->setItemDelegateForColumn(Completeness, new BarDelegate(tvwCollection));
    tvwCollection->setUniformRowHeights(true);
    tvwCollection->setAlternatingRowColors(true);
    tvwCollection->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = tvwCollection->header();
    header->setStretchLastSection(false);
    // The name column takes all spare width; the three count columns are as wide as the word
    // "Complete" plus three characters, and the bar 18 characters.
    header->setSectionResizeMode(Name, QHeaderView::Stretch);
    const int digits = fontMetrics().horizontalAdvance(QStringLiteral("Complete")) +
                       fontMetrics().averageCharWidth() * 3;
    for (const int column : {Complete, Partial, Missing})
        header->resizeSection(column, digits);
    header->resizeSection(Completeness, fontMetrics().averageCharWidth() * 18);

    lblCollectionStatus = named(new QLabel(this), "lblCollectionStatus");
    // Plain text, so a folder name with markup characters shows as written.
    lblCollectionStatus->setTextFormat(Qt::PlainText);
    lblCollectionStatus->setWordWrap(true);
    cmdCollectionRescan =
        named(new QPushButton(QStringLiteral("Re&scan"), this), "cmdCollectionRescan");
    cmdCollectionGames =
        named(new QPushButton(QStringLiteral("&Games..."), this), "cmdCollectionGames");
    cmdCollectionFix = named(new QPushButton(QStringLiteral("F&ix..."), this), "cmdCollectionFix");
    cmdCollectionFixdats = named(new QPushButton(QStringLiteral("Save Fi&xdats..."), this),
                                 "cmdCollectionFixdats");
    cmdCollectionClose =
        named(new QPushButton(QStringLiteral("Close"), this), "cmdCollectionClose");
    cmdCollectionGames->setToolTip(QStringLiteral("Every game of the DATs, as an audit shows it"));
    cmdCollectionFix->setToolTip(
        QStringLiteral("Rebuild the selected DATs' games (all, when none is selected) into the "
                       "ROM folder, each DAT in its own folder there (a preview comes first)"));
    cmdCollectionFixdats->setToolTip(
        QStringLiteral("A DAT of what is missing, one for each selected DAT not complete (all, "
                       "when none is selected)"));
    // Off until a scan has given an audit to work on.
    for (QPushButton* b : {cmdCollectionGames, cmdCollectionFix, cmdCollectionFixdats})
        b->setEnabled(false);

    auto* folders = new QGridLayout;
    folders->addWidget(lblCollectionDats, 0, 0);
    folders->addWidget(txtCollectionDats, 0, 1);
    folders->addWidget(cmdCollectionDats, 0, 2);
    folders->addWidget(lblCollectionRoms, 1, 0);
    folders->addWidget(txtCollectionRoms, 1, 1);
    folders->addWidget(cmdCollectionRoms, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdCollectionRescan);
    buttons->addWidget(cmdCollectionGames);
    buttons->addWidget(cmdCollectionFix);
    buttons->addWidget(cmdCollectionFixdats);
    buttons->addStretch(1);
    buttons->addWidget(cmdCollectionClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(folders);
    layout->addWidget(tvwCollection, 1);
    layout->addWidget(lblCollectionStatus);
    layout->addLayout(buttons);
    // A starting size in font units: 100 average characters by 30 lines.
    resize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 30);

    setTabOrder(txtCollectionDats, cmdCollectionDats);
    setTabOrder(cmdCollectionDats, txtCollectionRoms);
    setTabOrder(txtCollectionRoms, cmdCollectionRoms);
    setTabOrder(cmdCollectionRoms, tvwCollection);
    setTabOrder(tvwCollection, cmdCollectionRescan);

    connect(cmdCollectionDats, &QPushButton::clicked, this, [this] {
        browse(txtCollectionDats, QStringLiteral("Select the folder of DAT files"));
    });
    connect(cmdCollectionRoms, &QPushButton::clicked, this, [this] {
        browse(txtCollectionRoms, QStringLiteral("Select the folder the collection is kept in"));
    });
    connect(cmdCollectionRescan, &QPushButton::clicked, this, &frmCollection::rescan);
    connect(cmdCollectionGames, &QPushButton::clicked, this, &frmCollection::show_games);
    // Activating any row opens every game of the whole audit, not only that row's DAT's.
    connect(tvwCollection, &QTreeWidget::itemActivated, this, [this] { show_games(); });
    connect(cmdCollectionFix, &QPushButton::clicked, this, &frmCollection::fix);
    connect(cmdCollectionFixdats, &QPushButton::clicked, this, &frmCollection::save_fixdats);
    connect(cmdCollectionClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmCollection::browse(QLineEdit* box, const QString& title) {
    // A cancel or an empty choice changes nothing; any other choice is saved and scanned at once.
    const std::optional<QString> chosen = m_dialogs->browse_for_folder(title, box->text());
    if (!chosen || chosen->isEmpty()) return;
    box->setText(*chosen);
    remember();
    rescan();
}

void frmCollection::remember() {
    if (!m_settings) return;
    // Stored trimmed, the same way rescan() reads them.
    m_settings->put(kSection, QStringLiteral("DatFolder"), txtCollectionDats->text().trimmed());
    m_settings->put(kSection, QStringLiteral("RomFolder"), txtCollectionRoms->text().trimmed());
    m_settings->flush();
}

bool frmCollection::scanning() const {
    return m_runner->running();
}

void frmCollection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The collection as it is now, as soon as it is opened.
    if (std::exchange(m_scanned_once, true)) return;
    if (!txtCollectionDats->text().trimmed().isEmpty() &&
        !txtCollectionRoms->text().trimmed().isEmpty())
        rescan();
}

void frmCollection::closeEvent(QCloseEvent* event) {
    // A scan only reads: it is stopped, and the window waits for it in its destructor.
    if (scanning()) m_runner->request_stop();
    QWidget::closeEvent(event);
}

void frmCollection::rescan() {
    // A second request during a scan is dropped here; the settle timer uses m_again for that.
    if (scanning()) return;
    const QString dats = txtCollectionDats->text().trimmed();
    const QString roms = txtCollectionRoms->text().trimmed();
    // The DAT folder is checked first, so with both wrong only its message shows.
    for (const auto& [folder, what] : {std::pair{dats, QStringLiteral("DAT folder")},
                                       std::pair{roms, QStringLiteral("ROM folder")}})
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            lblCollectionStatus->setText(
                folder.isEmpty() ? QStringLiteral("Choose the %1.").arg(what)
                                 : QStringLiteral("The %1 %2 is not there.")
                                       .arg(what, escaped_name(folder)));
            return;
        }
    remember();
    cmdCollectionRescan->setEnabled(false);
    lblCollectionStatus->setText(QStringLiteral("Reading the DAT files"));
    run_audit([dats, roms](Audit& audit, const AuditEvents& events) {
        AuditRequest request;
        request.dats = {dats};
        request.paths = {roms};
        // A DAT that can't be read doesn't end the scan: its reason comes back through
        // dat_failures() and is logged.
        request.skip_unreadable_dats = true;
        return audit.run(request, events);
    });
}

// Wraps an audit call as an Operation for the runner: its outcome holds the audit on success,
// marks a stop, or counts one failure with the reason logged.
void frmCollection::run_audit(std::function<Result(Audit&, const AuditEvents&)> audit_it) {
    Operation scan{.name = "Collection",
                   .run =
                       [audit_it](const Job&, Context& context) {
                           Outcome outcome;
                           AuditEvents events;
                           events.cancel = context.cancel();
                           QElapsedTimer shown;
                           events.progress = [&](const QString& status) {
                               // Status shows at most every 250 ms; the first one always does,
                               // since the timer starts invalid.
                               if (shown.isValid() && shown.elapsed() < 250) return;
                               shown.start();
                               context.report.status(status);
                           };
                           auto audit = std::make_shared<Audit>();
                           const Result r = audit_it(*audit, events);
                           // A stop is neither a result nor a failure: ended() keeps the last
                           // audit shown.
                           if (r.code == kStopped) {
                               outcome.stopped = true;
                               return outcome;
                           }
                           // The unreadable DATs' reasons are logged even when the audit as a
                           // whole then fails.
                           for (const QString& why : audit->dat_failures())
                               context.report.log(why);
                           if (!r.ok()) {
                               ++outcome.failures;
                               context.report.log(r.why);
                               return outcome;
                           }
                           outcome.result = std::shared_ptr<const Audit>(std::move(audit));
                           return outcome;
                       },
                   .end_steps = false,
                   .beep = false,
                   .clears_log = false,
                   .refreshes_views = false,
                   .clears_leftovers = false};
    m_runner->start(scan, Job());
}

void frmCollection::ended(const Outcome& outcome) {
    cmdCollectionRescan->setEnabled(true);
    // Watched again after every scan, so folders made since the last one are included.
    watch();
    const QStringList said = m_report->take_lines();
    // Cleared before it is called, so an action that starts another scan doesn't find itself still
    // waiting. Its audit goes to the action only: m_audit and the tree stay as they were.
    if (auto then = std::exchange(m_then, nullptr)) {
        if (const auto audit = outcome.result_as<Audit>())
            then(audit);
        else if (!outcome.stopped)
            lblCollectionStatus->setText(said.isEmpty() ? QStringLiteral("The scan failed")
                                                        : said.join(u'\n'));
        // A change that came during the scan gets its scan now, after the usual settle time.
        if (std::exchange(m_again, false)) m_settle->start();
        return;
    }
    if (const auto audit = outcome.result_as<Audit>()) {
        m_audit = audit;
        fill();
        int complete = 0, games = 0;
        for (const DatAudit& d : m_audit->results()) {
            complete += d.complete;
            // A DAT adds its games less its nothing count to the total the complete games are told
            // out of.
            games += int(d.games.size()) - d.nothing;
        }
        const QLocale en(QLocale::English);
        QString status = QStringLiteral("%1 of %2 games complete over %3 DATs; %4 unknown, %5 "
                                        "damaged files")
                             .arg(en.toString(complete), en.toString(games),
                                  en.toString(qlonglong(m_audit->results().size())),
                                  en.toString(qlonglong(m_audit->unknown().size())),
                                  en.toString(qlonglong(m_audit->damaged().size())));
        if (!said.isEmpty()) status += u'\n' + said.join(u'\n');
        lblCollectionStatus->setText(status);
    } else if (outcome.stopped) {
        lblCollectionStatus->setText(QStringLiteral("Scan stopped: what is shown is the last "
                                                    "scan's"));
    } else {
        lblCollectionStatus->setText(said.isEmpty() ? QStringLiteral("The scan failed")
                                                    : said.join(u'\n'));
    }
    // On whenever any audit exists, so a failed rescan after a good one leaves them usable.
    for (QPushButton* b : {cmdCollectionGames, cmdCollectionFix, cmdCollectionFixdats})
        b->setEnabled(m_audit != nullptr);
    // Sent only for scans of the whole collection, never for an audit of selected DATs.
    Q_EMIT scanned();
    if (std::exchange(m_again, false)) m_settle->start();
}

void frmCollection::watch() {
    // Every folder watched before is dropped first, so deleted or renamed folders don't stay on
    // the list.
    if (const QStringList old = m_watcher->directories(); !old.isEmpty())
        m_watcher->removePaths(old);
    QStringList folders;
    for (const QString& root :
         {txtCollectionDats->text().trimmed(), txtCollectionRoms->text().trimmed()}) {
        if (root.isEmpty() || !QFileInfo(root).isDir()) continue;
        folders << root;
        QDirIterator below(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                           QDirIterator::Subdirectories);
        // The limit counts both trees together and each root is added regardless: a DAT root with
        // 1,999 subfolders fills the 2,000, the ROM root is still added, and none of its
        // subfolders are.
        while (below.hasNext() && folders.size() < kMostWatched)
            folders << below.next();
    }
    if (!folders.isEmpty()) m_watcher->addPaths(folders);
}

void frmCollection::fill() {
    tvwCollection->clear();
    // A node per folder of the DAT folder's tree, and one per DAT in it; a folder's counts are
    // those of every DAT below it.
    QMap<QString, QTreeWidgetItem*> folders;
    QMap<QTreeWidgetItem*, Counts> sums;
    // Makes the folders above first, from the path: "a/b" makes "a" at the top and "b" under it,
    // and an empty path means the top level. Each folder is made once, found again through the
    // map.
    const std::function<QTreeWidgetItem*(const QString&)> folder_node =
        [&](const QString& folder) -> QTreeWidgetItem* {
        if (folder.isEmpty()) return nullptr;
        if (QTreeWidgetItem* known = folders.value(folder)) return known;
        const qsizetype slash = folder.lastIndexOf(u'/');
        QTreeWidgetItem* above = folder_node(slash < 0 ? QString() : folder.left(slash));
        auto* node = above ? new QTreeWidgetItem(above) : new QTreeWidgetItem(tvwCollection);
        node->setText(Name, slash < 0 ? folder : folder.mid(slash + 1));
        QFont bold = node->font(Name);
        bold.setBold(true);
        node->setFont(Name, bold);
        folders.insert(folder, node);
        return node;
    };
    for (std::size_t k = 0; k < m_audit->results().size(); ++k) {
        const DatAudit& d = m_audit->results()[k];
        // A DAT whose folder is empty sits at the top level.
        QTreeWidgetItem* parent = folder_node(d.dat->folder);
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvwCollection);
        item->setText(Name, d.dat->name);
        item->setData(Name, kDatRole, int(k));
        const Counts counts{d.complete, d.partial, d.missing};
        show_counts(item, counts);
        // Every folder above gets the DAT's counts, so "a" sums the DATs of "a/b" as well as its
        // own.
        for (QTreeWidgetItem* up = parent; up; up = up->parent())
            sums[up].add(counts);
    }
    // Folder rows get their counts only once every DAT has been added.
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        show_counts(it.key(), it.value());
    tvwCollection->sortItems(Name, Qt::AscendingOrder);
    tvwCollection->expandAll();
    // The keyboard starts at the top; nothing is selected, which stands for every DAT.
    if (tvwCollection->topLevelItemCount() > 0)
        tvwCollection->setCurrentItem(tvwCollection->topLevelItem(0), 0,
                                      QItemSelectionModel::NoUpdate);
}

void frmCollection::show_games() {
    if (!m_audit) return;
    // The games window is freed when closed, and its requests to show a file go on to this
    // window's signal.
    auto* games = new frmAudit(m_audit, m_dialogs, this, m_settings);
    games->setAttribute(Qt::WA_DeleteOnClose);
    connect(games, &frmAudit::reveal_requested, this, &frmCollection::reveal_requested);
    games->show();
}

std::vector<int> frmCollection::selected_dats() const {
    QSet<int> chosen;
    // A selected folder takes every DAT below it; the set keeps a DAT that is selected and also
    // under a selected folder once.
    std::function<void(const QTreeWidgetItem*)> take = [&](const QTreeWidgetItem* item) {
        const QVariant dat = item->data(Name, kDatRole);
        if (dat.isValid()) chosen.insert(dat.toInt());
        for (int i = 0; i < item->childCount(); ++i)
            take(item->child(i));
    };
    for (const QTreeWidgetItem* item : tvwCollection->selectedItems())
        take(item);
    // Every DAT chosen, like none, gives an empty list, which callers take as the whole
    // collection.
    if (!m_audit || chosen.size() == int(m_audit->results().size())) return {};
    std::vector<int> out(chosen.begin(), chosen.end());
    std::sort(out.begin(), out.end());
    return out;
}

void frmCollection::with_selected(
    std::function<void(std::shared_ptr<const Audit>, const QString& to)> then) {
    // The ROM folder is read from its box at the time of the call.
    const QString roms = txtCollectionRoms->text().trimmed();
    const std::vector<int> chosen = selected_dats();
    // The whole collection needs no new audit: the action runs at once with m_audit.
    if (chosen.empty()) {
        then(m_audit, roms);
        return;
    }
    // During a scan nothing happens, and nothing is said.
    if (scanning()) return;
    // The selected DATs as they were read, audited alone (the cache answers for the files).
    auto dats = std::make_shared<std::vector<Dat>>();
    for (const int k : chosen)
        dats->push_back(m_audit->dats_read()[std::size_t(k)]);
    // One DAT of several still goes into its own place, as it does with the others.
    const QString to = chosen.size() == 1 && m_audit->results().size() > 1
                           ? roms + u'/' + dat_place(dats->front())
                           : roms;
    m_then = [then, to](std::shared_ptr<const Audit> audit) { then(std::move(audit), to); };
    cmdCollectionRescan->setEnabled(false);
    lblCollectionStatus->setText(QStringLiteral("Looking at the selected DATs' games"));
    // The same request options as the last full scan, with the ROM folder as the box now gives it.
    AuditRequest request = m_audit->request();
    request.paths = {roms};
    run_audit([dats, request](Audit& audit, const AuditEvents& events) {
        return audit.run(std::shared_ptr<const std::vector<Dat>>(dats), request, events);
    });
}

void frmCollection::fix() {
    if (!m_audit) return;
    with_selected([this](std::shared_ptr<const Audit> audit, const QString& to) {
        // Only a rebuild of the whole collection updates this window's tree from the rebuild's new
        // audit; a rebuild of selected DATs waits for the watcher's scan.
        const bool whole = audit == m_audit;
        auto* rebuild = new frmRebuild(std::move(audit), *m_dialogs, this, m_settings);
        rebuild->setAttribute(Qt::WA_DeleteOnClose);
        rebuild->set_folder(to);
        // What the rebuild changed shows here too (the whole collection's audit run again), or
        // by a scan of the whole once the files have settled.
        if (whole)
            connect(rebuild, &frmRebuild::audited, this,
                    [this](std::shared_ptr<const Audit> again) {
                        m_audit = std::move(again);
                        fill();
                    });
        rebuild->show();
    });
}

void frmCollection::save_fixdats() {
    if (!m_audit) return;
    // The folder is asked for first, before any audit of the selected DATs begins.
    const std::optional<QString> folder = m_dialogs->browse_for_folder(
        QStringLiteral("Select the folder the fixdats go into"), txtCollectionRoms->text());
    if (!folder || folder->isEmpty()) return;
    with_selected([this, folder = *folder](std::shared_ptr<const Audit> audit, const QString&) {
        write_fixdats_of(*audit, folder);
    });
}

void frmCollection::write_fixdats_of(const Audit& audit, const QString& folder_given) {
    const std::optional<QString> folder = folder_given;
    QStringList written;
    // A failure is told in a message box and leaves the status line as it was.
    if (const Result r = write_fixdats(*folder, audit, &written); !r.ok()) {
        m_dialogs->message_box(QStringLiteral("The fixdats could not be saved.\n\n%1").arg(r.why),
                               QStringLiteral("Save Fixdats"), MsgIcon::Exclamation,
                               MsgButtons::Ok);
        return;
    }
    lblCollectionStatus->setText(
        written.isEmpty() ? QStringLiteral("Every DAT is complete: no fixdat to write")
                          : QStringLiteral("%1 written to %2")
                                .arg(counted(written.size(), QStringLiteral("fixdat"),
                                             QStringLiteral("fixdats")),
                                     escaped_name(*folder)));
}

} // namespace vt
