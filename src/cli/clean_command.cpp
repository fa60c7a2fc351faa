/*
 * Builds the clean sub-command, which runs the confirmed removal of non-ROM entries and checks its
 * flags before anything is touched. apply first replaces the stored ROM filter when --roms is
 * given. It then refuses a filter with no extensions, then demands --yes unless the run is dry,
 * and last asks names_zip_or_7z to judge the named files.
 */
#include "archive/ops/space.h"
#include "common/rom_filter.h"
#include "cli/command.h"
#include "common/paths.h"

namespace vt::cli {

Command clean_command() {
    Command c;
    c.name = "clean";
    c.summary = "remove the entries that are not ROMs from ZIP archives";
    c.arguments = "ARCHIVE...";
    c.operation = &kRemoveNonRomsConfirmed;
    c.add_options = [](QCommandLineParser& p) {
        p.addOptions({
            {"roms",
             "The ROM extensions whose entries are kept, as NES,GB,SMC (else the stored ROM "
             "filter).",
             "EXTS"},
            {"yes", "Confirm that the other entries are to be deleted (needed unless --dry-run)."},
        });
    };
    c.apply = [](const QCommandLineParser& p, Job& job, FlagAnswers&) -> std::optional<QString> {
        Options& o = job.options;
        if (p.isSet("roms")) {
            QStringList extensions;
            // Parts are trimmed and upper-cased, so "nes, gb" gives NES and GB.
            for (const QString& part : p.value("roms").split(u',')) {
                const QString e = part.trimmed().toUpper();
                // An extension is taken only when clean_rom_entry leaves it unchanged; an empty
                // part, as from "NES,,GB" or a trailing comma, is refused outright.
                if (e.isEmpty() || clean_rom_entry(e) != e)
                    return QStringLiteral("--roms: '%1' is not an extension of 1 to 3 letters "
                                          "or digits")
                        .arg(part.trimmed());
                extensions << e;
            }
            // The stored filter is replaced wholly by the extensions given, not added to.
            o.lblROMFilter = rom_filter_string(extensions);
        }
        // An empty filter keeps nothing: every entry of every archive would go.
        if (rom_filter_entries(o.lblROMFilter).join(QString()).isEmpty())
            return QStringLiteral("no ROM filter is stored: name the ROM extensions with --roms "
                                  "(an empty filter would remove every entry)");
        // The confirmation is asked after the filter check, so a dry run with an empty filter is
        // refused too.
        if (!p.isSet("yes") && !job.dry_run)
            return QStringLiteral("this deletes every entry that is not a ROM by the filter %1 "
                                  "from the archives: confirm with --yes (or look first with "
                                  "--dry-run)")
                .arg(o.lblROMFilter);
        return names_zip_or_7z(job);
    };
    return c;
}

} // namespace vt::cli
