#include "dat/rebuild_release.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/crash_point.h"
#include "common/disk.h"
#include "common/paths.h"
#include "dat/hash_cache.h"
#include "dat/hashing.h"
#include "dat/headers.h"
#include "dat/plan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace vt {

void SourceRelease::kept(const QString& container, const QString& why, bool reason) const {
    RebuildEvent e = about_source(RebuildEvent::Kind::Kept, container, why);
    e.reason = reason;
    m_run.say(e);
}

bool SourceRelease::accounted(const AuditItem* item) const {
    return m_ledger.taken_whole(item) || header_dropped(*item) ||
           m_ledger.holds_item(*item) != RebuildLedger::Answer::No;
}

// An item that went in without its header because the user asked for such headers to go: its
// header is let go with it (data after the ROM never is).
bool SourceRelease::header_dropped(const AuditItem& item) const {
    return m_ledger.taken(&item) && !m_ledger.taken_whole(&item) && item.header > 0 &&
           item.size == item.header + item.bare.size &&
           m_run.request.headers.applies(item.name);
}

QString SourceRelease::bytes_not_held(const AuditItem& item) {
    const std::int64_t after = item.size - item.header - item.bare.size;
    QString what = item.archive.isEmpty()
                       ? QStringLiteral("its %1-byte header").arg(item.header)
                       : QStringLiteral("the %1-byte header of %2")
                             .arg(QString::number(item.header), quoted_entry(item.name));
    if (after > 0)
        return what + QStringLiteral(" and the %1 bytes after the ROM are not in the DAT's ROM")
                          .arg(after);
    return what + QStringLiteral(" is not in the DAT's ROM");
}

// Only what the user gave is a source: the folder rebuilt into joins the audit to be known,
// not to be moved from.
bool SourceRelease::given(const QString& container) const {
    const QStringList& paths = m_run.sources;
    for (const QString& p : paths)
        if (path_inside(container, QDir::cleanPath(QFileInfo(p).absoluteFilePath()))) return true;
    return std::any_of(paths.begin(), paths.end(),
                       [&](const QString& p) { return lies_within(container, p); });
}

bool SourceRelease::of_unread_dat(const QString& container) const {
    if (m_run.audit.dat_failures().isEmpty()) return false;
    if (!m_run.folder_per_dat) return true;
    const QString path = QDir::cleanPath(container);
    return std::none_of(m_run.audit.dats().begin(), m_run.audit.dats().end(), [&](const Dat& d) {
        return path_inside(path, with_backslash(m_run.to) + dat_place(d));
    });
}

bool SourceRelease::is_own_file(const QString& path) const {
    if (!m_own_known) {
        auto& self = const_cast<SourceRelease&>(*this);
        self.m_own_known = true;
        QStringList own;
        for (const Dat& dat : m_run.audit.dats_read())
            own << dat.path;
        const QString given = m_run.audit.request().cache_path;
        if (const QString cache = hash_cache_path(given); !cache.isEmpty()) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                own << cache + QLatin1String(suffix);
            // The program's own cache folder (the cache, the rebuilds' logs), when it is the
            // usual one: a folder given for the cache alone may be any.
            if (given.isEmpty()) self.m_own_folder = folder_part(cache);
        }
        for (const QString& p : own)
            if (const auto stamp = stamp_of(p)) self.m_own.push_back(*stamp);
    }
    if (!m_own_folder.isEmpty() && lies_within(path, m_own_folder)) return true;
    const std::optional<FileStamp> stamp = stamp_of(path);
    return stamp && std::any_of(m_own.begin(), m_own.end(),
                                [&](const FileStamp& s) { return s.same_file(*stamp); });
}

