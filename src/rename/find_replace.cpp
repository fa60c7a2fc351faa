#include "rename/find_replace.h"

#include "common/errors.h"
#include "common/paths.h"
#include "rename/name_rules.h"
#include "rename/rename_walk.h"

namespace vt {

namespace {

Outcome replace_in_names(const Job& job, Context& context, Qt::CaseSensitivity cs) {
    const auto texts = context.ask.find_and_replace();
    Outcome cancelled;
    cancelled.refused = true; // nothing done: the views need no refresh
    if (!texts) return cancelled;
    RenameWalk walk(job, context, true);
    for (const QString& path : job.list_selection) {
        if (walk.stop_requested()) break;
        if (!walk.clear_attributes(path)) continue;
        const QString name = file_part(path);
        const QString new_name = replaced_name(name, texts->find, texts->replace, cs);
        if (new_name == name) continue; // the text is not in the name
        const QString new_path = folder_part(path) + new_name;
        // The dialog lets a replacement with a separator through; it would move the file.
        if (!walk.plain_name(path, new_path)) continue;
        const QString exists = QStringLiteral("'") + new_path + QStringLiteral("' already exists.");
        if (walk.taken(path, new_path, false)) {
            walk.problem(exists);
            walk.count_failure(path, new_path + QStringLiteral(" already exists"));
            continue;
        }
        // Taken after all, between the look and the rename: the file is back under its name.
        if (walk.move(path, new_path, RenameWalk::Via::Temp).code == kFileAlreadyExists)
            context.ask.message_box(exists, QStringLiteral("Warning."), MsgIcon::Information,
                                    MsgButtons::Ok);
    }
    return walk.outcome();
}

} // namespace

Outcome find_and_replace(const Job& job, Context& context) {
    return replace_in_names(job, context, Qt::CaseSensitive);
}

Outcome find_and_replace_any_case(const Job& job, Context& context) {
    return replace_in_names(job, context, Qt::CaseInsensitive);
}

} // namespace vt
