#include "archive/ops/compress.h"

#include "archive/backend.h"
#include "archive/ops/originals.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/wildcard.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

namespace vt {

namespace {

const QString kNothingSelected = QStringLiteral("You didn't select any files to ZIP!");

QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// One archive of the run and what goes into it.
struct Planned {
    QString archive;
    std::vector<SourceFile> files;
    QString logged; // the log line naming its files
    // The empty folders it holds as folder entries (the folder's path, the entry "name/").
    std::vector<SourceFile> folders = {};
};

// The counters and the event handling of one Compress run.
class CompressRun {
public:
    CompressRun(const Job& job, Context& ctx)
        : m_job(job)
        , m_ctx(ctx)
        , m_o(job.options)
        , m_info(resolve_info_file(job.options))
        , m_info_canonical(m_info.isEmpty() ? QString() : canonical(m_info))
        , m_count(job.files.size()) {}

    Outcome run();

private:
    Outcome single();
    Outcome individual();
    bool is_info(const QString& path) const {
        return !m_info.isEmpty() && (path == m_info || canonical(path) == m_info_canonical);
    }
    QString entry_for(const QString& path) const {
        return entry_name_for(path, {}, m_o.chkUseZIPPaths);
    }
    // Empty folders go into a TorrentZip archive of the whole selection, which keeps them as
    // they are; an ordinary archive, and one per file, holds files alone.
    bool takes_folders() const { return m_o.chkTorrentZip && m_o.radOneZIP; }
    std::optional<QString> collision(const Planned& archive) const;
    void store(ArchiveBackend& backend, const Planned& archive, bool whole_selection);
    void on_progress(const QString& path, int percent, bool zip);
    void end(Outcome& outcome) const;