// A source goes when the folder holds all of it — every file or entry gone whole into an
// archive written and read back in this run, or already there and read through. It is checked
// again at the moment of deletion, under its claim and while it is the very file the scan saw: a
// listing of it made then must find every entry (links and folders too) accounted for, and what
// was not taken whole by this run (copies of what is in the folder, every loose file) is read
// through and must be data the folder holds, by its SHA-1. A header (or the data after the ROM)
// that only went in without it keeps its source. Any other source stays, with what was not used
// or why. Archives this run wrote or found correct, what is in ToSort, the DATs read, and a
// source a holder of which did not read back as the scan said, stay whatever they hold. A dry
// run lists, and reads nothing through.
void SourceRelease::move_sources() {
    std::map<QString, std::vector<const AuditItem*>> parts;
    for (const AuditItem& item : m_run.audit.items())
        parts[container_of(item)].push_back(&item);
    for (const auto& [container, items] : parts) {
        if (m_ledger.is_target(container, stamp_of(container)) || m_run.in_to_sort(container) ||
            !given(container))
            continue;
        QStringList unused, lost;
        bool any = false, refuted = false;
        for (const AuditItem* item : items) {
            refuted = refuted || m_ledger.refuted(item);
            if (accounted(item)) {
                any = true;
            } else if (m_ledger.taken(item)) {
                any = true;
                lost << bytes_not_held(*item);
            } else {
                unused << (item->archive.isEmpty() ? item->name : quoted_entry(item->name));
            }
        }
        if (!any || is_own_file(container)) continue;
        if (!unused.isEmpty()) {
            kept(container, unused.join(QStringLiteral(", ")), false);
            continue;
        }
        if (!lost.isEmpty()) {
            kept(container, lost.join(QStringLiteral("; ")), true);
            continue;
        }
        if (refuted) {
            kept(container, QStringLiteral("what it holds did not read back as it was listed"),
                 true);
            continue;
        }
        // Under its claim, and still the very file that was scanned.
        FileClaim claim;
        if (!m_run.request.dry_run) {
            if (const Result r = claim_archive(container, &claim); !r.ok()) {
                kept(container, r.why, true);
                continue;
            }
        }
        const std::optional<FileStamp> scanned = m_run.audit.scanned_as(container);
        if (!scanned || stamp_of_entry(container) != scanned) {
            m_run.changed << container;
            kept(container, QStringLiteral("it changed since it was read"), true);
            continue;
        }
        // Copies of what is in the folder, not taken by this run: read through at deletion.
        std::vector<const AuditItem*> to_read;
        const bool archive = archive_kind(container) != ArchiveKind::Other;
        if (archive) {
            // What it holds now, listed again: the cache or an old scan never decides.
            const std::unique_ptr<ArchiveBackend> backend =
                backend_for(archive_kind(container), {});
            std::vector<ArchiveEntry> now;
            const Result listed = backend->list(container, {}, [&](const ArchiveEntry& e) {
                now.push_back(e);
                return true;
            });
            if (!listed.ok()) {
                kept(container, QStringLiteral("it cannot be listed again (") + listed.why + u')',
                     true);
                continue;
            }
            // Each entry is the item of its place in the archive and its name's bytes; one whose
            // place was not known is told by its name, and a name met twice then stays.
            QHash<std::int64_t, const AuditItem*> by_index;
            QHash<QString, const AuditItem*> by_name;
            QSet<QString> twice;
            for (const AuditItem* item : items)
                if (!item->archive.isEmpty()) {
                    if (item->index >= 0) by_index.insert(item->index, item);
                    if (by_name.contains(item->name)) twice.insert(item->name);
                    by_name.insert(item->name, item);
                }
            const auto item_of = [&](const ArchiveEntry& e) -> const AuditItem* {
                if (const AuditItem* item = by_index.value(e.index, nullptr))
                    return is_entry(e, item->index, item->raw_name, item->name) ? item : nullptr;
                if (e.index >= 0 || twice.contains(e.name)) return nullptr;
                return by_name.value(e.name, nullptr);
            };
            QStringList left;
            for (const ArchiveEntry& e : now) {
                bool done = false;
                // (An entry named as a folder that holds data is data like any other.)
                if (e.folder && !e.link && e.size == 0) {
                    const QString below = e.name.endsWith(u'/') ? e.name : e.name + u'/';
                    done = std::any_of(items.begin(), items.end(), [&](const AuditItem* i) {
                        return !i->archive.isEmpty() && i->name.startsWith(below) &&
                               accounted(i);
                    });
                } else if (!e.link) {
                    const AuditItem* item = item_of(e);
                    done = item && item->size == e.size && item->crc == e.crc && accounted(item);
                    if (done && !m_ledger.taken_whole(item)) to_read.push_back(item);
                }
                if (!done) left << quoted_entry(e.name);
            }
            if (!left.isEmpty()) {
                kept(container, left.join(QStringLiteral(", ")), false);
                continue;
            }
            // Bytes outside its entries (a self-extractor's prefix, a comment) are in no
            // archive of the folder: a ZIP archive holding any stays.
            if (archive_kind(container) == ArchiveKind::Zip) {
                QString outside;
                const Result r = backend->bytes_outside_entries(container, &outside);
                if (!r.ok()) {
                    kept(container,
                         QStringLiteral("what it holds outside its entries cannot be told (") +
                             r.why + u')',
                         true);
                    continue;
                }
                if (!outside.isEmpty()) {
                    kept(container, outside + QStringLiteral(" would be lost"), true);
                    continue;
                }
            }
        }
        if (m_run.request.dry_run) {
            m_run.say(about_source(RebuildEvent::Kind::Moved, container));
            continue;
        }
        // The data itself, read now: each loose file (whatever its stamp says), and each entry
        // that is a copy of what is in the folder.
        if (const Result r = read_again(container, archive, items, to_read); !r.ok()) {
            if (r.code == kStopped) return;
            kept(container, r.why, true);
            continue;
        }
        if (!remove_file(container).ok()) {
            kept(container, QStringLiteral("it cannot be deleted"), true);
            continue;
        }
        crash_point("rebuild-deleted");
        m_run.changed << container;
        m_run.say(about_source(RebuildEvent::Kind::Moved, container));
    }
}

