/*
 * Defines the uncompress command for kUncompress. Its options are registered on the parser, and
 * apply maps them onto the job's Options, its existing-file policy and the flag answers. Pairs of
 * options that contradict each other are refused, and a destination, either --to or --same-folder,
 * is required. Most options only set a value when given, so an unset one keeps what the job
 * already holds. apply returns the first error text it meets, or nothing when the job may run.
 */
#include "archive/ops/uncompress.h"
#include "common/rom_filter.h"
#include "cli/command.h"

#include <QFileInfo>

namespace vt::cli {

Command uncompress_command() {
    Command c;
    c.name = "uncompress";
    c.summary = "extract ZIP, RAR and 7z archives";
    c.arguments = "ARCHIVE...";
    c.operation = &kUncompress;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"to", "Extract into DIR.", "DIR"},
            {"same-folder", "Extract each archive beside itself."},
            {"folder-per-archive", "Extract each archive into a folder named after it."},
            {"ignore-folders", "Drop the folders stored in the archives."},
            {"keep-folders", "Recreate the folders stored in the archives."},
            {"only-roms", "Extract only the entries the ROM filter calls ROMs."},
            {"all-entries", "Extract every entry."},
            {"roms", "The ROM filter's extensions (e.g. NES,SMC); else the stored one.", "EXTS"},
            {"rename", "Rename the extracted files after their archive."},
            {"case", "Case of renamed files: lower, upper or original.", "CASE"},
            {"existing",
             "What becomes of a file already where an extracted file goes: overwrite (replace "
             "it, the default), skip (leave it, and the entry unwritten) or fail (extract "
             "nothing of that archive).",
             "WHAT"},
            {"delete-archives",
             "Delete each archive once every file it held is written and on the disk. Never "
             "taken from the stored settings."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job,
                 FlagAnswers& answers) -> std::optional<QString> {
        Options& o = job.options;
        // Assigned whether or not the flag is given, so deleting archives never comes from a value
        // already in the job.
        o.chkDeleteZIPFiles = p.isSet("delete-archives");
        // Without --existing, job.existing keeps its current value; an unknown word such as
        // "replace" is refused.
        if (p.isSet("existing")) {
            const QString what = p.value("existing");
            if (what == u"overwrite")
                job.existing = Job::Existing::Overwrite;
            else if (what == u"skip")
                job.existing = Job::Existing::Skip;
            else if (what == u"fail")
                job.existing = Job::Existing::Fail;
            else
                return QStringLiteral("--existing must be overwrite, skip or fail");
        }
        if (p.isSet("to") && p.isSet("same-folder"))
            return QStringLiteral("give either --to DIR or --same-folder, not both");
        if (p.isSet("to")) {
            // Made absolute before the check, so a relative DIR such as "out" resolves against the
            // current folder.
            const QString dir = QFileInfo(p.value("to")).absoluteFilePath();
            // target_folder also gets the dry-run flag; any text it returns ends apply with that
            // error.
            if (const auto why = target_folder(dir, job.dry_run)) return why;
            o.chkUnziptoSameFolder = false;
            answers.folder = dir;
        } else if (p.isSet("same-folder")) {
            o.chkUnziptoSameFolder = true;
        } else {
            return QStringLiteral("say where the files go: --to DIR or --same-folder");
        }
        // No file list here: "same folder" is each archive's own.
        job.list_folder.clear();
        // The flag only turns this on; without it, the value already in Options stays.
        if (p.isSet("folder-per-archive")) o.chkZIPsToFolders = true;
        if (p.isSet("ignore-folders") && p.isSet("keep-folders"))
            return QStringLiteral("give either --ignore-folders or --keep-folders");
        if (p.isSet("ignore-folders")) o.chkIgnoreFolders = true;
        // Both flags together were refused just above, so at most one of these two lines changes
        // chkIgnoreFolders.
        if (p.isSet("keep-folders")) o.chkIgnoreFolders = false;
        if (p.isSet("only-roms") && p.isSet("all-entries"))
            return QStringLiteral("give either --only-roms or --all-entries");
        if (p.isSet("only-roms")) o.chkExtractROMs = true;
        if (p.isSet("all-entries")) o.chkExtractROMs = false;
        if (p.isSet("roms")) {
            QStringList exts;
            // Empty parts are skipped, so "NES,,SMC" gives two extensions; a part passes only if
            // clean_rom_entry returns its trimmed, upper-cased form, as " nes" does with "NES",
            // and any other change or an empty result is refused.
            for (const QString& e : p.value("roms").split(u',', Qt::SkipEmptyParts)) {
                const QString clean = clean_rom_entry(e);
                if (clean.isEmpty() || clean != e.trimmed().toUpper())
                    return QStringLiteral("--roms: \"%1\" is not an extension of 1 to 3 letters "
                                          "or digits")
                        .arg(e);
                exts << clean;
            }
            // The stored filter is replaced only after every part has passed.
            o.lblROMFilter = rom_filter_string(exts);
        }
        if (p.isSet("rename")) o.chkRenameFiles = true;
        if (p.isSet("case")) {
            static const QStringList cases = {"lower", "upper", "original"};
            // The word is lower-cased first, so "UPPER" works too; its index (0, 1 or 2) is what
            // cmbUnzipCase stores, so the order of this list matters.
            const qsizetype i = cases.indexOf(p.value("case").toLower());
            if (i < 0) return QStringLiteral("--case must be lower, upper or original");
            o.cmbUnzipCase = int(i);
        }
        if (const auto wrong = take_password(p, o.chkUnzipPassword, o.txtUnzipPassword))
            return wrong;
        // Checked after every option, so any option error is reported first.
        if (job.files.isEmpty()) return QStringLiteral("name at least one ARCHIVE");
        return std::nullopt;
    };
    return c;
}

} // namespace vt::cli
