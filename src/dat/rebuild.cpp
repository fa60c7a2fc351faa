#include "dat/rebuild.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/crash_point.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "dat/audit_report.h"
#include "dat/hashing.h"
#include "dat/headers.h"
#include "dat/plan.h"
#include "dat/verify.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <unistd.h>

// The write stage of the collection pipeline: the plan carried out game by game (the data
// gathered from its holders, checked, written through the archive door, verified, named), then
// the sources a move used up deleted, and the audit brought up to date with what changed.

namespace vt {

namespace {

// The type and mode bits of the entry itself (a link is not followed); 0 when nothing is there.
mode_t mode_of(const QString& path) {
    struct stat st {};
    return ::lstat(native_path(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool inside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(with_backslash(folder));
}

RebuildEvent about_game(RebuildEvent::Kind kind, const GamePlan& plan, int count = 0,
                        const QString& detail = {}) {
    RebuildEvent e;
    e.kind = kind;
    e.game = plan.game->name;
    e.archive = plan.shown.isEmpty() ? plan.file : plan.shown;
    e.count = count;
    e.of = plan.of;
    e.detail = detail;
    return e;
}

// Whether a holder gives a ROM as the data after its header (the DAT lists the ROM without it).
bool stripped(const AuditItem& holder, const DatRom& rom) {
    return how_item_holds(holder, rom) == HeldAs::HeaderRemoved;
}

// Writes the part of data streaming by at `*at` that lies within [from, from + size) to `fd`.
Result write_within(int fd, const char* data, std::size_t n, std::int64_t* at, std::int64_t from,
                    std::int64_t size) {
    const std::int64_t start = *at, end = *at + std::int64_t(n);
    *at = end;
    const std::int64_t lo = std::max(start, from), hi = std::min(end, from + size);
    if (lo >= hi) return {};
    return write_full(fd, data + (lo - start), std::size_t(hi - lo));
}

RebuildEvent about_source(RebuildEvent::Kind kind, const QString& source,
                          const QString& detail = {}) {
    RebuildEvent e;
    e.kind = kind;
    e.source = source;
    e.detail = detail;
    return e;
}

class Rebuild {
public:
    Rebuild(Audit& audit, const DatRebuildRequest& request, const DatRebuildEvents& events,
            DatRebuildSummary* summary)
        : m_audit(audit)
        , m_request(request)
        , m_events(events)
        , m_summary(*summary) {}

    Result run();
    const QStringList& changed() const { return m_changed; }

private:
    Result stages();
    void say(RebuildEvent e) {
        e.would = m_request.dry_run;
        if (m_events.event) m_events.event(e);
    }
    bool stopped() const { return m_events.cancel.requested(); }
    ArchiveLayout layout() const {
        return m_request.torrentzip ? ArchiveLayout::TorrentZip : ArchiveLayout::Standard;
    }
    Result take_in_folder();
    // `why` gets what was wrong with each holder that did not give its ROM.
    Result gather(const GamePlan& plan, const QString& work, std::vector<NewEntry>* files,
                  std::vector<const DatRom*>* roms, std::vector<const AuditItem*>* used,
                  QStringList* why);
    // What is at the target: nothing (`there` false), or an archive that can be read, its
    // entries in `held` and its stamp as it was listed.
    Result check_target(const GamePlan& plan, std::vector<ArchiveEntry>* held, bool* there,
                        FileStamp* stamp);
    QString to_sort_name(const QString& name) const;
    std::vector<ArchiveEntry> leftovers(const std::vector<ArchiveEntry>& held,
                                        const std::vector<const DatRom*>& roms) const;
    Result keep_leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& entries);
    Result write(const GamePlan& plan, const std::vector<NewEntry>& files,
                 const std::vector<const DatRom*>& roms);
    void verified(const std::vector<const DatRom*>& roms);
    bool in_folder_verified(const AuditItem& item) const;
    void carry_out(const GamePlan& plan);
    enum class Outcome { Failed, Correct, Built };
    // The game's archive: found correct, or written; `got` its ROMs.
    Outcome write_roms(const GamePlan& plan, int* got);
    Result place_disk(const DiskPlan& disk, bool* placed);
    Result copy_disk(const QString& source, const QString& target,
                     const std::optional<FileStamp>& scanned);
    void counted(const GamePlan& plan, int got, int* complete_count);
    void move_sources();
    bool in_folder(std::int64_t size, std::uint32_t crc, const QByteArray& sha1,
                   bool sha1_known_here) const;
    bool header_dropped(const AuditItem& item) const;
    bool still_holds(const AuditItem& item, const DataForms& now) const;
    Result read_again(const QString& container, bool archive,
                      const std::vector<const AuditItem*>& items,
                      const QHash<QString, const AuditItem*>& entries);
    void unwanted();
    void folder_lines();
    void deflate_ahead(const std::vector<GamePlan>& plans);

    Audit& m_audit;
    const DatRebuildRequest& m_request;
    const DatRebuildEvents& m_events;
    DatRebuildSummary& m_summary;
    QString m_to;
    QSet<QString> m_targets;              // archives this run wrote or found correct
    QSet<const AuditItem*> m_used;        // items that went into an archive read back
    // Of those, the ones whose data went in without its header, and the ones that went in whole.
    QSet<const AuditItem*> m_used_stripped, m_used_whole;
    QStringList m_changed;                // files this run wrote or deleted
    // The data (size and CRC-32) of every ROM in an archive of the folder written and read back
    // in this run, or found correct there and read through: what a source may be deleted for.
    QHash<QPair<qint64, quint32>, QByteArray> m_in_folder; // → the ROM's SHA-1, "" for none
    // Items whose data gather found not to be the ROM the scan said (changed, damaged): their
    // file or archive is never deleted.
    QSet<const AuditItem*> m_refuted;
    QString m_to_sort;                    // "<folder>/ToSort"
    std::optional<RebuildEvent> m_pending_to_sort;
    bool m_in_place = false; // the folder is one of the places the ROMs are taken from
    // Where this run put the disk images it moved (a disk two games share is copied from
    // there for the second), and every place a disk belongs (never moved away from it).
    QHash<const AuditItem*, QString> m_disk_at;
    QSet<QString> m_disk_places;
    int m_games = 0, m_done = 0;
    // The run's archive writer: it deflates the data of the games to come on the other cores
    // while one game is written (`m_ahead` what it was given, by game).
    std::unique_ptr<ArchiveBackend> m_zip = backend_for(ArchiveKind::Zip, {});
    QHash<const GamePlan*, std::vector<NewEntry>> m_ahead;
};

// The audit as the disk is now (it may have been made a while ago: what changed since is
// scanned again, and what the folder's leftovers were goes), and the folder rebuilt into part of
// it: what is there already may be correct, or the very ROMs another game needs.
Result Rebuild::take_in_folder() {
    if (const Result r = m_audit.refresh({m_events.progress, m_events.cancel}); !r.ok()) return r;
    bool covered = false;
    for (const QString& given : m_audit.request().paths)
        if (inside(m_to, QDir::cleanPath(QFileInfo(given).absoluteFilePath()))) covered = true;
    m_in_place = covered;
    if (covered || !QFileInfo(m_to).isDir()) return {};
    return m_audit.add_paths({m_to}, {m_events.progress, m_events.cancel});
}

// The data of the game's ROMs, each from the first of its holders that reads back as the ROM
// (size, CRC and the DAT's stronger hash): loose files as they are, entries of archives out
// into `work`. ROMs no holder gives are left out.
Result Rebuild::gather(const GamePlan& plan, const QString& work, std::vector<NewEntry>* files,
                       std::vector<const DatRom*>* roms, std::vector<const AuditItem*>* used,
                       QStringList* why) {
    std::vector<std::size_t> pending(plan.wanted.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    std::vector<std::size_t> tried(plan.wanted.size(), 0);
    int made = 0;
    while (!pending.empty()) {
        if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
        // The next holder of each ROM still pending, grouped by the file or archive it is in.
        // (An archive that is a ROM itself is read whole apart from its entries.)
        std::map<std::pair<QString, bool>, std::vector<std::size_t>> by_container;
        std::vector<std::size_t> still;
        for (const std::size_t i : pending)
            if (tried[i] < plan.wanted[i].holders.size()) {
                const AuditItem& holder = *plan.wanted[i].holders[tried[i]];
                by_container[{container_of(holder), holder.archive.isEmpty()}].push_back(i);
            }
        if (by_container.empty()) break;
        for (const auto& [key, which] : by_container) {
            const QString& container = key.first;
            QSet<std::size_t> good;
            QHash<std::size_t, NewEntry> entry_of; // the ROM's data, from the first that gave it
            const AuditItem& first = *plan.wanted[which.front()].holders[tried[which.front()]];
            if (first.archive.isEmpty()) {
                for (const std::size_t i : which) {
                    const DatRom& rom = *plan.wanted[i].rom;
                    const AuditItem& holder = *plan.wanted[i].holders[tried[i]];
                    Result read;
                    bool holds = false;
                    NewEntry entry{rom.name, container, {}, {}};
                    if (!stripped(holder, rom)) {
                        Hashes h;
                        read = hash_file(container, wants_sha1(rom), wants_md5(rom), &h,
                                         m_events.cancel);
                        holds = read.ok() && data_holds(h, rom);
                    } else {
                        // The ROM is the data after the header: written out without it, the
                        // file read once and hashed in both forms on the way.
                        entry.file = with_backslash(work) + QString::number(made++);
                        UniqueFd out(::open(QFile::encodeName(entry.file).constData(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                        if (!out.valid())
                            return Result::failure(kExtractWriteFailed,
                                                   work + QStringLiteral(": the ROMs cannot be "
                                                                         "written out to be "
                                                                         "archived"));
                        std::optional<FormHasher> hasher;
                        std::int64_t opened = -1, at = 0;
                        Result written;
                        const bool md5 = wants_md5(rom);
                        read = stream_file(
                            container,
                            [&](const char* data, std::size_t n) {
                                if (!hasher)
                                    hasher.emplace(m_audit.header_detectors(), opened,
                                                   wants_sha1(rom), md5,
                                                   [md5](std::int64_t) { return md5; });
                                hasher->update(data, n);
                                if (written.ok())
                                    written = write_within(out.get(), data, n, &at, holder.header,
                                                           holder.bare.size);
                            },
                            m_events.cancel, &opened);
                        if (read.ok() && (!written.ok() || !out.close().ok()))
                            return Result::failure(kExtractWriteFailed,
                                                   work + QStringLiteral(": the ROMs cannot be "
                                                                         "written out to be "
                                                                         "archived"));
                        if (read.ok() && hasher && hasher->status().ok()) {
                            const DataForms forms = hasher->finish();
                            holds = forms.header == holder.header && data_holds(forms.bare, rom);
                        }
                    }
                    if (holds) {
                        good.insert(i);
                        entry_of.insert(i, entry);
                    } else if (read.code != kStopped) {
                        m_refuted.insert(plan.wanted[i].holders[tried[i]]);
                        *why << container + (read.ok() ? QStringLiteral(" no longer holds it")
                                                       : QStringLiteral(" cannot be read (") +
                                                             read.why + u')');
                    }
                }
            } else {
                // Every entry wanted from this archive in one pass, each to a file of its own
                // named by number (an entry's name is never a path here).
                QHash<QString, QList<std::size_t>> by_entry;
                bool sha1 = false, md5 = false;
                for (const std::size_t i : which) {
                    by_entry[plan.wanted[i].holders[tried[i]]->name] << i;
                    sha1 = sha1 || wants_sha1(*plan.wanted[i].rom);
                    md5 = md5 || wants_md5(*plan.wanted[i].rom);
                }
                std::optional<FormHasher> hasher;
                QList<std::size_t> current;
                UniqueFd out, bare_out;
                QString out_path, bare_path, entry_name;
                bool write_failed = false, raw = false;
                // An entry some ROM is taken from without its header: that part of its data
                // goes to a file of its own.
                const AuditItem* strip = nullptr;
                std::int64_t at = 0;
                EntrySink sink;
                sink.wants = [&](const ArchiveEntry& e) {
                    current = by_entry.value(e.name);
                    if (current.isEmpty() || e.folder) return false;
                    entry_name = e.name;
                    hasher.emplace(m_audit.header_detectors(), e.size, sha1, md5,
                                   [md5](std::int64_t) { return md5; });
                    strip = nullptr;
                    at = 0;
                    for (const std::size_t i : std::as_const(current))
                        if (stripped(*plan.wanted[i].holders[tried[i]], *plan.wanted[i].rom))
                            strip = plan.wanted[i].holders[tried[i]];
                    if (strip) {
                        bare_path = with_backslash(work) + QString::number(made++);
                        bare_out.reset(::open(QFile::encodeName(bare_path).constData(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                        if (!bare_out.valid()) write_failed = true;
                    }
                    // A deflated ZIP entry goes into an ordinary archive as it is stored, and
                    // TorrentZip inflates a stored or deflated one as it deflates it again: only
                    // its data's check is needed here, not a copy written out.
                    raw = archive_kind(container) == ArchiveKind::Zip && !e.encrypted &&
                          (e.method_id == 8 || (m_request.torrentzip && e.method_id == 0));
                    if (raw) {
                        write_failed = !strip ? false : !bare_out.valid();
                        return true;
                    }
                    out_path = with_backslash(work) + QString::number(made++);
                    out.reset(::open(QFile::encodeName(out_path).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                    write_failed = !out.valid() || (strip && !bare_out.valid());
                    return true;
                };
                sink.data = [&](const char* data, std::size_t size) {
                    hasher->update(data, size);
                    if (!raw && !write_failed && !write_full(out.get(), data, size).ok())
                        write_failed = true;
                    if (strip && !write_failed &&
                        !write_within(bare_out.get(), data, size, &at, strip->header,
                                      strip->bare.size)
                             .ok())
                        write_failed = true;
                };
                sink.done = [&](const Result& r) {
                    const DataForms forms = hasher->finish();
                    const Hashes& h = forms.whole;
                    const bool closed = (raw || (out.valid() && out.close().ok())) &&
                                        (!strip || (bare_out.valid() && bare_out.close().ok()));
                    if (!r.ok()) {
                        *why << container + QStringLiteral(" is damaged (") +
                                    quoted_entry(entry_name) + QStringLiteral(": ") + r.why + u')';
                        for (const std::size_t i : std::as_const(current))
                            m_refuted.insert(plan.wanted[i].holders[tried[i]]);
                        return;
                    }
                    if (write_failed || !closed || !hasher->status().ok()) return;
                    for (const std::size_t i : std::as_const(current)) {
                        // A name met twice in one archive: the first copy that holds the ROM.
                        if (good.contains(i)) continue;
                        const AuditItem& holder = *plan.wanted[i].holders[tried[i]];
                        const DatRom& rom = *plan.wanted[i].rom;
                        if (stripped(holder, rom)) {
                            // The same header recognised again, and the ROM after it.
                            if (forms.header != holder.header || !data_holds(forms.bare, rom)) {
                                *why << container + QStringLiteral(" is damaged (") +
                                            quoted_entry(entry_name) +
                                            QStringLiteral(": its data is not the DAT's)");
                                m_refuted.insert(&holder);
                                continue;
                            }
                            good.insert(i);
                            entry_of.insert(i, NewEntry{rom.name, bare_path, {}, {}});
                            continue;
                        }
                        if (!data_holds(h, *plan.wanted[i].rom)) {
                            *why << container + QStringLiteral(" is damaged (") +
                                        quoted_entry(entry_name) +
                                        QStringLiteral(": its data is not the DAT's)");
                            m_refuted.insert(plan.wanted[i].holders[tried[i]]);
                            continue;
                        }
                        good.insert(i);
                        entry_of.insert(i, raw ? NewEntry{plan.wanted[i].rom->name, {}, container,
                                                          entry_name}
                                               : NewEntry{plan.wanted[i].rom->name, out_path, {},
                                                          {}});
                    }
                };
                const std::unique_ptr<ArchiveBackend> backend =
                    backend_for(archive_kind(container), {});
                const Result r = backend->read_entries(container, {}, sink, {{}, m_events.cancel});
                if (r.code == kStopped) return r;
                if (!r.ok())
                    *why << container + QStringLiteral(" cannot be read (") + r.why + u')';
                // An archive that cannot be read, an entry that fails its check: the ROMs go
                // on to their next holders. A work folder that takes nothing ends the game.
                if (write_failed)
                    return Result::failure(kExtractWriteFailed,
                                           work + QStringLiteral(": the ROMs cannot be written "
                                                                 "out to be archived"));
            }
            for (const std::size_t i : which) {
                if (good.contains(i)) {
                    files->push_back(entry_of.value(i));
                    roms->push_back(plan.wanted[i].rom);
                    used->push_back(plan.wanted[i].holders[tried[i]]);
                } else {
                    m_refuted.insert(plan.wanted[i].holders[tried[i]]);
                    ++tried[i];
                    still.push_back(i);
                }
            }
        }
        pending = still;
    }
    return {};
}

void Rebuild::verified(const std::vector<const DatRom*>& roms) {
    for (const DatRom* rom : roms)
        if (rom->crc) m_in_folder.insert({rom->size, *rom->crc}, rom->sha1);
}

// Whether the data the scan gave an item is the data of a ROM in the folder, read back: its size
// and CRC, and its SHA-1 wherever both are known.
bool Rebuild::in_folder_verified(const AuditItem& item) const {
    if (item.damaged || !item.crc) return false;
    return in_folder(item.size, *item.crc, item.sha1, false) ||
           (item.header > 0 && in_folder(item.bare.size, item.bare.crc, item.bare.sha1, false));
}

// Whether data of this size, CRC and SHA-1 is a ROM in the folder, read back. A SHA-1 unknown
// here passes unless `sha1_known_here` (data read now, whose SHA-1 was computed).
bool Rebuild::in_folder(std::int64_t size, std::uint32_t crc, const QByteArray& sha1,
                        bool sha1_known_here) const {
    const auto it = m_in_folder.constFind({size, crc});
    if (it == m_in_folder.constEnd()) return false;
    return it->isEmpty() || (sha1.isEmpty() && !sha1_known_here) || sha1 == *it;
}

// Whether what the folder holds of an item is only the data after its header: the header goes
// with the source.
bool Rebuild::header_dropped(const AuditItem& item) const {
    if (item.header <= 0 || m_used_whole.contains(&item)) return false;
    if (m_used_stripped.contains(&item)) return true;
    return !m_used.contains(&item) && !(item.crc && in_folder(item.size, *item.crc, item.sha1, false));
}

// What is at the game's target before it is written over: nothing, or an archive that can be
// read (its entries in `held`). A link is never written through; an archive that cannot be read
// is never replaced.
Result Rebuild::check_target(const GamePlan& plan, std::vector<ArchiveEntry>* held, bool* there,
                             FileStamp* stamp) {
    held->clear();
    *there = false;
    struct stat st {};
    if (::lstat(QFile::encodeName(plan.target).constData(), &st) != 0) return {};
    *there = true;
    *stamp = FileStamp::of(st);
    if (S_ISLNK(st.st_mode))
        return Result::failure(kPathFileAccessError,
                               plan.target + QStringLiteral(" is a link; it is not written "
                                                            "through"));
    if (!S_ISREG(st.st_mode))
        return Result::failure(kPathFileAccessError,
                               plan.target + QStringLiteral(" is not a file; left as it is"));
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    const Result listed = backend->list(plan.target, {}, [&](const ArchiveEntry& e) {
        held->push_back(e);
        return !stopped();
    });
    if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
    if (!listed.ok())
        return Result::failure(kArchiveUnreadable,
                               plan.target + QStringLiteral(" cannot be read: ") + listed.why +
                                   QStringLiteral("; left as it is"));
    return {};
}

// A name in ToSort nothing has yet: "<name>", else "<base> (2).<ext>", …
QString Rebuild::to_sort_name(const QString& name) const {
    const QString ext = extension_part(name);
    QString dest = with_backslash(m_to_sort) + name;
    for (int n = 2; QFileInfo::exists(dest) || QFileInfo(dest).isSymLink(); ++n)
        dest = with_backslash(m_to_sort) +
               QStringLiteral("%1 (%2)%3")
                   .arg(base_name(name), QString::number(n),
                        ext.isEmpty() ? QString() : u'.' + ext);
    return dest;
}

// What an archive being replaced holds that nothing written in this run holds: entries whose
// data is neither one of the new archive's ROMs nor in the folder, read back. Folder entries hold
// no data.
std::vector<ArchiveEntry> Rebuild::leftovers(const std::vector<ArchiveEntry>& held,
                                             const std::vector<const DatRom*>& roms) const {
    std::vector<ArchiveEntry> out;
    for (const ArchiveEntry& e : held) {
        if (e.folder && !e.link) continue;
        const bool in_new = e.crc && std::any_of(roms.begin(), roms.end(), [&](const DatRom* r) {
                                return r->crc && *r->crc == *e.crc && r->size == e.size;
                            });
        // (An entry whose data is not read here is taken by its size and CRC; what a new
        // archive holds was read back.)
        if (!in_new && !(e.crc && !e.link && m_in_folder.contains({e.size, *e.crc})))
            out.push_back(e);
    }
    return out;
}

// The entries of the game's old archive that no new archive holds, copied as they are stored
// into an archive of their own in ToSort, read back entry by entry and flushed before the old
// archive may go.
Result Rebuild::keep_leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& entries) {
    if (entries.empty()) return {};
    if (!QDir().mkpath(m_to_sort))
        return Result::failure(kPathFileAccessError,
                               m_to_sort + QStringLiteral(": the folder cannot be made"));
    QStringList names;
    std::vector<NewEntry> copies;
    for (const ArchiveEntry& e : entries) {
        names << quoted_entry(e.name);
        copies.push_back({e.name, {}, plan.target, e.name});
    }
    const QString dest = to_sort_name(plan.file);
    QString fresh;
    Result why;
    UniqueFd fd = create_beside(dest, QStringLiteral("rebuild"), &fresh, &why);
    if (!fd.valid()) return why;
    const auto gone = [&](const Result& r) {
        ::unlink(QFile::encodeName(fresh).constData());
        return Result::failure(r.code == kStopped ? kStopped : kArchiveWriteFailed,
                               r.code == kStopped ? r.why
                                                  : QStringLiteral("what ") + plan.target +
                                                        QStringLiteral(" holds besides cannot "
                                                                       "be kept in ToSort (") +
                                                        r.why + u')');
    };
    NewArchiveRequest request;
    request.path = fresh;
    request.fd = fd.get();
    request.entries = copies;
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    if (const Result r = backend->write_new(request, {{}, m_events.cancel}); !r.ok())
        return gone(r);
    if (const Result r = fd.close(); !r.ok()) return gone(r);
    if (const Result r = give_new_file_mode(fresh); !r.ok()) return gone(r);
    // Read back: every entry there, whole, with the size and CRC the old archive gave it.
    QHash<QString, const ArchiveEntry*> wanted;
    for (const ArchiveEntry& e : entries)
        wanted.insert(e.name, &e);
    QSet<QString> good;
    QString current;
    Result bad;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.name;
        const ArchiveEntry* w = wanted.value(e.name);
        if (!w || e.size != w->size || e.crc != w->crc) {
            bad = Result::failure(kVerifyFailed, quoted_entry(e.name) +
                                                     QStringLiteral(" did not read back"));
            return false;
        }
        return true;
    };
    sink.data = [](const char*, std::size_t) {};
    sink.done = [&](const Result& r) {
        if (r.ok())
            good.insert(current);
        else if (bad.ok())
            bad = r;
    };
    if (const Result r = backend->read_entries(fresh, {}, sink, {{}, m_events.cancel}); !r.ok())
        return gone(r);
    if (!bad.ok()) return gone(bad);
    if (good.size() != wanted.size())
        return gone(Result::failure(kVerifyFailed, QStringLiteral("its entries differ")));
    if (const Result r = sync_to_disk(fresh); !r.ok()) return gone(r);
    if (const Result r = rename_if_free(fresh, dest); !r.ok()) return gone(r);
    if (const Result r = sync_to_disk(dest); !r.ok()) return r;
    crash_point("rebuild-tosort");
    // Said once the old archive has gone: until then it still holds all of it.
    m_pending_to_sort = about_source(RebuildEvent::Kind::ToSort, plan.target,
                                     names.join(QStringLiteral(", ")));
    m_pending_to_sort->archive = dest;
    return {};
}

// The game's archive written beside where it goes, read back against the DAT, flushed, and only
// then given its name (over the old archive when there is one, which was read whole first).
Result Rebuild::write(const GamePlan& plan, const std::vector<NewEntry>& files,
                      const std::vector<const DatRom*>& roms) {
    FileClaim claim;
    if (const Result r = claim_archive(plan.target, &claim); !r.ok()) return r;
    // What is there now, under the claim: nothing it holds goes unaccounted for.
    std::vector<ArchiveEntry> held;
    bool there = false;
    FileStamp listed;
    if (const Result r = check_target(plan, &held, &there, &listed); !r.ok()) return r;
    m_pending_to_sort.reset();
    ArchiveBackend* backend = m_zip.get();
    const auto into = [&](const QString& path, int fd) {
        NewArchiveRequest request;
        request.path = path;
        request.fd = fd;
        request.entries = files;
        request.layout = layout();
        request.level = m_request.level;
        return backend->write_new(request, {{}, m_events.cancel});
    };
    const auto check = [&](const QString& fresh) {
        return verify_rebuilt(fresh, ArchiveKind::Zip, roms, layout(), m_events.cancel);
    };
    if (there) {
        Replacement replacement(plan.target, QStringLiteral("rebuild"));
        if (const Result r = replacement.begin(); !r.ok()) return r;
        // Still the archive that was listed: what it holds is what `held` says.
        if (!(replacement.original() == listed)) {
            replacement.discard();
            return Result::failure(kVerifyFailed,
                                   plan.target + QStringLiteral(" changed as it was read; left "
                                                                "as it is"));
        }
        if (const Result r = into(replacement.path(), replacement.fd()); !r.ok()) return r;
        const Result committed = replacement.commit([&](const QString& fresh) {
            if (const Result r = check(fresh); !r.ok()) return r;
            crash_point("rebuild-written");
            return keep_leftovers(plan, leftovers(held, roms));
        });
        if (committed.ok() && m_pending_to_sort) say(*m_pending_to_sort);
        m_pending_to_sort.reset();
        return committed;
    }
    QString fresh;
    Result why;
    UniqueFd fd = create_beside(plan.target, QStringLiteral("rebuild"), &fresh, &why);
    if (!fd.valid()) return why;
    const auto gone = [&](const Result& r) {
        ::unlink(QFile::encodeName(fresh).constData());
        return r;
    };
    if (const Result r = into(fresh, fd.get()); !r.ok()) return gone(r);
    if (const Result r = fd.close(); !r.ok()) return gone(r);
    if (const Result r = give_new_file_mode(fresh); !r.ok()) return gone(r);
    if (const Result r = check(fresh); !r.ok()) return gone(r);
    crash_point("rebuild-written");
    if (const Result r = sync_to_disk(fresh); !r.ok()) return gone(r);
    if (const Result r = rename_if_free(fresh, plan.target); !r.ok()) return gone(r);
    return sync_to_disk(plan.target);
}

// A game built or found correct with `got` of its ROMs: complete, or (built on request)
// incomplete.
void Rebuild::counted(const GamePlan& plan, int got, int* complete_count) {
    if (got == plan.of) {
        ++*complete_count;
        ++m_done;
    } else {
        ++m_summary.incomplete;
    }
}

void Rebuild::carry_out(const GamePlan& plan) {
    using Action = GamePlan::Action;
    const int found = plan.found();
    switch (plan.action) {
    case Action::NothingToLookFor:
        ++m_done;
        return;
    case Action::Missing:
        ++m_summary.missing;
        return;
    case Action::Refused:
        ++m_summary.refused;
        say(about_game(RebuildEvent::Kind::Refused, plan, found, plan.refusal));
        return;
    case Action::Incomplete:
        say(about_game(RebuildEvent::Kind::Incomplete, plan, found));
        ++m_summary.incomplete;
        return;
    case Action::Correct:
    case Action::Build:
        break;
    }
    if (found < plan.of) say(about_game(RebuildEvent::Kind::Incomplete, plan, found));
    int got = 0;
    bool built = false;
    if (!plan.wanted.empty()) {
        const Outcome outcome = write_roms(plan, &got);
        if (outcome == Outcome::Failed) return;
        built = outcome == Outcome::Built;
    }
    for (const DiskPlan& disk : plan.disks) {
        if (stopped()) return;
        bool placed = false;
        if (const Result r = place_disk(disk, &placed); !r.ok()) {
            if (r.code == kStopped) return;
            ++m_summary.failed;
            say(about_game(RebuildEvent::Kind::Failed, plan, found,
                           r.why.isEmpty() ? result_text(r.code) : r.why));
            return;
        }
        built = built || placed;
        ++got;
    }
    if (plan.wanted.empty() && !built) say(about_game(RebuildEvent::Kind::Correct, plan, got));
    counted(plan, got, built ? &m_summary.built : &m_summary.correct);
}

Rebuild::Outcome Rebuild::write_roms(const GamePlan& plan, int* got_roms) {
    const int found = int(plan.wanted.size());
    std::vector<const DatRom*> planned;
    for (const RomPlan& w : plan.wanted)
        planned.push_back(w.rom);
    // Its entries are right; a TorrentZip run wants their layout right too, and a run that
    // deletes sources for it wants its data read through first.
    if (plan.archive_correct &&
        (!m_request.torrentzip || check_archive_layout(plan.target, layout()).ok())) {
        const bool read = !m_request.move || m_request.dry_run ||
                          verify_rebuilt(plan.target, ArchiveKind::Zip, planned,
                                         ArchiveLayout::Standard, m_events.cancel)
                              .ok();
        if (stopped()) return Outcome::Failed;
        if (read) {
            m_targets.insert(plan.target);
            if (m_request.move) verified(planned);
            say(about_game(RebuildEvent::Kind::Correct, plan, found));
            *got_roms = found;
            return Outcome::Correct;
        }
    }
    const auto failed = [&](const Result& r) {
        ++m_summary.failed;
        say(about_game(RebuildEvent::Kind::Failed, plan, found,
                       r.why.isEmpty() ? result_text(r.code) : r.why));
        return Outcome::Failed;
    };
    if (plan.renamed()) say(about_game(RebuildEvent::Kind::Renamed, plan));
    if (m_request.dry_run) {
        // What a real run would find at the target, said now: a link or an archive that cannot
        // be read fails the game; what the new archive would not hold goes to ToSort.
        std::vector<ArchiveEntry> held;
        bool there = false;
        FileStamp listed;
        if (const Result r = check_target(plan, &held, &there, &listed); !r.ok())
            return r.code != kStopped ? failed(r) : Outcome::Failed;
        const std::vector<ArchiveEntry> left = leftovers(held, planned);
        if (!left.empty()) {
            QStringList names;
            for (const ArchiveEntry& e : left)
                names << quoted_entry(e.name);
            RebuildEvent e = about_source(RebuildEvent::Kind::ToSort, plan.target,
                                          names.join(QStringLiteral(", ")));
            e.archive = to_sort_name(plan.file);
            say(e);
        }
        m_targets.insert(plan.target);
        bool unread = false;
        for (const RomPlan& w : plan.wanted) {
            m_used.insert(w.holders.front());
            (stripped(*w.holders.front(), *w.rom) ? m_used_stripped : m_used_whole)
                .insert(w.holders.front());
            unread = unread || (!w.holders.front()->archive.isEmpty() &&
                                w.holders.front()->sha1.isEmpty());
        }
        verified(planned);
        RebuildEvent built = about_game(RebuildEvent::Kind::Built, plan, found);
        if (unread) built.detail = QStringLiteral("from entries not read yet");
        say(built);
        *got_roms = found;
        return Outcome::Built;
    }
    const QTemporaryDir work(temp_template(m_to, QString(), QStringLiteral("rebuild")));
    if (!work.isValid()) return failed(Result::failure(kExtractWriteFailed, work.errorString()));
    std::vector<NewEntry> files;
    std::vector<const DatRom*> roms;
    std::vector<const AuditItem*> used;
    QStringList why;
    if (const Result r = gather(plan, work.path(), &files, &roms, &used, &why); !r.ok())
        return r.code != kStopped ? failed(r) : Outcome::Failed;
    // ROMs whose data did not read back from any holder are not there after all: the game
    // fails, saying why, unless incomplete games are built and some ROMs did read back.
    const int got = int(roms.size());
    if (got < found) {
        if (got == 0 || !m_request.incomplete) {
            why.removeDuplicates();
            return failed(Result::failure(
                kVerifyFailed, why.isEmpty() ? QStringLiteral("its ROMs did not read back")
                                             : why.join(QStringLiteral("; "))));
        }
        say(about_game(RebuildEvent::Kind::Incomplete, plan, got));
    }
    // The entries in the DAT's order (TorrentZip sorts them its own way).
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto rank = [&](const DatRom* rom) { return rom - plan.game->roms.data(); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rank(roms[a]) < rank(roms[b]);
    });
    std::vector<NewEntry> in_order;
    std::vector<const DatRom*> roms_in_order;
    for (const std::size_t i : order) {
        in_order.push_back(files[i]);
        roms_in_order.push_back(roms[i]);
    }
    // A DAT's own folder, made when its first game is written.
    if (const QString folder = QFileInfo(plan.target).path(); !QDir().mkpath(folder))
        return failed(Result::failure(kPathFileAccessError,
                                      folder + QStringLiteral(": the folder cannot be made")));
    if (const Result r = write(plan, in_order, roms_in_order); !r.ok()) {
        // A failure after the archive took its name (its flush) still changed it.
        if (stamp_of_entry(plan.target) != m_audit.scanned_as(plan.target))
            m_changed << plan.target;
        return r.code != kStopped ? failed(r) : Outcome::Failed;
    }
    crash_point("rebuild-named");
    m_changed << plan.target;
    m_targets.insert(plan.target);
    verified(roms_in_order);
    for (std::size_t i = 0; i < used.size(); ++i) {
        m_used.insert(used[i]);
        (stripped(*used[i], *roms[i]) ? m_used_stripped : m_used_whole).insert(used[i]);
    }
    say(about_game(RebuildEvent::Kind::Built, plan, got));
    *got_roms = got;
    return Outcome::Built;
}

// A disk's CHD image put where its game's disks go, as it is (an image is never written again):
// with `move` renamed there when it lies on the same file system and is no other game's disk in
// place, else copied beside the target, read back against what was read from the source, flushed
// and named; a moved image copied across file systems then goes from where it was, while it is
// still the file the scan saw. Whatever is at the target already (other data under the disk's
// name) goes to ToSort first.
Result Rebuild::place_disk(const DiskPlan& disk, bool* placed) {
    *placed = false;
    if (disk.in_place()) return {};
    const AuditItem* holder = disk.holders.front();
    const bool moved_here = m_disk_at.contains(holder);
    const QString source = m_disk_at.value(holder, holder->location);
    const bool take = m_request.move && !moved_here && !m_disk_places.contains(source) &&
                      !inside(source, m_to_sort);
    RebuildEvent e = about_source(RebuildEvent::Kind::Placed, source);
    e.archive = disk.target.mid(m_to.size() + 1);
    e.detail = take ? QStringLiteral("moved") : QStringLiteral("copied");
    const std::optional<FileStamp> occupant = stamp_of_entry(disk.target);
    if (occupant) {
        // The image itself, reached under another name (a folder given through a link, a
        // name in another case): it is in place already.
        for (const AuditItem* h : disk.holders) {
            const std::optional<FileStamp> seen = m_audit.scanned_as(h->location);
            if (seen && seen->same_file(*occupant) && !m_disk_at.contains(h)) return {};
        }
        if (!S_ISREG(mode_of(disk.target)))
            return Result::failure(kPathFileAccessError,
                                   disk.target + QStringLiteral(" is in the way: not a file"));
    }
    if (m_request.dry_run) {
        if (occupant) {
            RebuildEvent aside = about_source(RebuildEvent::Kind::ToSort, disk.target);
            aside.archive = to_sort_name(file_part(disk.target));
            say(aside);
        }
        if (take) m_disk_at.insert(holder, disk.target);
        say(e);
        *placed = true;
        return {};
    }
    // The image first: under its claim when it is to go, and still the file the scan saw.
    FileClaim claim;
    if (take)
        if (const Result r = claim_archive(source, &claim); !r.ok()) return r;
    const std::optional<FileStamp> scanned =
        moved_here ? stamp_of_entry(source) : m_audit.scanned_as(source);
    if (!scanned || stamp_of_entry(source) != scanned) {
        m_changed << source;
        return Result::failure(kVerifyFailed,
                               source + QStringLiteral(" changed since it was read"));
    }
    if (!QDir().mkpath(QFileInfo(disk.target).path()))
        return Result::failure(kPathFileAccessError,
                               QFileInfo(disk.target).path() +
                                   QStringLiteral(": the folder cannot be made"));
    // Whatever happens next, what is at the target and where the image was are looked at again.
    m_changed << disk.target;
    if (take) m_changed << source;
    if (occupant) {
        // Other data under the disk's name: kept in ToSort, renamed within the folder, under
        // its claim.
        FileClaim held;
        if (const Result r = claim_archive(disk.target, &held); !r.ok()) return r;
        if (stamp_of_entry(disk.target) != occupant)
            return Result::failure(kVerifyFailed,
                                   disk.target + QStringLiteral(" changed while it was looked at"));
        if (!QDir().mkpath(m_to_sort))
            return Result::failure(kPathFileAccessError,
                                   m_to_sort + QStringLiteral(": the folder cannot be made"));
        const QString aside = to_sort_name(file_part(disk.target));
        if (const Result r = rename_if_free(disk.target, aside); !r.ok())
            return Result::failure(r.code, disk.target + QStringLiteral(" cannot be moved to "
                                                                        "ToSort: ") +
                                               r.why);
        m_changed << aside;
        // Kept where it now is before anything takes its old name.
        if (const Result r = sync_to_disk(aside); !r.ok()) return r.about(aside);
        RebuildEvent kept = about_source(RebuildEvent::Kind::ToSort, disk.target);
        kept.archive = aside;
        say(kept);
    }
    struct stat from {}, into {};
    const bool same_device =
        ::stat(native_path(source).constData(), &from) == 0 &&
        ::stat(native_path(QFileInfo(disk.target).path()).constData(), &into) == 0 &&
        from.st_dev == into.st_dev;
    if (take && same_device) {
        if (const Result r = rename_if_free(source, disk.target); !r.ok())
            return Result::failure(r.code, source + QStringLiteral(" cannot be moved to ") +
                                               disk.target + QStringLiteral(": ") + r.why);
        m_disk_at.insert(holder, disk.target);
        if (const Result r = sync_to_disk(disk.target); !r.ok()) return r.about(disk.target);
    } else {
        if (const Result r = copy_disk(source, disk.target, scanned); !r.ok()) return r;
        if (take) {
            // The copy read back as what was read from the image: the image may go, if it is
            // still that file.
            if (stamp_of_entry(source) != scanned)
                return Result::failure(kVerifyFailed,
                                       source + QStringLiteral(" changed while it was copied"));
            if (!QFile::remove(source))
                return Result::failure(kPathFileAccessError,
                                       source + QStringLiteral(" cannot be deleted"));
            m_disk_at.insert(holder, disk.target);
        }
    }
    crash_point("rebuild-disk-placed");
    say(e);
    *placed = true;
    return {};
}

// A copy of an image beside `target`, the bytes hashed as they are read and the copy read back
// and hashed again, flushed, then given its name (only where nothing has it).
Result Rebuild::copy_disk(const QString& source, const QString& target,
                          const std::optional<FileStamp>& scanned) {
    Result why;
    FileStamp opened;
    UniqueFd in = open_regular(source, &why, &opened);
    if (!in.valid()) return why.about(source);
    if (scanned && opened != *scanned)
        return Result::failure(kVerifyFailed, source + QStringLiteral(" changed since it was read"));
    QString temp;
    UniqueFd out = create_beside(target, QStringLiteral("disk"), &temp, &why);
    if (!out.valid()) return why.about(target);
    const auto fail = [&](const Result& r) {
        QFile::remove(temp);
        return r;
    };
    Hasher read(true, false);
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        if (stopped()) return fail(Result::failure(kStopped, QStringLiteral("stopped")));
        const std::int64_t n = read_full(in.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(system_failure(errno).about(source));
        if (n == 0) break;
        read.update(buffer.data(), std::size_t(n));
        if (const Result r = write_full(out.get(), buffer.data(), std::size_t(n)); !r.ok())
            return fail(r.about(target));
    }
    if (const Result r = sync_fd(out.get()); !r.ok()) return fail(r.about(target));
    if (const Result r = out.close(); !r.ok()) return fail(r.about(target));
    const Hashes wanted = read.finish();
    Hashes back;
    if (const Result r = hash_file(temp, true, false, &back, m_events.cancel); !r.ok())
        return fail(r.code == kStopped ? r : r.about(target));
    if (!read.status().ok() || back != wanted)
        return fail(Result::failure(kVerifyFailed,
                                    target + QStringLiteral(": the copy did not read back as ") +
                                        source));
    if (const Result r = give_new_file_mode(temp); !r.ok()) return fail(r);
    if (const Result r = rename_if_free(temp, target); !r.ok())
        return fail(Result::failure(r.code, target + QStringLiteral(": ") + r.why));
    if (const Result r = sync_to_disk(target); !r.ok()) return r.about(target);
    return {};
}

// With `move`: a source goes when everything in it is accounted for — gone into an archive
// written and read back in this run, or already in the folder and read through in this run.
// It is checked again at the moment of deletion, under its claim and while it is the very file
// the scan saw: a listing of it made then must find every entry (links and folders too) accounted
// for, and what was not taken by this run (copies of what is in the folder) is read through and
// must be that data. Any other source stays, with what was not used or why. Archives this run
// wrote or found correct, what is in ToSort, and a source a holder of which did not read back as
// the scan said, stay whatever they hold. A dry run lists, and reads nothing through.
void Rebuild::move_sources() {
    std::map<QString, std::vector<const AuditItem*>> parts;
    for (const AuditItem& item : m_audit.items())
        parts[container_of(item)].push_back(&item);
    const auto accounted = [&](const AuditItem* item) {
        return m_used.contains(item) || in_folder_verified(*item);
    };
    for (const auto& [container, items] : parts) {
        if (m_targets.contains(container) || inside(container, m_to_sort)) continue;
        QStringList unused;
        bool any = false, refuted = false;
        for (const AuditItem* item : items) {
            refuted = refuted || m_refuted.contains(item);
            if (accounted(item))
                any = true;
            else
                unused << (item->archive.isEmpty() ? item->name : quoted_entry(item->name));
        }
        if (!any) continue;
        const auto kept = [&, &container = container](const QString& why, bool reason) {
            RebuildEvent e = about_source(RebuildEvent::Kind::Kept, container, why);
            e.reason = reason;
            say(e);
        };
        if (!unused.isEmpty()) {
            kept(unused.join(QStringLiteral(", ")), false);
            continue;
        }
        if (refuted) {
            kept(QStringLiteral("what it holds did not read back as it was listed"), true);
            continue;
        }
        // Under its claim, and still the very file that was scanned.
        FileClaim claim;
        if (!m_request.dry_run) {
            if (const Result r = claim_archive(container, &claim); !r.ok()) {
                kept(r.why, true);
                continue;
            }
        }
        const std::optional<FileStamp> scanned = m_audit.scanned_as(container);
        if (!scanned || stamp_of_entry(container) != scanned) {
            m_changed << container;
            kept(QStringLiteral("it changed since it was read"), true);
            continue;
        }
        // Copies of what is in the folder, not taken by this run: read through at deletion.
        QHash<QString, const AuditItem*> to_read;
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
                kept(QStringLiteral("it cannot be listed again (") + listed.why + u')', true);
                continue;
            }
            QHash<QString, const AuditItem*> by_name;
            QSet<QString> twice;
            for (const AuditItem* item : items)
                if (!item->archive.isEmpty()) {
                    if (by_name.contains(item->name)) twice.insert(item->name);
                    by_name.insert(item->name, item);
                }
            QStringList left;
            for (const ArchiveEntry& e : now) {
                bool done = false;
                if (e.folder && !e.link) {
                    const QString below = e.name.endsWith(u'/') ? e.name : e.name + u'/';
                    done = std::any_of(items.begin(), items.end(), [&](const AuditItem* i) {
                        return !i->archive.isEmpty() && i->name.startsWith(below) &&
                               accounted(i);
                    });
                } else if (!e.link && !twice.contains(e.name)) {
                    // (A name met twice cannot be told from its namesake: it stays.)
                    const AuditItem* item = by_name.value(e.name);
                    done = item && item->size == e.size && item->crc == e.crc && accounted(item);
                    if (done && !m_used.contains(item)) to_read.insert(e.name, item);
                }
                if (!done) left << quoted_entry(e.name);
            }
            if (!left.isEmpty()) {
                kept(left.join(QStringLiteral(", ")), false);
                continue;
            }
        }
        // What of it the folder holds without its header is said: the header goes with it.
        QStringList dropped;
        for (const AuditItem* item : items)
            if (header_dropped(*item))
                dropped << (item->archive.isEmpty()
                                ? QStringLiteral("its %1-byte header not kept").arg(item->header)
                                : QStringLiteral("the %1-byte header of %2 not kept")
                                      .arg(item->header)
                                      .arg(quoted_entry(item->name)));
        const QString moved_detail =
            dropped.isEmpty() ? QString()
                              : dropped.join(QStringLiteral(", ")) +
                                    QStringLiteral(": the DAT describes the ROM without it");
        if (m_request.dry_run) {
            say(about_source(RebuildEvent::Kind::Moved, container, moved_detail));
            continue;
        }
        // The data itself, read now: each loose file (whatever its stamp says), and each entry
        // that is a copy of what is in the folder.
        if (const Result r = read_again(container, archive, items, to_read); !r.ok()) {
            if (r.code == kStopped) return;
            kept(r.why, true);
            continue;
        }
        if (!QFile::remove(container)) {
            kept(QStringLiteral("it cannot be deleted"), true);
            continue;
        }
        crash_point("rebuild-deleted");
        m_changed << container;
        say(about_source(RebuildEvent::Kind::Moved, container, moved_detail));
    }
}

// Whether data read now is what the item was taken for: its size and CRC, and every SHA-1 known
// (the item's own, and that of the ROM in the folder it is a copy of).
// An item whose header does not go into the folder must still have it, recognised by the same
// detector, and the same ROM after it.
bool Rebuild::still_holds(const AuditItem& item, const DataForms& now) const {
    const Hashes& h = now.whole;
    if (!item.crc || h.size != item.size || h.crc != *item.crc) return false;
    if (!item.sha1.isEmpty() && h.sha1 != item.sha1) return false;
    if (header_dropped(item)) {
        if (now.header != item.header || now.bare.size != item.bare.size ||
            now.bare.crc != item.bare.crc ||
            (!item.bare.sha1.isEmpty() && now.bare.sha1 != item.bare.sha1))
            return false;
        return m_used.contains(&item) ||
               in_folder(now.bare.size, now.bare.crc, now.bare.sha1, true);
    }
    return m_used.contains(&item) || in_folder(h.size, h.crc, h.sha1, true);
}

Result Rebuild::read_again(const QString& container, bool archive,
                           const std::vector<const AuditItem*>& items,
                           const QHash<QString, const AuditItem*>& entries) {
    const auto changed = [&](const QString& what) {
        return Result::failure(kVerifyFailed, what + QStringLiteral(" is not what it was read as"));
    };
    const HeaderDetectors& detectors = m_audit.header_detectors();
    if (!archive) {
        // A loose file: one item (two when it is also an archive, read the same way).
        DataForms forms;
        if (const Result r =
                hash_file_forms(container, detectors, true, false, {}, &forms, m_events.cancel);
            !r.ok())
            return r.code == kStopped ? r : changed(file_part(container));
        for (const AuditItem* item : items)
            if (item->archive.isEmpty() && !still_holds(*item, forms))
                return changed(file_part(container));
        return {};
    }
    for (const AuditItem* item : items)
        if (item->archive.isEmpty()) {
            // The archive read whole as a ROM too.
            DataForms forms;
            if (const Result r = hash_file_forms(container, detectors, true, false, {}, &forms,
                                                 m_events.cancel);
                !r.ok())
                return r.code == kStopped ? r : changed(file_part(container));
            if (!still_holds(*item, forms)) return changed(file_part(container));
        }
    if (entries.isEmpty()) return {};
    std::optional<FormHasher> hasher;
    QString current;
    QSet<QString> good;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.name;
        if (!entries.contains(e.name)) return false;
        hasher.emplace(detectors, e.size, true, false);
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) { hasher->update(data, size); };
    sink.done = [&](const Result& r) {
        const DataForms forms = hasher->finish();
        if (r.ok() && hasher->status().ok() && still_holds(*entries.value(current), forms))
            good.insert(current);
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(container), {});
    if (const Result r = backend->read_entries(container, {}, sink, {{}, m_events.cancel});
        r.code == kStopped)
        return r;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        if (!good.contains(it.key())) return changed(quoted_entry(it.key()));
    return {};
}

// What in the folder no DAT wants is said; when the folder is rebuilt in place with `move`, a
// file or archive holding nothing else is moved into ToSort (renamed within the folder: nothing
// is copied or deleted), while it is still the file the scan saw.
void Rebuild::unwanted() {
    std::map<QString, std::vector<const AuditItem*>> unknown_in;
    for (const AuditItem* item : m_audit.unknown())
        if (inside(item->location, m_to) && !inside(item->location, m_to_sort) &&
            !m_targets.contains(container_of(*item))) {
            say(about_source(RebuildEvent::Kind::Unwanted, item->location));
            unknown_in[container_of(*item)].push_back(item);
        }
    if (!m_request.move || !m_in_place) return;
    QHash<QString, int> items_in;
    for (const AuditItem& item : m_audit.items())
        ++items_in[container_of(item)];
    for (const auto& [container, items] : unknown_in) {
        if (items_in.value(container) != int(items.size())) continue; // it holds more
        const QString dest = to_sort_name(file_part(container));
        RebuildEvent e = about_source(RebuildEvent::Kind::ToSort, container);
        e.archive = dest;
        if (m_request.dry_run) {
            say(e);
            continue;
        }
        FileClaim claim;
        Result r = claim_archive(container, &claim);
        if (r.ok() && stamp_of_entry(container) != m_audit.scanned_as(container))
            r = Result::failure(kVerifyFailed, QStringLiteral("it changed since it was read"));
        if (r.ok() && !QDir().mkpath(m_to_sort))
            r = Result::failure(kPathFileAccessError, QStringLiteral("ToSort cannot be made"));
        if (r.ok()) r = rename_if_free(container, dest);
        if (!r.ok()) {
            RebuildEvent k = about_source(RebuildEvent::Kind::Kept, container, r.why);
            k.reason = true;
            say(k);
            continue;
        }
        m_changed << container;
        say(e);
    }
}

// The folder rebuilt into as an audit of it alone sees it: the audit's items there matched
// again (the DATs are not read again, nothing is scanned).
void Rebuild::folder_lines() {
    if (!QFileInfo(m_to).isDir()) return;
    std::vector<AuditItem> there;
    for (const AuditItem& item : m_audit.items())
        if (inside(item.location, m_to) && !inside(item.location, m_to_sort))
            there.push_back(item);
    const ItemIndex index(there);
    for (const DatAudit& d : match_items(m_audit.dats(), there, index).results)
        m_summary.audit_lines << audit_summary(d);
}

// Games to be built have their data deflated ahead on every core, in the order the games are
// written, so that several games' archives are in the works at once: loose files taken whole,
// and (with TorrentZip, which inflates them as it goes) the entries of ZIP archives. Only their
// data comes early; each archive is still read back against the DAT before it takes its name.
// A file or entry is planned for the first game that uses it only: another deflates it itself.
void Rebuild::deflate_ahead(const std::vector<GamePlan>& plans) {
    std::vector<NewArchiveRequest> archives;
    QSet<QString> planned;
    for (const GamePlan& plan : plans) {
        if (plan.action != GamePlan::Action::Build || plan.wanted.empty()) continue;
        NewArchiveRequest archive;
        archive.path = plan.target;
        archive.layout = layout();
        archive.level = m_request.level;
        bool plain = true;
        for (const RomPlan& w : plan.wanted) {
            const AuditItem& holder = *w.holders.front();
            const bool entry = !holder.archive.isEmpty();
            if (holder.chd || stripped(holder, *w.rom) || planned.contains(holder.location) ||
                (entry && (!m_request.torrentzip ||
                           archive_kind(holder.archive) != ArchiveKind::Zip))) {
                plain = false;
                break;
            }
            archive.entries.push_back(entry ? NewEntry{w.rom->name, {}, holder.archive, holder.name}
                                            : NewEntry{w.rom->name, holder.location, {}, {}});
        }
        if (!plain) continue;
        for (const RomPlan& w : plan.wanted)
            planned.insert(w.holders.front()->location);
        m_ahead[&plan] = archive.entries;
        archives.push_back(std::move(archive));
    }
    if (!archives.empty()) m_zip->will_write_new(archives, m_events.cancel);
}

// A stop leaves what the run wrote or deleted for the audit's next refresh.
Result Rebuild::run() {
    const Result r = stages();
    if (r.code == kStopped && !m_changed.isEmpty()) m_audit.mark_stale(m_changed);
    return r;
}

Result Rebuild::stages() {
    m_to = QDir::cleanPath(QFileInfo(m_request.to).absoluteFilePath());
    m_to_sort = with_backslash(m_to) + QStringLiteral("ToSort");
    if (const Result r = prepare_rebuild_folder(m_to, m_request.dry_run, &m_summary.warnings);
        !r.ok())
        return r;
    if (const Result r = take_in_folder(); !r.ok()) return r;
    m_summary.warnings << m_audit.warnings();

    std::vector<GamePlan> plans =
        plan_rebuild(m_audit.results(), m_audit.items(), m_audit.index(), m_to,
                     m_request.incomplete, !m_request.flat && m_audit.results().size() > 1);
    // Games whose archive is new first: an archive that is there may hold what they need, and
    // once they are written it need not be kept aside when it is replaced.
    std::stable_partition(plans.begin(), plans.end(), [](const GamePlan& p) {
        return p.action != GamePlan::Action::Build || !QFileInfo::exists(p.target);
    });
    for (const GamePlan& p : plans)
        for (const DiskPlan& d : p.disks)
            m_disk_places.insert(d.target);
    m_games = int(plans.size());
    if (!m_request.dry_run) deflate_ahead(plans);
    int at = 0;
    for (const GamePlan& p : plans) {
        if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
        if (m_events.progress)
            m_events.progress(QStringLiteral("Rebuilding %1 of %2: %3")
                                  .arg(++at)
                                  .arg(plans.size())
                                  .arg(p.game->name));
        carry_out(p);
        // What the game did not take (it failed, or took another holder) is let go.
        for (const NewEntry& e : m_ahead.take(&p))
            m_zip->drop_ahead(e);
    }
    if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
    if (m_request.move) move_sources();
    unwanted();
    m_summary.all_done = m_done == m_games;

    // The audit brought up to date: what this run wrote or deleted is looked at again (what it
    // wrote was read back whole already: its listing is enough).
    if (!m_changed.isEmpty()) {
        if (m_events.progress) m_events.progress(QStringLiteral("Refreshing the audit"));
        if (const Result r = m_audit.rescan(m_changed, {{}, m_events.cancel}, false); !r.ok())
            return r;
    }
    folder_lines();
    return {};
}

} // namespace

Result prepare_rebuild_folder(const QString& to, bool dry_run, QStringList* cleared) {
    const QString folder = QDir::cleanPath(QFileInfo(to).absoluteFilePath());
    if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir())
        return Result::failure(kPathFileAccessError, folder + QStringLiteral(": not a folder"));
    if (dry_run) return {};
    if (!QDir().mkpath(folder))
        return Result::failure(kPathFileAccessError,
                               folder + QStringLiteral(": the folder cannot be made"));
    const QStringList lines = clear_leftovers_below(folder);
    if (cleared) *cleared << lines;
    return {};
}

Result rebuild_to_dat(Audit& audit, const DatRebuildRequest& request,
                      const DatRebuildEvents& events, DatRebuildSummary* summary) {
    *summary = {};
    return Rebuild(audit, request, events, summary).run();
}

} // namespace vt
