#include "archive/ops/attributes.h"
#include "cli/command.h"
#include "common/file_system.h"
#include "common/paths.h"

namespace vt::cli {

Command attributes_command() {
    Command c;
    c.name = "attributes";
    c.summary = "give attributes to every file inside ZIP archives";
    c.arguments = "ARCHIVE...";
    c.operation = &kChangeAttributes;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"read-only", "Mark the files read-only."},
            {"hidden", "Mark the files hidden."},
            {"archive", "Mark the files for archiving."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job,
                 FlagAnswers& answers) -> std::optional<QString> {
        // Exactly the attributes named: none gives normal attributes.
        int bits = kAttrNormal;
        if (p.isSet("read-only")) bits |= kAttrReadOnly;
        if (p.isSet("hidden")) bits |= kAttrHidden;
        if (p.isSet("archive")) bits |= kAttrArchive;
        answers.attributes = bits;
        return names_zip_or_7z(job);
    };
    return c;
}

} // namespace vt::cli
