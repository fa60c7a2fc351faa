#pragma once

#include "archive/backend.h"
#include "dat/plan.h"
#include "dat/rebuild_ledger.h"
#include "dat/rebuild_run.h"

#include <optional>
#include <utility>
#include <vector>

// What an archive of the folder holds besides its game's ROMs, kept in ToSort before the new
// archive takes its name: the entries whose data is not known, by its SHA-1, to be held in the
// new archive or elsewhere in the folder, copied into an archive of their own and read back; or,
// when the old archive holds bytes outside its entries (a prefix, a comment, gaps), the archive
// whole. Once it is replaced, the ledger learns where each of its entries lies now.

namespace vt {

class AsideKeeper {
public:
    AsideKeeper(RebuildRun& run, RebuildLedger& ledger)
        : m_run(run)
        , m_ledger(ledger) {}

    // Under the old archive's claim, the new one read back as `fresh` (one per ROM of `roms`):
    // what the old one (`held`, as listed) holds besides goes to ToSort, flushed there.
    Result keep(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                const std::vector<Hashes>& fresh, const std::vector<const DatRom*>& roms);
    // The new archive took the old one's name: what went aside is said, and where the old
    // entries lie is noted in the ledger.
    void replaced(const GamePlan& plan);
    void forget();
    // What a real run would keep, said (as a dry run's; nothing is read but the archive's
    // structure).
    Result say_would_keep(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                          const std::vector<Hashes>& would, const std::vector<const DatRom*>& roms);

private:
    // What the old archive holds that neither the new one nor the folder holds: entries whose
    // data is not known by its SHA-1 to be held are read for it.
    Result leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                     const std::vector<Hashes>& fresh, const std::vector<const DatRom*>& roms,
                     std::vector<ArchiveEntry>* left);
    Result keep_leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& entries);
    // What of the archive at the target lies outside its entries, which a copy of its entries
    // would not keep: "" for nothing.
    QString outside_entries(const GamePlan& plan, const std::vector<ArchiveEntry>& held) const;
    // The old archive kept whole in ToSort (a second name for it, else a copy read back).
    Result keep_whole(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                      const QString& outside);

    RebuildRun& m_run;
    RebuildLedger& m_ledger;
    std::optional<RebuildEvent> m_pending_to_sort;
    // Where the entries of the archive being replaced will lie once it is: noted in the ledger
    // only when the new archive took its name.
    struct Move {
        std::int64_t index = -1; // the old entry's place and name
        QString entry;
        RebuildLedger::Place now;
    };
    std::vector<Move> m_pending_moves;
};

} // namespace vt
