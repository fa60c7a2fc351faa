/*
 * Defines the test command, which hands ZIP and 7z archives to kTestArchives. apply sets the
 * opening password, the TorrentZip check and the .bad marking on the job. It then leaves the check
 * of the named files to names_zip_or_7z, whose result, either an error text or nothing, becomes
 * apply's answer.
 */
#include "archive/ops/testing.h"
#include "cli/command.h"
#include "common/paths.h"

namespace vt::cli {

Command test_command() {
    Command c;
    c.name = "test";
    c.summary = "test ZIP and 7z archives (read-only; --mark-bad adds .bad to damaged ones)";
    c.arguments = "ARCHIVE...";
    c.operation = &kTestArchives;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"torrentzip", "Check that the ZIP archives are TorrentZip too (their data is "
                           "tested all the same); one that is not is named with the reason, "
                           "never marked .bad."},
            {"mark-bad", "Add .bad to the name of each damaged archive, as the window does "
                         "(without it nothing is changed)."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job, FlagAnswers&) -> std::optional<QString> {
        Options& o = job.options;
        // Encrypted archives are tested with the password given here or with none; a stored
        // one is never used behind the user's back.
        if (const auto wrong = take_password(p, o.chkUnzipPassword, o.txtUnzipPassword))
            return wrong;
        job.check_torrentzip = p.isSet("torrentzip");
        job.mark_bad = p.isSet("mark-bad");
        // The file names are checked last, so a password error is reported before any error about
        // the files.
        return names_zip_or_7z(job);
    };
    return c;
}

} // namespace vt::cli
