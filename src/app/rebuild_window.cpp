/*
 * Shows the Rebuild Into Folder dialog, which collects a target folder and rebuild options, checks
 * them, and runs rebuild_operation on an OperationRunner so the window stays usable. ListReport
 * carries the run's log lines and status into the dialog's list and label. A preview (dry run)
 * that ends without error enables the Rebuild button, and any change to a setting disables it
 * again through settings_changed. When a run ends, ended shows the summary, keeps a log file for
 * real runs, re-enables the controls and holds on to the audit the run returned. Closing during a
 * run only requests a stop, and the window closes when the run ends.
 */
#include "app/rebuild_window.h"

#include "app/accessibility.h"
#include "app/image_list.h"
#include "app/layout_choice.h"
#include "app/operation_runner.h"
#include "app/widget_util.h"
#include "dat/game_names.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/shown_text.h"
#include "dat/rebuild_operation.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QComboBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vt {

// What the run tells, shown in the dialog: its lines in the list, its status below it.
class frmRebuild::ListReport final : public Report {
public:
    // The report writes into the window's widgets; the window owns it through m_report and hands
    // it to the runner as the place reports are shown.
    explicit ListReport(frmRebuild& window)
        : m_window(window) {}
    void clear_log() override { m_window.lstRebuild->clear(); }
    void log(const QString& line) override { m_window.lstRebuild->addItem(line); }
    void status(const QString& text) override { m_window.lblRebuildStatus->setText(text); }
    // Busy and beep do nothing here: while a run works, start has already greyed the controls and
    // enabled Stop.
    void busy(bool) override {}
    void beep() override {}

private:
    frmRebuild& m_window;
};

namespace {

// The settings section under which the dialog's remembered choices are stored.
const QString kSection = QStringLiteral("Rebuild");

// What a rebuild said, kept in a file beside the hash cache once the window is closed: which
// sources it moved and deleted is worth having days later. The path, or why there is none.
QString keep_log(const QStringList& lines, bool* kept) {
    // A logs folder under the user's generic cache location.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/vantrel/logs");
    *kept = false;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) return folder + QStringLiteral(": the folder cannot be made");
    // The name carries the local time with hyphens in place of colons, so file names sort in time
    // order and hold no colon.
    const QString path =
        folder + QStringLiteral("/rebuild ") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) +
        QStringLiteral(".log");
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
    // leaves no partial log at that path.
    QSaveFile file(path);
    // Lines are joined with newlines, a final newline is added, and the text is encoded as UTF-8.
    const QByteArray bytes = (lines.join(u'\n') + u'\n').toUtf8();
    // A short write counts as a failure, as does a failed open, flush or commit; the returned text
    // is the path followed by Qt's error.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    // A file of the user's, as any the program makes: not the temporary file's 0600.
    if (const Result r = give_new_file_mode(path); !r.ok())
        return path + QStringLiteral(": ") + r.why;
    *kept = true;
    return path;
}

} // namespace

// m_runner is given *m_report and m_dialogs as the place to ask questions, so m_report must
// already exist when the runner is made, which the members' declaration order has to keep.
frmRebuild::frmRebuild(std::shared_ptr<const Audit> audit, Dialogs& dialogs, QWidget* parent,
                       SettingsStore* settings)
    : QDialog(parent)
    , m_audit(std::move(audit))
    , m_dialogs(dialogs)
    , m_settings(settings)
    , m_report(std::make_unique<ListReport>(*this))
    , m_runner(std::make_unique<OperationRunner>(*m_report, m_dialogs)) {
    setObjectName(QStringLiteral("frmRebuild"));
    setWindowTitle(QStringLiteral("Rebuild Into Folder"));
    setWindowIcon(program_icon());
    build();
    name_for_screen_readers(*this);
    // ended runs on the window's thread once a run has returned and its reports have been shown.
    connect(m_runner.get(), &OperationRunner::finished, this, &frmRebuild::ended);
}

frmRebuild::~frmRebuild() {
    // The runner waits for a run still at work, stopped first.
    m_runner->request_stop();
    // Resetting here makes the runner finish waiting while the list and label ListReport writes to
    // still exist; QDialog deletes its child widgets only after this body.
    m_runner.reset();
}

