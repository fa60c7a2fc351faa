#include "archive/extract_target.h"
#include "archive/libarchive/libarchive_walk.h"
#include "archive/results.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_entry_reader.h"
#include "archive/zip/zip_layout.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/zip_read_ahead.h"

namespace vt {

namespace {

Result stopped() {
    return Result::failure(kStopped, QStringLiteral("stopped"));
}

// One extraction, in its steps: what each entry is, told before anything is written; then each
// file written, read whole ahead on the pool or streamed.
class ZipExtraction {
public:
    ZipExtraction(const Zip& engine, const OpenedZip& opened)
        : m_z(engine)
        , m_za(opened.za.get())
        , m_offsets(opened.offsets) {}

    Result run(Result result) {
        if (Result r = choose(); !r.ok()) return r;
        ExtractTarget target(m_z.target_folder);
        if (!target.ok()) return Result::failure(kExtractWriteFailed, target.error());
        target.protect(m_z.archive_path);
        WholeEntries whole(
            m_z.archive_path, m_za, m_offsets, true, m_z.cancel,
            [this](zip_int64_t i) { return !m_chosen[std::size_t(i)].parts.isEmpty(); },
            m_z.read_ahead ? m_z.read_ahead->take(m_z.archive_path) : nullptr);
        EntryOpener opener(m_za, m_z.archive_path, m_z.password, m_offsets);
        int extracted = 0;
        for (zip_int64_t i = 0; i < zip_int64_t(m_chosen.size()); ++i) {
            if (m_z.cancel.requested()) return stopped();
            const Chosen& c = m_chosen[std::size_t(i)];
            if (c.unsafe) {
                result = Result::failure(
                    kUnsafeEntry, quoted_entry(c.entry.name) +
                                      QStringLiteral(": not extracted (unsafe name or link)"));
                continue;
            }
            if (c.parts.isEmpty()) continue;
            bool whole_archive = false;
            const Result r = write(i, c, target, whole, opener, &whole_archive);
            if (whole_archive) return r;
            if (!r.ok())
                result = r; // this entry only: the others may still be extracted
            else
                ++extracted;
        }
        if (extracted == 0 && m_left_out == 0 && result.ok() && !m_z.only_extensions.isEmpty())
            return Result::failure(kNothingMatched, QStringLiteral("no entry matched"));
        return result;
    }

private:
    // What each entry is: a file to write (with the parts of its path), one left out, or one
    // refused; decided before anything is read, so that only what is written is read ahead.
    struct Chosen {
        ArchiveEntry entry;
        QStringList parts; // empty: not written
        bool unsafe = false;
    };

    Result choose() {
        const zip_int64_t count = zip_get_num_entries(m_za, 0);
        m_chosen.resize(std::size_t(std::max<zip_int64_t>(count, 0)));
        std::vector<ArchiveEntry> planned;
        ExtractRequest filter;
        filter.only_extensions = m_z.only_extensions;
        for (zip_int64_t i = 0; i < count; ++i) {
            Chosen& c = m_chosen[std::size_t(i)];
            if (!zip_entry(m_za, zip_uint64_t(i), &c.entry))
                return Result::failure(kArchiveInconsistent,
                                       m_z.archive_path +
                                           QStringLiteral(": an entry cannot be read"));
            if (c.entry.folder) continue; // folders are made for the files
            if (!filter.takes(c.entry.name)) continue;
            c.parts = safe_entry_parts(c.entry.name, m_z.keep_folders);
            c.unsafe = c.parts.isEmpty() || c.entry.link;
            if (c.unsafe)
                c.parts.clear();
            else
                planned.push_back(c.entry);
        }
        if (m_z.approve)
            if (Result r = m_z.approve(planned); !r.ok()) return r;
        if (m_z.leave_out)
            for (Chosen& c : m_chosen)
                if (!c.parts.isEmpty() && m_z.leave_out(c.parts)) {
                    c.parts.clear();
                    ++m_left_out;
                }
        return {};
    }

