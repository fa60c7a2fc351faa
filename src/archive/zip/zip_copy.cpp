#include "archive/zip/zip_copy.h"

#include "archive/results.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/torrentzip.h"
#include "archive/zip/zip_split_source.h"
#include "common/disk.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <map>

#include <sys/stat.h>

namespace vt {

namespace {

// An archive entries are copied from, open until the new archive is closed.
struct CopySource {
    OpenedZip opened;
    QHash<QString, zip_int64_t> index; // entry name -> its index (the first of a name)
    std::vector<ArchiveEntry> listed;  // every entry, in libzip's order
};

// Opens `archive` and lists its entries, each found again by its name as listings show it (the
// first entry of a name met twice) or by its place.
Result open_copy_source(const QString& archive, CopySource* source) {
    const Result opened = open_for_reading_by_index(archive, {}, &source->opened);
    if (!opened.ok() || !source->opened.za)
        return Result::failure(kArchiveUnreadable, archive + QStringLiteral(": cannot be read"));
    const zip_int64_t count = zip_get_num_entries(source->opened.za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        ArchiveEntry e;
        // An entry that cannot be listed cannot be asked for either.
        if (zip_entry(source->opened.za.get(), zip_uint64_t(i), &e) &&
            !source->index.contains(e.name))
            source->index.insert(e.name, i);
        source->listed.push_back(std::move(e));
    }
    return {};
}

// The index of the entry `e` asks for: by its place and name's bytes when given, else the first
// of its name; -1 when the archive has no such entry.
std::int64_t find_entry(const CopiedEntry& e, const QHash<QString, zip_int64_t>& index,
                        const std::vector<ArchiveEntry>& listed) {
    if (e.entry_index < 0) return index.value(e.entry, -1);
    if (std::size_t(e.entry_index) >= listed.size()) return -1;
    const ArchiveEntry& at = listed[std::size_t(e.entry_index)];
    return at.index == e.entry_index && is_entry(at, e.entry_index, e.entry_raw, e.entry)
               ? e.entry_index
               : -1;
}

// The name a copy is stored under, and how libzip is to take it.
std::pair<QByteArray, zip_flags_t> stored_as(const CopiedEntry& e) {
    if (e.raw_name.isEmpty()) return {e.name.toUtf8(), ZIP_FL_ENC_UTF_8};
    const bool ascii =
        std::all_of(e.raw_name.begin(), e.raw_name.end(), [](char c) { return uchar(c) < 0x80; });
    return {e.raw_name, e.raw_utf8 ? ZIP_FL_ENC_UTF_8
                        : ascii    ? ZIP_FL_ENC_GUESS
                                   : ZIP_FL_ENC_CP437};
}

// The file `path` names as it is now (none when it cannot be looked at), and when it last
// changed in any way (its data, or its times put back).
std::optional<FileStamp> stamp_and_change(const QString& path, std::int64_t* changed_ns) {
    struct stat st {};
    if (path.isEmpty() || ::stat(native_path(path).constData(), &st) != 0) return std::nullopt;
    *changed_ns = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return FileStamp::of(st);
}

Result no_entry(const CopiedEntry& e) {
    return Result::failure(kArchiveUnreadable,
                           e.archive + QStringLiteral(": no entry ") + quoted_entry(e.entry));
}

} // namespace

Result TorrentZipSources::add(const std::vector<CopiedEntry>& entries,
                              std::vector<TorrentZipEntry>* out) {
    for (const CopiedEntry& e : entries) {
        if (e.archive.isEmpty()) {
            out->push_back({e.name, e.file});
            continue;
        }
        const auto [it, fresh] = m_archives.try_emplace(e.archive);
        Listed& listed = it->second;
        // Listed again when the file is not the one listed: a run rewrites the archives it
        // takes from, and a large archive is not listed again for each game it gives to.
        std::int64_t changed = 0;
        const std::optional<FileStamp> now = stamp_and_change(e.archive, &changed);
        if (fresh || !now || !listed.stamp || !(*now == *listed.stamp) ||
            changed != listed.changed_ns) {
            listed = Listed();
            listed.stamp = now;
            listed.changed_ns = changed;
            CopySource source;
            listed.listed = open_copy_source(e.archive, &source);
            listed.index = std::move(source.index);
            listed.entries = std::move(source.listed);
        }
        if (!listed.listed.ok()) return listed.listed;
        const std::int64_t at = find_entry(e, listed.index, listed.entries);
        if (at < 0) return no_entry(e);
        TorrentZipEntry entry;
        entry.name = e.name;
        entry.path = e.archive;
        entry.index = at;
        entry.size = listed.entries[std::size_t(at)].size;
        entry.crc = listed.entries[std::size_t(at)].crc;
        out->push_back(std::move(entry));
    }
    return {};
}

Result write_zip_copying(int fd, const std::vector<CopiedEntry>& entries, int level,
                         const CancelToken& cancel) {
    std::map<QString, CopySource> sources; // outlives the archive that reads from them
    SplitSource split(fd, cancel);
    zip_error_t error;
    zip_error_init(&error);
    ZipHandle za(split.open(ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!za) {
        const QString why = zip_error_text(&error);
        zip_error_fini(&error);
        return Result::failure(kArchiveWriteFailed, why);
    }
    zip_error_fini(&error);
    const auto failed = [&](const QString& what) {
        return Result::failure(kArchiveWriteFailed,
                               what + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(zip_strerror(za.get())));
    };
    for (const CopiedEntry& e : entries) {
        zip_source_t* src = nullptr;
        if (!e.archive.isEmpty()) {
            CopySource& from = sources[e.archive];
            if (!from.opened.za)
                if (const Result r = open_copy_source(e.archive, &from); !r.ok()) return r;
            const zip_int64_t at = find_entry(e, from.index, from.listed);
            if (at < 0) return no_entry(e);
            // The whole entry from its start: libzip copies its stream as it is stored.
            src = zip_source_zip(za.get(), from.opened.za.get(), zip_uint64_t(at), 0, 0, -1);
        } else {
            src = zip_source_file(za.get(), QFile::encodeName(e.file).constData(), 0, -1);
        }
        if (!src) return failed(e.name);
        const auto [name, flags] = stored_as(e);
        const zip_int64_t index = zip_file_add(za.get(), name.constData(), src, flags);
        if (index < 0) {
            zip_source_free(src);
            return failed(e.name);
        }
        if (e.archive.isEmpty())
            zip_set_file_compression(za.get(), zip_uint64_t(index), ZIP_CM_DEFLATE,
                                     zip_uint32_t(std::clamp(level, 1, 9)));
    }
    zip_register_cancel_callback_with_state(
        za.get(),
        [](zip_t*, void* ud) { return static_cast<const CancelToken*>(ud)->requested() ? 1 : 0; },
        nullptr, const_cast<CancelToken*>(&cancel));
    if (zip_close(za.get()) != 0) {
        if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        const QString why = !split.write_failure().isEmpty()
                                ? split.write_failure()
                                : zip_error_text(zip_get_error(za.get()));
        return Result::failure(kArchiveWriteFailed, why);
    }
    (void)za.release(); // closed, and its source with it
    return {};
}

} // namespace vt
