#include "dat/rebuild.h"

#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "dat/audit_report.h"
#include "dat/plan.h"
#include "dat/rebuild_disks.h"
#include "dat/rebuild_ledger.h"
#include "dat/rebuild_place.h"
#include "dat/rebuild_release.h"
#include "dat/rebuild_run.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

// The write stage of the collection pipeline, run in its parts over one run and one ledger: the
// audit refreshed once at the start, the plan carried out game by game (gather and place), then
// the sources a move used up released, and the audit brought up to date once at the end with
// what changed.

namespace vt {

namespace {

// The folder itself, or (in a dry run, before it is made) the nearest folder above it.
QString existing_folder(const QString& folder) {
    QString at = folder;
    while (!QFileInfo(at).isDir() && !folder_part(at).isEmpty() && folder_part(at) != at)
        at = QDir::cleanPath(folder_part(at));
    return at;
}

class Rebuild {
public:
    Rebuild(Audit& audit, const DatRebuildRequest& request, const DatRebuildEvents& events,
            DatRebuildSummary* summary)
        : m_run(audit, request, events, summary) {}

    Result run();

private:
    Result stages();
    Result take_in_folder();
    void carry_out(const GamePlan& plan);
    void counted(const GamePlan& plan, int got, int* complete_count);
    void deflate_ahead(const std::vector<GamePlan>& plans);
    void folder_lines();

