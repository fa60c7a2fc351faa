#include "dat/audit.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/paths.h"
#include "common/work_ahead.h"
#include "dat/chd.h"
#include "dat/hash_cache.h"
#include "dat/hashing.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

namespace vt {

const char* rom_status_name(RomStatus status) {
    switch (status) {
    case RomStatus::Found:
        return "found";
    case RomStatus::Misnamed:
        return "misnamed";
    case RomStatus::Missing:
        break;
    }
    return "missing";
}

const char* game_status_name(GameStatus status) {
    switch (status) {
    case GameStatus::Complete:
        return "complete";
    case GameStatus::CompleteElsewhere:
        return "complete-elsewhere";
    case GameStatus::Partial:
        return "partial";
    case GameStatus::Missing:
        break;
    }
    return "missing";
}

namespace {

bool expected(const DatRom& rom) {
    return rom.status != DatRom::Status::BadDump && rom.status != DatRom::Status::NoDump;
}

// What the DATs ask of the data of a file or entry of a given size and CRC: whether its SHA-1
// (or MD5) must be known before it can be matched. Built once, read from every worker.
class Needs {
public:
    explicit Needs(const std::vector<Dat>& dats) {
        QHash<QPair<qint64, quint32>, QByteArray> sha1_of;
        for (const Dat& dat : dats)
            for (const DatGame& game : dat.games)
                for (const DatRom& rom : game.roms) {
                    if (rom.disk) continue;
                    if (!rom.crc) {
                        // Only a stronger hash can tell such a ROM.
                        if (!rom.sha1.isEmpty())
                            m_sha1_sizes.insert(rom.size);
                        else if (!rom.md5.isEmpty())
                            m_md5_sizes.insert(rom.size);
                        continue;
                    }
                    const QPair<qint64, quint32> key(rom.size, *rom.crc);
                    const auto it = sha1_of.constFind(key);
                    if (it == sha1_of.constEnd()) {
                        sha1_of.insert(key, rom.sha1.isEmpty() ? rom.md5 : rom.sha1);
                        continue;
                    }
                    // Two ROMs sharing size and CRC: their data tells them apart.
                    const QByteArray stronger = rom.sha1.isEmpty() ? rom.md5 : rom.sha1;
                    if (*it != stronger) {
                        if (!rom.sha1.isEmpty())
                            m_sha1_keys.insert(key);
                        else
                            m_md5_keys.insert(key);
                    }
                }
    }
    bool sha1(std::int64_t size, std::optional<std::uint32_t> crc) const {
        return !crc || m_sha1_sizes.contains(size) ||
               m_sha1_keys.contains(QPair<qint64, quint32>(size, *crc));
    }
    bool md5(std::int64_t size, std::optional<std::uint32_t> crc) const {
        return m_md5_sizes.contains(size) ||
               (crc && m_md5_keys.contains(QPair<qint64, quint32>(size, *crc)));
    }

private:
    QSet<qint64> m_sha1_sizes, m_md5_sizes;
    QSet<QPair<qint64, quint32>> m_sha1_keys, m_md5_keys;
};

// One file to scan, and what the cache already knows of it.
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

Scanned scan_chd(const Planned& p) {
    Scanned out;
    AuditItem item = loose_item(p.path);
    item.chd = true;
    if (const Result r = chd_sha1(p.path, &item.sha1); !r.ok()) {
        // Not a disk a DAT can list: unknown, with the reason.
        item.chd = false;
        item.why = r.why;
    }
    CachedHashes kept;
    kept.hashes.sha1 = item.sha1;
    kept.hashes.size = -1;
    kept.damage = item.why;
    out.keep.push_back({cache_key(p.stamp), kept});
    out.items.push_back(std::move(item));
    return out;
}

Scanned scan_loose(const Planned& p, const Needs& needs, const CancelToken& cancel) {
    Scanned out;
    AuditItem item = loose_item(p.path);
    Hashes h;
    // A file is read anyway for its CRC: its SHA-1 comes in the same pass.
    const bool md5 = needs.md5(p.stamp.size, std::nullopt);
    if (const Result r = hash_file(p.path, true, md5, &h, cancel); !r.ok()) {
        out.unreadable = r.why;
        return out;
    }
    out.bytes = h.size;
    item.size = h.size;
    item.crc = h.crc;
    item.sha1 = h.sha1;
    item.md5 = h.md5;
    CachedHashes kept;
    kept.hashes = h;
    kept.data_checked = true;
    out.keep.push_back({cache_key(p.stamp), kept});
    out.items.push_back(std::move(item));
    return out;
}

Scanned scan_archive(const Planned& p, const Needs& needs, bool verify, const CancelToken& cancel) {
    Scanned out;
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
        item.location = p.path + u'/' + e.name;
        item.size = e.size;
        item.crc = e.crc;
        wanted[i] = verify || needs.sha1(e.size, e.crc) || needs.md5(e.size, e.crc);
        read_md5[i] = needs.md5(e.size, e.crc);
        of_entry[i] = out.items.size();
        out.items.push_back(std::move(item));
    }
    Result archive_read;
    if (std::find(wanted.begin(), wanted.end(), true) != wanted.end()) {
        // The entries whose data matters, read through once: their checksums checked by the
        // reader, their SHA-1 (and MD5) computed on the way.
        std::size_t at = 0; // the entry being read, found again by its place in the listing
        std::optional<Hasher> hasher;
        EntrySink sink;
        sink.wants = [&](const ArchiveEntry& e) {
            while (at < entries.size() &&
                   (entries[at].raw_name != e.raw_name || entries[at].name != e.name))
                ++at;
            if (at >= entries.size() || !wanted[at]) {
                ++at;
                return false;
            }
            hasher.emplace(true, bool(read_md5[at]));
            return true;
        };
        sink.data = [&](const char* data, std::size_t size) {
            hasher->update(data, size);
            out.bytes += std::int64_t(size);
        };
        sink.done = [&](const Result& r) {
            AuditItem& item = out.items[of_entry[at]];
            const Hashes h = hasher->finish();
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
            }
            wanted[at] = false; // read
            ++at;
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
        kept.damaged = item.damaged;
        kept.damage = item.why;
        all_read = all_read && kept.data_checked;
        // An entry without a CRC that was not read cannot be matched from the cache either:
        // the archive is listed again next time.
        if (!item.crc && item.sha1.isEmpty() && !item.damaged) {
            all_listed = false;
            continue;
        }
        out.keep.push_back({cache_key(p.stamp, item.name.toUtf8(), std::int64_t(i)), kept});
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
    marker.hashes.size = std::int64_t(out.keep.size());
    marker.data_checked = all_read;
    if (all_listed) out.keep.push_back({cache_key(p.stamp, {}, -1), marker});
    return out;
}

// What the cache knows of a file, when it is all the audit needs: nothing of it is read.
std::optional<Scanned> cached_scan(const HashCache& cache, const Planned& p, const Needs& needs,
                                   bool verify) {
    Scanned out;
    if (p.kind == ArchiveKind::Other) {
        const std::optional<CachedHashes> c = cache.find(cache_key(p.stamp));
        if (!c) return std::nullopt;
        AuditItem item = loose_item(p.path);
        if (p.chd) {
            item.chd = c->damage.isEmpty();
            item.sha1 = c->hashes.sha1;
            item.why = c->damage;
        } else {
            if (!c->data_checked || c->hashes.sha1.isEmpty() ||
                (needs.md5(c->hashes.size, std::nullopt) && c->hashes.md5.isEmpty()))
                return std::nullopt;
            item.size = c->hashes.size;
            item.crc = c->hashes.crc;
            item.sha1 = c->hashes.sha1;
            item.md5 = c->hashes.md5;
        }
        out.items.push_back(std::move(item));
        return out;
    }
    const auto rows = cache.rows(p.stamp);
    const auto marker = std::find_if(rows.begin(), rows.end(),
                                     [](const auto& row) { return row.first.index == -1; });
    if (marker == rows.end()) return std::nullopt;
    if (marker->second.damaged) {
        AuditItem item = loose_item(p.path);
        item.damaged = true;
        item.why = marker->second.damage;
        out.items.push_back(std::move(item));
        return out;
    }
    if ((verify && !marker->second.data_checked) ||
        std::int64_t(rows.size()) - 1 != marker->second.hashes.size)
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
        item.name = QString::fromUtf8(row->first.entry);
        item.location = p.path + u'/' + item.name;
        item.size = c.hashes.size;
        item.crc = c.hashes.crc;
        item.sha1 = c.hashes.sha1;
        item.md5 = c.hashes.md5;
        item.damaged = c.damaged;
        item.why = c.damage;
        // What this audit needs of the data must have been read before.
        if (!item.damaged && ((needs.sha1(item.size, item.crc) && item.sha1.isEmpty()) ||
                              (needs.md5(item.size, item.crc) && item.md5.isEmpty())))
            return std::nullopt;
        out.items.push_back(std::move(item));
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------

Result Audit::run(const AuditRequest& request, const AuditEvents& events) {
    m_request = request;
    m_dats.clear();
    m_items.clear();
    m_results.clear();
    m_unreadable.clear();
    m_warnings.clear();
    m_bytes_read = 0;
    m_cached_files = 0;
    for (const QString& path : request.dats) {
        Dat dat;
        if (Result r = read_dat(path, &dat); !r.ok()) {
            m_dats.clear();
            return r;
        }
        m_dats.push_back(std::move(dat));
    }
    if (Result r = scan(request, events); !r.ok()) return r;
    match();
    return {};
}

Result Audit::scan(const AuditRequest& request, const AuditEvents& events) {
    // Every file under the paths, links neither followed nor taken, in the order given.
    std::vector<Planned> files;
    QSet<QPair<quint64, quint64>> seen; // one file reached twice is scanned once
    const auto plan = [&](const QString& path) {
        struct stat st {};
        if (::lstat(native_path(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (seen.contains({quint64(st.st_dev), quint64(st.st_ino)})) return;
        seen.insert({quint64(st.st_dev), quint64(st.st_ino)});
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
            m_unreadable << path + QStringLiteral(": ") + system_failure(errno).why;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            QStringList below;
            QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                below << it.next();
            below.sort();
            for (const QString& f : below)
                plan(f);
            for (const QString& name : undecodable_names(path))
                m_unreadable << with_backslash(path) + name +
                                    QStringLiteral(": its name is not UTF-8 text");
        } else if (S_ISREG(st.st_mode)) {
            plan(path);
        } else if (S_ISLNK(st.st_mode)) {
            // Links are not followed, named or found: said, since this one was asked for.
            m_unreadable << path + QStringLiteral(": a link, not followed");
        } else {
            m_unreadable << path + QStringLiteral(": not a regular file");
        }
    }

    std::optional<HashCache> cache;
    if (request.use_cache) {
        cache.emplace(request.cache_path);
        if (!cache->enabled()) m_warnings << cache->warning();
    }
    const Needs needs(m_dats);
    const bool verify = request.verify;
    if (cache && cache->enabled()) {
        std::vector<FileStamp> stamps;
        stamps.reserve(files.size());
        for (const Planned& p : files)
            stamps.push_back(p.stamp);
        cache->preload(stamps);
    }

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
                if (p.chd) return scan_chd(p);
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
            ++m_cached_files;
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
        if (!scanned.unreadable.isEmpty())
            m_unreadable << files[i].path + QStringLiteral(": ") + scanned.unreadable;
        m_bytes_read += scanned.bytes;
        for (AuditItem& item : scanned.items)
            m_items.push_back(std::move(item));
    }
    if (cache && cache->enabled())
        if (const Result r = cache->flush(); !r.ok()) m_warnings << r.why;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Matching

namespace {

} // namespace

bool audit_item_holds(const AuditItem& item, const DatRom& rom) {
    if (item.damaged) return false;
    if (rom.disk) return item.chd && !rom.sha1.isEmpty() && item.sha1 == rom.sha1;
    if (item.chd) return false;
    if (rom.size >= 0 && item.size != rom.size) return false;
    bool matched = false;
    if (rom.crc) {
        if (!item.crc || *item.crc != *rom.crc) return false;
        matched = true;
    }
    if (!rom.sha1.isEmpty() && !item.sha1.isEmpty()) {
        if (item.sha1 != rom.sha1) return false;
        matched = true;
    } else if (!rom.md5.isEmpty() && !item.md5.isEmpty()) {
        if (item.md5 != rom.md5) return false;
        matched = true;
    }
    return matched;
}

namespace {

bool holds(const AuditItem& item, const DatRom& rom) {
    return audit_item_holds(item, rom);
}

// Whether an item lies where the DAT puts the ROM: in `<game>.zip` (any archive named after the
// game) under the ROM's name, in a folder `<game>` under its name, or — for a game of one ROM —
// as a file of that name.
bool in_place(const AuditItem& item, const DatGame& game, const DatRom& rom, int expected_roms) {
    if (!item.archive.isEmpty())
        return base_name(file_part(item.archive)) == game.name && item.name == rom.name;
    if (item.location.endsWith(u'/' + game.name + u'/' + rom.name)) return true;
    return expected_roms == 1 && !rom.name.contains(u'/') && item.name == rom.name;
}

} // namespace

AuditItemIndex::AuditItemIndex(const std::vector<AuditItem>& items) {
    for (int i = 0; i < int(items.size()); ++i) {
        const AuditItem& item = items[std::size_t(i)];
        if (item.damaged) continue;
        if (item.crc) m_by_crc[{item.size, *item.crc}] << i;
        if (!item.sha1.isEmpty()) m_by_sha1[item.sha1] << i;
        if (!item.md5.isEmpty()) m_by_md5[item.md5] << i;
    }
}

QList<int> AuditItemIndex::candidates(const DatRom& rom) const {
    if (rom.crc) return m_by_crc.value({rom.size, *rom.crc});
    if (!rom.sha1.isEmpty()) return m_by_sha1.value(rom.sha1);
    if (!rom.md5.isEmpty()) return m_by_md5.value(rom.md5);
    return {};
}

void Audit::match() {
    m_matches.assign(m_items.size(), 0);
    const AuditItemIndex index(m_items);
    std::vector<std::vector<bool>> matched_in(m_dats.size(),
                                              std::vector<bool>(m_items.size(), false));
    for (std::size_t d = 0; d < m_dats.size(); ++d) {
        DatAudit audit;
        audit.dat = &m_dats[d];
        for (const DatGame& game : m_dats[d].games) {
            GameAudit g;
            g.game = &game;
            for (const DatRom& rom : game.roms)
                g.of += expected(rom) ? 1 : 0;
            bool elsewhere = false;
            for (const DatRom& rom : game.roms) {
                RomAudit r;
                r.rom = &rom;
                r.expected = expected(rom);
                for (const int i : index.candidates(rom)) {
                    const AuditItem& item = m_items[std::size_t(i)];
                    if (!holds(item, rom)) continue;
                    ++m_matches[std::size_t(i)];
                    matched_in[d][std::size_t(i)] = true;
                    if (in_place(item, game, rom, g.of)) {
                        r.status = RomStatus::Found;
                        r.where = &item;
                    } else if (r.status == RomStatus::Missing) {
                        r.status = RomStatus::Misnamed;
                        r.where = &item;
                    }
                }
                if (r.expected && r.status != RomStatus::Missing) ++g.found;
                if (r.expected && r.status == RomStatus::Misnamed) elsewhere = true;
                g.roms.push_back(r);
            }
            if (g.found == g.of)
                g.status = elsewhere ? GameStatus::CompleteElsewhere : GameStatus::Complete;
            else
                g.status = g.found > 0 ? GameStatus::Partial : GameStatus::Missing;
            switch (g.status) {
            case GameStatus::Complete:
            case GameStatus::CompleteElsewhere:
                ++audit.complete;
                break;
            case GameStatus::Partial:
                ++audit.partial;
                break;
            case GameStatus::Missing:
                ++audit.missing;
                break;
            }
            audit.games.push_back(std::move(g));
        }
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].damaged)
                ++audit.damaged;
            else if (!matched_in[d][i])
                ++audit.unknown;
        }
        m_results.push_back(std::move(audit));
    }
}

std::vector<const AuditItem*> Audit::unknown() const {
    std::vector<const AuditItem*> out;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (!m_items[i].damaged && m_matches[i] == 0) out.push_back(&m_items[i]);
    return out;
}

std::vector<const AuditItem*> Audit::damaged() const {
    std::vector<const AuditItem*> out;
    for (const AuditItem& item : m_items)
        if (item.damaged) out.push_back(&item);
    return out;
}

bool Audit::all_well() const {
    if (!m_unreadable.isEmpty()) return false;
    for (const DatAudit& d : m_results)
        if (d.partial != 0 || d.missing != 0 || d.damaged != 0) return false;
    return true;
}

} // namespace vt
