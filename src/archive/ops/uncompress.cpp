#include "archive/ops/uncompress.h"

#include "archive/backend.h"
#include "archive/extract_target.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "common/rom_filter.h"
#include "common/disk.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

namespace vt {

namespace {

QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

// The file an output path names, as the file system tells files apart.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};
size_t qHash(const FileId& id, size_t seed = 0) {
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}
std::optional<FileId> id_of(const QString& path) {
    const auto stamp = stamp_of(path);
    if (!stamp) return std::nullopt;
    return FileId{stamp->device, stamp->inode};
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
    bool settle_target();
    void extract(const QString& archive);
    // The files an archive's entries will give, by their full paths; nullopt with `why` when it
    // cannot be extracted as a whole without one output overwriting another or the archive
    // itself, or (Existing::Fail) a file already there. With Existing::Skip a file already
    // there is left out of them and put in `skipped`, and its parts below the target (joined
    // with '/') in `left`.
    std::optional<QStringList> plan(const std::vector<ArchiveEntry>& entries,
                                    const QString& archive, const QString& target,
                                    QStringList* skipped, QSet<QString>* left, QString* why);
    void archive_result(const QString& archive, ItemResult::Verdict verdict,
                        const QString& reason, QVariantMap fields = {});
    void rename_after(const QString& archive, const QString& target, const QStringList& files);
    ArchiveBackend& backend_of(ArchiveKind kind);
    ExtractRequest request_for(const QString& archive, const QString& target) const;
    QString password() const { return m_o.unzip_password(); }

    const Job& m_job;
    Context& m_ctx;
    const Options& m_o;
    QString m_target; // chosen once, with a trailing separator
    bool m_target_settled = false;
    // Every file this run has written, as it stands now: by its name as the target folder
    // compares names, and by which file it is.
    QSet<QString> m_outputs;
    QSet<FileId> m_written;
    QSet<FileId> m_selected;           // the archives of the run: never replaced by what it writes
    // The same by the key of their path: where a file system gives one file no stable inode
    // number (exFAT through FUSE, network mounts), the numbers alone may not tell it is one.
    QSet<QString> m_selected_keys;
    QHash<QString, bool> m_case_blind; // by real target folder
    // `may_write`: whether the folder may be probed by a file made there (only a target may).
    QString output_key(const QString& real_target, const QString& out, bool may_write = true);
    // The key of a file written (or to be written) at `path`.
    QString written_key(const QString& path, bool may_write = true) {
        const QString real = canonical(folder_part(path));
        return output_key(real, QDir::cleanPath(with_backslash(real) + file_part(path)),
                          may_write);
    }
    int m_last_result = kArchiveOk;
    int m_failures = 0;
    qint64 m_skipped = 0; // files left as they were (Existing::Skip)
    // One back end per kind for the whole run, so that what it reads ahead serves the run.
    QHash<int, std::shared_ptr<ArchiveBackend>> m_backends;
};

ArchiveBackend& UncompressRun::backend_of(ArchiveKind kind) {
    std::shared_ptr<ArchiveBackend>& b = m_backends[int(kind)];
    if (!b) {
        b = backend_for(kind, {m_job.rar_path});
        if (kind == ArchiveKind::Zip && !m_job.dry_run) {
            // Small archives are read and inflated on the other cores while the one before is
            // written.
            QStringList archives;
            for (const QString& path : m_job.files)
                if (archive_kind(path) == kind) archives << path;
            b->will_read(archives, password(), m_ctx.cancel());
        }
    }
    return *b;
}

bool UncompressRun::settle_target() {
    if (m_o.chkUnziptoSameFolder) {
        // The file list's folder, for every archive; the command line has none and means each
        // archive's own folder.
        m_target = m_job.list_folder.isEmpty() ? QString() : with_backslash(m_job.list_folder);
    } else {
        const auto picked = m_ctx.ask.browse_for_folder(
            QStringLiteral("Select the folder you wish to unzip to."), QString());
        if (!picked || trim_at_nul(*picked).isEmpty()) return false;
        m_target = with_backslash(trim_at_nul(*picked));
        clear_leftovers_in({m_target}, m_job, m_ctx.report);
    }
    m_target_settled = true;
    m_ctx.report.busy(true);
    return true;
}

ExtractRequest UncompressRun::request_for(const QString& archive, const QString& target) const {
    ExtractRequest request;
    request.archive = archive;
    request.target = target;
    request.keep_folders = !m_o.chkIgnoreFolders;
    // "Only Extract ROMs" with an empty ROM filter extracts everything.
    if (m_o.chkExtractROMs)
        for (const QString& ext : rom_filter_entries(m_o.lblROMFilter))
            if (!ext.isEmpty()) request.only_extensions << ext;
    request.password = password();
    // An archive is deleted on the strength of its files: they are on the disk first.
    request.sync = m_o.chkDeleteZIPFiles;
    return request;
}

QString UncompressRun::output_key(const QString& real_target, const QString& out,
                                  bool may_write) {
    auto blind = m_case_blind.constFind(real_target);
    if (blind == m_case_blind.constEnd())
        blind = m_case_blind.insert(real_target,
                                    folder_ignores_case(real_target, may_write && !m_job.dry_run));
    return *blind ? out.toCaseFolded() : out;
}

// Outputs are compared as the file system will see them: under the target's real path (the same
// folder reached by two spellings is one folder), case-folded where the target ignores case, and
// by which file they are where they exist already.
std::optional<QStringList> UncompressRun::plan(const std::vector<ArchiveEntry>& entries,
                                               const QString& archive, const QString& target,
                                               QStringList* skipped, QSet<QString>* left,
                                               QString* why) {
    QStringList outputs;
    QSet<QString> seen;
    const bool keep = !m_o.chkIgnoreFolders;
    const QString real_target = canonical(target);
    const std::optional<FileId> itself = id_of(archive);
    const QString itself_key = written_key(archive, false);
    for (const ArchiveEntry& e : entries) {
        const QStringList parts = safe_entry_parts(e.name, keep);
        if (parts.isEmpty()) continue; // refused by the extraction itself, and logged there
        const QString out = QDir::cleanPath(with_backslash(target) + parts.join(kSeparator));
        const QString key = output_key(
            real_target, QDir::cleanPath(with_backslash(real_target) + parts.join(kSeparator)));
        const std::optional<FileId> there = id_of(out);
        if (seen.contains(key)) {
            *why = QStringLiteral("two of its entries would be written to ") + out;
            return std::nullopt;
        }
        if (m_outputs.contains(key) || (there && m_written.contains(*there))) {
            *why = out + QStringLiteral(" was already written by this run");
            return std::nullopt;
        }
        if ((there && itself && *there == *itself) || key == itself_key) {
            *why = QStringLiteral("an entry would replace the archive itself");
            return std::nullopt;
        }
        if ((there && m_selected.contains(*there)) || m_selected_keys.contains(key)) {
            *why = QStringLiteral("an entry would replace ") + out +
                   QStringLiteral(", an archive of this run");
            return std::nullopt;
        }
        seen.insert(key);
        // A file already there (a link counts, as extraction would replace the link itself).
        if (m_job.existing != Job::Existing::Overwrite && stamp_of_entry(out)) {
            if (m_job.existing == Job::Existing::Fail) {
                *why = out + (m_job.dry_run
                                  ? QStringLiteral(" exists; nothing of the archive would be "
                                                   "written")
                                  : QStringLiteral(" exists; nothing of the archive was written"));
                return std::nullopt;
            }
            *skipped << out;
            left->insert(parts.join(u'/'));
            continue;
        }
        outputs << out;
    }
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
        const QString old_key = written_key(old);
        if (fs.rename(old, renamed).ok()) {
            m_outputs.remove(old_key);
            m_outputs.insert(written_key(renamed));
        }
    }
}

void UncompressRun::archive_result(const QString& archive, ItemResult::Verdict verdict,
                                   const QString& reason, QVariantMap fields) {
    m_ctx.report.result({ItemResult::Kind::Archive, archive, verdict, reason, std::move(fields)});
}

void UncompressRun::extract(const QString& archive) {
    const ArchiveKind kind = archive_kind(archive);
    QString target = m_target.isEmpty() ? with_backslash(folder_part(archive)) : m_target;
    if (m_o.chkZIPsToFolders) {
        // One folder below the target, never the target itself or its parent ("...zip").
        const QString name = base_name(archive);
        if (name.isEmpty() || name == u"." || name == u"..") {
            ++m_failures;
            m_ctx.report.problem(QStringLiteral("Error unzipping ") + archive);
            m_ctx.report.problem(QStringLiteral("  \"") + name +
                             QStringLiteral("\" is no folder name to extract into"));
            archive_result(archive, ItemResult::Verdict::Failed,
                           u'"' + name + QStringLiteral("\" is no folder name to extract into"));
            return;
        }
        target += name + kSeparator;
        if (!m_job.dry_run && !path_exists(target) && !QDir().mkdir(target)) {
            ++m_failures;
            m_ctx.report.problem(QStringLiteral("Error unzipping ") + archive);
            m_ctx.report.problem(QStringLiteral("  ") + target + QStringLiteral(": cannot be made"));
            archive_result(archive, ItemResult::Verdict::Failed,
                           target + QStringLiteral(": cannot be made"));
            return;
        }
    }
    ArchiveBackend& backend = backend_of(kind);
    const auto failed = [&](const QString& why) {
        ++m_failures;
        m_ctx.report.problem(QStringLiteral("Error unzipping ") + archive);
        if (!why.isEmpty()) m_ctx.report.problem(QStringLiteral("  ") + why);
        archive_result(archive, ItemResult::Verdict::Failed, why);
    };
    ExtractRequest request = request_for(archive, target);
    std::optional<QStringList> planned;
    QStringList skipped;  // files there already, left as they are
    QSet<QString> left;   // the same by their parts below the target
    const auto approve = [&](const std::vector<ArchiveEntry>& files) -> Result {
        QString why;
        skipped.clear();
        left.clear();
        planned = plan(files, archive, target, &skipped, &left, &why);
        return planned ? Result() : Result::failure(kUnsafeEntry, why);
    };
    const auto tell_skipped = [&] {
        m_skipped += skipped.size();
        for (const QString& f : skipped) {
            m_ctx.report.log((m_job.dry_run ? QStringLiteral("Would skip ")
                                             : QStringLiteral("Skipped ")) +
                             f + QStringLiteral(": it exists"));
            m_ctx.report.result({ItemResult::Kind::File, f, ItemResult::Verdict::Skipped,
                                 QStringLiteral("it exists"), {{"archive", archive}}});
        }
    };

    if (m_job.dry_run) {
        std::vector<ArchiveEntry> files;
        const Result listed = backend.list(archive, request.password, [&](const ArchiveEntry& e) {
            if (!e.folder && !e.link && request.takes(e.name)) files.push_back(e);
            return true;
        });
        const Result approved = listed.ok() ? approve(files) : listed;
        if (!approved.ok()) {
            m_last_result = approved.code;
            failed(approved.why.isEmpty() ? result_text(approved.code) : approved.why);
            return;
        }
        for (const QString& f : *planned) {
            m_outputs.insert(written_key(f));
            // Say it where a file is there already: the run would put the entry in its place.
            m_ctx.report.log((stamp_of_entry(f) ? QStringLiteral("Would replace ")
                                                : QStringLiteral("Would write ")) +
                             f);
        }
        tell_skipped();
        // An archive some of whose files would be skipped is kept, as the run would keep it.
        const bool deletes = m_o.chkDeleteZIPFiles && skipped.isEmpty();
        if (deletes) m_ctx.report.log(QStringLiteral("Would delete ") + archive);
        archive_result(archive, ItemResult::Verdict::Ok, QString(),
                       {{"entries", int(planned->size())},
                        {"skipped", int(skipped.size())},
                        {"deleted", deletes}});
        return;
    }

    // An archive deleted on the strength of its files is claimed first, and deleted only while
    // it is still the very file that was read: another run may not add to it meanwhile.
    FileClaim claim;
    std::optional<FileStamp> read_as;
    if (m_o.chkDeleteZIPFiles) {
        // Busy is the other run's; any other reason (a folder that takes no new file) is left to
        // the deletion, which will fail and keep the archive.
        if (const Result r = claim_archive(archive, &claim); r.code == kArchiveBusy) {
            m_last_result = r.code;
            failed(r.why);
            return;
        }
        read_as = stamp_of(archive);
    }
    if (kind == ArchiveKind::Rar) m_ctx.report.status(QStringLiteral("Uncompressing ") + archive);
    request.approve = approve;
    request.leave_out = [&](const QStringList& parts) {
        return left.contains(parts.join(u'/'));
    };
    QStringList written;
    ArchiveEvents events;
    events.progress = [&](const QString& path, int percent) {
        if (percent == 100) written << path;
        if (kind != ArchiveKind::Rar)
            m_ctx.report.status(QStringLiteral("Unzipping ") + path + u' ' +
                                progress_bar_text(percent));
    };
    events.cancel = m_ctx.cancel();
    const Result result = backend.extract(request, events);
    m_last_result = result.code;
    for (const QString& f : written) {
        m_outputs.insert(written_key(f));
        if (const auto id = id_of(f)) m_written.insert(*id);
    }
    // Each archive's renames right after its own extraction, before another archive's files
    // can meet them. The archiver's extractions are never renamed.
    if (m_o.chkRenameFiles && kind != ArchiveKind::Rar) rename_after(archive, target, written);
    if (!result.ok()) {
        failed(result.why.isEmpty() ? result_text(result.code) : result.why);
        return;
    }
    tell_skipped();
    m_ctx.report.log(QStringLiteral("Unzipped ") + archive);
    QVariantMap fields{{"entries", int(written.size())}, {"skipped", int(skipped.size())}};
    const auto ok = [&](bool deleted) {
        fields.insert(QStringLiteral("deleted"), deleted);
        archive_result(archive, ItemResult::Verdict::Ok, QString(), fields);
    };
    // A stand-in for a failure after the files were written: the archive stays.
    const auto kept = [&](const QString& why) {
        ++m_failures;
        m_ctx.report.problem(QStringLiteral("Kept ") + archive + QStringLiteral(": ") + why);
        archive_result(archive, ItemResult::Verdict::Failed,
                       QStringLiteral("kept: ") + why, fields);
    };
    if (!m_o.chkDeleteZIPFiles || !file_system().file_exists(archive)) return ok(false);
    // What was skipped was never taken from the archive: it stays, as asked, and no failure.
    if (!skipped.isEmpty()) {
        m_ctx.report.log(QStringLiteral("Kept ") + archive + QStringLiteral(": ") +
                         skipped.first() + QStringLiteral(" was skipped"));
        return ok(false);
    }
    // Every planned file written, flushed and checked, or the archive stays.
    QSet<QString> done;
    for (const QString& f : written)
        done.insert(QDir::cleanPath(f));
    for (const QString& f : planned ? *planned : QStringList())
        if (!done.contains(f)) return kept(f + QStringLiteral(" was not written"));
    if (stamp_of(archive) != read_as)
        return kept(QStringLiteral("it changed while it was being extracted"));
    FileSystem& fs = file_system();
    FsResult r = fs.set_attributes(archive, kAttrNormal);
    if (r.ok()) r = fs.remove_file(archive);
    if (!r.ok()) return kept(r.why);
    m_ctx.report.log(QStringLiteral("Deleted ") + archive);
    ok(true);
}

Outcome UncompressRun::run() {
    Outcome outcome;
    for (const QString& path : m_job.files)
        if (is_archive(path))
            if (const auto id = id_of(path)) {
                m_selected.insert(*id);
                // An archive's folder holds it: names there tell whether it ignores case,
                // and nothing is written into a folder that is no target.
                m_selected_keys.insert(written_key(path, false));
            }
    const std::int64_t archives = std::count_if(m_job.files.begin(), m_job.files.end(),
                                                [](const QString& p) { return is_archive(p); });
    std::int64_t reached = 0, failed = 0;
    for (const QString& path : m_job.files) {
        if (!is_archive(path)) continue;
        if (!m_target_settled && !settle_target()) {
            outcome.refused = true; // cancelled: the run ends at once, without its end steps
            return outcome;
        }
        const int failures_before = m_failures;
        extract(path);
        ++reached;
        if (m_failures != failures_before) ++failed;
        if (m_ctx.stop_requested()) {
            m_ctx.report.log(stopped_after_line("archive", reached, archives));
            break;
        }
    }
    outcome.failures = m_failures;
    outcome.stopped = m_ctx.stop_requested();
    const QLocale en(QLocale::English);
    outcome.summary = QStringLiteral("%1 %2 extracted, %3 failed")
                          .arg(en.toString(reached - failed),
                               reached - failed == 1 ? QStringLiteral("archive")
                                                     : QStringLiteral("archives"),
                               en.toString(failed));
    if (m_skipped > 0)
        outcome.summary += QStringLiteral(", %1 %2 skipped")
                               .arg(en.toString(m_skipped),
                                    m_skipped == 1 ? QStringLiteral("file")
                                                   : QStringLiteral("files"));
    outcome.counts = {{"extracted", qint64(reached - failed)},
                      {"failed", qint64(failed)},
                      {"skipped", m_skipped}};
    if (m_last_result == kStopped)
        outcome.closing.push_back({QStringLiteral("The current process has been stopped"),
                                   QStringLiteral("Abort"), MsgIcon::Information});
    outcome.none_taken = !m_target_settled;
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