// Whether data read now is what the item was taken for (its size and CRC, and its own SHA-1 when
// the scan computed one), and data the folder holds: the same SHA-1 as a copy read back there.
bool SourceRelease::still_holds(const AuditItem& item, const DataForms& now) const {
    const Hashes& h = now.whole;
    if (!item.crc || h.size != item.size || h.crc != *item.crc || h.sha1.isEmpty()) return false;
    if (!item.sha1.isEmpty() && h.sha1 != item.sha1) return false;
    // Its header let go: the data after it is what the folder must hold.
    if (m_ledger.holds(h) != RebuildLedger::Answer::Yes && header_dropped(item))
        return now.header == item.header && now.bare.size == item.bare.size &&
               now.bare.crc == item.bare.crc && !now.bare.sha1.isEmpty() &&
               m_ledger.holds(now.bare) == RebuildLedger::Answer::Yes;
    return m_ledger.holds(h) == RebuildLedger::Answer::Yes;
}

Result SourceRelease::read_again(const QString& container, bool archive,
                                 const std::vector<const AuditItem*>& items,
                                 const std::vector<const AuditItem*>& entries) {
    const auto changed = [&](const QString& what) {
        return Result::failure(kVerifyFailed, what + QStringLiteral(" is not what it was read as"));
    };
    const HeaderDetectors& detectors = m_run.audit.header_detectors();
    // A loose file (one item, two when it is also an archive, read the same way), or an
    // archive read whole as a ROM too.
    std::optional<DataForms> whole;
    for (const AuditItem* item : items)
        if (item->archive.isEmpty()) {
            if (!whole) {
                DataForms forms;
                if (const Result r = hash_file_forms(container, detectors, true, false, {},
                                                     &forms, m_run.events.cancel);
                    !r.ok())
                    return r.code == kStopped ? r : changed(file_part(container));
                whole = forms;
            }
            if (!still_holds(*item, *whole)) return changed(file_part(container));
        }
    if (!archive || entries.empty()) return {};
    std::optional<FormHasher> hasher;
    const AuditItem* current = nullptr;
    QSet<const AuditItem*> good;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = nullptr;
        for (const AuditItem* item : entries)
            if (!good.contains(item) && is_entry(e, item->index, item->raw_name, item->name)) {
                current = item;
                break;
            }
        if (!current) return false;
        hasher.emplace(detectors, e.size, true, false);
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) { hasher->update(data, size); };
    sink.done = [&](const Result& r) {
        const DataForms forms = hasher->finish();
        if (r.ok() && hasher->status().ok() && still_holds(*current, forms)) good.insert(current);
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(container), {});
    if (const Result r = backend->read_entries(container, {}, sink, {{}, m_run.events.cancel});
        r.code == kStopped)
        return r;
    for (const AuditItem* item : entries)
        if (!good.contains(item)) return changed(quoted_entry(item->name));
    return {};
}

// When the folder is rebuilt in place with `move`, a file or archive holding nothing else is
// moved into ToSort (renamed within the folder: nothing is copied or deleted), while it is still
// the file the scan saw.
void SourceRelease::unwanted() {
    std::map<QString, std::vector<const AuditItem*>> unknown_in;
    for (const AuditItem* item : m_run.audit.unknown())
        if (m_run.in_to(container_of(*item)) && !m_run.in_to_sort(container_of(*item)) &&
            !m_ledger.is_target(container_of(*item), stamp_of(container_of(*item))) &&
            !is_own_file(container_of(*item)) && !of_unread_dat(container_of(*item))) {
            m_run.say(about_source(RebuildEvent::Kind::Unwanted, item->location));
            unknown_in[container_of(*item)].push_back(item);
        }
    if (!m_run.request.move || !m_run.in_place) return;
    QHash<QString, int> items_in;
    for (const AuditItem& item : m_run.audit.items())
        ++items_in[container_of(item)];
    for (const auto& [container, items] : unknown_in) {
        if (items_in.value(container) != int(items.size())) continue; // it holds more
        const QString dest = m_run.to_sort_name(file_part(container));
        RebuildEvent e = about_source(RebuildEvent::Kind::ToSort, container);
        e.archive = dest;
        if (m_run.request.dry_run) {
            m_run.say(e);
            continue;
        }
        FileClaim claim;
        Result r = claim_archive(container, &claim);
        if (r.ok() && stamp_of_entry(container) != m_run.audit.scanned_as(container))
            r = Result::failure(kVerifyFailed, QStringLiteral("it changed since it was read"));
        if (r.ok() && !m_run.make_to_sort().ok())
            r = Result::failure(kPathFileAccessError, QStringLiteral("ToSort cannot be made"));
        if (r.ok()) r = rename_if_free(container, dest);
        if (!r.ok()) {
            kept(container, r.why, true);
            continue;
        }
        m_run.changed << container;
        m_run.say(e);
    }
}

} // namespace vt
