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
    m_aside.forget();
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
                              read_back, kept_headers(m_run, plan));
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
            return m_aside.keep(plan, held, *read_back, roms);
        });
        if (committed.ok()) m_aside.replaced(plan);
        m_aside.forget();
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
    if (there)
        if (const Result r = m_aside.say_would_keep(plan, held, would, planned); !r.ok())
            return failed(plan, r);
    m_ledger.target(plan.target, stamp_of(plan.target));
    bool unread = false;
    for (const RomPlan& w : plan.wanted) {
        m_ledger.take(w.holders.front(), gives_bare(m_run, plan, *w.holders.front(), *w.rom));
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
                                                  &read_back, kept_headers(m_run, plan))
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
        m_ledger.take(holders[i], gives_bare(m_run, plan, *holders[i], *roms[i]));
    }
    m_run.say(about_game(RebuildEvent::Kind::Built, plan, got));
    *got_roms = got;
    return Outcome::Built;
}

} // namespace vt
