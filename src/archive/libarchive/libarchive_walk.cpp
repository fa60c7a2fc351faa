/*
 * Walks RAR, 7z and ZIP archives through libarchive, and builds listing, reading, testing and
 * extraction on that walk. ArchiveWalk picks the formats from the archive kind. It enriches each
 * header with checksums and packing details from separate RAR 4 and 7z header readers, matched by
 * entry position. list_walk reads headers only, while read_all_entries and read_through_walk read
 * the data as well. extract_through_walk writes each taken entry through ExtractTarget, reporting
 * progress and recording unsafe entries it skips as it goes on. Each function opens its own walk
 * and uses it once from start to end.
 */
#include "archive/libarchive/libarchive_walk.h"

#include "archive/extract_target.h"
#include "archive/results.h"
#include "common/disk.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <vector>

namespace vt {

ArchiveWalk::ArchiveWalk(const QString& path, ArchiveKind kind, const QString& password,
                         bool local_headers)
    : m_a(archive_read_new()) {
    switch (kind) {
    case ArchiveKind::Rar:
        // RAR gets both RAR readers plus the RAR 4 header list, whose CRCs stand in where
        // libarchive checks nothing.
        archive_read_support_format_rar(m_a);
        archive_read_support_format_rar5(m_a);
        if (auto rar4 = rar4_files(path)) m_rar4 = std::move(*rar4);
        break;
    case ArchiveKind::SevenZip:
        archive_read_support_format_7zip(m_a);
        // The 7z header reader's list adds CRC, packed size and method to the entries it agrees
        // with.
        if (auto files = sevenzip_files(path)) m_7z = std::move(*files);
        break;
    case ArchiveKind::Zip:
    case ArchiveKind::Other:
        // The streamable reader goes through the local file headers in order; the seekable one
        // starts from the central directory.
        if (local_headers)
            archive_read_support_format_zip_streamable(m_a);
        else
            archive_read_support_format_zip_seekable(m_a);
        break;
    }
    if (!password.isEmpty()) archive_read_add_passphrase(m_a, password.toUtf8().constData());
    // A failed open is stored as a Result carrying libarchive's reason and is read back through
    // opened().
    if (archive_read_open_filename(m_a, native_path(path).constData(), 1 << 16) != ARCHIVE_OK)
        m_open = Result::failure(kArchiveUnreadable, path + QStringLiteral(": ") + failure().why);
}

namespace {

// The 7z header reader's file is the walk's entry: the same place in the order, the same name
// (libarchive gives a folder a trailing '/') and the same size.
bool agrees(const SevenZipFile& file, const ArchiveWalk::Header& header) {
    QString name = header.name;
    while (name.endsWith(u'/')) name.chop(1);
    return header.size == file.size && name == file.name;
}

} // namespace

ArchiveWalk::~ArchiveWalk() {
    archive_read_free(m_a);
}

int ArchiveWalk::next(Header& header) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(m_a, &e);
    if (r == ARCHIVE_EOF) return 0;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return -1;
    ++m_count;
    m_crc = 0;
    m_error.clear();
    header = {};
    // index is the entry's zero-based position in the walk.
    header.index = m_count - 1;
    if (const char* utf8 = archive_entry_pathname_utf8(e))
        header.name = QString::fromUtf8(utf8);
    else if (const char* raw = archive_entry_pathname(e))
        header.name = QFile::decodeName(raw);
    // raw_name keeps the bytes as stored; entry_of compares them with the decoded name.
    if (const char* raw = archive_entry_pathname(e)) header.raw_name = raw;
    header.size = archive_entry_size_is_set(e) ? std::int64_t(archive_entry_size(e)) : -1;
    header.folder = archive_entry_filetype(e) == AE_IFDIR;
    header.link = archive_entry_filetype(e) == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
    header.encrypted = archive_entry_is_encrypted(e);
    if (archive_entry_mtime_is_set(e)) header.mtime = std::int64_t(archive_entry_mtime(e));
    const std::size_t i = std::size_t(m_count - 1);
    // The RAR 4 list is matched by position just as the 7z list below; only checkable entries lend
    // their CRC.
    if (i < m_rar4.size() && m_rar4[i].checkable) header.crc = m_rar4[i].crc;
    // Once one entry disagrees, m_7z is emptied, so neither this entry nor any later one gets 7z
    // extras.
    if (i < m_7z.size() && agrees(m_7z[i], header)) {
        header.crc = m_7z[i].crc;
        header.packed = m_7z[i].packed;
        header.packed_covers = m_7z[i].packed_covers;
        header.method = m_7z[i].method;
    } else if (!m_7z.empty()) {
        // libarchive and the header reader disagree: trust neither's extras from here on
        m_7z.clear();
    }
    // libarchive takes a RAR entry whose name repeats the one before (after its separators are
    // made '/') for the next part of that file, and gives it no name: the header's own name
    // says which entry it is.
    if (header.name.isEmpty() && i < m_rar4.size() && !m_rar4[i].name.isEmpty()) {
        // raw_name keeps the stored separators; only the decoded name gets '/'.
        header.raw_name = m_rar4[i].name;
        header.name = QFile::decodeName(m_rar4[i].name).replace(u'\\', u'/');
    }
    return 1;
}

