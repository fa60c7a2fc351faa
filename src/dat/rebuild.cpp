#include "dat/rebuild.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "dat/audit_report.h"
#include "dat/hashing.h"
#include "dat/plan.h"
#include "dat/verify.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <map>
#include <unistd.h>

// The write stage of the collection pipeline: the plan carried out game by game (the data
// gathered from its holders, checked, written through the archive door, verified, named), then
// the sources a move used up deleted, and the audit brought up to date with what changed.

namespace vt {

namespace {

bool inside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(with_backslash(folder));
}

RebuildEvent about_game(RebuildEvent::Kind kind, const GamePlan& plan, int count = 0,
                        const QString& detail = {}) {
    RebuildEvent e;
    e.kind = kind;
    e.game = plan.game->name;
    e.archive = plan.file;
    e.count = count;
    e.of = plan.of;
    e.detail = detail;
    return e;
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
    Result gather(const GamePlan& plan, const QString& work, std::vector<NewEntry>* files,
                  std::vector<const DatRom*>* roms, std::vector<const AuditItem*>* used);
    Result write(const GamePlan& plan, const std::vector<NewEntry>& files,
                 const std::vector<const DatRom*>& roms);
    void carry_out(const GamePlan& plan);
    void counted(const GamePlan& plan, int got, int* complete_count);
    void move_sources();
    void unwanted();
    void folder_lines();

    Audit& m_audit;
    const DatRebuildRequest& m_request;
    const DatRebuildEvents& m_events;
    DatRebuildSummary& m_summary;
    QString m_to;
    QSet<QString> m_targets;              // archives this run wrote or found correct
    QSet<const AuditItem*> m_used;        // items that went into an archive read back
    QStringList m_changed;                // files this run wrote or deleted
    int m_games = 0, m_done = 0;
};

// The audit as the disk is now (it may have been made a while ago: what changed since is
// scanned again, and what the folder's leftovers were goes), and the folder rebuilt into part of
// it: what is there already may be correct, or the very ROMs another game needs.
Result Rebuild::take_in_folder() {
    if (const Result r = m_audit.refresh({m_events.progress, m_events.cancel}); !r.ok()) return r;
    bool covered = false;
    for (const QString& given : m_audit.request().paths)
        if (inside(m_to, QDir::cleanPath(QFileInfo(given).absoluteFilePath()))) covered = true;
    if (covered || !QFileInfo(m_to).isDir()) return {};
    return m_audit.add_paths({m_to}, {m_events.progress, m_events.cancel});
}

// The data of the game's ROMs, each from the first of its holders that reads back as the ROM
// (size, CRC and the DAT's stronger hash): loose files as they are, entries of archives out
// into `work`. ROMs no holder gives are left out.
Result Rebuild::gather(const GamePlan& plan, const QString& work, std::vector<NewEntry>* files,
                       std::vector<const DatRom*>* roms, std::vector<const AuditItem*>* used) {
    std::vector<std::size_t> pending(plan.wanted.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    std::vector<std::size_t> tried(plan.wanted.size(), 0);
    int made = 0;
    while (!pending.empty()) {
        if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
        // The next holder of each ROM still pending, grouped by the file or archive it is in.
        std::map<QString, std::vector<std::size_t>> by_container;
        std::vector<std::size_t> still;
        for (const std::size_t i : pending)
            if (tried[i] < plan.wanted[i].holders.size())
                by_container[container_of(*plan.wanted[i].holders[tried[i]])].push_back(i);
        if (by_container.empty()) break;
        for (const auto& [container, which] : by_container) {
            QSet<std::size_t> good;
            const AuditItem& first = *plan.wanted[which.front()].holders[tried[which.front()]];
            if (first.archive.isEmpty()) {
                for (const std::size_t i : which) {
                    const DatRom& rom = *plan.wanted[i].rom;
                    Hashes h;
                    if (hash_file(container, wants_sha1(rom), wants_md5(rom), &h,
                                  m_events.cancel)
                            .ok() &&
                        data_holds(h, rom)) {
                        good.insert(i);
                        files->push_back({rom.name, container, {}, {}});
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
                Hasher hasher(sha1, md5);
                QList<std::size_t> current;
                UniqueFd out;
                QString out_path, entry_name;
                bool write_failed = false, raw = false;
                EntrySink sink;
                sink.wants = [&](const ArchiveEntry& e) {
                    current = by_entry.value(e.name);
                    if (current.isEmpty() || e.folder) return false;
                    entry_name = e.name;
                    // A deflated ZIP entry goes into an ordinary archive as it is stored: only
                    // its data's check is needed here, not a copy to deflate again.
                    raw = !m_request.torrentzip && archive_kind(container) == ArchiveKind::Zip &&
                          e.method_id == 8 && !e.encrypted;
                    if (raw) {
                        write_failed = false;
                        return true;
                    }
                    out_path = with_backslash(work) + QString::number(made++);
                    out.reset(::open(QFile::encodeName(out_path).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                    write_failed = !out.valid();
                    return true;
                };
                sink.data = [&](const char* data, std::size_t size) {
                    hasher.update(data, size);
                    if (!raw && !write_failed && !write_full(out.get(), data, size).ok())
                        write_failed = true;
                };
                sink.done = [&](const Result& r) {
                    const Hashes h = hasher.finish();
                    const bool closed = raw || (out.valid() && out.close().ok());
                    if (!r.ok() || write_failed || !closed || !hasher.status().ok()) return;
                    for (const std::size_t i : std::as_const(current))
                        if (data_holds(h, *plan.wanted[i].rom)) {
                            good.insert(i);
                            if (raw)
                                files->push_back(
                                    {plan.wanted[i].rom->name, {}, container, entry_name});
                            else
                                files->push_back({plan.wanted[i].rom->name, out_path, {}, {}});
                        }
                };
                const std::unique_ptr<ArchiveBackend> backend =
                    backend_for(archive_kind(container), {});
                const Result r = backend->read_entries(container, {}, sink, {{}, m_events.cancel});
                if (r.code == kStopped) return r;
                // An archive that cannot be read, an entry that fails its check: the ROMs go
                // on to their next holders. A work folder that takes nothing ends the game.
                if (write_failed)
                    return Result::failure(kExtractWriteFailed,
                                           work + QStringLiteral(": the ROMs cannot be written "
                                                                 "out to be archived"));
            }
            for (const std::size_t i : which) {
                if (good.contains(i)) {
                    roms->push_back(plan.wanted[i].rom);
                    used->push_back(plan.wanted[i].holders[tried[i]]);
                } else {
                    ++tried[i];
                    still.push_back(i);
                }
            }
        }
        pending = still;
    }
    return {};
}

// The game's archive written beside where it goes, read back against the DAT, flushed, and only
// then given its name (over the old archive when there is one, which was read whole first).
Result Rebuild::write(const GamePlan& plan, const std::vector<NewEntry>& files,
                      const std::vector<const DatRom*>& roms) {
    FileClaim claim;
    if (const Result r = claim_archive(plan.target, &claim); !r.ok()) return r;
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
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
    if (QFileInfo::exists(plan.target)) {
        Replacement replacement(plan.target, QStringLiteral("rebuild"));
        if (const Result r = replacement.begin(); !r.ok()) return r;
        if (const Result r = into(replacement.path(), replacement.fd()); !r.ok()) return r;
        return replacement.commit(check);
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
    if (const Result r = check(fresh); !r.ok()) return gone(r);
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
    // Its entries are right; a TorrentZip run wants their layout right too.
    if (plan.action == Action::Correct &&
        (!m_request.torrentzip || check_archive_layout(plan.target, layout()).ok())) {
        m_targets.insert(plan.target);
        say(about_game(RebuildEvent::Kind::Correct, plan, found));
        counted(plan, found, &m_summary.correct);
        return;
    }
    if (plan.renamed()) say(about_game(RebuildEvent::Kind::Renamed, plan));
    if (m_request.dry_run) {
        m_targets.insert(plan.target);
        for (const RomPlan& w : plan.wanted)
            m_used.insert(w.holders.front());
        say(about_game(RebuildEvent::Kind::Built, plan, found));
        counted(plan, found, &m_summary.built);
        return;
    }
    const QTemporaryDir work(temp_template(m_to, QString(), QStringLiteral("rebuild")));
    const auto failed = [&](const Result& r) {
        ++m_summary.failed;
        say(about_game(RebuildEvent::Kind::Failed, plan, found,
                       r.why.isEmpty() ? result_text(r.code) : r.why));
    };
    if (!work.isValid()) return failed(Result::failure(kExtractWriteFailed, work.errorString()));
    std::vector<NewEntry> files;
    std::vector<const DatRom*> roms;
    std::vector<const AuditItem*> used;
    if (const Result r = gather(plan, work.path(), &files, &roms, &used); !r.ok()) {
        if (r.code != kStopped) failed(r);
        return;
    }
    // ROMs whose data did not read back from any holder are not there after all.
    const int got = int(roms.size());
    if (got < found) {
        if (got == 0) {
            ++m_summary.missing;
            return;
        }
        say(about_game(RebuildEvent::Kind::Incomplete, plan, got));
        if (!m_request.incomplete) {
            ++m_summary.incomplete;
            return;
        }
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
    if (const Result r = write(plan, in_order, roms_in_order); !r.ok()) {
        if (r.code != kStopped) failed(r);
        return;
    }
    m_changed << plan.target;
    m_targets.insert(plan.target);
    for (const AuditItem* item : used)
        m_used.insert(item);
    say(about_game(RebuildEvent::Kind::Built, plan, got));
    counted(plan, got, &m_summary.built);
}

// With `move`: a source every file or entry of which went into an archive read back in this run
// goes; any other stays, with what was not used. Archives this run wrote or found correct stay
// whatever they hold.
void Rebuild::move_sources() {
    std::map<QString, std::vector<const AuditItem*>> parts;
    for (const AuditItem& item : m_audit.items())
        parts[container_of(item)].push_back(&item);
    for (const auto& [container, items] : parts) {
        if (m_targets.contains(container)) continue;
        QStringList unused;
        bool any = false;
        for (const AuditItem* item : items) {
            if (m_used.contains(item))
                any = true;
            else
                unused << (item->archive.isEmpty() ? item->name : quoted_entry(item->name));
        }
        if (!any) continue;
        if (!unused.isEmpty()) {
            say(about_source(RebuildEvent::Kind::Kept, container, unused.join(QStringLiteral(", "))));
            continue;
        }
        if (m_request.dry_run) {
            say(about_source(RebuildEvent::Kind::Moved, container));
            continue;
        }
        // Still the very file that was scanned (what it held is what the audit says it held),
        // and no other run at work on it.
        FileClaim claim;
        Result r = claim_archive(container, &claim);
        const std::optional<FileStamp> scanned = m_audit.scanned_as(container);
        if (r.ok() && (!scanned || stamp_of_entry(container) != scanned)) {
            r = Result::failure(kVerifyFailed, QStringLiteral("it changed since it was read"));
            m_changed << container;
        }
        if (r.ok() && !QFile::remove(container))
            r = Result::failure(kVerifyFailed, QStringLiteral("it cannot be deleted"));
        if (r.ok()) {
            m_changed << container;
            say(about_source(RebuildEvent::Kind::Moved, container));
        } else {
            say(about_source(RebuildEvent::Kind::Kept, container, r.why));
        }
    }
}

void Rebuild::unwanted() {
    for (const AuditItem* item : m_audit.unknown())
        if (inside(item->location, m_to) && !m_targets.contains(container_of(*item)))
            say(about_source(RebuildEvent::Kind::Unwanted, item->location));
}

// The folder rebuilt into as an audit of it alone sees it: the audit's items there matched
// again (the DATs are not read again, nothing is scanned).
void Rebuild::folder_lines() {
    if (!QFileInfo(m_to).isDir()) return;
    std::vector<AuditItem> there;
    for (const AuditItem& item : m_audit.items())
        if (inside(item.location, m_to)) there.push_back(item);
    const ItemIndex index(there);
    for (const DatAudit& d : match_items(m_audit.dats(), there, index).results)
        m_summary.audit_lines << audit_summary(d);
}

// A stop leaves what the run wrote or deleted for the audit's next refresh.
Result Rebuild::run() {
    const Result r = stages();
    if (r.code == kStopped && !m_changed.isEmpty()) m_audit.mark_stale(m_changed);
    return r;
}

Result Rebuild::stages() {
    m_to = QDir::cleanPath(QFileInfo(m_request.to).absoluteFilePath());
    if (const Result r = prepare_rebuild_folder(m_to, m_request.dry_run); !r.ok()) return r;
    if (const Result r = take_in_folder(); !r.ok()) return r;
    m_summary.warnings << m_audit.warnings();

    const std::vector<GamePlan> plans = plan_rebuild(m_audit.results(), m_audit.items(),
                                                     m_audit.index(), m_to, m_request.incomplete);
    m_games = int(plans.size());
    int at = 0;
    for (const GamePlan& p : plans) {
        if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
        if (m_events.progress)
            m_events.progress(QStringLiteral("Rebuilding %1 of %2: %3")
                                  .arg(++at)
                                  .arg(plans.size())
                                  .arg(p.game->name));
        carry_out(p);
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

Result prepare_rebuild_folder(const QString& to, bool dry_run) {
    const QString folder = QDir::cleanPath(QFileInfo(to).absoluteFilePath());
    if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir())
        return Result::failure(kPathFileAccessError, folder + QStringLiteral(": not a folder"));
    if (dry_run) return {};
    if (!QDir().mkpath(folder))
        return Result::failure(kPathFileAccessError,
                               folder + QStringLiteral(": the folder cannot be made"));
    clear_leftovers({folder});
    return {};
}

Result rebuild_to_dat(Audit& audit, const DatRebuildRequest& request,
                      const DatRebuildEvents& events, DatRebuildSummary* summary) {
    *summary = {};
    return Rebuild(audit, request, events, summary).run();
}

} // namespace vt
