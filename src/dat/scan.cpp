#include "dat/scan.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/paths.h"
#include "common/work_ahead.h"
#include "dat/chd.h"
#include "dat/hash_cache.h"
#include "dat/hashing.h"
#include "dat/headers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace vt {

namespace {

struct Planned {
    QString path;
    FileStamp stamp;
    ArchiveKind kind = ArchiveKind::Other;
    bool chd = false;
};

// What scanning one file found: its items, and what the cache should keep of them.
struct Scanned {
    std::vector<AuditItem> items;
    std::vector<std::pair<CacheKey, CachedHashes>> keep;
    QString unreadable; // the file itself could not be read (why)
    std::int64_t bytes = 0;
};

AuditItem loose_item(const QString& path) {
    AuditItem item;
    item.location = path;
    item.name = file_part(path);
    return item;
}

// The cache rows of a file, one per way of reading it, so that one never answers for another
// (a file renamed keeps its device, inode, size and time): a plain file's hashes and an
// archive's marker at -1 (told apart by the SHA-1 only a plain file's row has), an archive's
// entries from 0 up, its whole data at -2, a disk's header at -3.
constexpr std::int64_t kWholeRow = -2;
constexpr std::int64_t kChdRow = -3;
// Which reading of CHD headers made a disk's row (kept where a data row keeps its detectors'
// fingerprint): rows of an older reading, which knew version 5 headers alone, are read again.
constexpr std::uint32_t kChdReading = 2;

Scanned scan_chd(const Planned& p, bool verify, const CancelToken& cancel) {
    Scanned out;
    AuditItem item = loose_item(p.path);
    item.chd = true;
    CachedHashes kept;
    if (const Result r = chd_hashes(p.path, &item.sha1, &item.md5); !r.ok()) {
        // Not a disk a DAT can list: unknown, with the reason.
        item.chd = false;
        item.why = r.why;
    } else if (verify) {
        // Read through: a header alone, or an image whose hunks fail, holds no disk.
        bool read_through = false;
        const Result checked = chd_verify(p.path, cancel, &read_through);
        if (checked.code == kStopped) return out;
        // Kept as read through only when chdman did: a later run where it is installed reads it.
        kept.data_checked = read_through;
        if (!checked.ok()) {
            item.damaged = true;
            item.why = checked.why;
            kept.damaged = true;
        }
    }
    kept.hashes.sha1 = item.sha1;
    kept.hashes.md5 = item.md5;
    kept.hashes.size = -1;
    kept.damage = item.why;
    kept.detectors = kChdReading;
    out.keep.push_back({cache_key(p.stamp, {}, kChdRow), kept});
    out.items.push_back(std::move(item));
    return out;
}

// What the headerless form of data needs besides its CRC and SHA-1.
std::function<bool(std::int64_t)> bare_md5_of(const MatchNeeds& needs) {
    return [&needs](std::int64_t size) { return needs.md5_of_size(size); };
}

// An item's headerless form, from what a read found or the cache kept.
void take_forms(AuditItem* item, std::int64_t header, const Hashes& bare) {
    item->header = header;
    item->bare = header > 0 ? bare : Hashes();
}

// Whether what the cache kept of an item's data answers for the detectors of this run: data
// that may hold a ROM behind a header must have been looked at by the same ones.
bool forms_known(const CachedHashes& c, std::int64_t size, const MatchNeeds& needs) {
    if (!needs.headered(size)) return true;
    if (c.detectors != needs.detectors().fingerprint()) return false;
    return c.header <= 0 || !needs.md5_of_size(c.bare.size) || !c.bare.md5.isEmpty();
}

Scanned scan_loose(const Planned& p, const MatchNeeds& needs, const CancelToken& cancel) {
    Scanned out;
    AuditItem item = loose_item(p.path);
    DataForms forms;
    // A file is read anyway for its CRC: its SHA-1, and the same of the ROM after a header a
    // detector recognises, come in the same pass.
    const bool md5 = needs.md5(p.stamp.size, std::nullopt);
    if (const Result r = hash_file_forms(p.path, needs.detectors(), true, md5, bare_md5_of(needs),
                                         &forms, cancel);
        !r.ok()) {
        out.unreadable = r.why;
        return out;
    }
    const Hashes& h = forms.whole;
    out.bytes = h.size;
    item.size = h.size;
    item.crc = h.crc;
    item.sha1 = h.sha1;
    item.md5 = h.md5;
    take_forms(&item, forms.header, forms.bare);
    CachedHashes kept;
    kept.hashes = h;
    kept.data_checked = true;
    kept.header = item.header;
    kept.bare = item.bare;
    kept.detectors = needs.detectors().fingerprint();
    out.keep.push_back({cache_key(p.stamp), kept});
    out.items.push_back(std::move(item));
    return out;
}

// An entry's name in its cache row: as shown, and where its bytes are other than that name's
// UTF-8, those bytes after a NUL (no name holds one). A row that has no NUL leaves the bytes
// unknown: the entry is found again by its place and its name as shown.
QByteArray cached_entry_name(const AuditItem& item) {
    const QByteArray shown = item.name.toUtf8();
    if (item.raw_name.isEmpty() || item.raw_name == shown) return shown;
    return shown + '\0' + item.raw_name;
}

void take_cached_entry_name(const QByteArray& row, AuditItem* item) {
    const qsizetype nul = row.indexOf('\0');
    item->name = QString::fromUtf8(nul < 0 ? row : row.left(nul));
    if (nul >= 0) item->raw_name = row.mid(nul + 1);
}

AuditItem whole_item(const Planned& p, const Hashes& h) {
    AuditItem item = loose_item(p.path);
    item.size = h.size;
    item.crc = h.crc;
    item.sha1 = h.sha1;
    item.md5 = h.md5;
    return item;
}

// An archive that is itself a ROM (DATs list archives as ROMs): its whole data is hashed when a
// ROM of its size is listed, and it is an item of its own besides its entries when a ROM may
// have its size and CRC. Archives of other sizes are not read for it.
void scan_whole(const Planned& p, const MatchNeeds& needs, const CancelToken& cancel,
                Scanned& out) {
    if (!needs.whole(p.stamp.size)) return;
    Hashes h;
    if (!hash_file(p.path, true, needs.md5(p.stamp.size, std::nullopt), &h, cancel).ok()) return;
    out.bytes += h.size;
    CachedHashes kept;
    kept.hashes = h;
    kept.data_checked = true;
    out.keep.push_back({cache_key(p.stamp, {}, kWholeRow), kept});
    if (needs.may_be_whole(h)) out.items.insert(out.items.begin(), whole_item(p, h));
}

Scanned scan_archive(const Planned& p, const MatchNeeds& needs, bool verify,
                     const CancelToken& cancel) {
    Scanned out;
    scan_whole(p, needs, cancel, out);
    const std::unique_ptr<ArchiveBackend> backend = backend_for(p.kind, {});
    std::vector<ArchiveEntry> entries;
    const Result listed = backend->list(p.path, {}, [&](const ArchiveEntry& e) {
        entries.push_back(e);
        return !cancel.requested();
    });
    CachedHashes marker;
    if (!listed.ok()) {
        // The whole archive is damaged (or no archive): said once, for the archive.
        AuditItem item = loose_item(p.path);
        item.damaged = true;
        item.why = listed.why;
        if (listed.code != kStopped) {
            marker.damaged = true;
            marker.damage = listed.why;
            out.keep.push_back({cache_key(p.stamp, {}, -1), marker});
        }
        out.items.push_back(std::move(item));
        return out;
    }
    std::vector<std::size_t> of_entry(entries.size(), std::size_t(-1));
    std::vector<bool> wanted(entries.size(), false);
    std::vector<bool> read_md5(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& e = entries[i];
        if (e.folder || e.link) continue;
        AuditItem item;
        item.archive = p.path;
        item.name = e.name;
        item.index = e.index >= 0 ? e.index : std::int64_t(i);
        item.raw_name = e.raw_name;
        item.location = p.path + u'/' + e.name;
        item.size = e.size;
        item.crc = e.crc;
        // An entry that may be a ROM behind a header is read: only its data tells.
        wanted[i] = verify || needs.sha1(e.size, e.crc) || needs.md5(e.size, e.crc) ||
                    needs.headered(e.size);
        read_md5[i] = needs.md5(e.size, e.crc);
        of_entry[i] = out.items.size();
        out.items.push_back(std::move(item));
    }
    Result archive_read;
    if (std::find(wanted.begin(), wanted.end(), true) != wanted.end()) {
        // The entries whose data matters, read through once: their checksums checked by the
        // reader, their SHA-1 (and MD5) computed on the way.
        // The entry being read, found again in the listing by its place and its name's bytes
        // (else, as the next one of its name).
        std::size_t at = 0, next = 0;
        QHash<std::int64_t, std::size_t> listed_at;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].index >= 0) listed_at.insert(entries[i].index, i);
        std::optional<FormHasher> hasher;
        EntrySink sink;
        sink.wants = [&](const ArchiveEntry& e) {
            const auto placed = listed_at.constFind(e.index);
            if (e.index >= 0 && placed != listed_at.constEnd() &&
                is_entry(entries[*placed], e.index, e.raw_name, e.name)) {
                at = *placed;
            } else {
                at = next;
                while (at < entries.size() &&
                       (entries[at].raw_name != e.raw_name || entries[at].name != e.name))
                    ++at;
            }
            next = at + 1;
            if (at >= entries.size() || !wanted[at]) return false;
            hasher.emplace(needs.detectors(), entries[at].size, true, bool(read_md5[at]),
                           bare_md5_of(needs));
            return true;
        };
        sink.data = [&](const char* data, std::size_t size) {
            hasher->update(data, size);
            out.bytes += std::int64_t(size);
        };
        sink.done = [&](const Result& r) {
            AuditItem& item = out.items[of_entry[at]];
            const DataForms forms = hasher->finish();
            const Hashes& h = forms.whole;
            if (!r.ok()) {
                item.damaged = true;
                item.why = r.why;
            } else if (item.crc && *item.crc != h.crc) {
                item.damaged = true;
                item.why = QStringLiteral("the data does not match its checksum");
            } else {
                item.crc = h.crc;
                item.size = h.size;
                item.sha1 = h.sha1;
                item.md5 = h.md5;
                take_forms(&item, forms.header, forms.bare);
            }
            wanted[at] = false; // read
        };
        archive_read = backend->read_entries(p.path, {}, sink, {{}, cancel});
        if (archive_read.code == kStopped) return out;
    }
    // What the cache keeps: the listing, and the hashes of what was read.
    bool all_read = true, all_listed = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (of_entry[i] == std::size_t(-1)) continue;
        const AuditItem& item = out.items[of_entry[i]];
        CachedHashes kept;
        kept.hashes.size = item.size;
        kept.hashes.crc = item.crc.value_or(0);
        kept.hashes.sha1 = item.sha1;
        kept.hashes.md5 = item.md5;
        kept.data_checked = !item.sha1.isEmpty() || item.damaged;
        kept.header = item.header;
        kept.bare = item.bare;
        // What was read was looked at by this run's detectors; what was not, by none.
        if (!item.sha1.isEmpty()) kept.detectors = needs.detectors().fingerprint();
        kept.damaged = item.damaged;
        kept.damage = item.why;
        all_read = all_read && kept.data_checked;
        // An entry without a CRC that was not read cannot be matched from the cache either:
        // the archive is listed again next time.
        if (!item.crc && item.sha1.isEmpty() && !item.damaged) {
            all_listed = false;
            continue;
        }
        out.keep.push_back({cache_key(p.stamp, cached_entry_name(item), item.index), kept});
    }
    if (!archive_read.ok()) {
        // Read on as far as it could: what was not reached stays as the listing gave it.
        bool said = false;
        for (AuditItem& item : out.items)
            said = said || item.damaged;
        if (!said) {
            AuditItem item = loose_item(p.path);
            item.damaged = true;
            item.why = archive_read.why;
            out.items.push_back(std::move(item));
        }
        return out; // nothing of an archive that did not read back goes to the cache
    }
    // The marker says the archive's entries are all in the cache (how many, and whether all
    // were read through).
    marker.hashes.size = std::int64_t(std::count_if(
        out.keep.begin(), out.keep.end(), [](const auto& row) { return row.first.index >= 0; }));
    marker.data_checked = all_read;
    if (all_listed) out.keep.push_back({cache_key(p.stamp, {}, -1), marker});
    return out;
}