std::int64_t ArchiveWalk::read(char* buffer, std::size_t size) {
    const la_ssize_t n = archive_read_data(m_a, buffer, size);
    if (n < 0) return -1;
    if (n > 0) {
        m_crc = crc32_update(m_crc, buffer, std::size_t(n));
        return n;
    }
    // At the end of a stored RAR 4 entry, the check libarchive leaves out.
    const std::size_t i = std::size_t(m_count - 1);
    // The third header read uses m_rar4[2]; only stored, checkable entries are compared at the end
    // of their data.
    if (i < m_rar4.size() && m_rar4[i].stored && m_rar4[i].checkable && m_rar4[i].crc != m_crc) {
        m_error = QStringLiteral("the data does not match its checksum");
        return -1;
    }
    return 0;
}

Result ArchiveWalk::failure() const {
    if (!m_error.isEmpty()) return Result::failure(kDataDamaged, m_error);
    const char* said = archive_error_string(m_a);
    const QString text = said ? QString::fromUtf8(said) : QStringLiteral("unreadable");
    const QString lower = text.toLower();
    // Text matching again: password words first, then unsupported features, and otherwise
    // unreadable or damaged by whether any header was read.
    if (lower.contains(u"passphrase") || lower.contains(u"password") || lower.contains(u"decrypt"))
        return Result::failure(kWrongPassword, text);
    if (lower.contains(u"unsupported") || lower.contains(u"not supported"))
        return Result::failure(kUnsupported, text);
    return Result::failure(m_count == 0 ? kArchiveUnreadable : kDataDamaged, text);
}

Result read_all_entries(const QString& path, ArchiveKind kind, const QString& password,
                        const std::function<bool(const ReadEntry&)>& entry,
                        const CancelToken& cancel) {
    ArchiveWalk walk(path, kind, password);
    if (!walk.opened().ok()) return walk.opened();
    // One 1 MiB buffer is reused for every entry.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        ArchiveWalk::Header header;
        const int r = walk.next(header);
        if (r == 0) return {};
        if (r < 0) return walk.failure().about(path);
        ReadEntry out;
        out.name = header.name;
        out.folder = header.folder;
        std::uint32_t crc = 0;
        std::int64_t n;
        while ((n = walk.read(buffer.data(), buffer.size())) > 0) {
            crc = crc32_update(crc, buffer.data(), std::size_t(n));
            out.size += n;
            // Cancellation is also checked between chunks, so a large entry can be stopped
            // part-way.
            if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        }
        out.crc = crc;
        out.ok = n == 0;
        if (!out.ok) out.error = walk.failure().why;
        if (!entry(out)) return {};
        // The callback went on, but a failed entry still ends the walk.
        if (!out.ok) return walk.failure().about(out.name);
    }
}

