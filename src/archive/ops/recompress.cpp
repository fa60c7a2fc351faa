/*
 * Rebuilds each selected ZIP or 7z archive in place through its archive backend. A backend that
 * cannot rewrite returns its cannot_write result, which is reported as a failure. run walks the
 * job's files in order and calls rebuild for each taken one. It turns the Result, together with
 * the m_already and m_no_file flags that rebuild sets, into one report entry. A private work
 * folder is created lazily through the backend's make_work_folder callback and removed when run
 * ends.
 */
#include "archive/ops/recompress.h"

#include "archive/backend.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/paths.h"

#include <QDir>
#include <QTemporaryDir>

namespace vt {

namespace {

// The archives ReCompress takes: ZIP, and 7z to be refused with its reason (RAR archives are
// passed over).
bool taken(const QString& path) {
    const ArchiveKind kind = archive_kind(path);
    return kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip;
}

// One ReCompress run: its counters and the rebuild of one archive.
class RecompressRun {
public:
    RecompressRun(const Job& job, Context& ctx)
        : m_job(job)
        , m_ctx(ctx)
        , m_o(job.options) {
        // The total is counted up front from the taken files alone, so "File 2 of 3" ignores
        // everything else in the selection.
        m_count = std::count_if(job.files.begin(), job.files.end(), taken);
    }

    Outcome run();

private:
    Result rebuild(const QString& archive);
    void show(int percent) {
        const QString text = counted_progress_text("Rezipping", m_done, m_count, percent);
        // Percentages that give the same bar give the same text, so 41 and 44 do not redraw the
        // status line.
        if (text == m_last_status) return;
        m_last_status = text;
        m_ctx.report.status(text);
    }

    const Job& m_job;
    Context& m_ctx;
    const Options& m_o;
    std::int64_t m_count = 0;
    std::int64_t m_done = 0;
    QString m_last_status;
    int m_failures = 0;
    bool m_already = false; // the last archive was left as it is: TorrentZip already
    bool m_no_file = false; // the last archive was left as it is: it holds no file
    std::unique_ptr<QTemporaryDir> m_work; // private to this run: mode 0700, removed at its end
};

Result RecompressRun::rebuild(const QString& archive) {
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(archive), {});
    if (!backend->can_rewrite()) return backend->cannot_write(archive);
    RebuildRequest request;
    request.archive = archive;
    request.read_password = m_o.unzip_password();
    request.level = m_o.sliCompression;
    request.password = m_o.zip_password();
    request.torrentzip = m_o.chkTorrentZip;

    // A dry run passes no events, so it shows no progress and cannot be cancelled part way.
    if (m_job.dry_run) {
        // Read and checked as a rebuild would, nothing written.
        request.check_only = true;
        const Result r = backend->rebuild(request, {});
        if (!r.ok()) return r;
        m_ctx.report.log(r.warnings.contains(QLatin1String(kHoldsNoFile))
                             ? QStringLiteral("Holds no file, would be left as it is: ") + archive
                             : QStringLiteral("Would rebuild ") + archive);
        return {};
    }

    // Where the entries must come out first (an encrypted one, a method read only through
    // libzip), into a folder of its own inside this run's private work folder, made then.
    request.make_work_folder = [this](QString* folder) -> Result {
        // The folder is made once, on first need, and later archives of the run reuse it.
        if (!m_work) {
            m_work = std::make_unique<QTemporaryDir>(temp_template(
                m_job.temp_path.isEmpty() ? QDir::tempPath() : m_job.temp_path, QString(),
                QStringLiteral("work")));
            // On failure the folder is discarded, so the next archive that needs one tries again.
            if (!m_work->isValid()) {
                const QString why = m_work->errorString();
                m_work.reset();
                return Result::failure(kExtractWriteFailed,
                                       QStringLiteral("no private work folder: ") + why);
            }
        }
        *folder = m_work->filePath(QString::number(m_done));
        return {};
    };
    const Result r = backend->rebuild(
        request, {[this](const QString&, int percent) { show(percent); }, m_ctx.cancel()});
    if (r.ok() && r.warnings.contains(QLatin1String(kAlreadyTorrentZip))) {
        m_ctx.report.log(QStringLiteral("Already TorrentZip: ") + archive);
        m_already = true;
    }
    if (r.ok() && r.warnings.contains(QLatin1String(kHoldsNoFile))) {
        m_ctx.report.log(QStringLiteral("Holds no file, left as it is: ") + archive);
        m_no_file = true;
    }
    return r;
}

Outcome RecompressRun::run() {
    m_ctx.report.busy(true);
    bool met_zip = false;
    qint64 rebuilt = 0;
    for (const QString& path : m_job.files) {
        if (taken(path)) {
            ++m_done;
            met_zip = true;
            show(0);
            // Both flags are reset for each archive, since rebuild only ever sets them.
            m_already = false;
            m_no_file = false;
            // A stopped rebuild is neither a failure nor a success, so it gets no result entry.
            if (const Result r = rebuild(path); !r.ok() && r.code != kStopped) {
                ++m_failures;
                const QString why = r.why.isEmpty() ? result_text(r.code) : r.why;
                m_ctx.report.problem(QStringLiteral("Error when rezipping ") + path);
                m_ctx.report.problem(QStringLiteral("  ") + why);
                m_ctx.report.result({ItemResult::Kind::Archive, path, ItemResult::Verdict::Failed,
                                     why, {{"error", r.code}}});
            } else if (r.ok()) {
                ++rebuilt;
                QVariantMap fields;
                if (m_already) fields.insert(QStringLiteral("already_torrentzip"), true);
                if (m_no_file) fields.insert(QStringLiteral("holds_no_file"), true);
                // The packed size is left out on a dry run, where the archive on disk is
                // unchanged.
                if (const auto s = stamp_of(path); s && !m_job.dry_run)
                    fields.insert(QStringLiteral("packed"), qint64(s->size));
                m_ctx.report.result({ItemResult::Kind::Archive, path, ItemResult::Verdict::Ok,
                                     QString(), fields});
            }
        }
        // The stop is checked after every file, whether or not it was taken.
        if (m_ctx.stop_requested()) break;
    }
    m_work.reset();
    Outcome outcome;
    outcome.failures = m_failures;
    outcome.stopped = m_ctx.stop_requested();
    // When no ZIP or 7z archive was among the files, the run ends with a closing message instead
    // of counts.
    outcome.none_taken = !met_zip;
    outcome.counts = {{"rebuilt", rebuilt}, {"failed", m_failures}};
    if (!met_zip)
        outcome.closing.push_back({QStringLiteral("You didn't select any files to ReZip!"),
                                   QStringLiteral("Whoops!"), MsgIcon::Exclamation});
    return outcome;
}

} // namespace

Outcome rezip_files(const Job& job, Context& context) {
    return RecompressRun(job, context).run();
}

} // namespace vt