    // Writes one entry's file. A failure that ends the whole archive sets `whole_archive`; any
    // other is this entry's alone.
    Result write(zip_int64_t i, const Chosen& c, ExtractTarget& target, WholeEntries& whole,
                 EntryOpener& opener, bool* whole_archive) {
        *whole_archive = true;
        const QString& name = c.entry.name;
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
            *whole_archive = r != kUnsafeEntry;
            whole.release(i);
            return Result::failure(r, r == kUnsafeEntry ? name + QStringLiteral(": ") + why : why);
        }
        if (read) {
            if (!read->data.isEmpty() &&
                !file->write(read->data.constData(), std::size_t(read->data.size())))
                return Result::failure(kExtractWriteFailed, file->error());
            whole.release(i);
        } else if (Result streamed = stream(*data, *file, c.entry); !streamed.ok()) {
            return streamed.code == kExtractWriteFailed || streamed.code == kStopped
                       ? streamed
                       : streamed.about(name);
        }
        const int committed = file->commit(m_z.sync_files, c.entry.mtime, c.entry.read_only);
        if (committed != kArchiveOk) {
            *whole_archive = committed != kUnsafeEntry;
            return Result::failure(committed, file->error());
        }
        *whole_archive = false;
        if (m_z.file_progress) m_z.file_progress(file->path(), 100);
        return {};
    }

    // An entry's data into its file, checked to its end, with its progress; a stop leaves the
    // file unfinished, and it is discarded with `file`.
    Result stream(EntryData& data, PendingFile& file, const ArchiveEntry& entry) {
        std::vector<char> buffer(1 << 20);
        std::int64_t done = 0;
        int last_percent = -1;
        for (;;) {
            const std::int64_t n = data.read(buffer.data(), buffer.size());
            if (n < 0) return data.failure();
            if (n == 0) return {}; // the end: the entry's check held on the way here
            if (!file.write(buffer.data(), std::size_t(n)))
                return Result::failure(kExtractWriteFailed, file.error());
            done += n;
            if (m_z.cancel.requested()) return stopped();
            const int percent =
                entry.size > 0 ? int(std::min<std::int64_t>(99, done * 100 / entry.size)) : 0;
            if (percent != last_percent && m_z.file_progress) {
                last_percent = percent;
                m_z.file_progress(file.path(), percent);
            }
        }
    }

    const Zip& m_z;
    zip_t* m_za;
    const std::vector<std::uint64_t>& m_offsets;
    std::vector<Chosen> m_chosen;
    int m_left_out = 0; // files approved and left unwritten
};

} // namespace