// What the cache knows of a file, when it is all the audit needs: nothing of it is read.
std::optional<Scanned> cached_scan(const HashCache& cache, const Planned& p,
                                   const MatchNeeds& needs, bool verify) {
    Scanned out;
    if (p.kind == ArchiveKind::Other) {
        const std::optional<CachedHashes> c =
            cache.find(p.chd ? cache_key(p.stamp, {}, kChdRow) : cache_key(p.stamp));
        if (!c) return std::nullopt;
        AuditItem item = loose_item(p.path);
        if (p.chd) {
            if (c->detectors != kChdReading) return std::nullopt;
            if (verify && !c->data_checked && c->damage.isEmpty()) return std::nullopt;
            item.chd = c->damage.isEmpty() || c->damaged;
            item.damaged = c->damaged;
            item.sha1 = c->hashes.sha1;
            item.md5 = c->hashes.md5;
            item.why = c->damage;
        } else {
            if (!c->data_checked || c->hashes.sha1.isEmpty() ||
                (needs.md5(c->hashes.size, std::nullopt) && c->hashes.md5.isEmpty()) ||
                !forms_known(*c, c->hashes.size, needs))
                return std::nullopt;
            item.size = c->hashes.size;
            item.crc = c->hashes.crc;
            item.sha1 = c->hashes.sha1;
            item.md5 = c->hashes.md5;
            take_forms(&item, c->header, c->bare);
        }
        out.items.push_back(std::move(item));
        return out;
    }
    const auto rows = cache.rows(p.stamp);
    const auto marker = std::find_if(rows.begin(), rows.end(),
                                     [](const auto& row) { return row.first.index == -1; });
    if (marker == rows.end() || !marker->second.hashes.sha1.isEmpty())
        return std::nullopt; // none, or a plain file's row
    if (needs.whole(p.stamp.size)) {
        const auto whole = std::find_if(
            rows.begin(), rows.end(), [](const auto& row) { return row.first.index == kWholeRow; });
        if (whole == rows.end() || whole->second.hashes.sha1.isEmpty() ||
            (needs.md5(p.stamp.size, std::nullopt) && whole->second.hashes.md5.isEmpty()))
            return std::nullopt;
        if (needs.may_be_whole(whole->second.hashes))
            out.items.push_back(whole_item(p, whole->second.hashes));
    }
    if (marker->second.damaged) {
        AuditItem item = loose_item(p.path);
        item.damaged = true;
        item.why = marker->second.damage;
        out.items.push_back(std::move(item));
        return out;
    }
    const auto listed = std::count_if(rows.begin(), rows.end(),
                                      [](const auto& row) { return row.first.index >= 0; });
    if ((verify && !marker->second.data_checked) ||
        std::int64_t(listed) != marker->second.hashes.size)
        return std::nullopt;
    std::vector<const std::pair<CacheKey, CachedHashes>*> entries;
    for (const auto& row : rows)
        if (row.first.index >= 0) entries.push_back(&row);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first.index < b->first.index; });
    for (const auto* row : entries) {
        const CachedHashes& c = row->second;
        AuditItem item;
        item.archive = p.path;
        take_cached_entry_name(row->first.entry, &item);
        item.index = row->first.index;
        item.location = p.path + u'/' + item.name;
        item.size = c.hashes.size;
        item.crc = c.hashes.crc;
        item.sha1 = c.hashes.sha1;
        item.md5 = c.hashes.md5;
        take_forms(&item, c.header, c.bare);
        item.damaged = c.damaged;
        item.why = c.damage;
        // What this audit needs of the data must have been read before.
        if (!item.damaged && ((needs.sha1(item.size, item.crc) && item.sha1.isEmpty()) ||
                              (needs.md5(item.size, item.crc) && item.md5.isEmpty()) ||
                              !forms_known(c, item.size, needs)))
            return std::nullopt;
        out.items.push_back(std::move(item));
    }
    return out;
}

} // namespace

