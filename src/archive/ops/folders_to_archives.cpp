/*
 * Turns each visible sub folder of the tree's folder into a ZIP beside it, and deletes those
 * folders when the user answers Yes. FoldersRun::run lists the sub folders, asks once, then calls
 * archive for each folder in order and collects the folders whose archive was written. Only after
 * that loop does it call remove for each of them. archive records in m_archived the
 * pre-compression stamp of every file the backend reported at 100 percent. remove's keep callback
 * then keeps any file that is missing from that record or whose stamp has changed.
 */
#include "archive/ops/folders_to_archives.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/paths.h"
#include "folders/delete_folder_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace vt {

namespace {

// The files of a sub folder, walked down to its deepest folders, in path order (case
// ignored). Hidden entries are left out, as the folder views leave them out. A link to a
// folder is neither followed nor taken. Everything else is taken, so that what cannot be
// archived (a FIFO, a device, a broken link) fails the folder instead of being left behind
// unnoticed; so does a name the program cannot hold as text (`unnamed` gets it).
QStringList files_below(const QString& folder, QStringList* unnamed) {
    QStringList out;
    // Undecodable names are gathered at every level and passed out through `unnamed`. archive
    // fails the whole folder when any is found, wherever it sits in the tree.
    for (const QString& name : undecodable_names(folder))
        *unnamed << with_backslash(folder) + name;
    // Sorting by name with case ignored at each level makes the recursion yield the whole tree in
    // that order. A folder's files and its sub folders' files are interleaved by name.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& e : entries) {
        if (e.fileName().startsWith(u'.')) continue;
        // This is checked before isDir because QFileInfo::isDir follows links; without it a linked
        // folder would be walked into.
        if (e.isSymLink() && e.isDir()) continue;
        if (e.isDir())
            out << files_below(e.filePath(), unnamed);
        else
            out << e.filePath();
    }
    return out;
}

// Holds one run's answer, counters and proven files. archive must run for a folder before remove
// can delete anything in it, since remove trusts only what archive recorded.
class FoldersRun {
public:
    FoldersRun(const Job& job, Context& ctx)
        : m_job(job)
        , m_ctx(ctx)
        , m_o(job.options) {}

    Outcome run();

private:
    // Writes one folder's archive; true when it was written (and read back, with Yes).
    bool archive(const QString& folder);
    // Deletes a folder's tree, keeping every file that m_archived does not vouch for.
    void remove(const QString& folder);
    // A folder that was not archived: `archive` failed for `why`.
    void failed(const QString& what, const QString& archive, const QString& why) {
        // m_outcome.failures also counts failed deletions (see remove), while m_failed counts only
        // folders that were not archived.
        ++m_outcome.failures;
        ++m_failed;
        m_ctx.report.problem(what);
        m_ctx.report.problem(QStringLiteral("  ") + why);
        m_ctx.report.result({ItemResult::Kind::Archive, archive, ItemResult::Verdict::Failed, why,
                             {{"folder", m_folder}}});
    }
    // Set by archive before any failure, so that failed can tag its result with the folder.
    QString m_folder; // the folder being archived
    qint64 m_written = 0, m_failed = 0, m_skipped = 0;

    const Job& m_job;
    Context& m_ctx;
    const Options& m_o;
    bool m_delete = false;
    // Grows over all folders of the run and is read only by remove.
    QHash<QString, FileStamp> m_archived; // files proven in their archive, as they were then
    Outcome m_outcome;
};

