#include "common/operation.h"

#include "common/leftovers.h"
#include "common/paths.h"

#include <QDir>

namespace vt {

QStringList folders_touched(const Job& job) {
    QStringList folders{job.list_folder, job.tree_folder,
                        job.temp_path.isEmpty() ? QDir::tempPath() : job.temp_path};
    for (const QString& file : job.files)
        folders << folder_part(file);
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

Outcome run_in_frame(const Operation& operation, const Job& job, Context& context) {
    if (operation.clears_log) context.report.clear_log();
    // What runs that were killed left where this one works goes first; a dry run touches
    // nothing.
    const QStringList cleared = job.dry_run || !operation.clears_leftovers
                                    ? QStringList()
                                    : clear_leftovers(folders_touched(job));
    if (operation.clears_log)
        for (const QString& line : cleared)
            context.report.log(line);
    Outcome outcome = operation.run(job, context);
    // An operation that clears the log itself (once it may go on) gets the lines after it.
    if (!operation.clears_log)
        for (const QString& line : cleared)
            context.report.log(line);
    if (!outcome.refused && operation.end_steps) {
        context.report.busy(false);
        context.report.status(QString::fromLatin1(kIdleStatus));
        if (operation.beep && job.options.chkSound) context.report.beep();
    }
    context.stop = false;
    return outcome;
}

void clear_leftovers_in(const QStringList& folders, const Job& job, Report& report) {
    if (job.dry_run) return;
    for (const QString& line : clear_leftovers(folders))
        report.log(line);
}

Outcome refuse(Ask& ask, const QString& text) {
    ask.message_box(text, QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
    Outcome outcome;
    outcome.refused = true;
    return outcome;
}

} // namespace vt