void frmRebuild::set_folder(const QString& folder) {
    txtRebuildFolder->setText(folder);
}

bool frmRebuild::running() const {
    return m_runner->running();
}

// Ignored while a run works, since that run keeps its own audit, and when the same audit is passed
// again. Only when the new audit's filters differ from the old one's is the layout combo reset to
// its merge setting and the preview invalidated.
void frmRebuild::set_audit(std::shared_ptr<const Audit> audit) {
    if (running() || audit == m_audit) return;
    const bool same_layout = audit->request().filters == m_audit->request().filters;
    m_audit = std::move(audit);
    if (same_layout) return;
    show_layout(cmbRebuildLayout, m_audit->request().filters.merge);
    settings_changed();
}

bool frmRebuild::stop_requested() const {
    return m_runner->stop_requested();
}

void frmRebuild::stop() {
    // The status line shown here is replaced by ended once the run returns.
    m_runner->request_stop();
    lblRebuildStatus->setText(QStringLiteral("Stopping after this game..."));
}

void frmRebuild::build() {
    lblRebuildFolder = named(new QLabel(QStringLiteral("&Folder:"), this), "lblRebuildFolder");
    txtRebuildFolder = text_box(this, "txtRebuildFolder");
    lblRebuildFolder->setBuddy(txtRebuildFolder);
    cmdRebuildBrowse = named(new QPushButton(QStringLiteral("&Browse..."), this),
                             "cmdRebuildBrowse");
    chkRebuildTorrentZip = check(this, "chkRebuildTorrentZip", "&TorrentZip");
    chkRebuildMove = check(this, "chkRebuildMove", "&Move");
    chkRebuildIncomplete = check(this, "chkRebuildIncomplete", "&Incomplete");
    chkRebuildRemoveHeaders = check(this, "chkRebuildRemoveHeaders", "Remove &headers");
    chkRebuildRemoveHeaders->setToolTip(QStringLiteral(
        "Write ROMs without the copier or emulator header their files carry, also where the "
        "DAT keeps it; with Move, such a source is deleted once its ROM is written"));
    chkRebuildTorrentZip->setToolTip(QStringLiteral("Write TorrentZip archives"));
    chkRebuildMove->setToolTip(QStringLiteral(
        "Delete a file or archive once everything in it went into an archive read back"));
    chkRebuildIncomplete->setToolTip(
        QStringLiteral("Build games with only some of their ROMs found, too"));
    lblRebuildLayout = named(new QLabel(QStringLiteral("&Layout:"), this), "lblRebuildLayout");
    cmbRebuildLayout = named(new QComboBox(this), "cmbRebuildLayout");
    fill_layout_choice(cmbRebuildLayout);
    // The layout starts from the audit's merge setting, not from a stored choice.
    show_layout(cmbRebuildLayout, m_audit->request().filters.merge);
    lblRebuildLayout->setBuddy(cmbRebuildLayout);
    chkRebuildOnePerFamily = check(this, "chkRebuildOnePerFamily", "&One per family");
    chkRebuildOnePerFamily->setToolTip(QStringLiteral(
        "Keep one game of each family (a parent and its clones, or the games of one title)"));
    chkRebuildPreferPresent = check(this, "chkRebuildPreferPresent", "Prefer pr&esent");
    chkRebuildPreferPresent->setToolTip(QStringLiteral(
        "Keep a game whose ROMs are all found, and sound, before a preferred one that is not"));
    lblRebuildPrefer =
        named(new QLabel(QStringLiteral("Prefer re&gions:"), this), "lblRebuildPrefer");
    txtRebuildPrefer = text_box(this, "txtRebuildPrefer");
    txtRebuildPrefer->setPlaceholderText(QStringLiteral("USA, Europe, Japan"));
    txtRebuildPrefer->setToolTip(QStringLiteral(
        "The regions to keep first, in order (World counts for each); then languages, retail "
        "releases, the newest revision, original releases, verified dumps, the parent"));
    lblRebuildPrefer->setBuddy(txtRebuildPrefer);
    lblRebuildLanguages =
        named(new QLabel(QStringLiteral("lang&uages:"), this), "lblRebuildLanguages");
    txtRebuildLanguages = text_box(this, "txtRebuildLanguages");
    txtRebuildLanguages->setPlaceholderText(QStringLiteral("En, Fr, De"));
    txtRebuildLanguages->setToolTip(QStringLiteral(
        "The languages to keep first, in order, where the regions leave a choice"));
    lblRebuildLanguages->setBuddy(txtRebuildLanguages);
    // Without a settings store the controls keep their defaults. Booleans are stored as "1" or
    // "0", and any other stored text reads as unchecked. These setChecked calls come before the
    // connects below, so they trigger no handlers.
    if (m_settings) {
        txtRebuildFolder->setText(m_settings->get(kSection, QStringLiteral("Folder"), {}));
        chkRebuildTorrentZip->setChecked(
            m_settings->get(kSection, QStringLiteral("TorrentZip"), QStringLiteral("0")) == u"1");
        chkRebuildOnePerFamily->setChecked(
            m_settings->get(kSection, QStringLiteral("OnePerFamily"), QStringLiteral("0")) ==
            u"1");
        chkRebuildPreferPresent->setChecked(
            m_settings->get(kSection, QStringLiteral("PreferPresent"), QStringLiteral("0")) ==
            u"1");
        chkRebuildIncomplete->setChecked(
            m_settings->get(kSection, QStringLiteral("Incomplete"), QStringLiteral("0")) == u"1");
        txtRebuildPrefer->setText(m_settings->get(kSection, QStringLiteral("PreferRegions"), {}));
        txtRebuildLanguages->setText(
            m_settings->get(kSection, QStringLiteral("PreferLanguages"), {}));
    }
    lstRebuild = named(new QListWidget(this), "lstRebuild");
    lstRebuild->setUniformItemSizes(true);
    lstRebuild->setTextElideMode(Qt::ElideMiddle);
    lblRebuildStatus = named(new QLabel(this), "lblRebuildStatus");
    lblRebuildStatus->setTextFormat(Qt::PlainText);
    cmdRebuildPreview = named(new QPushButton(QStringLiteral("&Preview"), this),
                              "cmdRebuildPreview");
    cmdRebuildRun = named(new QPushButton(QStringLiteral("&Rebuild"), this), "cmdRebuildRun");
    cmdRebuildStop = named(new QPushButton(QStringLiteral("Stop"), this), "cmdRebuildStop");
    cmdRebuildClose = named(new QPushButton(QStringLiteral("Close"), this), "cmdRebuildClose");
    // Rebuild starts disabled until a preview succeeds; Preview is the default button, so Enter
    // previews.
    cmdRebuildRun->setEnabled(false);
    cmdRebuildStop->setEnabled(false);
    cmdRebuildPreview->setDefault(true);

    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(lblRebuildFolder);
    folder_row->addWidget(txtRebuildFolder, 1);
    folder_row->addWidget(cmdRebuildBrowse);
    auto* options_row = new QHBoxLayout;
    options_row->addWidget(chkRebuildTorrentZip);
    options_row->addWidget(chkRebuildMove);
    options_row->addWidget(chkRebuildIncomplete);
    options_row->addWidget(chkRebuildRemoveHeaders);
    // The gaps between groups are sized in character widths, so they scale with the font.
    options_row->addSpacing(fontMetrics().averageCharWidth() * 2);
    options_row->addWidget(lblRebuildLayout);
    options_row->addWidget(cmbRebuildLayout);
    options_row->addStretch(1);
    auto* choice_row = new QHBoxLayout;
    choice_row->addWidget(chkRebuildOnePerFamily);
    choice_row->addWidget(chkRebuildPreferPresent);
    choice_row->addSpacing(fontMetrics().averageCharWidth() * 2);
    choice_row->addWidget(lblRebuildPrefer);
    choice_row->addWidget(txtRebuildPrefer, 2);
    choice_row->addWidget(lblRebuildLanguages);
    choice_row->addWidget(txtRebuildLanguages, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdRebuildPreview);
    buttons->addWidget(cmdRebuildRun);
    buttons->addWidget(cmdRebuildStop);
    buttons->addStretch(1);
    buttons->addWidget(cmdRebuildClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(folder_row);
    layout->addLayout(options_row);
    layout->addLayout(choice_row);
    layout->addWidget(lstRebuild, 1);
    layout->addWidget(lblRebuildStatus);
    layout->addLayout(buttons);
    // The first size is 90 average characters wide and 28 lines high, following the font.
    resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 28);

    connect(cmdRebuildBrowse, &QPushButton::clicked, this, &frmRebuild::browse);
    connect(cmdRebuildPreview, &QPushButton::clicked, this, [this] { start(true); });
    connect(cmdRebuildRun, &QPushButton::clicked, this, [this] { start(false); });
    connect(cmdRebuildStop, &QPushButton::clicked, this, &frmRebuild::stop);
    // Close goes through reject, which is overridden below to refuse while a run works.
    connect(cmdRebuildClose, &QPushButton::clicked, this, &QDialog::reject);
    // A preview is of the settings it was made with: another folder or box asks for a new one.
    connect(txtRebuildFolder, &QLineEdit::textChanged, this, &frmRebuild::settings_changed);
    for (QCheckBox* box :
         {chkRebuildTorrentZip, chkRebuildMove, chkRebuildIncomplete, chkRebuildRemoveHeaders})
        connect(box, &QCheckBox::toggled, this, &frmRebuild::settings_changed);
    connect(cmbRebuildLayout, &QComboBox::currentIndexChanged, this,
            &frmRebuild::settings_changed);
    connect(chkRebuildOnePerFamily, &QCheckBox::toggled, this, &frmRebuild::settings_changed);
    // Presence chooses within a family: a choice only where one game per family is kept.
    chkRebuildPreferPresent->setEnabled(chkRebuildOnePerFamily->isChecked());
    connect(chkRebuildOnePerFamily, &QCheckBox::toggled, chkRebuildPreferPresent,
            &QWidget::setEnabled);
    connect(chkRebuildPreferPresent, &QCheckBox::toggled, this, &frmRebuild::settings_changed);
    connect(txtRebuildPrefer, &QLineEdit::textChanged, this, &frmRebuild::settings_changed);
    connect(txtRebuildLanguages, &QLineEdit::textChanged, this, &frmRebuild::settings_changed);
}