Result Zip::extract() {
    OpenedZip opened;
    Result result = open_for_reading(archive_path, password, &opened);
    if (!result.ok()) return result;
    if (!opened.through_libarchive) return ZipExtraction(*this, opened).run(result);
    ExtractRequest request;
    request.archive = archive_path;
    request.target = target_folder;
    request.keep_folders = keep_folders;
    request.only_extensions = only_extensions;
    request.password = password;
    request.sync = sync_files;
    request.approve = approve;
    request.leave_out = leave_out;
    Result r = extract_through_walk(request, ArchiveKind::Zip, {file_progress, cancel});
    r.warnings = result.warnings + r.warnings;
    return r;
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

Result Zip::read_entries(const EntrySink& sink) {
    OpenedZip opened;
    const Result result = open_for_reading(archive_path, password, &opened);
    if (!result.ok()) return result;
    if (opened.through_libarchive) {
        // The walk meets the entries in the order of their data, and gives names as the
        // locale makes them; a listing through libzip numbers them in the directory's order and
        // gives the names' bytes as stored. Each entry is given the directory's number, and the
        // listing's name where the listing has that entry.
        EntrySink numbered = sink;
        if (!opened.walk_order) {
            std::vector<std::uint64_t> sorted = opened.offsets;
            std::sort(sorted.begin(), sorted.end());
            std::vector<std::int64_t> by_walk(sorted.size(), -1);
            for (std::size_t i = 0; i < opened.offsets.size(); ++i)
                by_walk[std::size_t(
                    std::lower_bound(sorted.begin(), sorted.end(), opened.offsets[i]) -
                    sorted.begin())] = std::int64_t(i);
            std::vector<ArchiveEntry> listed;
            int ze = 0;
            if (const ZipHandle za = open_zip(archive_path, ZIP_RDONLY, &ze)) {
                const zip_int64_t count = zip_get_num_entries(za.get(), 0);
                for (zip_int64_t i = 0; i < count; ++i) {
                    ArchiveEntry e;
                    if (!zip_entry(za.get(), zip_uint64_t(i), &e)) e.index = -1;
                    listed.push_back(std::move(e));
                }
            }
            numbered.wants = [&sink, by_walk, listed](const ArchiveEntry& walked) {
                ArchiveEntry e = walked;
                e.index = e.index >= 0 && std::size_t(e.index) < by_walk.size()
                              ? by_walk[std::size_t(e.index)]
                              : -1;
                if (e.index >= 0 && std::size_t(e.index) < listed.size()) {
                    const ArchiveEntry& as_listed = listed[std::size_t(e.index)];
                    if (as_listed.index == e.index && as_listed.size == walked.size) {
                        e.raw_name = as_listed.raw_name;
                        e.name = as_listed.name;
                        e.utf8 = as_listed.utf8;
                    }
                }
                return sink.wants(e);
            };
        }
        Result r = read_through_walk(archive_path, ArchiveKind::Zip, password, numbered, cancel);
        r.warnings = result.warnings + r.warnings;
        return r;
    }
    zip_t* za = opened.za.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    EntryOpener opener(za, archive_path, password, opened.offsets);
    // A small entry is read in one piece and inflated with libdeflate, about twice as fast as
    // libzip's stream; the others as they come.
    Result unopened;
    const UniqueFd whole_fd = open_regular(archive_path, &unopened);
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancelled()) return stopped();
        ArchiveEntry entry;
        if (!zip_entry(za, zip_uint64_t(i), &entry))
            return Result::failure(kArchiveInconsistent,
                                   archive_path + QStringLiteral(": an entry cannot be read"));
        if (entry.folder || entry.link || !sink.wants(entry)) continue;
        if (const std::optional<EntrySpan> span =
                whole_fd.valid() ? whole_span(za, i, opened.offsets) : std::nullopt) {
            const Inflated read = inflate_entry(whole_fd.get(), *span, true);
            if (read.result != kArchiveOk) {
                sink.done(Result::failure(read.result, read.why).about(quoted_entry(entry.name)));
                continue;
            }
            for (qsizetype at = 0; at < read.data.size(); at += qsizetype(buffer.size())) {
                sink.data(read.data.constData() + at,
                          std::size_t(std::min<qsizetype>(qsizetype(buffer.size()),
                                                          read.data.size() - at)));
                if (cancelled()) return stopped();
            }
            sink.done({});
            continue;
        }
        Result why;
        const std::unique_ptr<EntryData> data = opener.open(i, &why);
        if (!data) {
            sink.done(why.about(quoted_entry(entry.name)));
            continue;
        }
        // The check is made only when reading goes on until the end.
        std::int64_t n = 0;
        while ((n = data->read(buffer.data(), buffer.size())) > 0) {
            sink.data(buffer.data(), std::size_t(n));
            if (cancelled()) return stopped();
        }
        sink.done(n < 0 ? data->failure().about(quoted_entry(entry.name)) : Result());
    }
    return result;
}

Result Zip::list(const std::function<bool(const ArchiveEntry&)>& entry) {
    int ze = 0;
    ZipHandle za = open_zip(archive_path, ZIP_RDONLY, &ze);
    // The Info-ZIP layout of a 4,294,967,295-byte entry (see open_for_reading).
    if (!za && ze == ZIP_ER_NOENT && check_zip_layout(archive_path, nullptr) == kArchiveOk)
        return list_through_walk(archive_path, ArchiveKind::Zip, password, entry);
    // A central extra field whose lengths are wrong but harm nothing (see ExtraPatch).
    std::vector<ExtraPatch> patches;
    if (!za && ze == ZIP_ER_INCONS &&
        check_zip_layout(archive_path, nullptr, nullptr, &patches) == kArchiveOk &&
        !patches.empty())
        za = open_patched_zip(archive_path, patches, ZIP_RDONLY, &ze);
    if (!za)
        return Result::failure(
            ze == ZIP_ER_NOZIP ? kNotAnArchive : read_result_of(ze),
            archive_path + QStringLiteral(": ") +
                (ze == ZIP_ER_NOZIP ? QStringLiteral("not a ZIP archive") : zip_error_text(ze)));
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
