#include "archive/backend.h"
#include "archive/checksum.h"
#include "archive/extract_target.h"
#include "archive/libarchive/libarchive_read.h"
#include "archive/rar/rar.h"
#include "archive/results.h"
#include "archive/libarchive/walk_archive.h"
#include "archive/zip/zip.h"
#include "common/durable.h"
#include "common/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace vt {

namespace {

// RAR archives read through libarchive: listing and testing, but no writing.
class RarReader : public ArchiveBackend {
public:
    bool can_write() const override { return false; }

    int compress(const CompressRequest&, const ArchiveEvents&) override {
        return fail(kArchiverMissing, result_text(kArchiverMissing));
    }

    int extract(const ExtractRequest& request, const ArchiveEvents& events) override {
        QString why;
        const int r = extract_through_libarchive(request, events, &why);
        return fail(r, why);
    }

    int test(const QString& archive, const QString& password,
             const ArchiveEvents& events) override {
        QString why;
        const int r = test_through_libarchive(archive, password, events.cancelled, &why);
        return fail(r, why);
    }

    int list(const QString& archive, const QString& password,
             const std::function<void(const ArchiveEntry&)>& entry) override {
        QString why;
        const int r = read_all_entries(
            archive, password,
            [&](const ReadEntry& e) {
                entry({e.name, e.size, e.folder});
                return true;
            },
            &why);
        return fail(r, why);
    }
};

// RAR archives made by the RAR archiver; what it made is read back through libarchive.
class RarArchiver final : public RarReader {
public:
    explicit RarArchiver(QString rar)
        : m_rar(std::move(rar)) {}

    bool can_write() const override { return true; }

    int compress(const CompressRequest& given, const ArchiveEvents& events) override {
        CompressRequest request = given;
        // An archive named through a link is the file behind it.
        if (const QFileInfo info(request.archive); info.isSymLink())
            request.archive = info.canonicalFilePath();
        if (request.archive.isEmpty())
            return fail(kArchiveWriteFailed, given.archive + QStringLiteral(": a broken link"));
        if (const int r = check_sources(request); r != kArchiveOk) return r;
        QStringList paths;
        for (const SourceFile& f : request.files)
            paths << f.path;
        QStringList args;
        // The list file is private to this run: two runs never share one, and the archiver's
        // folder may well be read-only.
        QTemporaryDir private_folder;
        if (request.list_file) {
            if (!private_folder.isValid())
                return fail(kArchiveWriteFailed,
                            QStringLiteral("no temporary folder for the list"));
            const QString list = private_folder.filePath(QStringLiteral("files.txt"));
            if (!write_list_file(list, paths))
                return fail(kArchiveWriteFailed, list + QStringLiteral(": cannot be written"));
            args = rar_add_list_args(request.keep_folders, request.archive, list);
        } else {
            args = rar_add_files_args(request.keep_folders, request.archive, paths);
        }
        if (const int r = run(args, request.password, request.archive); r != kArchiveOk) return r;
        // On the disk before any original is let go.
        if (const FsResult r = sync_to_disk(request.archive); !r.ok())
            return fail(kArchiveWriteFailed, request.archive + QStringLiteral(": ") + r.why);
        if (!request.verify) {
            for (const QString& p : paths)
                if (events.progress) events.progress(p, 100);
            return kArchiveOk;
        }
        // The archiver's own test first, then every original is looked for in what it wrote.
        if (const int r = run(rar_test_args(request.archive), request.password, request.archive);
            r != kArchiveOk)
            return fail(kVerifyFailed, request.archive + QStringLiteral(" did not test sound"));
        return verify(request, paths, events);
    }

    // The archiver extracts into a private folder inside the target, its exit status decides,
    // and only then are its files moved into place by the same rules as every extraction: no
    // link followed or made, the archive never replaced, an existing file replaced only by a
    // complete one.
    int extract(const ExtractRequest& request, const ArchiveEvents& events) override {
        if (!request.patterns.isEmpty()) return RarReader::extract(request, events);
        ExtractTarget target(request.target);
        if (!target.ok()) return fail(kExtractWriteFailed, target.error());
        target.protect(request.archive);
        QTemporaryDir work(with_backslash(request.target) + QStringLiteral(".vantrel-XXXXXX"));
        if (!work.isValid())
            return fail(kExtractWriteFailed,
                        request.target + QStringLiteral(": ") + work.errorString());
        QStringList args = rar_extract_args(request.keep_folders, !request.exclude_list.isEmpty(),
                                            request.archive, with_backslash(work.path()));
        if (!request.exclude_list.isEmpty())
            args.replaceInStrings(QStringLiteral("-x@exclude.txt"),
                                  QStringLiteral("-x@") + request.exclude_list);
        if (const int r = run(args, request.password, request.archive); r != kArchiveOk) return r;
        int result = kArchiveOk;
        QDirIterator it(work.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!it.fileInfo().isFile() || it.fileInfo().isSymLink()) continue;
            const QString relative = QDir(work.path()).relativeFilePath(file);
            const QStringList parts = safe_entry_parts(relative, request.keep_folders);
            QString placed, why;
            const int r = target.adopt(parts, file, request.sync, &placed, &why);
            if (r == kUnsafeEntry) {
                result = fail(r, why);
                continue;
            }
            if (r != kArchiveOk) return fail(r, why);
            if (events.progress) events.progress(placed, 100);
        }
        return result;
    }

private:
    QString folder() const { return folder_part(m_rar); }

