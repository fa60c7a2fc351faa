#pragma once

#include "archive/backend.h"
#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/errors.h"
#include "dat/audit.h"
#include "dat/plan.h"
#include "dat/rebuild_request.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// What every part of a rebuild's write stage shares: the request, the folder and its ToSort,
// where events go, the stop, and the list of files the run changed. The parts (gather, place,
// release) each take the run and the ledger; none of them asks the audit to scan or match.

namespace vt {

struct RebuildRun {
    RebuildRun(Audit& audit, const DatRebuildRequest& request, const DatRebuildEvents& events,
               DatRebuildSummary* summary);

    // The audit as it was refreshed at the start of the run: what was scanned, and how.
    Audit& audit;
    const DatRebuildRequest& request;
    const DatRebuildEvents& events;
    DatRebuildSummary& summary;
    QString to;      // the folder rebuilt into, clean and absolute
    QString to_sort; // "<to>/ToSort"
    bool in_place = false; // the folder is one of the places the ROMs are taken from
    bool folder_per_dat = false; // each DAT's games go into a folder of its own (dat_place)
    QStringList sources;   // the paths given to take the ROMs from (not the folder's own)
    QStringList changed;   // files this run wrote or deleted
    // The run's archive writer: it deflates the data of the games to come on the other cores
    // while one game is written.
    std::unique_ptr<ArchiveBackend> writer;

    void say(RebuildEvent e) const;
    bool stopped() const { return events.cancel.requested(); }
    static Result stop() { return Result::failure(kStopped, QStringLiteral("stopped")); }
    ArchiveLayout layout() const {
        return request.torrentzip ? ArchiveLayout::TorrentZip : ArchiveLayout::Standard;
    }
    // Whether a file or folder lies in the folder rebuilt into, or in its ToSort: spelled so, or
    // reached another way (through a link, another spelling of the folder given), folders
    // compared by their real paths.
    bool in_to(const QString& path) const;
    bool in_to_sort(const QString& path) const;
    // A name in ToSort nothing has yet: "<name>", else "<base> (2).<ext>", …
    QString to_sort_name(const QString& name) const;
    Result make_to_sort() const;
    // The folder a file below `to` goes into, made when missing (with `make`); refused when a
    // part of it below `to` is a link (nothing is written through one: it leads out of the
    // folder, and what is behind it is never scanned as part of it).
    Result folder_for(const QString& file, bool make = true) const;
    // A copy of a file beside `target` (where nothing is), the bytes hashed as they are read
    // and the copy read back and hashed again, flushed, then given its name; refused when the
    // source is no longer `scanned` (when given).
    Result copy_checked(const QString& source, const QString& target,
                        const std::optional<FileStamp>& scanned) const;

private:
    bool below(const QString& path, const QString& folder, const QString& real_folder) const;
    QString real_folder_of(const QString& path) const;
    mutable QHash<QString, QString> m_real; // a folder → its real path ("" when there is none)
};

// Whether `path` is `folder` or lies below it (both clean and absolute).
bool path_inside(const QString& path, const QString& folder);

RebuildEvent about_game(RebuildEvent::Kind kind, const GamePlan& plan, int count = 0,
                        const QString& detail = {});
RebuildEvent about_source(RebuildEvent::Kind kind, const QString& source,
                          const QString& detail = {});
// A failure's words for the log: its own, else what its number means.
QString failure_text(const Result& r);

// Whether a holder gives a ROM of a game as the data after its header: the DAT lists the ROM
// without it and names no skipper, or the user asked for the header to go.
// The detectors a game's archive is read back with when it may hold ROMs with their headers
// (its DAT names a skipper), else nothing: every entry must then be its ROM's data whole.
inline const HeaderDetectors* kept_headers(const RebuildRun& run, const GamePlan& plan) {
    return plan.dat->header_skipper.trimmed().isEmpty() ? nullptr
                                                         : &run.audit.header_detectors();
}

inline bool gives_bare(const RebuildRun& run, const GamePlan& plan, const AuditItem& holder,
                       const DatRom& rom) {
    return writes_bare(holder, rom, *plan.dat, run.request.headers);
}

} // namespace vt