Result scan_paths(const ScanRequest& request, const MatchNeeds& needs, const AuditEvents& events,
                  ScanResult* result, const QSet<FileId>& skip) {
    ScanResult& out = *result;
    out = ScanResult();
    // Every file under the paths, links neither followed nor taken, in the order given.
    std::vector<Planned> files;
    QSet<FileId>& seen = out.seen; // one file reached twice is scanned once
    const auto plan = [&](const QString& path) {
        struct stat st {};
        if (::lstat(native_path(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const FileId id(quint64(st.st_dev), quint64(st.st_ino));
        if (seen.contains(id) || skip.contains(id)) return;
        seen.insert(id);
        Planned p;
        p.path = path;
        p.stamp = FileStamp::of(st);
        p.kind = archive_kind(path);
        if (p.kind == ArchiveKind::Other)
            p.chd = extension_part(path).compare(QLatin1String("chd"), Qt::CaseInsensitive) == 0;
        files.push_back(std::move(p));
    };
    for (const QString& given : request.paths) {
        const QString path = QFileInfo(given).absoluteFilePath();
        struct stat st {};
        if (::lstat(native_path(path).constData(), &st) != 0) {
            out.unreadable << path + QStringLiteral(": ") + system_failure(errno).why;
            continue;
        }
        // A folder named through a link is walked as the folder it leads to (under the name
        // given); links below it are not followed.
        struct stat target {};
        const bool linked_folder = S_ISLNK(st.st_mode) &&
                                   ::stat(native_path(path).constData(), &target) == 0 &&
                                   S_ISDIR(target.st_mode);
        if (S_ISDIR(st.st_mode) || linked_folder) {
            QStringList below;
            QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                below << it.next();
            below.sort();
            for (const QString& f : below)
                plan(f);
            for (const QString& name : undecodable_names(path))
                out.unreadable << with_backslash(path) + name +
                                      QStringLiteral(": its name is not UTF-8 text");
        } else if (S_ISREG(st.st_mode)) {
            plan(path);
        } else if (S_ISLNK(st.st_mode)) {
            // Links are not followed, named or found: said, since this one was asked for.
            out.unreadable << path + QStringLiteral(": a link, not followed");
        } else {
            out.unreadable << path + QStringLiteral(": not a regular file");
        }
    }

    std::optional<HashCache> cache;
    if (request.use_cache) {
        cache.emplace(request.cache_path);
        if (!cache->enabled()) out.warnings << cache->warning();
    }
    const bool verify = request.verify;
    if (cache && cache->enabled()) {
        std::vector<FileStamp> stamps;
        stamps.reserve(files.size());
        for (const Planned& p : files)
            stamps.push_back(p.stamp);
        cache->preload(stamps);
    }

    if (events.scanned) events.scanned(0, int(files.size()));
    // What the cache answers needs no reading; the rest is scanned on every core, in order.
    WorkAhead<Scanned> work(events.cancel);
    std::vector<std::optional<std::size_t>> job_of(files.size());
    std::vector<std::optional<Scanned>> from_cache(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Planned& p = files[i];
        if (cache && cache->enabled()) from_cache[i] = cached_scan(*cache, p, needs, verify);
        if (from_cache[i]) continue;
        job_of[i] =
            // What a scan holds is its read buffer, whatever the file's size.
            work.add(std::int64_t(1) << 20, [&p, &needs, verify](const CancelToken& cancel) {
                if (p.chd) return scan_chd(p, verify, cancel);
                if (p.kind == ArchiveKind::Other) return scan_loose(p, needs, cancel);
                return scan_archive(p, needs, verify, cancel);
            });
    }
    work.start();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (events.cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        if (events.progress)
            events.progress(QStringLiteral("Scanning %1 of %2: %3")
                                .arg(i + 1)
                                .arg(files.size())
                                .arg(file_part(files[i].path)));
        Scanned scanned;
        if (from_cache[i]) {
            scanned = std::move(*from_cache[i]);
            ++out.cached_files;
        } else {
            scanned = std::move(work.take(*job_of[i]));
            work.release(*job_of[i]);
            if (events.cancel.requested())
                return Result::failure(kStopped, QStringLiteral("stopped"));
            if (cache && cache->enabled()) {
                cache->forget(std::uint64_t(files[i].stamp.device),
                              std::uint64_t(files[i].stamp.inode));
                for (const auto& [key, value] : scanned.keep)
                    cache->store(key, value);
            }
        }
        out.stamps.insert(files[i].path, files[i].stamp);
        if (!scanned.unreadable.isEmpty())
            out.unreadable << files[i].path + QStringLiteral(": ") + scanned.unreadable;
        out.bytes_read += scanned.bytes;
        for (AuditItem& item : scanned.items)
            out.items.push_back(std::move(item));
        if (events.scanned) events.scanned(int(i + 1), int(files.size()));
    }
    if (cache && cache->enabled())
        if (const Result r = cache->flush(); !r.ok()) out.warnings << r.why;
    return {};
}

} // namespace vt
