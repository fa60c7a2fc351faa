/*
 * Walks the selected files one at a time. For each it asks a new name and hands the rename to
 * RenameWalk, which does the checks, the move through a temporary name and the log lines.
 */
#include "rename/manual_rename.h"

#include "common/paths.h"
#include "rename/rename_walk.h"

namespace vt {

Outcome to_manual_name(const Job& job, Context& context) {
    RenameWalk walk(job, context);
    for (const QString& path : job.files) {
        if (walk.stop_requested()) break;
        // The attributes go before the question, whatever the answer.
        if (!walk.clear_attributes(path)) continue;
        const auto answer = context.ask.input_box(QStringLiteral("Enter new name: "),
                                                  QStringLiteral("Rename"), file_part(path));
        // A cancelled box skips only this file, and the walk goes on to the next one.
        if (!answer) continue;
        QString name = *answer;
        strip_invalid_chars(name);
        if (name.isEmpty()) continue;
        const QString new_path = folder_part(path) + name;
        if (!walk.plain_name(path, new_path)) continue;
        // self_counts is true here, so an answer that leaves the name unchanged is reported as a
        // taken name.
        walk.rename_logged(path, new_path, true);
    }
    return walk.outcome();
}

} // namespace vt