// What the next use of the window starts from. Move and Remove headers are never kept:
// deleting and leaving data out are asked for each time.
void frmRebuild::remember() {
    // Without a settings store nothing is saved.
    if (!m_settings) return;
    // The folder and region texts are saved trimmed, as start reads them.
    m_settings->put(kSection, QStringLiteral("Folder"), txtRebuildFolder->text().trimmed());
    m_settings->put(kSection, QStringLiteral("TorrentZip"),
                    chkRebuildTorrentZip->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    m_settings->put(kSection, QStringLiteral("Incomplete"),
                    chkRebuildIncomplete->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    m_settings->put(kSection, QStringLiteral("OnePerFamily"),
                    chkRebuildOnePerFamily->isChecked() ? QStringLiteral("1")
                                                        : QStringLiteral("0"));
    m_settings->put(kSection, QStringLiteral("PreferPresent"),
                    chkRebuildPreferPresent->isChecked() ? QStringLiteral("1")
                                                         : QStringLiteral("0"));
    m_settings->put(kSection, QStringLiteral("PreferRegions"), txtRebuildPrefer->text().trimmed());
    m_settings->put(kSection, QStringLiteral("PreferLanguages"),
                    txtRebuildLanguages->text().trimmed());
    // Flushed now, so the choices are stored even if the program ends before the store is written
    // otherwise.
    m_settings->flush();
}

void frmRebuild::settings_changed() {
    // Clearing m_previewed keeps ended from re-enabling Rebuild after a real run made with
    // settings that were never previewed.
    m_previewed = false;
    cmdRebuildRun->setEnabled(false);
}

void frmRebuild::browse() {
    const auto chosen = m_dialogs.browse_for_folder(
        QStringLiteral("Select the folder the games are rebuilt into."),
        txtRebuildFolder->text());
    // A cancelled or empty choice leaves the folder as it was.
    if (chosen && !chosen->isEmpty()) txtRebuildFolder->setText(*chosen);
}

void frmRebuild::start(bool dry_run) {
    // A second start while a run works is ignored.
    if (running()) return;
    const QString folder = txtRebuildFolder->text().trimmed();
    // Only a full path is accepted: an empty text or a relative one such as "roms" stops here with
    // a message.
    if (folder.isEmpty() || QFileInfo(folder).isRelative()) {
        m_dialogs.message_box(QStringLiteral("Choose the folder the games are rebuilt into."),
                              QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    DatRebuildRequest request;
    request.to = folder;
    request.torrentzip = chkRebuildTorrentZip->isChecked();
    request.move = chkRebuildMove->isChecked();
    request.incomplete = chkRebuildIncomplete->isChecked();
    request.headers.all = chkRebuildRemoveHeaders->isChecked();
    request.dry_run = dry_run;
    DatFilters filters = m_audit->request().filters;
    filters.merge = layout_chosen(cmbRebuildLayout);
    filters.one_per_family = chkRebuildOnePerFamily->isChecked();
    // The box may still be checked while it is disabled, from stored settings, so it counts only
    // when one per family is on.
    filters.prefer_present = filters.one_per_family && chkRebuildPreferPresent->isChecked();
    filters.prefer_regions.clear();
    // Pieces come from splitting on commas with empty ones skipped, so "USA,,Europe" gives two
    // items. The first name region_named does not know stops the start with a message, and a
    // region already listed is kept only once, in the order first given.
    for (const QString& item : txtRebuildPrefer->text().split(u',', Qt::SkipEmptyParts)) {
        const std::optional<QString> region = region_named(item);
        if (!region) {
            m_dialogs.message_box(QStringLiteral("\"%1\" is no region: name regions as USA, "
                                                 "Europe, Japan, World, … with commas between.")
                                      .arg(item.trimmed()),
                                  QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
            return;
        }
        if (!filters.prefer_regions.contains(*region)) filters.prefer_regions << *region;
    }
    filters.prefer_languages.clear();
    // Languages are read the same way as regions, through language_named.
    for (const QString& item : txtRebuildLanguages->text().split(u',', Qt::SkipEmptyParts)) {
        const std::optional<QString> language = language_named(item);
        if (!language) {
            m_dialogs.message_box(QStringLiteral("\"%1\" is no language: name languages by "
                                                 "their codes as En, Fr, De, … with commas "
                                                 "between.")
                                      .arg(item.trimmed()),
                                  QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
            return;
        }
        if (!filters.prefer_languages.contains(*language))
            filters.prefer_languages << *language;
    }
    // Any conflict found shows the same message about one per family and the layout.
    if (const QString why = filters_conflict(filters); !why.isEmpty()) {
        m_dialogs.message_box(QStringLiteral("One per family keeps sets that hold their parent's "
                                             "ROMs: choose the layout Full non-merged or "
                                             "Non-merged."),
                              QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    // Settings are stored only once the whole request is valid, before the run starts.
    remember();

    lstRebuild->clear();
    lblRebuildStatus->setText(dry_run ? QStringLiteral("Looking...")
                                      : QStringLiteral("Rebuilding..."));
    // Every setting is locked while the run works, so what is on screen matches the request; only
    // Stop stays usable.
    for (QWidget* w : std::initializer_list<QWidget*>{
             cmdRebuildPreview, cmdRebuildRun, cmdRebuildBrowse, txtRebuildFolder,
             chkRebuildTorrentZip, chkRebuildMove, chkRebuildIncomplete,
             chkRebuildRemoveHeaders, cmbRebuildLayout, chkRebuildOnePerFamily,
             chkRebuildPreferPresent, txtRebuildPrefer, txtRebuildLanguages, cmdRebuildClose})
        w->setEnabled(false);
    cmdRebuildStop->setEnabled(true);
    // Stored for ended, which needs to know whether the finished run was a preview.
    m_dry_run = dry_run;
    // The work goes on the runner's thread; what it says comes back through the event loop, so
    // the window stays alive and the lines come as they happen.
    m_runner->start(rebuild_operation(m_audit, request, worker_status, filters), Job());
}

void frmRebuild::ended(const Outcome& outcome) {
    // When the outcome holds no RebuildRun, the code below reads a default-constructed one instead
    // of a null.
    const auto ran = outcome.result_as<RebuildRun>();
    const RebuildRun none;
    const RebuildRun& run = ran ? *ran : none;
    const bool dry_run = m_dry_run;
    // The summary's audit lines are appended below the lines the run logged while it worked.
    for (const QString& line : run.summary.audit_lines)
        lstRebuild->addItem(line);
    QString status;
    // Worked example: a preview with 3 built, 5 correct, 1 incomplete, 1 failed and 1 refused
    // reads "Would be: 3 built, 5 already correct, 1 incomplete, 2 failed", since refused games
    // count with the failed ones.
    if (run.result.code == kStopped)
        status = QStringLiteral("Stopped: what was written is complete");
    else if (!run.result.ok())
        status = run.result.why;
    else
        status = QStringLiteral("%1%2 built, %3 already correct, %4 incomplete, %5 failed")
                     .arg(dry_run ? QStringLiteral("Would be: ") : QString())
                     .arg(run.summary.built)
                     .arg(run.summary.correct)
                     .arg(run.summary.incomplete)
                     .arg(run.summary.failed + run.summary.refused);
    // A preview leaves no log file and emits neither logged nor files_changed.
    if (!dry_run) {
        // What the run did stays once the window is closed: in the main window's log and in
        // a file of its own.
        QStringList lines;
        // Everything in the list is kept: the run's own lines, then the audit lines, then the
        // status.
        for (int i = 0; i < lstRebuild->count(); ++i)
            lines << lstRebuild->item(i)->text();
        lines << status;
        bool kept = false;
        const QString log = keep_log(lines, &kept);
        const QString where = kept ? QStringLiteral("The log: %1").arg(escaped_name(log))
                                   : QStringLiteral("The log could not be kept: %1")
                                         .arg(escaped_lines(log));
        // The log's path, or why it could not be written, is added both to the status and to the
        // lines sent to the main window.
        status += QStringLiteral(". ") + where;
        lines << where;
        Q_EMIT logged(lines);
        // Emitted after a real run only, since only such a run writes into the folder or moves
        // sources.
        Q_EMIT files_changed();
    }
    lblRebuildStatus->setText(status);
    // Every locked control is re-enabled except Rebuild and Prefer present, which follow their own
    // rules just below.
    for (QWidget* w : std::initializer_list<QWidget*>{
             cmdRebuildPreview, cmdRebuildBrowse, txtRebuildFolder, chkRebuildTorrentZip,
             chkRebuildMove, chkRebuildIncomplete, chkRebuildRemoveHeaders, cmbRebuildLayout,
             chkRebuildOnePerFamily,
             txtRebuildPrefer, txtRebuildLanguages, cmdRebuildClose})
        w->setEnabled(true);
    chkRebuildPreferPresent->setEnabled(chkRebuildOnePerFamily->isChecked());
    cmdRebuildStop->setEnabled(false);
    // A preview that ended whole allows the rebuild; a rebuild, ended or stopped, may be run
    // again with the same settings (another setting asks for a preview first).
    if (dry_run) m_previewed = run.result.ok();
    cmdRebuildRun->setEnabled(m_previewed);
    // Focus moves to Rebuild when it is allowed, so Enter or Space runs it straight after a good
    // preview.
    if (m_previewed) cmdRebuildRun->setFocus();
    // An audit the run returned replaces the dialog's own audit and is passed on to the main
    // window through audited.
    if (run.audit) {
        m_audit = run.audit;
        Q_EMIT audited(run.audit);
    } else if (run.worked) {
        // Not shown (it may hold what a stop left unscanned), but the next run starts from it
        // rather than walking the folder again.
        m_audit = run.worked;
    }
    // Emitted after the controls and the audit are updated.
    Q_EMIT finished_run();
    // A close asked for during the run ends here; the flag is cleared first so the window is
    // closed only once.
    if (m_close_when_done) {
        m_close_when_done = false;
        close();
    }
}

void frmRebuild::closeEvent(QCloseEvent* event) {
    // Closed while it works: the run is asked to stop (it looks at the stop between games and
    // inside its scans) and the window closes once it has; nothing here waits for it.
    if (running()) {
        m_close_when_done = true;
        stop();
        // Ignoring the event keeps the window open until ended closes it.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape while it works does nothing (Close is greyed then): only closing the window stops it.
void frmRebuild::reject() {
    if (running()) return;
    QDialog::reject();
}

} // namespace vt