    const Job& m_job;
    Context& m_ctx;
    const Options& m_o;
    const QString m_info;
    const QString m_info_canonical;
    const std::int64_t m_count;
    std::int64_t m_files_done = 1;  // the running number of the progress text
    std::int64_t m_finished = 0;    // files safely in their archives
    QHash<QString, int> m_position; // the counted files of the archive being written
    OriginalsDeleter m_deleter{m_ctx};
    int m_last_failure = kArchiveOk; // the run's last failure, reported at its end
    QString m_last_status;
    int m_failures = 0;
    int m_archives = 0;        // archives the run tried to write
    int m_archives_failed = 0; // of which could not be written
    std::int64_t m_bytes_in = 0, m_bytes_out = 0; // of the archives written
    QString m_first_cause;     // why the first of them could not, in the system's words
};

// A failure's cause without the paths in front of it ("/roms/a.zip: Read-only file system"
// gives "Read-only file system"), or the result's text when there is no other.
QString cause_of(const QString& error, int result) {
    QString cause = error;
    while (cause.startsWith(u'/') && cause.contains(QStringLiteral(": ")))
        cause = cause.mid(cause.indexOf(QStringLiteral(": ")) + 2);
    return cause.isEmpty() ? result_text(result) : cause;
}

std::optional<QString> CompressRun::collision(const Planned& planned) const {
    QHash<QString, QString> seen;
    for (const SourceFile& f : planned.folders)
        seen.insert(f.entry, f.path);
    for (const SourceFile& f : planned.files) {
        const auto it = seen.constFind(f.entry);
        if (it != seen.constEnd())
            return QStringLiteral("These files would both be stored as \"%1\" in %2:")
                       .arg(f.entry, planned.archive) +
                   QChar(13) + *it + QChar(13) + f.path + QChar(13) +
                   QStringLiteral("Nothing was written.");
        seen.insert(f.entry, f.path);
    }
    return std::nullopt;
}

void CompressRun::on_progress(const QString& path, int percent, bool zip) {
    if (percent == 100) {
        if (is_info(path)) return; // neither counted nor deleted
        if (m_files_done < m_count) ++m_files_done;
        ++m_finished;
        if (m_o.chkDeleteFiles && !m_deleter.remove(path)) ++m_failures;
    }
    if (!zip) return; // the archiver reports no progress of its own
    // While an archive is written the number moves with the file being stored.
    const std::int64_t shown =
        percent == 100 ? m_files_done : std::min(m_count, m_files_done + m_position.value(path, 0));
    const QString text = counted_progress_text("Zipping", shown, m_count, percent);
    if (text == m_last_status) return; // the bar moves in tenths: say only what changed
    m_last_status = text;
    m_ctx.report.status(text);
}

void CompressRun::store(ArchiveBackend& backend, const Planned& planned, bool whole_selection) {
    // An archive that is there already is added to, not replaced.
    const bool adds = stamp_of_entry(planned.archive).has_value();
    // What goes in, counted before the originals may go.
    std::int64_t bytes_in = 0;
    for (const SourceFile& f : planned.files)
        if (const auto s = stamp_of(f.path)) bytes_in += s->size;
    QVariantMap fields{{"entries", int(planned.files.size() + planned.folders.size())},
                       {"bytes", qint64(bytes_in)},
                       {"added", adds}};
    if (m_job.dry_run) {
        QStringList entries;
        for (const SourceFile& f : planned.files)
            entries << f.entry;
        for (const SourceFile& f : planned.folders)
            entries << f.entry;
        m_ctx.report.result({ItemResult::Kind::Archive, planned.archive, ItemResult::Verdict::Ok,
                             QString(), fields});
        m_ctx.report.log(adds
                             ? QStringLiteral("Would add to existing ") + planned.archive +
                                   QStringLiteral(": ") + entries.join(QStringLiteral(", "))
                             : QStringLiteral("Would write ") + planned.archive +
                                   QStringLiteral(" with ") + entries.join(QStringLiteral(", ")));
        if (m_o.chkDeleteFiles)
            for (const SourceFile& f : planned.files)
                if (!is_info(f.path)) m_ctx.report.log(QStringLiteral("Would delete ") + f.path);
        return;
    }
    m_position.clear();
    int position = 0;
    for (const SourceFile& f : planned.files)
        if (!is_info(f.path)) m_position.insert(f.path, position++);
    CompressRequest request;
    request.archive = planned.archive;
    request.files = planned.files;
    request.keep_folders = m_o.chkUseZIPPaths;
    request.level = m_o.sliCompression;
    request.password = m_o.zip_password();
    request.verify = m_o.chkDeleteFiles;
    request.whole_selection = whole_selection;
    request.torrentzip = m_o.chkTorrentZip;
    for (const SourceFile& f : planned.folders)
        request.empty_folders << f.entry;
    ArchiveEvents events;
    const bool zip = backend.kind() == ArchiveKind::Zip;
    events.progress = [&](const QString& path, int percent) { on_progress(path, percent, zip); };
    // A stop abandons the archive being written: its files stay as they are.
    events.cancel = m_deleter.cancel();
    ++m_archives;
    if (adds) m_ctx.report.detail(QStringLiteral("Adding to existing ") + planned.archive);
    const Result result = backend.compress(request, events);
    if (result.ok()) {
        m_bytes_in += bytes_in;
        if (const auto s = stamp_of(planned.archive)) {
            m_bytes_out += s->size;
            fields.insert(QStringLiteral("packed"), qint64(s->size));
        }
        m_ctx.report.result({ItemResult::Kind::Archive, planned.archive, ItemResult::Verdict::Ok,
                             QString(), fields});
        return;
    }
    m_last_failure = result.code;
    if (result.code == kStopped) return;
    ++m_failures;
    if (++m_archives_failed == 1) m_first_cause = cause_of(result.why, result.code);
    const QString why = result.why.isEmpty() ? result_text(result.code) : result.why;
    m_ctx.report.problem(QStringLiteral("Failed: ") + planned.archive +
                     QStringLiteral(" (Error #%1: ").arg(result.code) + why + u')');
    fields.insert(QStringLiteral("error"), result.code);
    m_ctx.report.result({ItemResult::Kind::Archive, planned.archive, ItemResult::Verdict::Failed,
                         why, fields});
}

Outcome CompressRun::single() {
    std::vector<SourceFile> files;
    if (!m_info.isEmpty()) files.push_back({m_info, entry_for(m_info)});
    for (const QString& path : m_job.files)
        if (!is_info(path)) files.push_back({path, entry_for(path)});
    const auto chosen =
        m_ctx.ask.save_file(QStringLiteral("Where do you want to Archive the files?"),
                            QStringLiteral("Zip Files|*.zip|Rar Files|*.rar"), QString());
    if (!chosen) {
        Outcome refused;
        refused.refused = true;
        return refused;
    }
    Planned planned{*chosen, files, {}};
    if (takes_folders())
        for (const QString& path : m_job.empty_folders)
            planned.folders.push_back({path, entry_for(path) + u'/'});
    // A name without the type's extension gets the first type's, as the dialog would add it.
    ArchiveKind kind = archive_kind(planned.archive);
    if (kind == ArchiveKind::Other) {
        planned.archive += QStringLiteral(".zip");
        kind = ArchiveKind::Zip;
    }
    const std::unique_ptr<ArchiveBackend> backend = backend_for(kind, {m_job.rar_path});
    if (!backend->can_write())
        return refuse(m_ctx.ask, kind == ArchiveKind::Rar
                                     ? result_text(kArchiverMissing)
                                     : backend->cannot_write(planned.archive).why);
    if (const auto clash = collision(planned)) return refuse(m_ctx.ask, *clash);

    m_ctx.report.busy(true);
    clear_leftovers_in({folder_part(planned.archive)}, m_job, m_ctx.report);
    QStringList shown;
    if (!m_info.isEmpty()) shown << m_info;
    shown << m_job.files;
    for (const SourceFile& f : planned.folders)
        shown << with_backslash(f.path);
    m_ctx.report.log(QStringLiteral("Archiving files: ") + shown.join(QStringLiteral("\r\n")) +
                     QStringLiteral(" to ") + planned.archive);
    if (kind == ArchiveKind::Rar) m_ctx.report.status(QStringLiteral("Compressing"));
    store(*backend, planned, true);
    Outcome outcome;
    end(outcome);
    return outcome;
}

Outcome CompressRun::individual() {
    const ArchiveKind kind = m_o.archive_kind();
    const bool rar = kind == ArchiveKind::Rar;
    if (rar && m_job.rar_path.isEmpty()) return refuse(m_ctx.ask, result_text(kArchiverMissing));
    const QString type = archive_kind_name(kind);
    m_ctx.report.busy(true);

    // The archive folder is asked once, before the first archive.
    QString chosen;
    if (!m_o.chkSaveZIPsinSameFolder) {
        const auto picked = m_ctx.ask.browse_for_folder(
            QStringLiteral("Select the folder you store the ZIP files in."), QString());
        if (!picked || trim_at_nul(*picked).isEmpty()) {
            Outcome outcome;
            end(outcome);
            return outcome;
        }
        chosen = with_backslash(trim_at_nul(*picked));
        clear_leftovers_in({chosen}, m_job, m_ctx.report);
    }

    // The whole run is planned before anything is written, so that two files that would meet
    // under one entry name in one archive are found while nothing has changed yet.
    std::vector<Planned> steps;
    QHash<QString, Planned> contents; // everything each archive will hold
    for (const QString& path : m_job.files) {
        const QString folder = chosen.isEmpty() ? with_backslash(folder_part(path)) : chosen;
        Planned step{individual_archive_path(folder, path, m_o.chkUseOriginalExtensions, type,
                                             m_o.cmbFileCase),
                     {{path, entry_for(path)}},
                     path};
        if (!m_info.isEmpty()) {
            if (!is_info(path)) step.files.push_back({m_info, entry_for(m_info)});
            step.logged += QChar(13) + m_info + QChar(13);
        }
        Planned& all = contents[step.archive];
        all.archive = step.archive;
        for (const SourceFile& f : step.files) {
            const bool again = std::any_of(all.files.begin(), all.files.end(),
                                           [&](const SourceFile& g) { return g.path == f.path; });
            if (!again) all.files.push_back(f);
        }
        if (const auto clash = collision(all)) {
            m_ctx.ask.message_box(*clash, QStringLiteral("Whoops!"), MsgIcon::Exclamation,
                                  MsgButtons::Ok);
            Outcome outcome; // the busy state was entered: the end steps run
            outcome.failures = 1;
            return outcome;
        }
        steps.push_back(std::move(step));
    }

    if (m_o.chkTorrentZip) {
        // A TorrentZip archive is written whole: the files one archive takes go in together.
        std::vector<Planned> merged;
        QHash<QString, std::size_t> at;
        for (Planned& s : steps) {
            if (const auto it = at.constFind(s.archive); it != at.constEnd()) {
                Planned& into = merged[*it];
                for (const SourceFile& f : s.files)
                    if (std::none_of(into.files.begin(), into.files.end(),
                                     [&](const SourceFile& g) { return g.path == f.path; }))
                        into.files.push_back(f);
                into.logged += QChar(13) + s.logged;
                continue;
            }
            at.insert(s.archive, merged.size());
            merged.push_back(std::move(s));
        }
        steps = std::move(merged);
    }

    const std::unique_ptr<ArchiveBackend> backend = backend_for(kind, {m_job.rar_path});
    if (!m_job.dry_run) {
        // Every file of the run may be worked at on the other cores while the archive before
        // it is written.
        QStringList paths;
        for (const Planned& step : steps)
            for (const SourceFile& f : step.files)
                paths << f.path;
        // TorrentZip deflates its own way (with zlib, each file in one stream), ahead too.
        if (m_o.chkTorrentZip) {
            std::vector<CompressRequest> archives;
            for (const Planned& step : steps) {
                CompressRequest a;
                a.archive = step.archive;
                a.files = step.files;
                archives.push_back(std::move(a));
            }
            backend->will_torrentzip(archives, m_deleter.cancel());
        } else {
            backend->will_compress(paths, m_o.sliCompression, m_deleter.cancel());
        }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == 0)
            m_ctx.report.log(QStringLiteral("Individually Archiving the Following Files to ") +
                             folder_part(steps[0].archive));
        m_ctx.report.log(steps[i].logged);
        if (rar) m_ctx.report.status(QStringLiteral("Compressing ") + steps[i].logged);
        store(*backend, steps[i], false);
        if (m_deleter.ending() || m_ctx.stop_requested()) break;
    }
    Outcome outcome;
    end(outcome);
    return outcome;
}

void CompressRun::end(Outcome& outcome) const {
    outcome.failures = m_failures;
    const QLocale en(QLocale::English);
    const int written = m_archives - m_archives_failed;
    outcome.summary = QStringLiteral("%1 %2 written, %3 failed, %4 → %5")
                          .arg(en.toString(written),
                               written == 1 ? QStringLiteral("archive")
                                            : QStringLiteral("archives"),
                               en.toString(m_archives_failed),
                               en.formattedDataSize(m_bytes_in, 1, QLocale::DataSizeSIFormat),
                               en.formattedDataSize(m_bytes_out, 1, QLocale::DataSizeSIFormat));
    outcome.counts = {{"written", written},
                      {"failed", m_archives_failed},
                      {"bytes", qint64(m_bytes_in)},
                      {"packed", qint64(m_bytes_out)}};
    outcome.stopped = m_ctx.stop_requested();
    if (outcome.stopped) m_ctx.report.log(stopped_after_line("file", m_finished, m_count));
    if (m_deleter.ending()) {
        // The user chose to end the program after an error: nothing more is said.
        outcome.end_program = true;
        return;
    }
    if (m_last_failure == kStopped) {
        outcome.closing.push_back({QStringLiteral("The current process has been stopped"),
                                   QStringLiteral("Abort"), MsgIcon::Information});
    } else if (m_last_failure != kArchiveOk) {
        outcome.closing.push_back(
            {QStringLiteral("Error #%1 occurred while unzipping the files.").arg(m_last_failure) +
                 QChar(13) + QStringLiteral("The zip file may not have been created.") + QChar(13) +
                 QStringLiteral("%1 of %2 archives could not be written: %3")
                     .arg(m_archives_failed)
                     .arg(m_archives)
                     .arg(m_first_cause),
             QStringLiteral("Warning"), MsgIcon::Exclamation});
    }
}

Outcome CompressRun::run() {
    if (m_job.files.isEmpty() && !(takes_folders() && !m_job.empty_folders.isEmpty()))
        return refuse(m_ctx.ask, kNothingSelected);
    // What a TorrentZip archive cannot hold is said before anything is written.
    if (m_o.chkTorrentZip) {
        if (m_o.archive_kind() != ArchiveKind::Zip)
            return refuse(m_ctx.ask, QStringLiteral("TorrentZip archives are ZIP archives"));
        if (!m_o.zip_password().isEmpty())
            return refuse(m_ctx.ask, QStringLiteral("TorrentZip archives hold no password"));
        if (!m_info.isEmpty())
            return refuse(m_ctx.ask, QStringLiteral("TorrentZip archives hold no info file"));
    }
    return m_o.radOneZIP ? single() : individual();
}

} // namespace