bool FoldersRun::archive(const QString& folder) {
    // The archive sits beside the folder in its parent: "x/Docs" gives "x/Docs.zip".
    const QString archive_path = folder + QStringLiteral(".zip");
    m_folder = folder;
    std::vector<SourceFile> files;
    QHash<QString, FileStamp> taken;
    QHash<QString, QString> entries;
    QStringList unnamed;
    const QStringList below = files_below(folder, &unnamed);
    // One undecodable name fails the folder before anything is written; only the first is
    // reported.
    if (!unnamed.isEmpty()) {
        failed(QStringLiteral("Error when zipping folder ") + folder, archive_path,
               unnamed.first() +
                   QStringLiteral(": its name is not UTF-8 text, which this program cannot "
                                  "store; nothing was written"));
        return false;
    }
    for (const QString& path : below) {
        const QString entry = entry_name_for(path, folder, m_o.chkUseZIPPaths);
        // When two files map to the same entry name, the folder fails before writing, naming the
        // file met first and the one met second.
        if (const auto other = entries.constFind(entry); other != entries.constEnd()) {
            failed(QStringLiteral("Error when zipping folder ") + folder, archive_path,
                   QStringLiteral("%1 and %2 would both be stored as \"%3\"; nothing was written")
                       .arg(*other, path, entry));
            return false;
        }
        entries.insert(entry, path);
        files.push_back({path, entry});
        // A file with no stamp never enters `taken`, so it can never be proven and is never
        // deleted.
        if (const auto s = stamp_of(path)) taken.insert(path, *s);
    }
    // An empty folder returns false, so it is neither counted as written nor deleted.
    if (files.empty()) {
        m_ctx.report.log(QStringLiteral("Nothing to zip in ") + folder +
                         QStringLiteral(": left as it is"));
        ++m_skipped;
        m_ctx.report.result({ItemResult::Kind::Folder, folder, ItemResult::Verdict::Skipped,
                             QStringLiteral("nothing to zip"), {}});
        return false;
    }
    // An existing archive is added to, not replaced; the result records this as "added".
    const bool adds = stamp_of_entry(archive_path).has_value();
    QVariantMap fields{{"folder", folder}, {"entries", int(files.size())}, {"added", adds}};
    // A dry run counts as written and returns true, so remove also runs and only logs "Would
    // delete".
    if (m_job.dry_run) {
        m_ctx.report.log(
            QStringLiteral("Would write ") + archive_path +
            QStringLiteral(" with %1 file%2").arg(files.size()).arg(files.size() == 1 ? "" : "s"));
        ++m_written;
        m_ctx.report.result({ItemResult::Kind::Archive, archive_path, ItemResult::Verdict::Ok,
                             QString(), fields});
        return true;
    }

    CompressRequest request;
    request.archive = archive_path;
    request.files = std::move(files);
    request.keep_folders = m_o.chkUseZIPPaths;
    request.level = m_o.sliCompression;
    request.password = m_o.zip_password();
    // Reading back is asked for only when the folders are to be deleted.
    request.verify = m_delete;
    if (adds) m_ctx.report.detail(QStringLiteral("Adding to existing ") + archive_path);
    QHash<QString, FileStamp> proven;
    ArchiveEvents events;
    // The stamp stored is the one taken before compression. A file changed after that stamp
    // therefore fails the comparison in remove and stays.
    events.progress = [&](const QString& path, int percent) {
        if (percent == 100 && taken.contains(path)) proven.insert(path, taken.value(path));
    };
    events.cancel = m_ctx.cancel();
    const Result r = backend_for(ArchiveKind::Zip, {})->compress(request, events);
    // A stop leaves the folder unreported and uncounted, and returns false so the folder is not
    // deleted.
    if (r.code == kStopped) return false;
    if (!r.ok()) {
        failed(QStringLiteral("Error when zipping folder ") + folder, archive_path,
               r.why.isEmpty() ? result_text(r.code) : r.why);
        return false;
    }
    // Proven files join the run's record only on success; those of a failed compress are dropped.
    m_archived.insert(proven);
    ++m_written;
    if (const auto s = stamp_of(archive_path)) fields.insert(QStringLiteral("packed"), qint64(s->size));
    m_ctx.report.result(
        {ItemResult::Kind::Archive, archive_path, ItemResult::Verdict::Ok, QString(), fields});
    return true;
}