    RebuildRun m_run;
    RebuildLedger m_ledger;
    ArchivePlacer m_archives{m_run, m_ledger};
    DiskPlacer m_disks{m_run};
    // What the writer was given ahead for the games to come, by game: let go once the game is
    // done with.
    QHash<const GamePlan*, std::vector<NewEntry>> m_ahead;
    int m_games = 0, m_done = 0;
};

// The audit as the disk is now (it may have been made a while ago: what changed since is
// scanned again, and what the folder's leftovers were goes), and the folder rebuilt into part of
// it: what is there already may be correct, or the very ROMs another game needs.
Result Rebuild::take_in_folder() {
    Audit& audit = m_run.audit;
    const AuditEvents events{m_run.events.progress, m_run.events.cancel};
    if (const Result r = audit.refresh(events); !r.ok()) return r;
    // (Folders by their real paths: the folder may be given through a link, or spelled
    // otherwise than among the paths.)
    m_run.sources = audit.request().paths;
    const QString real_to = real_path(m_run.to);
    bool covered = false;
    for (const QString& given : audit.request().paths) {
        const QString spelled = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QString real = real_path(given);
        if (path_inside(m_run.to, spelled)) {
            covered = true;
            break;
        }
        if (!real.isEmpty() && !real_to.isEmpty() && path_inside(real_to, real)) {
            // The folder as the scan spells it, so that what is there is known for what it is.
            covered = true;
            m_run.to = QDir::cleanPath(spelled + real_to.mid(real.size()));
            m_run.to_sort = with_backslash(m_run.to) + QStringLiteral("ToSort");
            break;
        }
    }
    m_run.in_place = covered;
    if (covered || !QFileInfo(m_run.to).isDir()) return {};
    return audit.add_paths({m_run.to}, events);
}

// A game built or found correct with `got` of its ROMs: complete, or (built on request)
// incomplete.
void Rebuild::counted(const GamePlan& plan, int got, int* complete_count) {
    if (got == plan.of) {
        ++*complete_count;
        ++m_done;
    } else {
        ++m_run.summary.incomplete;
    }
}

void Rebuild::carry_out(const GamePlan& plan) {
    using Action = GamePlan::Action;
    DatRebuildSummary& summary = m_run.summary;
    const int found = plan.found();
    switch (plan.action) {
    case Action::NothingToLookFor:
        ++m_done;
        return;
    case Action::Missing:
        ++summary.missing;
        return;
    case Action::Refused:
        ++summary.refused;
        m_run.say(about_game(RebuildEvent::Kind::Refused, plan, found, plan.refusal));
        return;
    case Action::Incomplete:
        m_run.say(about_game(RebuildEvent::Kind::Incomplete, plan, found));
        ++summary.incomplete;
        return;
    case Action::Correct:
    case Action::Build:
        break;
    }
    if (found < plan.of) m_run.say(about_game(RebuildEvent::Kind::Incomplete, plan, found));
    int got = 0;
    bool built = false;
    if (!plan.wanted.empty()) {
        const ArchivePlacer::Outcome outcome = m_archives.place(plan, &got);
        if (outcome == ArchivePlacer::Outcome::Failed) return;
        built = outcome == ArchivePlacer::Outcome::Built;
    }
    for (const DiskPlan& disk : plan.disks) {
        if (m_run.stopped()) return;
        bool placed = false;
        if (const Result r = m_disks.place(disk, &placed); !r.ok()) {
            if (r.code == kStopped) return;
            ++summary.failed;
            m_run.say(about_game(RebuildEvent::Kind::Failed, plan, found, failure_text(r)));
            return;
        }
        built = built || placed;
        ++got;
    }
    if (plan.wanted.empty() && !built)
        m_run.say(about_game(RebuildEvent::Kind::Correct, plan, got));
    counted(plan, got, built ? &summary.built : &summary.correct);
}

// The folder rebuilt into as an audit of it alone sees it: the audit's items there matched
// again (the DATs are not read again, nothing is scanned).
void Rebuild::folder_lines() {
    if (!QFileInfo(m_run.to).isDir()) return;
    std::vector<AuditItem> there;
    for (const AuditItem& item : m_run.audit.items())
        if (m_run.in_to(container_of(item)) && !m_run.in_to_sort(container_of(item)))
            there.push_back(item);
    const ItemIndex index(there);
    for (const DatAudit& d : match_items(m_run.audit.dats(), there, index).results)
        m_run.summary.audit_lines << audit_summary(d);
}

// Games to be built have their data deflated ahead on every core, in the order the games are
// written, so that several games' archives are in the works at once: loose files taken whole,
// and (with TorrentZip, which inflates them as it goes) the entries of ZIP archives. Only their
// data comes early; each archive is still read back against the DAT before it takes its name.
// A file or entry is planned for the first game that uses it only: another deflates it itself.
void Rebuild::deflate_ahead(const std::vector<GamePlan>& plans) {
    std::vector<NewArchiveRequest> archives;
    // Each file or entry (by its place in its archive: two names may read alike) once.
    QSet<QPair<QString, qint64>> planned;
    const auto key = [](const AuditItem& holder) {
        return QPair<QString, qint64>(holder.location, holder.index);
    };
    for (const GamePlan& plan : plans) {
        if (plan.action != GamePlan::Action::Build || plan.wanted.empty() ||
            plan.kind != m_run.writer->kind())
            continue;
        NewArchiveRequest archive;
        archive.path = plan.target;
        archive.layout = m_run.layout();
        archive.level = m_run.request.level;
        bool plain = true;
        for (const RomPlan& w : plan.wanted) {
            const AuditItem& holder = *w.holders.front();
            const bool entry = !holder.archive.isEmpty();
            if (holder.chd || gives_bare(m_run, plan, holder, *w.rom) ||
                planned.contains(key(holder)) ||
                (entry &&
                 (!m_run.request.torrentzip || archive_kind(holder.archive) != ArchiveKind::Zip))) {
                plain = false;
                break;
            }
            NewEntry ahead{w.rom->name, entry ? QString() : holder.location, holder.archive,
                           entry ? holder.name : QString()};
            if (entry) {
                ahead.entry_index = holder.index;
                ahead.entry_raw = holder.raw_name;
            }
            archive.entries.push_back(ahead);
        }
        if (!plain) continue;
        for (const RomPlan& w : plan.wanted)
            planned.insert(key(*w.holders.front()));
        m_ahead[&plan] = archive.entries;
        archives.push_back(std::move(archive));
    }
    if (!archives.empty()) m_run.writer->will_write_new(archives, m_run.events.cancel);
}

// A stop leaves what the run wrote or deleted for the audit's next refresh.
Result Rebuild::run() {
    const Result r = stages();
    if (r.code == kStopped && !m_run.changed.isEmpty()) m_run.audit.mark_stale(m_run.changed);
    return r;
}

Result Rebuild::stages() {
    const DatRebuildRequest& request = m_run.request;
    if (const Result r =
            prepare_rebuild_folder(m_run.to, request.dry_run, &m_run.summary.warnings);
        !r.ok())
        return r;
    if (const Result r = take_in_folder(); !r.ok()) return r;
    Audit& audit = m_run.audit;
    m_run.summary.warnings << audit.warnings();

    // A DAT that could not be read still has its folder: the others go where they go when it
    // can be read.
    m_run.folder_per_dat =
        !request.flat && audit.results().size() + std::size_t(audit.dat_failures().size()) > 1;
    std::vector<GamePlan> plans =
        plan_rebuild(audit.results(), audit.items(), audit.index(), m_run.to, request.incomplete,
                     m_run.folder_per_dat,
                     folder_ignores_case(existing_folder(m_run.to), !request.dry_run),
                     request.headers);
    // Games whose archive is new first: an archive that is there may hold what they need, and
    // once they are written it need not be kept aside when it is replaced.
    std::stable_partition(plans.begin(), plans.end(), [](const GamePlan& p) {
        return p.action != GamePlan::Action::Build || entry_mode(p.target) == 0;
    });
    for (const GamePlan& p : plans)
        for (const DiskPlan& d : p.disks)
            m_disks.belongs(d.target);
    m_games = int(plans.size());
    if (!request.dry_run) deflate_ahead(plans);
    int at = 0;
    for (const GamePlan& p : plans) {
        if (m_run.stopped()) return RebuildRun::stop();
        if (m_run.events.progress)
            m_run.events.progress(QStringLiteral("Rebuilding %1 of %2: %3")
                                      .arg(QString::number(++at),
                                           QString::number(plans.size()), p.game->name));
        carry_out(p);
        // What the game did not take (it failed, or took another holder) is let go.
        for (const NewEntry& e : m_ahead.take(&p))
            m_run.writer->drop_ahead(e);
    }
    if (m_run.stopped()) return RebuildRun::stop();
    SourceRelease release(m_run, m_ledger);
    if (request.move) release.move_sources();
    release.unwanted();
    m_run.summary.all_done = m_done == m_games;

    // The audit brought up to date: what this run wrote or deleted is looked at again (what it
    // wrote was read back whole already: its listing is enough).
    if (!m_run.changed.isEmpty()) {
        if (m_run.events.progress) m_run.events.progress(QStringLiteral("Refreshing the audit"));
        if (const Result r = audit.rescan(m_run.changed, {{}, m_run.events.cancel}, false);
            !r.ok())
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