QString resolve_info_file(const Options& o) {
    if (!o.chkInfoFile || o.txtInfoFile.isEmpty()) return {};
    const QString name = file_part(o.txtInfoFile);
    if (name.startsWith(u'.')) return {};
    FileSystem& fs = file_system();
    if (!has_wildcard(name)) {
        const QFileInfo info(o.txtInfoFile);
        return fs.file_exists(o.txtInfoFile) && info.isFile() ? o.txtInfoFile : QString();
    }
    const QString folder = folder_part(o.txtInfoFile);
    QStringList found;
    QDirIterator it(folder.isEmpty() ? QStringLiteral(".") : folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (!it.fileName().startsWith(u'.') && wildcard_match(name, it.fileName()))
            found << it.filePath();
    }
    if (found.isEmpty()) return {};
    found.sort(Qt::CaseInsensitive);
    return folder.isEmpty() ? file_part(found.first())
                            : with_backslash(folder) + file_part(found.first());
}

QString individual_archive_path(const QString& folder, const QString& file, bool keep_extension,
                                const QString& type, int case_choice) {
    const QString name = keep_extension ? file_part(file) : base_name(file);
    QString archive = name + u'.' + type.toLower();
    // The case choice changes the file name only, so that the folder still exists.
    if (case_choice == 0)
        archive = archive.toLower();
    else if (case_choice == 1)
        archive = archive.toUpper();
    return with_backslash(folder) + archive;
}

Outcome compress(const Job& job, Context& context) {
    return CompressRun(job, context).run();
}

} // namespace vt
