#include "archive/ops/space.h"
#include "cli/command.h"
#include "common/paths.h"

#include <cstdio>

namespace vt::cli {

namespace {

// With --json the total is the summary's (set once by apply(): a command line runs one
// command).
bool g_json = false;

// The window shows the total in a message; here it is the command's answer, so it goes to
// standard output (also with --quiet). Every other question goes to the flags' answers.
class TotalOnStdout final : public ForwardingDialogs {
public:
    using ForwardingDialogs::ForwardingDialogs;
    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override {
        if (icon != MsgIcon::Information) return m_inner.message_box(text, title, icon, buttons);
        if (g_json) return Answer::Ok;
        const QByteArray bytes = (text + u'\n').toLocal8Bit();
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return Answer::Ok;
    }
};

Outcome space_on_stdout(const Job& job, Context& context) {
    TotalOnStdout ask(context.ask);
    Context inner{context.report, ask, context.stop};
    return calculate_space(job, inner);
}

const Operation kSpaceOnStdout{"space", &space_on_stdout};

} // namespace

Command space_command() {
    Command c;
    c.name = "space";
    c.summary = "total the unpacked size of the entries of ZIP and 7z archives";
    c.arguments = "ARCHIVE...";
    c.operation = &kSpaceOnStdout;
    c.add_options = [](QCommandLineParser&) {};
    c.apply = [](const QCommandLineParser& p, Job& job, FlagAnswers&) -> std::optional<QString> {
        g_json = p.isSet("json");
        return names_zip_or_7z(job);
    };
    return c;
}

} // namespace vt::cli
