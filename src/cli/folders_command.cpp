#include "archive/ops/folders_to_archives.h"
#include "cli/command.h"

#include <QFileInfo>

namespace vt::cli {

namespace {

// The window asks whether to delete the folders once they are zipped; here --delete-folders
// answers it (Yes with it, No without). Every other question goes to the flags' answers.
class DeleteFoldersAnswer final : public ForwardingDialogs {
public:
    DeleteFoldersAnswer(Dialogs& inner, bool delete_folders)
        : ForwardingDialogs(inner)
        , m_delete(delete_folders) {}
    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override {
        if (buttons != MsgButtons::YesNoCancel)
            return m_inner.message_box(text, title, icon, buttons);
        return m_delete ? Answer::Yes : Answer::No;
    }

private:
    bool m_delete;
};

// The flag travels in the job as the compress settings' "delete after archiving", which is
// what it asks for here; the operation itself never reads that option.
Outcome folders_from_flags(const Job& job, Context& context) {
    DeleteFoldersAnswer ask(context.ask, job.options.chkDeleteFiles);
    Context inner{context.report, ask, context.stop};
    return folders_to_archives(job, inner);
}

// The same frame as the window's operation.
const Operation kFoldersFromFlags{.name = "folders",
                                  .run = &folders_from_flags,
                                  .beep = kFoldersToArchives.beep,
                                  .clears_log = kFoldersToArchives.clears_log};

} // namespace

Command folders_command() {
    Command c;
    c.name = "folders";
    c.summary = "turn each sub folder of a folder into a ZIP archive beside it";
    c.arguments = "FOLDER";
    c.operation = &kFoldersFromFlags;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"delete-folders",
             "Delete each sub folder once its archive is written and read back (only the files "
             "it holds). Never taken from the stored settings."},
            {"level", "Compression level, 0 (store) to 9 (best).", "N"},
            {"store-paths", "Store the files' folders (below each sub folder) in the archive."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job, FlagAnswers&) -> std::optional<QString> {
        Options& o = job.options;
        o.chkDeleteFiles = p.isSet("delete-folders");
        if (p.isSet("level")) {
            bool ok = false;
            const int level = p.value("level").toInt(&ok);
            if (!ok || level < 0 || level > 9) return QStringLiteral("--level must be 0 to 9");
            o.sliCompression = level;
        }
        if (p.isSet("store-paths")) o.chkUseZIPPaths = true;
        if (const auto wrong = take_password(p, o.chkZIPPassword, o.txtZIPPassword)) return wrong;
        if (job.files.size() != 1) return QStringLiteral("name one FOLDER");
        if (!QFileInfo(job.files.first()).isDir())
            return QStringLiteral("%1: no such folder").arg(job.files.first());
        job.tree_folder = job.files.first();
        job.files.clear();
        return std::nullopt;
    };
    return c;
}

} // namespace vt::cli