    // What the archiver is given must be exactly what the user chose, and may not cost an
    // entry the archive already holds.
    int check_sources(const CompressRequest& request) {
        struct stat archive {};
        const bool exists = ::stat(QFile::encodeName(request.archive).constData(), &archive) == 0;
        for (const SourceFile& f : request.files) {
            // The archiver reads * and ? as patterns, whatever the quoting.
            if (f.path.contains(u'*') || f.path.contains(u'?'))
                return fail(kNameNotLiteral,
                            f.path + QStringLiteral(": ") + result_text(kNameNotLiteral));
            struct stat st {};
            if (::stat(QFile::encodeName(f.path).constData(), &st) != 0)
                return fail(kSourceUnreadable, f.path + QStringLiteral(": no such file"));
            if (!S_ISREG(st.st_mode))
                return fail(kSourceUnreadable, f.path + QStringLiteral(": not a regular file"));
            if (exists && st.st_dev == archive.st_dev && st.st_ino == archive.st_ino)
                return fail(kSourceIsArchive,
                            f.path + QStringLiteral(": is the archive being written"));
        }
        if (!exists) return kArchiveOk;
        QHash<QString, ReadEntry> held;
        QString why;
        const int r = read_all_entries(
            request.archive, request.password,
            [&](const ReadEntry& e) {
                if (!e.folder) held.insert(file_part(e.name), e);
                return true;
            },
            &why);
        if (r != kArchiveOk) return fail(r, why);
        for (const SourceFile& f : request.files) {
            const auto it = held.constFind(file_part(f.path));
            if (it == held.constEnd()) continue;
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            if (!file_crc(f.path, &crc, &size) || crc != it->crc || size != it->size)
                return fail(kEntryClash, request.archive +
                                             QStringLiteral(": already holds a different \"") +
                                             file_part(f.path) + QStringLiteral("\" (") + f.path +
                                             QStringLiteral(" was not added)"));
        }
        return kArchiveOk;
    }

    int run(const QStringList& args, const QString& password, const QString& archive) {
        const RunResult run = run_and_wait(short_path(m_rar), args, folder(), password);
        if (!run.started)
            return fail(kArchiverNotStarted,
                        archive + QStringLiteral(" (the RAR archiver could not be started: ") +
                            run.error + u')');
        if (!run.ok())
            return fail(
                kArchiverFailed,
                archive +
                    QStringLiteral(" (the RAR archiver ended with code %1)").arg(run.exit_code));
        return kArchiveOk;
    }

    // An original counts as archived when exactly one entry carries its file name, holding
    // its size and checksum; a name that two originals share proves nothing for either.
    int verify(const CompressRequest& request, const QStringList& paths,
               const ArchiveEvents& events) {
        struct Found {
            int count = 0;
            ReadEntry entry;
        };
        QHash<QString, Found> entries;
        QString why;
        const int r = read_all_entries(
            request.archive, request.password,
            [&](const ReadEntry& e) {
                if (e.folder) return true;
                Found& f = entries[file_part(e.name)];
                ++f.count;
                f.entry = e;
                return true;
            },
            &why, events.cancelled);
        if (r != kArchiveOk) return fail(kVerifyFailed, why);
        QHash<QString, int> originals;
        for (const QString& p : paths)
            ++originals[file_part(p)];
        int result = kArchiveOk;
        for (const QString& p : paths) {
            const QString name = file_part(p);
            const Found found = entries.value(name);
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            const bool ok = originals.value(name) == 1 && found.count == 1 && found.entry.ok &&
                            file_crc(p, &crc, &size) && crc == found.entry.crc &&
                            size == found.entry.size;
            if (!ok) {
                result = fail(kVerifyFailed,
                              p + QStringLiteral(": not found whole in ") + request.archive);
                continue;
            }
            if (events.progress) events.progress(p, 100);
        }
        return result;
    }

    QString m_rar;
};

} // namespace

std::unique_ptr<ArchiveBackend> make_rar_backend(const QString& rar_path) {
    if (rar_path.isEmpty()) return std::make_unique<RarReader>();
    return std::make_unique<RarArchiver>(rar_path);
}

} // namespace vt