void FoldersRun::remove(const QString& folder) {
    if (m_job.dry_run) {
        m_ctx.report.log(QStringLiteral("Would delete ") + folder);
        m_ctx.report.result({ItemResult::Kind::Folder, folder, ItemResult::Verdict::Ok, QString(),
                             {{"deleted", true}}});
        return;
    }
    TreeDeletion how;
    how.keep = [this](const QString& path) -> std::optional<QString> {
        const auto it = m_archived.constFind(path);
        if (it == m_archived.constEnd())
            return QStringLiteral("not in the archive, so not deleted");
        // The current stamp is compared with the recorded one. A file that has vanished gives no
        // stamp, so it is also reported as changed.
        if (stamp_of(path) != std::optional<FileStamp>(*it))
            return QStringLiteral("changed after it was archived, so not deleted");
        return std::nullopt;
    };
    // `left` holds every entry that stayed; empty means the whole tree went.
    const std::vector<LeftEntry> left = delete_folder_tree(folder, how);
    if (left.empty()) {
        m_ctx.report.result({ItemResult::Kind::Folder, folder, ItemResult::Verdict::Ok, QString(),
                             {{"deleted", true}}});
        return;
    }
    // One failure is counted per folder, however many entries stay. The result names the first
    // entry, and the problems list them all.
    ++m_outcome.failures;
    m_ctx.report.result({ItemResult::Kind::Folder, folder, ItemResult::Verdict::Failed,
                         left.front().path + QStringLiteral(": ") + left.front().why,
                         {{"deleted", false}, {"left", int(left.size())}}});
    m_ctx.report.problem(QStringLiteral("Error when deleting folder ") + folder +
                         QStringLiteral(": what is left stays"));
    for (const LeftEntry& e : left)
        m_ctx.report.problem(QStringLiteral("  ") + e.path + QStringLiteral(": ") + e.why);
}

Outcome FoldersRun::run() {
    const QStringList folders = visible_sub_folders(m_job.tree_folder);
    if (folders.isEmpty()) {
        m_ctx.ask.message_box(QStringLiteral("This folder has no sub folders to zip!"),
                              QStringLiteral("Whoops!"), MsgIcon::Information, MsgButtons::Ok);
        m_outcome.refused = true;
        return m_outcome;
    }
    QString shown = QFileInfo(m_job.tree_folder).fileName();
    if (shown.isEmpty()) shown = m_job.tree_folder; // the root has no name of its own
    const Answer answer = m_ctx.ask.message_box(
        QStringLiteral("About to convert the folders in '") + shown + QStringLiteral("' to zips.") +
            QChar(13) + QChar(13) +
            QStringLiteral("Do you want to delete the folders after they are zipped?"),
        QStringLiteral("Folders to Zips"), MsgIcon::Question, MsgButtons::YesNoCancel);
    // Cancel, or any answer other than Yes or No, refuses the run with nothing done.
    if (answer != Answer::Yes && answer != Answer::No) {
        m_outcome.refused = true;
        return m_outcome;
    }
    m_delete = answer == Answer::Yes;

    m_ctx.report.busy(true);
    QStringList written;
    const qsizetype count = folders.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Stop ends the run between two folders; a folder not reached is neither archived
        // nor deleted.
        if (m_ctx.stop_requested()) break;
        const QString& folder = folders[i];
        m_ctx.report.status(QStringLiteral("Zipping Folder ") + folder +
                            QStringLiteral(" (%1 of %2)").arg(i + 1).arg(count));
        if (archive(folder)) written << folder;
    }
    // The folders go once every archive is written, each only after its own archive.
    if (m_delete)
        for (const QString& folder : written)
            remove(folder);
    // Deleting the folders already written goes ahead even after a stop, and `stopped` reflects
    // the request as seen at the very end.
    m_outcome.stopped = m_ctx.stop_requested();
    m_outcome.counts = {{"written", m_written}, {"failed", m_failed}, {"skipped", m_skipped}};
    return m_outcome;
}

} // namespace

QStringList visible_sub_folders(const QString& folder) {
    QStringList out;
    // An empty path returns no folders instead of reaching QDir(""), which would list the current
    // directory.
    if (folder.isEmpty()) return out;
    // Unlike files_below, links to folders are not excluded here.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& e : entries)
        out << e.absoluteFilePath();
    return out;
}

// Each call gets a fresh FoldersRun, so counters and proven files never carry over between runs.
Outcome folders_to_archives(const Job& job, Context& context) {
    return FoldersRun(job, context).run();
}

} // namespace vt
