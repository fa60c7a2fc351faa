/*
 * Three folder-view operations, each asking the user first through ctx.ask and returning an
 * Outcome. Its refused flag marks a declined or empty answer, and its failures count what could
 * not be done. Dry runs only log what would happen. Deletion tries the desktop trash first through
 * file_system(). Failing that, a file is removed outright, and a folder is deleted by
 * delete_folder_tree, whose leftovers are logged one by one.
 */
#include "folders/files.h"

#include "common/file_system.h"
#include "common/paths.h"
#include "folders/delete_folder_tree.h"

#include <QFileInfo>

namespace vt {

Outcome delete_files(const Job& job, Context& ctx) {
    const Answer a =
        ctx.ask.message_box(QStringLiteral("Are you sure you want to delete the selected files?"),
                            QStringLiteral("Confirmation"), MsgIcon::Question, MsgButtons::YesNo);
    Outcome outcome;
    if (a != Answer::Yes) {
        outcome.refused = true; // a No changes nothing, not even the log
        return outcome;
    }
    // The log is cleared only after a Yes.
    ctx.report.clear_log();
    FileSystem& fs = file_system();
    for (const QString& path : job.files) {
        if (job.dry_run) {
            // A dry run logs every selected path that exists, without the file and attribute
            // checks of a real run.
            if (fs.file_exists(path)) ctx.report.log(QStringLiteral("Would delete ") + path);
            continue;
        }
        // Missing paths and anything that is not a regular file are passed over silently, not
        // counted as failures.
        if (!fs.file_exists(path) || !QFileInfo(path).isFile()) continue;
        // Equality, not a bit test: only a file whose attributes are exactly system is skipped.
        if (fs.attributes(path) == kAttrSystem) continue;
        // If the attributes cannot be reset, the file is not deleted and is logged as kept.
        FsResult r = fs.set_attributes(path, kAttrNormal);
        QString where;
        if (r.ok()) {
            r = fs.move_to_trash(path, &where);
            // Without a trash the file goes for good, as the user confirmed.
            if (!r.ok() && fs.file_exists(path)) r = fs.remove_file(path);
        }
        if (!r.ok()) {
            ++outcome.failures;
            ctx.report.log(QStringLiteral("Kept ") + path + QStringLiteral(": ") + r.why);
            continue;
        }
        ctx.report.log(QStringLiteral("Deleted ") + path);
        // where is filled only by a move to the trash, so a file removed outright gets no second
        // line.
        if (!where.isEmpty()) ctx.report.log(QStringLiteral("  moved to the trash: ") + where);
    }
    return outcome;
}

Outcome create_folder(const Job& job, Context& ctx) {
    Outcome outcome;
    const QString base = with_backslash(job.tree_folder);
    const auto answer =
        ctx.ask.input_box(QStringLiteral("Create a new folder under \"") + base + u'"',
                          QStringLiteral("Create New Folder..."), QStringLiteral("New Folder"));
    // A cancelled input and an empty answer both count as a refusal.
    if (!answer || answer->isEmpty()) {
        outcome.refused = true;
        return outcome;
    }
    QString name = *answer;
    strip_invalid_chars(name);
    const QString folder = base + name;
    FileSystem& fs = file_system();
    // An existing folder is reported to the user but counted as a refusal, not as a failure.
    if (fs.folder_exists(folder)) {
        ctx.ask.message_box(QStringLiteral("That folder already exists!"),
                            QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
        outcome.refused = true;
        return outcome;
    }
    if (job.dry_run) {
        ctx.report.log(QStringLiteral("Would create ") + folder);
        return outcome;
    }
    // A folder that cannot be made is said, not passed over in silence.
    if (const FsResult r = fs.create_folder(folder); !r.ok()) {
        ++outcome.failures;
        ctx.ask.message_box(folder + QStringLiteral(" could not be created: ") + r.why,
                            QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
    }
    return outcome;
}

Outcome delete_folder(const Job& job, Context& ctx) {
    Outcome outcome;
    QString folder = job.tree_folder;
    // Trailing separators are dropped, but a single-character path such as "/" is kept.
    while (folder.size() > 1 && is_separator(folder.back()))
        folder.chop(1);
    // The title names the folder without the text from its last dot on ("snes.old": snes).
    const QString name = file_part(folder);
    // Only the last dot splits, so "a.b.c" is shown as "a.b".
    const QString shown = name.contains(u'.') ? name.left(name.lastIndexOf(u'.')) : name;
    const Answer a =
        ctx.ask.message_box(QStringLiteral("This will delete \"") + folder +
                                QStringLiteral("\" and all of its sub-folders!"),
                            QStringLiteral("Really delete [") + shown + QStringLiteral("]?"),
                            MsgIcon::Question, MsgButtons::YesNo);
    if (a != Answer::Yes) {
        outcome.refused = true;
        return outcome;
    }
    if (job.dry_run) {
        ctx.report.log(QStringLiteral("Would delete ") + folder);
        return outcome;
    }
    FileSystem& fs = file_system();
    QString where;
    // When the move to the trash fails, the code falls through to deletion for good.
    if (fs.move_to_trash(folder, &where).ok()) {
        ctx.report.log(QStringLiteral("Deleted ") + folder);
        ctx.report.log(QStringLiteral("  moved to the trash: ") + where);
        return outcome;
    }
    TreeDeletion how;
    how.hidden = true; // the whole folder, as the question says
    const std::vector<LeftEntry> left = delete_folder_tree(folder, how);
    if (left.empty()) {
        ctx.report.log(QStringLiteral("Deleted ") + folder);
        return outcome;
    }
    // What stays is told, entry by entry, besides the one message the user sees.
    ++outcome.failures;
    for (const LeftEntry& e : left)
        ctx.report.log(QStringLiteral("Kept ") + e.path + QStringLiteral(": ") + e.why);
    // The user sees this one text whatever the logged reasons were.
    ctx.ask.message_box(QStringLiteral("Permission denied when attempting to remove ") + folder,
                        QStringLiteral("Uh oh!"), MsgIcon::Critical, MsgButtons::Ok);
    return outcome;
}

} // namespace vt
