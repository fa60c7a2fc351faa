/*
 * Builds the compress sub-command, turning its flags into compression options and into the answers
 * that the save and folder dialogs would give. apply works in steps: first the destination (one
 * archive with --single, else one per file into --to or beside each file), then type, level,
 * naming and content flags, then the password, then TorrentZip's limits, and last the files. It
 * stops at the first wrong flag with its usage message, and the options already filled stay as
 * set.
 */
#include "archive/ops/compress.h"
#include "cli/command.h"

#include <QDir>
#include <QFileInfo>

namespace vt::cli {

namespace {

// Resolved against the current directory when the flags are read.
QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

Command compress_command() {
    Command c;
    c.name = "compress";
    c.summary = "make ZIP or RAR archives of files, one per file or one for all";
    c.arguments = "FILE...";
    c.operation = &kCompress;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"to", "Put the archives in DIR.", "DIR"},
            {"same-folder", "Put each archive beside its file."},
            {"single",
             "Put every file into one ARCHIVE (its extension, .zip or .rar, decides "
             "its type).",
             "ARCHIVE"},
            {"type", "Archive type when making one archive per file: zip or rar.", "TYPE"},
            {"level", "Compression level, 0 (store) to 9 (best).", "N"},
            {"torrentzip", "Write TorrentZip archives: the same bytes for the same files with "
                           "every TorrentZip tool (level 9; no password or info file)."},
            {"keep-extension", "Keep the file's extension in the archive's name (game.nes.zip)."},
            {"case", "Case of archive names: lower, upper or original.", "CASE"},
            {"store-paths", "Store the files' folders in the archive."},
            {"info-file", "Add FILE to every archive.", "FILE"},
            {"delete-originals",
             "Delete each file once its archive is written, flushed and read back. Never taken "
             "from the stored settings."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job,
                 FlagAnswers& answers) -> std::optional<QString> {
        Options& o = job.options;
        // A destructive choice is made on the command line or not at all.
        o.chkDeleteFiles = p.isSet("delete-originals");
        if (p.isSet("single")) {
            if (p.isSet("to") || p.isSet("same-folder"))
                return QStringLiteral("--single names the archive: --to and --same-folder do not "
                                      "go with it");
            o.radOneZIP = true;
            o.radMultipleZIPs = false;
            // The single archive's path becomes the save dialog's answer, which the operation asks
            // for.
            answers.save_name = absolute(p.value("single"));
        } else {
            o.radOneZIP = false;
            o.radMultipleZIPs = true;
            if (p.isSet("to") && p.isSet("same-folder"))
                return QStringLiteral("give either --to DIR or --same-folder, not both");
            if (p.isSet("to")) {
                const QString dir = absolute(p.value("to"));
                // target_folder makes a missing folder with its parents, or, on a dry run, only
                // says it would; a text back means the folder cannot be used.
                if (const auto why = target_folder(dir, job.dry_run)) return why;
                o.chkSaveZIPsinSameFolder = false;
                answers.folder = dir;
            } else if (p.isSet("same-folder")) {
                o.chkSaveZIPsinSameFolder = true;
            } else if (!o.chkSaveZIPsinSameFolder) {
                return QStringLiteral("say where the archives go: --to DIR, --same-folder or "
                                      "--single ARCHIVE");
            }
        }
        if (p.isSet("type")) {
            const QString t = p.value("type").toLower();
            if (t != u"zip" && t != u"rar") return QStringLiteral("--type must be zip or rar");
            // Index 0 is ZIP and 1 is RAR.
            o.cmbCompressionType = t == u"rar" ? 1 : 0;
        }
        if (p.isSet("level")) {
            bool ok = false;
            const int level = p.value("level").toInt(&ok);
            if (!ok || level < 0 || level > 9) return QStringLiteral("--level must be 0 to 9");
            o.sliCompression = level;
        }
        if (p.isSet("keep-extension")) o.chkUseOriginalExtensions = true;
        if (p.isSet("case")) {
            static const QStringList cases = {"lower", "upper", "original"};
            // The list's index is the stored case choice: "Upper" is lower-cased to "upper", which
            // gives 1.
            const qsizetype i = cases.indexOf(p.value("case").toLower());
            if (i < 0) return QStringLiteral("--case must be lower, upper or original");
            o.cmbFileCase = int(i);
        }
        if (p.isSet("store-paths")) o.chkUseZIPPaths = true;
        // Assigned whether or not the flag is set, so a TorrentZip setting in the stored options
        // is switched off when the flag is absent.
        o.chkTorrentZip = p.isSet("torrentzip");
        if (p.isSet("info-file")) {
            o.chkInfoFile = true;
            o.txtInfoFile = absolute(p.value("info-file"));
            if (!QFileInfo(o.txtInfoFile).isFile())
                return QStringLiteral("--info-file %1: no such file").arg(p.value("info-file"));
        }
        // The password is read before the TorrentZip checks, so a password taken from the
        // environment is caught by them too.
        if (const auto wrong = take_password(p, o.chkZIPPassword, o.txtZIPPassword)) return wrong;
        // These checks come after every flag and also see stored values: a stored info file or RAR
        // type refuses --torrentzip just as the flags would.
        if (o.chkTorrentZip) {
            if (o.chkZIPPassword) return QStringLiteral("TorrentZip archives hold no password");
            if (o.chkInfoFile) return QStringLiteral("TorrentZip archives hold no info file");
            if (o.cmbCompressionType != 0)
                return QStringLiteral("TorrentZip archives are ZIP archives");
        }
        // Empty folders make an archive of their own only as TorrentZip's whole selection
        // (an ordinary archive, and one per file, holds files alone).
        const bool folders_taken = o.chkTorrentZip && o.radOneZIP;
        // When empty folders are not taken, they are dropped here, before the check that something
        // was named.
        if (!folders_taken) job.empty_folders.clear();
        // After that clearing, a job of empty folders alone, without TorrentZip into one archive,
        // is refused.
        if (job.files.isEmpty() && job.empty_folders.isEmpty())
            return QStringLiteral("name at least one FILE");
        return std::nullopt;
    };
    return c;
}

} // namespace vt::cli
