#include "common/operation.h"

namespace vt {

Outcome run_in_frame(const Operation& operation, const Job& job, Context& context) {
    if (operation.clears_log) context.report.clear_log();
    context.stop = false;
    Outcome outcome = operation.run(job, context);
    if (!outcome.refused && operation.end_steps) {
        context.report.busy(false);
        context.report.status(QString::fromLatin1(kIdleStatus));
        if (operation.beep && job.options.chkSound) context.report.beep();
    }
    context.stop = false;
    return outcome;
}

Outcome refuse(Ask& ask, const QString& text) {
    ask.message_box(text, QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
    Outcome outcome;
    outcome.refused = true;
    return outcome;
}

} // namespace vt
