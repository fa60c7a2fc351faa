#include "archive/ops/uncompress.h"

#include "archive/backend.h"
#include "archive/extract_target.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "archive/zip/zip.h"
#include "browse/rom_filter.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

namespace vt {

namespace {

QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

// The counters and choices of one Uncompress run.
class UncompressRun {
public:
    UncompressRun(const Job& job, Context& ctx)
        : m_job(job)
        , m_ctx(ctx)
        , m_o(job.options) {}

    Outcome run();

private:
    bool settle_target(const QString& first_archive);
    void extract(const QString& archive);
    // The files an archive will give, by their full paths; "" with `why` when it cannot be
    // extracted as a whole without one output overwriting another or the archive itself.
    std::optional<QStringList> plan(ArchiveBackend& backend, const QString& archive,
                                    const QString& target, QString* why);
    void rename_after(const QString& archive, const QString& target, const QStringList& files);
    QStringList patterns() const;

    const Job& m_job;
    Context& m_ctx;
    const Options& m_o;
    QString m_target; // chosen once, with a trailing separator
    bool m_target_settled = false;
    QSet<QString> m_outputs; // every file this run has written, as it stands now
    int m_last_result = kArchiveOk;
    int m_failures = 0;
    std::unique_ptr<QTemporaryDir> m_private; // this run's own list files
    // Small ZIP archives read and inflated on the other cores while the one before is written.
    ReadAhead m_read_ahead;
};

QStringList UncompressRun::patterns() const {
    if (!m_o.chkExtractROMs) return {};
    QStringList out;
    // "Only Extract ROMs" with an empty ROM filter extracts everything.
    for (const QString& ext : rom_filter_entries(m_o.lblROMFilter))
        if (!ext.isEmpty()) out << QStringLiteral("*.") + ext;
    return out;
}

bool UncompressRun::settle_target(const QString& first_archive) {
    if (m_o.chkUnziptoSameFolder) {
        // The file list's folder, for every archive; the command line has none and means each
        // archive's own folder.
        m_target = m_job.list_folder.isEmpty() ? QString() : with_backslash(m_job.list_folder);
    } else {
        const auto picked = m_ctx.ask.browse_for_folder(
            QStringLiteral("Select the folder you wish to unzip to."), QString());
        if (!picked || trim_at_nul(*picked).isEmpty()) return false;
        m_target = with_backslash(trim_at_nul(*picked));
    }
    (void)first_archive;
    m_target_settled = true;
    m_ctx.report.busy(true);
    return true;
}

std::optional<QStringList> UncompressRun::plan(ArchiveBackend& backend, const QString& archive,
                                               const QString& target, QString* why) {
    QStringList outputs;
    QSet<QString> seen;
    const QStringList wanted = patterns();
    const bool keep = !m_o.chkIgnoreFolders;
    const QString itself = canonical(archive);
    int listed = kArchiveOk;
    bool clash = false;
    const QString password = m_o.chkUnzipPassword ? m_o.txtUnzipPassword : QString();
    listed = backend.list(archive, password, [&](const ArchiveEntry& e) {
        if (e.folder || clash) return;
        if (!wanted.isEmpty() && std::none_of(wanted.begin(), wanted.end(), [&](const QString& p) {
                return spec_matches_entry(p, e.name);
            }))
            return;
        const QStringList parts = safe_entry_parts(e.name, keep);
        if (parts.isEmpty()) return; // refused by the extraction itself, and logged there
        const QString out = QDir::cleanPath(with_backslash(target) + parts.join(kSeparator));
        if (seen.contains(out)) {
            *why = QStringLiteral("two of its entries would be written to ") + out;
            clash = true;
        } else if (m_outputs.contains(out)) {
            *why = out + QStringLiteral(" was already written by this run");
            clash = true;
        } else if (canonical(out) == itself) {
            *why = QStringLiteral("an entry would replace the archive itself");
            clash = true;
        }
        seen.insert(out);
        outputs << out;
    });
    if (listed != kArchiveOk) {
        *why = backend.last_error().isEmpty() ? result_text(listed) : backend.last_error();
        m_last_result = listed;
        return std::nullopt;
    }
    if (clash) return std::nullopt;
    return outputs;
}

void UncompressRun::rename_after(const QString& archive, const QString& target,
                                 const QStringList& files) {
    FileSystem& fs = file_system();
    for (const QString& old : files) {
        const QString renamed = renamed_after_archive(old, archive, target, m_o.cmbUnzipCase);
        if (renamed == old) continue;
        // A taken name keeps the file under its own name, as the first file of one extension
        // takes the archive's name and a second keeps its own.
        if (!fs.file_exists(old) || fs.file_exists(renamed)) continue;
        fs.set_attributes(old, kAttrNormal);
        if (fs.rename(old, renamed).ok()) {
            m_outputs.remove(QDir::cleanPath(old));
            m_outputs.insert(QDir::cleanPath(renamed));
        }
    }
}

void UncompressRun::extract(const QString& archive) {
    const ArchiveType type = archive_type(archive);
    QString target = m_target.isEmpty() ? with_backslash(folder_part(archive)) : m_target;
    if (m_o.chkZIPsToFolders) {
        target += base_name(archive) + kSeparator;
        if (!m_job.dry_run && !path_exists(target) && !QDir().mkdir(target)) {
            ++m_failures;
            m_ctx.report.log(QStringLiteral("Error unzipping ") + archive);
            m_ctx.report.log(QStringLiteral("  ") + target + QStringLiteral(": cannot be made"));
            return;
        }
    }
    const std::unique_ptr<ArchiveBackend> backend = backend_for(type, {m_job.rar_path});
    const auto failed = [&](const QString& why) {
        ++m_failures;
        m_ctx.report.log(QStringLiteral("Error unzipping ") + archive);
        if (!why.isEmpty()) m_ctx.report.log(QStringLiteral("  ") + why);
    };
    QString why;
    const auto planned = plan(*backend, archive, target, &why);
    if (!planned) {
        if (m_last_result == kArchiveOk) m_last_result = kUnsafeEntry;
        failed(why);
        return;
    }

    if (m_job.dry_run) {
        for (const QString& f : *planned) {
            m_outputs.insert(f);
            m_ctx.report.log(QStringLiteral("Would write ") + f);
        }
        if (m_o.chkDeleteZIPFiles) m_ctx.report.log(QStringLiteral("Would delete ") + archive);
        return;
    }

    ExtractRequest request;
    request.archive = archive;
    request.target = target;
    request.keep_folders = !m_o.chkIgnoreFolders;
    request.patterns = patterns();
    request.password = m_o.chkUnzipPassword ? m_o.txtUnzipPassword : QString();
    // An archive is deleted on the strength of its files: they are on the disk first.
    request.sync = m_o.chkDeleteZIPFiles;
    request.read_ahead = &m_read_ahead;
    if (type == ArchiveType::Rar && m_o.chkExtractROMs && !m_job.rar_path.isEmpty()) {
        // The archiver skips what its exclude list names: a list of this run's own.
        if (!m_private) m_private = std::make_unique<QTemporaryDir>();
        const QString list = m_private->filePath(QStringLiteral("exclude.txt"));
        if (!m_private->isValid() || !write_exclude_filter(list, m_o.lblROMFilter).ok()) {
            failed(list + QStringLiteral(": cannot be written"));
            return;
        }
        request.exclude_list = list;
        request.patterns.clear(); // the archiver is given the list instead
    }
    if (type == ArchiveType::Rar) m_ctx.report.status(QStringLiteral("Uncompressing ") + archive);

    QStringList written;
    ArchiveEvents events;
    events.progress = [&](const QString& path, int percent) {
        if (percent == 100) written << path;
        if (type == ArchiveType::Zip)
            m_ctx.report.status(QStringLiteral("Unzipping ") + path + u' ' +
                                progress_bar_text(percent));
    };
    const int result = backend->extract(request, events);
    m_last_result = result;
    for (const QString& f : written)
        m_outputs.insert(QDir::cleanPath(f));
    // Each archive's renames right after its own extraction, before another archive's files
    // can meet them.
    if (m_o.chkRenameFiles && type == ArchiveType::Zip) rename_after(archive, target, written);
    if (result != kArchiveOk) {
        failed(backend->last_error());
        return;
    }
    m_ctx.report.log(QStringLiteral("Unzipped ") + archive);
    if (!m_o.chkDeleteZIPFiles || !file_system().file_exists(archive)) return;
    // Every planned file written, flushed and checked, or the archive stays.
    QSet<QString> done;
    for (const QString& f : written)
        done.insert(QDir::cleanPath(f));
    for (const QString& f : *planned)
        if (!done.contains(f)) {
            ++m_failures;
            m_ctx.report.log(QStringLiteral("Kept ") + archive + QStringLiteral(": ") + f +
                             QStringLiteral(" was not written"));
            return;
        }
    FileSystem& fs = file_system();
    FsResult r = fs.set_attributes(archive, kAttrNormal);
    if (r.ok()) r = fs.remove_file(archive);
    if (!r.ok()) {
        ++m_failures;
        m_ctx.report.log(QStringLiteral("Kept ") + archive + QStringLiteral(": ") + r.why);
        return;
    }
    m_ctx.report.log(QStringLiteral("Deleted ") + archive);
}

Outcome UncompressRun::run() {
    Outcome outcome;
    const std::int64_t archives = std::count_if(m_job.files.begin(), m_job.files.end(),
                                                [](const QString& p) { return is_archive(p); });
    std::int64_t reached = 0;
    if (!m_job.dry_run) {
        const QString password = m_o.chkUnzipPassword ? m_o.txtUnzipPassword : QString();
        for (const QString& path : m_job.files)
            if (archive_type(path) == ArchiveType::Zip) m_read_ahead.plan(path, password);
        m_read_ahead.start();
    }
    for (const QString& path : m_job.files) {
        if (!is_archive(path)) continue;
        if (!m_target_settled && !settle_target(path)) {
            outcome.refused = true; // cancelled: the run ends at once, without its end steps
            return outcome;
        }
        extract(path);
        ++reached;
        if (m_ctx.stop_requested()) {
            m_ctx.report.log(stopped_after_line("archive", reached, archives));
            break;
        }
    }
    outcome.failures = m_failures;
    outcome.stopped = m_ctx.stop_requested();
    if (m_last_result == kStopped)
        outcome.closing.push_back({QStringLiteral("The current process has been stopped"),
                                   QStringLiteral("Abort"), MsgIcon::Information});
    if (!m_target_settled)
        outcome.closing.push_back({QStringLiteral("You didn't select any files to UnZIP!"),
                                   QStringLiteral("Whoops!"), MsgIcon::Exclamation});
    return outcome;
}

} // namespace

QString renamed_after_archive(const QString& extracted, const QString& archive,
                              const QString& folder, int case_choice) {
    const QString ext = extension_part(extracted);
    QString name = base_name(archive);
    if (!name.endsWith(u'.' + ext, Qt::CaseInsensitive) || ext.isEmpty()) name += u'.' + ext;
    if (case_choice == 0)
        name = name.toLower();
    else if (case_choice == 1)
        name = name.toUpper();
    return with_backslash(folder) + name;
}

Outcome uncompress(const Job& job, Context& context) {
    return UncompressRun(job, context).run();
}

} // namespace vt