namespace {

ArchiveEntry entry_of(const ArchiveWalk::Header& h) {
    ArchiveEntry e;
    e.index = h.index;
    e.raw_name = h.raw_name;
    e.name = h.name;
    // True when the raw bytes decode as UTF-8 to the same name; false when the shown name came
    // from another decoding.
    e.utf8 = QString::fromUtf8(h.raw_name) == h.name;
    e.size = h.size;
    e.crc = h.crc;
    e.packed = h.packed;
    e.packed_covers = h.packed_covers;
    e.method = h.method;
    e.mtime = h.mtime;
    e.encrypted = h.encrypted;
    e.folder = h.folder;
    e.link = h.link;
    return e;
}

} // namespace

namespace {

// Every header the walk meets, each handed to `entry` until it says stop.
Result list_walk(ArchiveWalk& walk, const QString& archive,
                 const std::function<bool(const ArchiveEntry&)>& entry) {
    if (!walk.opened().ok()) return walk.opened();
    for (;;) {
        ArchiveWalk::Header h;
        const int r = walk.next(h);
        if (r == 0) return {};
        if (r < 0) return walk.failure().about(archive);
        // Only headers are read; libarchive skips each entry's data when the next header is asked
        // for.
        if (!entry(entry_of(h))) return {};
    }
}

} // namespace

Result list_zip_local_headers(const QString& archive, const QString& password,
                              const std::function<bool(const ArchiveEntry&)>& entry) {
    // Lists the local headers with the streamable reader rather than the central directory.
    ArchiveWalk walk(archive, ArchiveKind::Zip, password, true);
    return list_walk(walk, archive, entry);
}

Result list_through_walk(const QString& archive, ArchiveKind kind, const QString& password,
                         const std::function<bool(const ArchiveEntry&)>& entry) {
    ArchiveWalk walk(archive, kind, password);
    return list_walk(walk, archive, entry);
}

Result read_through_walk(const QString& archive, ArchiveKind kind, const QString& password,
                         const EntrySink& sink, const CancelToken& cancel) {
    ArchiveWalk walk(archive, kind, password);
    if (!walk.opened().ok()) return walk.opened();
    std::vector<char> buffer(1 << 20);
    const auto stopped = [] { return Result::failure(kStopped, QStringLiteral("stopped")); };
    for (;;) {
        if (cancel.requested()) return stopped();
        ArchiveWalk::Header h;
        const int r = walk.next(h);
        if (r == 0) return {};
        if (r < 0) return walk.failure().about(archive);
        const ArchiveEntry entry = entry_of(h);
        // Folders, links and entries the sink declines are skipped without reading their data, and
        // the sink hears nothing of them.
        if (h.folder || h.link || !sink.wants(entry)) continue;
        std::int64_t n;
        while ((n = walk.read(buffer.data(), buffer.size())) > 0) {
            sink.data(buffer.data(), std::size_t(n));
            if (cancel.requested()) return stopped();
        }
        // An empty Result tells the sink the entry ended well.
        if (n == 0) {
            sink.done({});
            continue;
        }
        // Past a failed entry a walk cannot be trusted to find the next one (a solid archive
        // reads on from the same stream): the archive ends here.
        const Result failed = walk.failure().about(quoted_entry(h.name));
        // The sink learns of the failure under the entry's name before the walk ends.
        sink.done(failed);
        return failed.about(archive);
    }
}

Result test_through_walk(const QString& archive, ArchiveKind kind, const QString& password,
                         const ArchiveEvents& events) {
    Result bad;
    // Testing reads every entry's data to the end through read_all_entries and writes nothing.
    const Result r = read_all_entries(
        archive, kind, password,
        [&](const ReadEntry& e) {
            if (!e.ok && bad.ok())
                bad = Result::failure(kDataDamaged, e.name + QStringLiteral(": ") + e.error);
            return true;
        },
        events.cancel);
    return r.ok() ? bad : r;
}

