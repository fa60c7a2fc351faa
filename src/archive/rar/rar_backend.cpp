#include "archive/backend.h"
#include "archive/extract_target.h"
#include "archive/libarchive/libarchive_backend.h"
#include "archive/libarchive/libarchive_walk.h"
#include "archive/rar/rar.h"
#include "archive/results.h"
#include "common/rom_filter.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace vt {

namespace {

// RAR archives made by the RAR archiver; what it made is read back through libarchive. Without
// the archiver, RAR archives are still read through libarchive (LibarchiveReader).
class RarArchiver final : public LibarchiveReader {
public:
    explicit RarArchiver(QString rar)
        : LibarchiveReader(ArchiveKind::Rar)
        , m_rar(std::move(rar)) {}

    bool can_write() const override { return true; }

    Result compress(const CompressRequest& given, const ArchiveEvents& events) override {
        CompressRequest request = given;
        // An archive named through a link is the file behind it.
        request.archive = behind_links(given.archive);
        if (request.archive.isEmpty())
            return Result::failure(kArchiveWriteFailed,
                                   given.archive + QStringLiteral(": a broken link"));
        FileClaim claim;
        if (Result r = claim_archive(request.archive, &claim); !r.ok()) return r;
        if (const Result r = check_sources(request); !r.ok()) return r;
        QStringList paths;
        for (const SourceFile& f : request.files)
            paths << f.path;
        QStringList args;
        // The list file is private to this run: two runs never share one, and the archiver's
        // folder may well be read-only.
        QTemporaryDir private_folder(
            temp_template(QDir::tempPath(), QString(), QStringLiteral("list")));
        if (request.whole_selection) {
            if (!private_folder.isValid())
                return Result::failure(kArchiveWriteFailed,
                                       QStringLiteral("no temporary folder for the list"));
            const QString list = private_folder.filePath(QStringLiteral("files.txt"));
            if (!write_list_file(list, paths))
                return Result::failure(kArchiveWriteFailed,
                                       list + QStringLiteral(": cannot be written"));
            args = rar_add_list_args(request.keep_folders, request.archive, list);
        } else {
            args = rar_add_files_args(request.keep_folders, request.archive, paths);
        }
        const bool existed = stamp_of(request.archive).has_value();
        if (const Result r = run(args, request.password, request.archive, events.cancel); !r.ok()) {
            // A stopped archiver leaves a new archive half-written: it goes.
            if (r.code == kStopped && !existed) QFile::remove(request.archive);
            return r;
        }
        // On the disk before any original is let go.
        if (const Result r = sync_to_disk(request.archive); !r.ok())
            return Result::failure(kArchiveWriteFailed,
                                   request.archive + QStringLiteral(": ") + r.why);
        if (!request.verify) {
            for (const QString& p : paths)
                if (events.progress) events.progress(p, 100);
            return {};
        }
        // The archiver's own test first, then every original is looked for in what it wrote.
        if (const Result r = run(rar_test_args(request.archive), request.password, request.archive,
                                 events.cancel);
            !r.ok())
            return r.code == kStopped
                       ? r
                       : Result::failure(kVerifyFailed,
                                         request.archive + QStringLiteral(" did not test sound"));
        return verify(request, paths, events);
    }

    // The archiver extracts into a private folder inside the target, its exit status decides,
    // and only then are its files moved into place by the same rules as every extraction: no
    // link followed or made, the archive never replaced, an existing file replaced only by a
    // complete one.
    Result extract(const ExtractRequest& request, const ArchiveEvents& events) override {
        // What will be written is told first, from the listing.
        if (request.approve) {
            std::vector<ArchiveEntry> files;
            const Result listed =
                list(request.archive, request.password, [&](const ArchiveEntry& e) {
                    if (!e.folder && !e.link && request.takes(e.name)) files.push_back(e);
                    return true;
                });
            if (!listed.ok()) return listed;
            if (const Result r = request.approve(files); !r.ok()) return r;
        }
        ExtractTarget target(request.target);
        if (!target.ok()) return Result::failure(kExtractWriteFailed, target.error());
        target.protect(request.archive);
        QTemporaryDir work(temp_template(request.target, QString(), QStringLiteral("rar")));
        if (!work.isValid())
            return Result::failure(kExtractWriteFailed,
                                   request.target + QStringLiteral(": ") + work.errorString());
        const bool only_roms = !request.only_extensions.isEmpty();
        QStringList args = rar_extract_args(request.keep_folders, only_roms, request.archive,
                                            with_backslash(work.path()));
        // Never inside what the archiver writes.
        QTemporaryDir lists(temp_template(QDir::tempPath(), QString(), QStringLiteral("list")));
        if (only_roms) {
            // The archiver skips what its exclude list names: a list of this call's own, made
            // from the extensions to keep.
            if (!lists.isValid())
                return Result::failure(kExtractWriteFailed,
                                       QStringLiteral("no temporary folder for the list"));
            const QString list = lists.filePath(QStringLiteral("exclude.txt"));
            QByteArray bytes;
            for (const QString& line :
                 exclude_filter_lines(rom_filter_string(request.only_extensions)))
                bytes += line.toLatin1() + "\r\n";
            if (const Result r = write_whole_file(list, bytes); !r.ok())
                return Result::failure(kExtractWriteFailed,
                                       list + QStringLiteral(": cannot be written"));
            args.replaceInStrings(QStringLiteral("-x@exclude.txt"), QStringLiteral("-x@") + list);
        }
        if (const Result r = run(args, request.password, request.archive, events.cancel); !r.ok())
            return r;
        Result result;
        QDirIterator it(work.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!it.fileInfo().isFile() || it.fileInfo().isSymLink()) continue;
            if (events.cancel.requested())
                return Result::failure(kStopped, QStringLiteral("stopped"));
            const QString relative = QDir(work.path()).relativeFilePath(file);
            const QStringList parts = safe_entry_parts(relative, request.keep_folders);
            // Left in the private folder, which goes with it.
            if (!parts.isEmpty() && request.leave_out && request.leave_out(parts)) continue;
            QString placed, why;
            const int r = target.adopt(parts, file, request.sync, &placed, &why);
            if (r == kUnsafeEntry) {
                result = Result::failure(r, why);
                continue;
            }
            if (r != kArchiveOk) return Result::failure(r, why);
            if (events.progress) events.progress(placed, 100);
        }
        return result;
    }

private:
    QString folder() const { return folder_part(m_rar); }

