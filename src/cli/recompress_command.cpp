/*
 * Defines the recompress command, which hands ZIP archives to kReCompress to be rebuilt. Its
 * options are registered on the parser, and apply turns them into the job's Options: the
 * compression level, the password that opens the archives, the new password and the TorrentZip
 * switch. apply refuses bad values and conflicting choices before the run and returns the first
 * error text, or nothing when the job may run.
 */
#include "archive/ops/recompress.h"
#include "cli/command.h"

namespace vt::cli {

Command recompress_command() {
    Command c;
    c.name = "recompress";
    c.summary = "rebuild ZIP archives with a new compression level or password";
    c.arguments = "ARCHIVE...";
    c.operation = &kReCompress;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"level", "Compression level of the rebuilt archives, 0 (store) to 9 (best).", "N"},
            {"torrentzip", "Rebuild as TorrentZip (the same bytes for the same files with every "
                           "TorrentZip tool); archives that are TorrentZip already and test good "
                           "are left as they are."},
            {"new-password-stdin",
             "Read the rebuilt archives' password from standard input (after the old one when "
             "--password-stdin is given too); else VANTREL_NEW_PASSWORD; else none."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job, FlagAnswers&) -> std::optional<QString> {
        Options& o = job.options;
        if (p.isSet("level")) {
            bool ok = false;
            const int level = p.value("level").toInt(&ok);
            // toInt leaves ok false for text such as "fast", while "10" parses but lies outside 0
            // to 9; both give the same message.
            if (!ok || level < 0 || level > 9) return QStringLiteral("--level must be 0 to 9");
            o.sliCompression = level;
        }
        // The password that opens the archives, and the one they get.
        if (const auto wrong = take_password(p, o.chkUnzipPassword, o.txtUnzipPassword))
            return wrong;
        const auto fresh = new_password_from(p);
        // A new password that was given but is empty is refused, not treated as having none; when
        // new_password_from returns nothing, chkZIPPassword stays false and the archives get no
        // password.
        if (fresh && fresh->isEmpty()) return QStringLiteral("the new password is empty");
        o.chkZIPPassword = fresh.has_value();
        o.txtZIPPassword = fresh.value_or(QString());
        o.chkTorrentZip = p.isSet("torrentzip");
        // Checked only after both settings are read, so --torrentzip alone passes and fails only
        // when a new password is set.
        if (o.chkTorrentZip && o.chkZIPPassword)
            return QStringLiteral("TorrentZip archives hold no password");
        // Checked last, so an option error is reported ahead of a missing ARCHIVE.
        if (job.files.isEmpty()) return QStringLiteral("name at least one ARCHIVE");
        return std::nullopt;
    };
    return c;
}

} // namespace vt::cli