Result extract_through_walk(const ExtractRequest& request, ArchiveKind kind,
                            const ArchiveEvents& events) {
    // What will be written, told before anything is: a first walk over the headers alone.
    if (request.approve) {
        std::vector<ArchiveEntry> files;
        const Result listed =
            list_through_walk(request.archive, kind, request.password, [&](const ArchiveEntry& e) {
                if (!e.folder && !e.link && request.takes(e.name)) files.push_back(e);
                return true;
            });
        if (!listed.ok()) return listed;
        if (const Result approved = request.approve(files); !approved.ok()) return approved;
    }
    // A second, fresh walk is needed because the listing walk has already reached the end.
    ArchiveWalk walk(request.archive, kind, request.password);
    if (!walk.opened().ok()) return walk.opened();
    ExtractTarget target(request.target);
    if (!target.ok()) return Result::failure(kExtractWriteFailed, target.error());
    // An entry whose final name is the archive file itself is refused rather than written over it.
    target.protect(request.archive);
    // Holds the latest failure of a skipped entry; the walk goes on and returns it at the end, or
    // success if there was none.
    Result result;
    std::vector<char> buffer(1 << 20);
    const auto stopped = [] { return Result::failure(kStopped, QStringLiteral("stopped")); };
    for (;;) {
        if (events.cancel.requested()) return stopped();
        ArchiveWalk::Header h;
        const int r = walk.next(h);
        if (r == 0) return result;
        if (r < 0) return walk.failure().about(request.archive);
        if (h.folder || !request.takes(h.name)) continue;
        const QStringList parts = safe_entry_parts(h.name, request.keep_folders);
        // Unsafe names and links are never written; they are only recorded in result.
        if (parts.isEmpty() || h.link) {
            result = Result::failure(kUnsafeEntry,
                                     quoted_entry(h.name) +
                                         QStringLiteral(": not extracted (unsafe name or link)"));
            continue;
        }
        // leave_out can drop an entry without a word, once its name is known to be safe.
        if (request.leave_out && request.leave_out(parts)) continue;
        int created = kArchiveOk;
        QString failure;
        std::unique_ptr<PendingFile> file =
            target.create(parts, std::max<std::int64_t>(h.size, 0), &created, &failure);
        if (!file) {
            // Only an unsafe final place skips the entry; any other create failure, such as a full
            // disk or a folder that cannot be made, stops the whole extraction.
            if (created == kUnsafeEntry) {
                result = Result::failure(created, h.name + QStringLiteral(": ") + failure);
                continue;
            }
            return Result::failure(created, failure);
        }
        std::int64_t n;
        std::int64_t done = 0;
        int last_percent = -1;
        while ((n = walk.read(buffer.data(), buffer.size())) > 0) {
            // Any return inside this loop destroys the PendingFile, whose destructor removes the
            // unfinished temporary file.
            if (!file->write(buffer.data(), std::size_t(n)))
                return Result::failure(kExtractWriteFailed, file->error());
            if (events.cancel.requested()) return stopped(); // the file is discarded
            done += n;
            // Capped at 99 while writing, so 100 comes only after commit. Example: 500 of 1000
            // bytes gives 50, all 1000 give 99, and a size of 0 or unknown stays 0.
            const int percent =
                h.size > 0 ? int(std::min<std::int64_t>(99, done * 100 / h.size)) : 0;
            // Sent only when the percent changes, not for every chunk.
            if (events.progress && percent != last_percent) {
                last_percent = percent;
                events.progress(file->path(), percent);
            }
        }
        if (n < 0) return walk.failure().about(h.name);
        // Committed with the entry's modification time and never made read-only.
        const int committed = file->commit(request.sync, h.mtime);
        if (committed != kArchiveOk) {
            // As with create, only an unsafe name is skipped; any other commit failure ends the
            // extraction.
            if (committed != kUnsafeEntry) return Result::failure(committed, file->error());
            result = Result::failure(committed, file->error());
            continue;
        }
        if (events.progress) events.progress(file->path(), 100);
    }
}

} // namespace vt