    // What the archiver is given must be exactly what the user chose, and may not cost an
    // entry the archive already holds.
    Result check_sources(const CompressRequest& request) {
        const auto archive = stamp_of(request.archive);
        for (const SourceFile& f : request.files) {
            // The archiver reads * and ? as patterns, whatever the quoting.
            if (f.path.contains(u'*') || f.path.contains(u'?'))
                return Result::failure(kNameNotLiteral, f.path + QStringLiteral(": ") +
                                                            result_text(kNameNotLiteral));
            struct stat st {};
            if (::stat(native_path(f.path).constData(), &st) != 0)
                return Result::failure(kSourceUnreadable,
                                       f.path + QStringLiteral(": no such file"));
            if (!S_ISREG(st.st_mode))
                return Result::failure(kSourceUnreadable,
                                       f.path + QStringLiteral(": not a regular file"));
            if (archive && FileStamp::of(st).same_file(*archive))
                return Result::failure(kSourceIsArchive,
                                       f.path + QStringLiteral(": is the archive being written"));
        }
        if (!archive) return {};
        QHash<QString, ReadEntry> held;
        const Result r = read_all_entries(request.archive, ArchiveKind::Rar, request.password,
                                          [&](const ReadEntry& e) {
                                              if (!e.folder) held.insert(file_part(e.name), e);
                                              return true;
                                          });
        if (!r.ok()) return r;
        for (const SourceFile& f : request.files) {
            const auto it = held.constFind(file_part(f.path));
            if (it == held.constEnd()) continue;
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            if (!file_crc(f.path, &crc, &size).ok() || crc != it->crc || size != it->size)
                return Result::failure(kEntryClash,
                                       request.archive +
                                           QStringLiteral(": already holds a different \"") +
                                           file_part(f.path) + QStringLiteral("\" (") + f.path +
                                           QStringLiteral(" was not added)"));
        }
        return {};
    }

    Result run(const QStringList& args, const QString& password, const QString& archive,
               const CancelToken& cancel) {
        const RunResult run = run_and_wait(short_path(m_rar), args, folder(), password, cancel);
        if (run.stopped) return Result::failure(kStopped, QStringLiteral("stopped"));
        if (!run.started)
            return Result::failure(kArchiverNotStarted,
                                   archive +
                                       QStringLiteral(" (the RAR archiver could not be "
                                                      "started: ") +
                                       run.error + u')');
        if (!run.ok())
            return Result::failure(
                kArchiverFailed,
                archive +
                    QStringLiteral(" (the RAR archiver ended with code %1)").arg(run.exit_code));
        return {};
    }

    // An original counts as archived when exactly one entry carries its file name, holding
    // its size and checksum; a name that two originals share proves nothing for either.
    Result verify(const CompressRequest& request, const QStringList& paths,
                  const ArchiveEvents& events) {
        struct Found {
            int count = 0;
            ReadEntry entry;
        };
        QHash<QString, Found> entries;
        const Result r = read_all_entries(
            request.archive, ArchiveKind::Rar, request.password,
            [&](const ReadEntry& e) {
                if (e.folder) return true;
                Found& f = entries[file_part(e.name)];
                ++f.count;
                f.entry = e;
                return true;
            },
            events.cancel);
        if (r.code == kStopped) return r;
        if (!r.ok()) return Result::failure(kVerifyFailed, r.why);
        QHash<QString, int> originals;
        for (const QString& p : paths)
            ++originals[file_part(p)];
        Result result;
        for (const QString& p : paths) {
            const QString name = file_part(p);
            const Found found = entries.value(name);
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            const bool ok = originals.value(name) == 1 && found.count == 1 && found.entry.ok &&
                            file_crc(p, &crc, &size).ok() && crc == found.entry.crc &&
                            size == found.entry.size;
            if (!ok) {
                result = Result::failure(
                    kVerifyFailed, p + QStringLiteral(": not found whole in ") + request.archive);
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
    if (rar_path.isEmpty()) return std::make_unique<LibarchiveReader>(ArchiveKind::Rar);
    return std::make_unique<RarArchiver>(rar_path);
}

} // namespace vt
