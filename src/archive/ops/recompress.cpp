#include "archive/ops/recompress.h"

#include "archive/extract_target.h"
#include "archive/ops/progress.h"
#include "archive/results.h"
#include "archive/zip/zip.h"
#include "common/durable.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

bool is_zip(const QString& path) {
    return extension_part(path).toUpper() == u"ZIP";
}

// One ReCompress run: its counters and the rebuild of one archive.
class RecompressRun {
public:
    RecompressRun(const Job& job, Context& ctx)
        : m_job(job)
        , m_ctx(ctx)
        , m_o(job.options) {
        for (const QString& f : job.files)
            if (is_zip(f)) ++m_count;
    }

    Outcome run();

private:
    // The archive rebuilt, or why it was left as it was.
    std::optional<QString> rebuild(const QString& archive);
    void show(int percent) {
        const QString text = counted_progress_text("Rezipping", m_done, m_count, percent);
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
    std::unique_ptr<QTemporaryDir> m_work; // private to this run: mode 0700, removed at its end
};

std::optional<QString> RecompressRun::rebuild(const QString& given) {
    // An archive named through a link is rebuilt where it really lies; the link stays.
    const QString archive =
        QFileInfo(given).isSymLink() ? QFileInfo(given).canonicalFilePath() : given;
    if (archive.isEmpty()) return QStringLiteral("a broken link");
    if (const FsResult r = file_system().check_writable_file(archive); !r.ok()) return r.why;
    if (const FsResult r = file_system().check_writable_folder(folder_part(archive)); !r.ok())
        return folder_part(archive) + QStringLiteral(": ") + r.why;

    // What it holds, listed before anything is written: entries that would meet once their
    // folders are dropped leave the archive as it is.
    Zip reader;
    reader.archive_path = archive;
    reader.password = m_o.chkUnzipPassword ? m_o.txtUnzipPassword : QString();
    std::vector<Zip::RawEntry> entries;
    if (const int r = reader.list_raw(&entries); r != kArchiveOk) return reader.last_error();
    std::vector<SourceFile> files;
    QHash<QString, QString> seen;
    QHash<QByteArray, QString> seen_raw;
    for (const Zip::RawEntry& e : entries) {
        if (e.folder) continue;
        const QStringList parts = safe_entry_parts(e.name, false);
        if (parts.isEmpty()) return e.name + QStringLiteral(": an unsafe name");
        const QString name = parts.last();
        const QByteArray raw_name =
            e.raw_name.mid(std::max(e.raw_name.lastIndexOf('/'), e.raw_name.lastIndexOf('\\')) + 1);
        if (seen.contains(name) || seen_raw.contains(raw_name))
            return QStringLiteral("%1 and %2 would meet without their folders")
                .arg(seen.value(name, seen_raw.value(raw_name)), e.name);
        seen.insert(name, e.name);
        seen_raw.insert(raw_name, e.name);
        files.emplace_back(QString(), name, raw_name, e.utf8);
    }

    if (m_job.dry_run) {
        m_ctx.report.log(QStringLiteral("Would rebuild ") + given);
        return std::nullopt;
    }

    // Out into a folder of its own inside this run's private work folder.
    if (!m_work) {
        m_work = m_job.temp_path.isEmpty()
                     ? std::make_unique<QTemporaryDir>()
                     : std::make_unique<QTemporaryDir>(with_backslash(m_job.temp_path) +
                                                       QStringLiteral("vantrel-XXXXXX"));
        if (!m_work->isValid())
            return QStringLiteral("no private work folder: ") + m_work->errorString();
    }
    const QString work = m_work->filePath(QString::number(m_done));
    QStringList written;
    reader.target_folder = work;
    reader.keep_folders = false;
    reader.file_progress = [&](const QString& path, int percent) {
        if (percent == 100) written << path;
        show(percent);
    };
    if (const int r = reader.extract(); r != kArchiveOk)
        return reader.last_error().isEmpty() ? result_text(r) : reader.last_error();
    if (written.size() != qsizetype(files.size()))
        return QStringLiteral("%1 of its %2 files came out").arg(written.size()).arg(files.size());
    for (SourceFile& f : files) {
        f.path = with_backslash(work) + f.entry;
        if (!QFileInfo(f.path).isFile()) return f.entry + QStringLiteral(" did not come out");
    }

    // The new archive is built beside the old one under a name of its own, read back whole,
    // and only then put in the old one's place.
    QString fresh;
    do {
        fresh = folder_part(archive) + QStringLiteral(".") + file_part(archive) +
                QStringLiteral(".rebuild-") +
                QString::number(QRandomGenerator::global()->generate(), 36);
    } while (QFileInfo::exists(fresh));
    Zip writer;
    writer.archive_path = fresh;
    writer.compression_level = m_o.sliCompression;
    writer.password = m_o.chkZIPPassword ? m_o.txtZIPPassword : QString();
    writer.verify_files = true;
    writer.file_progress = [&](const QString&, int percent) { show(percent); };
    const auto discard = [&] { QFile::remove(fresh); };
    if (const int r = writer.compress_files(files); r != kArchiveOk) {
        discard();
        return writer.last_error().isEmpty() ? result_text(r) : writer.last_error();
    }
    Zip check;
    check.archive_path = fresh;
    check.password = writer.password;
    std::vector<Zip::RawEntry> rebuilt;
    if (check.test() != kArchiveOk || check.list_raw(&rebuilt) != kArchiveOk ||
        rebuilt.size() != files.size()) {
        discard();
        return QStringLiteral("the rebuilt archive did not read back whole");
    }
    // The rebuilt archive takes the old one's permissions and owner.
    if (struct stat st{}; ::stat(QFile::encodeName(archive).constData(), &st) == 0) {
        ::chmod(QFile::encodeName(fresh).constData(), st.st_mode & 07777);
        // And its owner, where that may be given (only root can; for anyone else the archive
        // is theirs already): a rebuild never takes a user's archive away.
        [[maybe_unused]] const int given =
            ::chown(QFile::encodeName(fresh).constData(), st.st_uid, st.st_gid);
    }
    // The one step that replaces a user's file, on purpose: the rename is atomic, so the old
    // archive is there whole until the new one, already on the disk, takes its place.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(archive).constData()) !=
        0) {
        const QString why = write_failure_text(errno);
        discard();
        return why;
    }
    if (const FsResult r = sync_to_disk(archive); !r.ok()) return r.why;
    QDir(work).removeRecursively();
    return std::nullopt;
}

Outcome RecompressRun::run() {
    m_ctx.report.busy(true);
    bool met_zip = false;
    for (const QString& path : m_job.files) {
        if (is_zip(path)) {
            ++m_done;
            met_zip = true;
            show(0);
            if (const auto why = rebuild(path)) {
                ++m_failures;
                m_ctx.report.log(QStringLiteral("Error when rezipping ") + path);
                m_ctx.report.log(QStringLiteral("  ") + *why);
            }
        }
        if (m_ctx.stop_requested()) break;
    }
    m_work.reset();
    Outcome outcome;
    outcome.failures = m_failures;
    outcome.stopped = m_ctx.stop_requested();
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
