/*
 * Renames each ZIP that holds exactly one entry after that entry's file name, in the ZIP's own
 * folder. A RenameWalk built from the job and context carries the shared state: stop requests,
 * problems, failure counts, name checks, attribute clearing, dry runs and the final Outcome. Files
 * that are not ZIPs, that hold no entry or several, or whose one entry gives no name are passed
 * over without a failure.
 */
#include "rename/archived_name.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/errors.h"
#include "common/paths.h"
#include "rename/name_rules.h"
#include "rename/rename_walk.h"

namespace vt {

Outcome to_zip_filename(const Job& job, Context& context) {
    RenameWalk walk(job, context, true);
    for (const QString& path : job.files) {
        if (walk.stop_requested()) break;
        if (archive_kind(path) != ArchiveKind::Zip) continue;
        QStringList names;
        const Result listed =
            backend_for(ArchiveKind::Zip, {})->list(path, {}, [&names](const ArchiveEntry& e) {
                names << e.name;
                return true;
            });
        if (!listed.ok()) {
            walk.problem(QStringLiteral("Error renaming ") + path + QStringLiteral("! ") + listed.why);
            walk.count_failure(path, listed.why);
            continue;
        }
        if (names.size() != 1) continue;
        const QString new_name = archived_file_name(names.front());
        if (new_name.isEmpty()) continue; // a folder entry holds no file to be named after
        const QString new_path = folder_part(path) + new_name;
        const QString exists = QStringLiteral("Error renaming ") + path + QStringLiteral("! ") +
                               new_path + QStringLiteral(" already exists.");
        if (!walk.plain_name(path, new_path)) continue;
        // The target is checked before any attribute is changed, so a taken name leaves the ZIP
        // untouched.
        if (walk.taken(path, new_path, true)) {
            walk.problem(exists);
            walk.count_failure(path, new_path + QStringLiteral(" already exists"));
            continue;
        }
        if (!walk.clear_attributes(path)) continue;
        const FsResult r = walk.move(path, new_path, RenameWalk::Via::Direct);
        // A target that turns up only when the move is made gets a warning box rather than a
        // problem line.
        if (r.code == kFileAlreadyExists)
            context.ask.message_box(QStringLiteral("'") + new_path +
                                        QStringLiteral("' already exists.\rCheck for Dupes."),
                                    QStringLiteral("Warning."), MsgIcon::Information,
                                    MsgButtons::Ok);
        else if (r.ok() && !walk.dry_run())
            walk.log(QStringLiteral("Renamed ") + path + QStringLiteral(" to ") + new_path);
    }
    return walk.outcome();
}

} // namespace vt
