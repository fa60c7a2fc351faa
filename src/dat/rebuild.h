#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/audit.h"
#include "dat/rebuild_report.h"
#include "dat/rebuild_request.h"

#include <QString>
#include <QStringList>

#include <functional>

// A collection rebuilt to its DAT: the ROMs are taken from wherever the audit finds them (loose
// files, archives named anything, several games to one archive, the right data under a wrong
// name) and every game gets one archive, "<game>.zip" in the folder given, each ROM under the
// name the DAT gives it. Nothing is lost on the way: every archive is written under a temporary
// name, read back against the DAT (size, CRC-32 and the stronger hashes the DAT has) and flushed
// before it takes its name; a source is deleted (with `move`) only once every file or entry in it
// went into an archive that was written and read back in this run.

namespace vt {

// The folder a rebuild goes into, made ready before anything is scanned: refused when it is a
// file, made when missing, and cleared of what ended runs left there and in every folder below
// it (a dry run only checks). `cleared`, when given, gets a line for each thing cleared or
// found and left, for the run's log.
Result prepare_rebuild_folder(const QString& to, bool dry_run, QStringList* cleared = nullptr);

// Runs the rebuild on a finished audit (the DATs it read, the items it found): the DATs are not
// read again, and what the audit looked at is not walked again: only what changed since (by its
// stamp) is scanned again first, and the folder rebuilt into joins the audit when it was not
// part of it. After a real run the files and archives the run wrote or deleted are scanned
// again, so that `audit` shows the collection as it is now; a stop leaves them marked stale,
// for the audit's next refresh. A folder that cannot be made, a stop: the failure (kStopped
// for a stop: what was written stays, complete; nothing is half-written).
Result rebuild_to_dat(Audit& audit, const DatRebuildRequest& request,
                      const DatRebuildEvents& events, DatRebuildSummary* summary);

} // namespace vt
