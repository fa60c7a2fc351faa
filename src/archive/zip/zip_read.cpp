#include "archive/extract_target.h"
#include "archive/libarchive/libarchive_walk.h"
#include "archive/results.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_entry_reader.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/zip_read_ahead.h"

namespace vt {

namespace {

Result stopped() {
    return Result::failure(kStopped, QStringLiteral("stopped"));
}

// What happened to one entry on the way out: a failure of that entry alone (the others are
// still extracted) or of the whole archive.
struct EntryOutcome {
    Result result;
    bool fatal = false;
};

} // namespace

Result Zip::extract() {
    OpenedZip opened;
    Result result = open_for_reading(archive_path, password, &opened);
    if (!result.ok()) return result;
    if (opened.through_libarchive) {
        ExtractRequest request;
        request.archive = archive_path;
        request.target = target_folder;
        request.keep_folders = keep_folders;
        request.only_extensions = only_extensions;
        request.password = password;
        request.sync = sync_files;
        request.approve = approve;
        ArchiveEvents events{file_progress, cancel};
        Result r = extract_through_walk(request, ArchiveKind::Zip, events);
        r.warnings = result.warnings + r.warnings;
        return r;
    }
    zip_t* za = opened.za.get();

    // What each entry is: a file to write (with the parts of its path), one left out, or one
    // refused; decided before anything is read, so that only what is written is read ahead.
    struct Chosen {
        ArchiveEntry entry;
        QStringList parts; // empty: not written
        bool unsafe = false;
    };
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::vector<Chosen> chosen(std::size_t(std::max<zip_int64_t>(count, 0)));
    std::vector<ArchiveEntry> planned;
    ExtractRequest filter;
    filter.only_extensions = only_extensions;
    for (zip_int64_t i = 0; i < count; ++i) {
        Chosen& c = chosen[std::size_t(i)];
        if (!zip_entry(za, zip_uint64_t(i), &c.entry))
            return Result::failure(kArchiveInconsistent,
                                   archive_path + QStringLiteral(": an entry cannot be read"));
        if (c.entry.folder) continue; // folders are made for the files
        if (!filter.takes(c.entry.name)) continue;
        c.parts = safe_entry_parts(c.entry.name, keep_folders);
        c.unsafe = c.parts.isEmpty() || c.entry.link;
        if (c.unsafe)
            c.parts.clear();
        else
            planned.push_back(c.entry);
    }
    if (approve)
        if (const Result r = approve(planned); !r.ok()) return r;

    ExtractTarget target(target_folder);
    if (!target.ok()) return Result::failure(kExtractWriteFailed, target.error());
    target.protect(archive_path);
    WholeEntries whole(
        archive_path, za, opened.offsets, true, cancel,
        [&chosen](zip_int64_t i) { return !chosen[std::size_t(i)].parts.isEmpty(); },
        read_ahead ? read_ahead->take(archive_path) : nullptr);
    EntryOpener opener(za, archive_path, password, opened.offsets);

    int extracted = 0;
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancelled()) return stopped();
        const Chosen& c = chosen[std::size_t(i)];
        const QString& name = c.entry.name;
        if (c.unsafe) {
            result = Result::failure(
                kUnsafeEntry, name + QStringLiteral(": not extracted (unsafe name or link)"));
            continue;
        }
        if (c.parts.isEmpty()) continue;

        std::unique_ptr<EntryData> data;
        const Inflated* read = whole.take(i);
        if (read && read->result != kArchiveOk)
            return Result::failure(read->result, name + QStringLiteral(": ") + read->why);
        if (!read) {
            Result why;
            data = opener.open(i, &why);
            if (!data) return why.about(name);
        }
        int r = kArchiveOk;
        QString why;
        std::unique_ptr<PendingFile> file =
            target.create(c.parts, std::max<std::int64_t>(c.entry.size, 0), &r, &why);
        if (!file) {
            if (r == kUnsafeEntry) { // this entry only: the others may still be extracted
                result = Result::failure(r, name + QStringLiteral(": ") + why);
                whole.release(i);
                continue;
            }
            return Result::failure(r, why);
        }
        const QString out = file->path();
        if (read) {
            if (!read->data.isEmpty() &&
                !file->write(read->data.constData(), std::size_t(read->data.size())))
                return Result::failure(kExtractWriteFailed, file->error());
            whole.release(i);
        }
        std::int64_t done = 0;
        int last_percent = -1;
        while (!read) {
            const std::int64_t n = data->read(buffer.data(), buffer.size());
            if (n < 0) return data->failure().about(name);
            if (n == 0) break; // the end: the entry's check held on the way here
            if (!file->write(buffer.data(), std::size_t(n)))
                return Result::failure(kExtractWriteFailed, file->error());
            done += n;
            // The file not yet complete is discarded with `file`.
            if (cancelled()) return stopped();
            const int percent =
                c.entry.size > 0 ? int(std::min<std::int64_t>(99, done * 100 / c.entry.size)) : 0;
            if (percent != last_percent) {
                last_percent = percent;
                progress(out, percent);
            }
        }
        const int committed = file->commit(sync_files, c.entry.mtime);
        if (committed == kUnsafeEntry) {
            result = Result::failure(committed, file->error());
            continue;
        }
        if (committed != kArchiveOk) return Result::failure(committed, file->error());
        ++extracted;
        progress(out, 100);
    }
    if (extracted == 0 && result.ok() && !only_extensions.isEmpty())
        return Result::failure(kNothingMatched, QStringLiteral("no entry matched"));
    return result;
}

Result Zip::test() {
    OpenedZip opened;
    const Result result = open_for_reading(archive_path, password, &opened);
    if (!result.ok()) return result;
    if (opened.through_libarchive) {
        Result r =
            test_through_walk(archive_path, ArchiveKind::Zip, password, {file_progress, cancel});
        r.warnings = result.warnings + r.warnings;
        return r;
    }
    zip_t* za = opened.za.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    WholeEntries whole(archive_path, za, opened.offsets, false, cancel);
    EntryOpener opener(za, archive_path, password, opened.offsets);
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancelled()) return stopped();
        const QString name = QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
        if (const Inflated* read = whole.take(i)) {
            if (read->result != kArchiveOk)
                return Result::failure(read->result, name + QStringLiteral(": ") + read->why);
            whole.release(i);
            continue;
        }
        Result why;
        std::unique_ptr<EntryData> data = opener.open(i, &why);
        if (!data) return why.about(name);
        // The check is made only when reading goes on until the end.
        std::int64_t n = 0;
        while ((n = data->read(buffer.data(), buffer.size())) > 0)
            if (cancelled()) return stopped();
        if (n < 0) return data->failure().about(name);
    }
    return result;
}

Result Zip::list(const std::function<bool(const ArchiveEntry&)>& entry) {
    int ze = 0;
    const ZipHandle za = open_zip(archive_path, ZIP_RDONLY, &ze);
    if (!za)
        return Result::failure(ze == ZIP_ER_NOZIP ? kNotAnArchive : read_result_of(ze),
                               archive_path + QStringLiteral(": cannot be opened"));
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        ArchiveEntry e;
        // An entry that cannot be read is the listing's failure: passing over it would make a
        // two-entry archive look like a one-entry one.
        if (!zip_entry(za.get(), zip_uint64_t(i), &e))
            return Result::failure(kArchiveInconsistent,
                                   archive_path + QStringLiteral(": an entry cannot be read"));
        if (!entry(e)) break;
    }
    return {};
}

} // namespace vt
