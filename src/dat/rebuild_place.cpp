#include "dat/rebuild_place.h"

#include "archive/results.h"
#include "common/crash_point.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "dat/hashing.h"
#include "dat/rebuild_gather.h"
#include "dat/verify.h"

#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>

namespace vt {

namespace {

Hashes dat_hashes(const DatRom& rom) {
    Hashes h;
    h.size = rom.size;
    h.crc = rom.crc.value_or(0);
    h.sha1 = rom.sha1;
    return h;
}

QString entry_list(const std::vector<ArchiveEntry>& entries) {
    QStringList names;
    for (const ArchiveEntry& e : entries)
        names << quoted_entry(e.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

ArchivePlacer::Outcome ArchivePlacer::failed(const GamePlan& plan, const Result& r) {
    if (r.code == kStopped) return Outcome::Failed;
    ++m_run.summary.failed;
    m_run.say(about_game(RebuildEvent::Kind::Failed, plan, plan.found(), failure_text(r)));
    return Outcome::Failed;
}

// What is at the game's target before it is written over: nothing, or an archive that can be
// read (its entries in `held`). A link is never written through; an archive that cannot be read
// is never replaced.
Result ArchivePlacer::check_target(const GamePlan& plan, std::vector<ArchiveEntry>* held,
                                   bool* there, FileStamp* stamp) {
    held->clear();
    *there = false;
    const std::optional<FileStamp> seen = stamp_of_entry(plan.target);
    if (!seen) return {};
    *there = true;
    *stamp = *seen;
    const mode_t mode = entry_mode(plan.target);
    if (S_ISLNK(mode))
        return Result::failure(kPathFileAccessError,
                               plan.target + QStringLiteral(" is a link; it is not written "
                                                            "through"));
    if (!S_ISREG(mode))
        return Result::failure(kPathFileAccessError,
                               plan.target + QStringLiteral(" is not a file; left as it is"));
    const std::unique_ptr<ArchiveBackend> backend = backend_for(plan.kind, {});
    const Result listed = backend->list(plan.target, {}, [&](const ArchiveEntry& e) {
        held->push_back(e);
        return !m_run.stopped();
    });
    if (m_run.stopped()) return RebuildRun::stop();
    if (!listed.ok())
        return Result::failure(kArchiveUnreadable,
                               plan.target + QStringLiteral(" cannot be read: ") + listed.why +
                                   QStringLiteral("; left as it is"));
    return {};
}

// An entry may go with the old archive only when its data is known, by its SHA-1, to be in the
// new archive or elsewhere in the folder: one that agrees in size and CRC alone is read for its
// SHA-1 first (a dry run reads nothing and takes such an entry for held). Links, names met twice
// and entries that cannot be read stay. Where each entry that goes will lie is noted for the
// games after this one.
Result ArchivePlacer::leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                                const std::vector<Hashes>& fresh,
                                const std::vector<const DatRom*>& roms,
                                std::vector<ArchiveEntry>* left) {
    left->clear();
    m_pending_moves.clear();
    const bool dry = m_run.request.dry_run;
    QHash<QString, int> named;
    for (const ArchiveEntry& e : held)
        ++named[e.name];
    const auto plain = [&](const ArchiveEntry& e) {
        return !e.folder && !e.link && e.crc && named.value(e.name) == 1;
    };
    const auto fresh_match = [&](const ArchiveEntry& e) {
        return std::any_of(fresh.begin(), fresh.end(), [&](const Hashes& h) {
            return h.size == e.size && h.crc == *e.crc;
        });
    };
    QSet<QString> unknown;
    for (const ArchiveEntry& e : held)
        if (plain(e) && (fresh_match(e) || m_ledger.holds(e.size, *e.crc, {}) !=
                                               RebuildLedger::Answer::No))
            unknown.insert(e.name);
    QHash<QString, QByteArray> sha1_of;
    if (!unknown.isEmpty() && !dry) {
        Hasher hasher(true, false);
        QString current;
        EntrySink sink;
        sink.wants = [&](const ArchiveEntry& e) {
            current = e.name;
            return unknown.contains(e.name) && !e.folder;
        };
        sink.data = [&](const char* data, std::size_t n) { hasher.update(data, n); };
        sink.done = [&](const Result& r) {
            const Hashes h = hasher.finish();
            if (r.ok() && hasher.status().ok()) sha1_of.insert(current, h.sha1);
        };
        const std::unique_ptr<ArchiveBackend> backend = backend_for(plan.kind, {});
        if (const Result r = backend->read_entries(plan.target, {}, sink, {{}, m_run.events.cancel});
            r.code == kStopped)
            return r;
    }
    for (const ArchiveEntry& e : held) {
        if (e.folder && !e.link) continue;
        bool goes = false;
        if (plain(e) && unknown.contains(e.name)) {
            const QByteArray sha1 = sha1_of.value(e.name);
            for (std::size_t i = 0; i < fresh.size() && !goes; ++i) {
                const Hashes& h = fresh[i];
                if (h.size != e.size || h.crc != *e.crc) continue;
                if (dry ? (sha1.isEmpty() || h.sha1.isEmpty() || h.sha1 == sha1)
                        : (!sha1.isEmpty() && h.sha1 == sha1)) {
                    m_pending_moves.push_back({e.name, {plan.target, roms[i]->name}});
                    goes = true;
                }
            }
            if (!goes) {
                const RebuildLedger::Answer a = m_ledger.holds(e.size, *e.crc, sha1);
                if (a == RebuildLedger::Answer::Yes ||
                    (dry && a == RebuildLedger::Answer::Unknown)) {
                    Hashes h;
                    h.size = e.size;
                    h.crc = *e.crc;
                    h.sha1 = sha1;
                    if (const auto at = m_ledger.place_of(h))
                        m_pending_moves.push_back({e.name, *at});
                    goes = true;
                }
            }
        }
        if (!goes) left->push_back(e);
    }
    return {};
}

// The entries of the game's old archive that no new archive holds, copied as they are stored
// into an archive of their own in ToSort, read back entry by entry and flushed before the old
// archive may go.
Result ArchivePlacer::keep_leftovers(const GamePlan& plan,
                                     const std::vector<ArchiveEntry>& entries) {
    if (entries.empty()) return {};
    if (const Result r = m_run.make_to_sort(); !r.ok()) return r;
    std::vector<NewEntry> copies;
    for (const ArchiveEntry& e : entries)
        copies.push_back({e.name, {}, plan.target, e.name});
    const QString dest = m_run.to_sort_name(plan.file);
    QString fresh;
    Result why;
    UniqueFd fd = create_beside(dest, QStringLiteral("rebuild"), &fresh, &why);
    if (!fd.valid()) return why;
    const auto gone = [&](const Result& r) {
        (void)remove_file(fresh);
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
    const std::unique_ptr<ArchiveBackend> backend = backend_for(plan.kind, {});
    if (const Result r = backend->write_new(request, {{}, m_run.events.cancel}); !r.ok())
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
    if (const Result r = backend->read_entries(fresh, {}, sink, {{}, m_run.events.cancel}); !r.ok())
        return gone(r);
    if (!bad.ok()) return gone(bad);
    if (good.size() != wanted.size())
        return gone(Result::failure(kVerifyFailed, QStringLiteral("its entries differ")));
    if (const Result r = sync_to_disk(fresh); !r.ok()) return gone(r);
    if (const Result r = rename_if_free(fresh, dest); !r.ok()) return gone(r);
    if (const Result r = sync_to_disk(dest); !r.ok()) return r;
    crash_point("rebuild-tosort");
    for (const ArchiveEntry& e : entries)
        m_pending_moves.push_back({e.name, {dest, e.name}});
    // Said once the old archive has gone: until then it still holds all of it.
    m_pending_to_sort =
        about_source(RebuildEvent::Kind::ToSort, plan.target, entry_list(entries));
    m_pending_to_sort->archive = dest;
    return {};
}

QString ArchivePlacer::outside_entries(const GamePlan& plan) const {
    QString what;
    const Result r = backend_for(plan.kind, {})->bytes_outside_entries(plan.target, &what);
    if (r.ok()) return what;
    return QStringLiteral("what it holds outside its entries cannot be told (") + r.why + u')';
}

Result ArchivePlacer::keep_whole(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                                 const QString& outside) {
    if (const Result r = m_run.make_to_sort(); !r.ok()) return r;
    const QString dest = m_run.to_sort_name(plan.file);
    if (!link_file(plan.target, dest).ok())
        if (const Result r = m_run.copy_checked(plan.target, dest, stamp_of(plan.target)); !r.ok())
            return Result::failure(r.code == kStopped ? kStopped : kArchiveWriteFailed,
                                   r.code == kStopped
                                       ? r.why
                                       : plan.target + QStringLiteral(" cannot be kept whole in "
                                                                      "ToSort (") +
                                             r.why + u')');
    if (const Result r = sync_to_disk(dest); !r.ok()) return r.about(dest);
    crash_point("rebuild-tosort");
    for (const ArchiveEntry& e : held)
        if (!e.folder || e.link) m_pending_moves.push_back({e.name, {dest, e.name}});
    m_pending_to_sort = about_source(RebuildEvent::Kind::ToSort, plan.target,
                                     QStringLiteral("all it held (") + outside + u')');
    m_pending_to_sort->archive = dest;
    return {};
}

// The game's archive written beside where it goes, read back against the DAT, flushed, and only
// then given its name (over the old archive when there is one, which was read whole first).
Result ArchivePlacer::write(const GamePlan& plan, const std::vector<NewEntry>& files,
                           const std::vector<const DatRom*>& roms,
                           std::vector<Hashes>* read_back) {
    FileClaim claim;
    if (const Result r = claim_archive(plan.target, &claim); !r.ok()) return r;
    // What is there now, under the claim: nothing it holds goes unaccounted for.
    std::vector<ArchiveEntry> held;
    bool there = false;
    FileStamp listed;
    if (const Result r = check_target(plan, &held, &there, &listed); !r.ok()) return r;
    m_pending_to_sort.reset();
    m_pending_moves.clear();
    const auto into = [&](const QString& path, int fd) {
        NewArchiveRequest request;
        request.path = path;
        request.fd = fd;
        request.entries = files;
        request.layout = m_run.layout();
        request.level = m_run.request.level;
        return m_run.writer->write_new(request, {{}, m_run.events.cancel});
    };
    const auto check = [&](const QString& fresh) {
        return verify_rebuilt(fresh, plan.kind, roms, m_run.layout(), m_run.events.cancel,
                              read_back);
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
            if (const QString outside = outside_entries(plan); !outside.isEmpty())
                return keep_whole(plan, held, outside);
            std::vector<ArchiveEntry> left;
            if (const Result r = leftovers(plan, held, *read_back, roms, &left); !r.ok())
                return r;
            return keep_leftovers(plan, left);
        });
        if (committed.ok()) {
            if (m_pending_to_sort) m_run.say(*m_pending_to_sort);
            m_ledger.replaced(plan.target);
            for (const auto& [entry, at] : m_pending_moves)
                m_ledger.moved(plan.target, entry, at.archive, at.entry);
        }
        m_pending_to_sort.reset();
        return committed;
    }
    QString fresh;
    Result why;
    UniqueFd fd = create_beside(plan.target, QStringLiteral("rebuild"), &fresh, &why);
    if (!fd.valid()) return why;
    const auto gone = [&](const Result& r) {
        (void)remove_file(fresh);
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

// What a real run would find at the target, said now: a link or an archive that cannot be read
// fails the game; what the new archive would not hold goes to ToSort.
ArchivePlacer::Outcome ArchivePlacer::place_dry(const GamePlan& plan, int* got) {
    std::vector<ArchiveEntry> held;
    bool there = false;
    FileStamp listed;
    if (const Result r = check_target(plan, &held, &there, &listed); !r.ok())
        return failed(plan, r);
    std::vector<const DatRom*> planned;
    std::vector<Hashes> would;
    for (const RomPlan& w : plan.wanted) {
        planned.push_back(w.rom);
        would.push_back(dat_hashes(*w.rom));
    }
    std::vector<ArchiveEntry> left;
    if (const Result r = leftovers(plan, held, would, planned, &left); !r.ok())
        return failed(plan, r);
    const QString outside = there ? outside_entries(plan) : QString();
    if (!left.empty() || !outside.isEmpty()) {
        RebuildEvent e = about_source(RebuildEvent::Kind::ToSort, plan.target,
                                      outside.isEmpty()
                                          ? entry_list(left)
                                          : QStringLiteral("all it held (") + outside + u')');
        e.archive = m_run.to_sort_name(plan.file);
        m_run.say(e);
    }
    m_ledger.target(plan.target, stamp_of(plan.target));
    bool unread = false;
    for (const RomPlan& w : plan.wanted) {
        m_ledger.take(w.holders.front(), gives_bare(*w.holders.front(), *w.rom));
        unread = unread ||
                 (!w.holders.front()->archive.isEmpty() && w.holders.front()->sha1.isEmpty());
        if (w.rom->crc) m_ledger.hold(dat_hashes(*w.rom), {plan.target, w.rom->name});
    }
    RebuildEvent built = about_game(RebuildEvent::Kind::Built, plan, plan.found());
    if (unread) built.detail = QStringLiteral("from entries not read yet");
    m_run.say(built);
    *got = int(plan.wanted.size());
    return Outcome::Built;
}

ArchivePlacer::Outcome ArchivePlacer::place(const GamePlan& plan, int* got_roms) {
    const int found = int(plan.wanted.size());
    std::vector<const DatRom*> planned;
    for (const RomPlan& w : plan.wanted)
        planned.push_back(w.rom);
    // Its entries are right; a TorrentZip run wants their layout right too, and a run that
    // deletes sources for it wants its data read through first (what it holds then known).
    if (plan.archive_correct &&
        (!m_run.request.torrentzip || check_archive_layout(plan.target, m_run.layout()).ok())) {
        std::vector<Hashes> read_back;
        const bool move = m_run.request.move && !m_run.request.dry_run;
        const bool read = !move || verify_rebuilt(plan.target, plan.kind, planned,
                                                  ArchiveLayout::Standard, m_run.events.cancel,
                                                  &read_back)
                                       .ok();
        if (m_run.stopped()) return Outcome::Failed;
        if (read) {
            m_ledger.target(plan.target, stamp_of(plan.target));
            for (std::size_t i = 0; i < read_back.size(); ++i)
                m_ledger.hold(read_back[i], {plan.target, planned[i]->name});
            if (m_run.request.move && m_run.request.dry_run)
                for (const DatRom* rom : planned)
                    if (rom->crc) m_ledger.hold(dat_hashes(*rom), {plan.target, rom->name});
            m_run.say(about_game(RebuildEvent::Kind::Correct, plan, found));
            *got_roms = found;
            return Outcome::Correct;
        }
    }
    if (plan.renamed()) m_run.say(about_game(RebuildEvent::Kind::Renamed, plan));
    if (const Result r = m_run.folder_for(plan.target, !m_run.request.dry_run); !r.ok())
        return failed(plan, r);
    if (m_run.request.dry_run) return place_dry(plan, got_roms);
    const QTemporaryDir work(temp_template(m_run.to, QString(), QStringLiteral("rebuild")));
    if (!work.isValid())
        return failed(plan, Result::failure(kExtractWriteFailed, work.errorString()));
    Gathered g;
    if (const Result r = gather_roms(m_run, m_ledger, plan, work.path(), &g); !r.ok())
        return failed(plan, r);
    // ROMs whose data did not read back from any holder are not there after all: the game
    // fails, saying why, unless incomplete games are built and some ROMs did read back.
    const int got = int(g.roms.size());
    if (got < found) {
        if (got == 0 || !m_run.request.incomplete) {
            g.why.removeDuplicates();
            return failed(plan, Result::failure(kVerifyFailed,
                                                g.why.isEmpty()
                                                    ? QStringLiteral("its ROMs did not read back")
                                                    : g.why.join(QStringLiteral("; "))));
        }
        m_run.say(about_game(RebuildEvent::Kind::Incomplete, plan, got));
    }
    // The entries in the DAT's order (TorrentZip sorts them its own way).
    std::vector<std::size_t> order(g.files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto rank = [&](const DatRom* rom) { return rom - plan.game->roms.data(); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rank(g.roms[a]) < rank(g.roms[b]);
    });
    std::vector<NewEntry> files;
    std::vector<const DatRom*> roms;
    std::vector<const AuditItem*> holders;
    for (const std::size_t i : order) {
        files.push_back(g.files[i]);
        roms.push_back(g.roms[i]);
        holders.push_back(g.holders[i]);
    }
    std::vector<Hashes> read_back;
    if (const Result r = write(plan, files, roms, &read_back); !r.ok()) {
        // A failure after the archive took its name (its flush) still changed it.
        if (stamp_of_entry(plan.target) != m_run.audit.scanned_as(plan.target))
            m_run.changed << plan.target;
        return failed(plan, r);
    }
    crash_point("rebuild-named");
    m_run.changed << plan.target;
    m_ledger.target(plan.target, stamp_of(plan.target));
    for (std::size_t i = 0; i < roms.size(); ++i) {
        m_ledger.hold(read_back[i], {plan.target, roms[i]->name});
        m_ledger.take(holders[i], gives_bare(*holders[i], *roms[i]));
    }
    m_run.say(about_game(RebuildEvent::Kind::Built, plan, got));
    *got_roms = got;
    return Outcome::Built;
}

} // namespace vt
