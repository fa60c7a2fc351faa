#include "archive/ops/space.h"

#include "archive/results.h"
#include "archive/zip/zip.h"
#include "common/file_system.h"
#include "common/paths.h"

namespace vt {

namespace {

const QString kNoZip = QStringLiteral("You didn't select any Zip files to calculate!");

bool is_zip(const QString& path) {
    return extension_part(path).toUpper() == u"ZIP";
}

void log_failure(Report& report, const QString& path, int result, const Zip& zip) {
    report.log(QStringLiteral("Failed: ") + path + QStringLiteral(" (Error #%1: ").arg(result) +
               (zip.last_error().isEmpty() ? result_text(result) : zip.last_error()) + u')');
}

void whoops(Ask& ask) {
    ask.message_box(kNoZip, QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
}

// A dry run says which entries the engine would delete, by the engine's own reading of the
// list, and whether the archive may be written at all.
void tell_removal(const QString& path, const QString& specs, Context& context, Outcome& outcome) {
    QStringList include, exclude;
    for (QString line : specs.split(u'\r')) {
        line.remove(u'\n');
        if (line.isEmpty()) continue;
        if (!line.startsWith(u'<'))
            include << line;
        else if (line.size() > 1)
            exclude << line.mid(1);
    }
    const auto any = [](const QStringList& lines, const QString& name) {
        for (const QString& l : lines)
            if (spec_matches_entry(l, name)) return true;
        return false;
    };
    Zip zip;
    zip.archive_path = path;
    QStringList removed;
    zip.entry_listed = [&](const QString& name, std::int64_t) {
        if ((include.isEmpty() || any(include, name)) && !any(exclude, name)) removed << name;
    };
    if (const int r = zip.list_entries(); r != kArchiveOk) {
        ++outcome.failures;
        log_failure(context.report, path, r, zip);
        return;
    }
    if (removed.isEmpty()) return;
    FileSystem& fs = file_system();
    FsResult writable = fs.check_writable_file(path);
    if (writable.ok()) writable = fs.check_writable_folder(folder_part(path));
    if (!writable.ok()) {
        ++outcome.failures;
        context.report.log(QStringLiteral("Failed: ") + path +
                           QStringLiteral(" (Error #%1: ").arg(kArchiveReadOnly) +
                           writable.why + u')');
        return;
    }
    for (const QString& name : removed)
        context.report.log(QStringLiteral("Would remove ") + name + QStringLiteral(" from ") +
                           path);
}

} // namespace

QString with_thousands(std::uint64_t number) {
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return digits;
}

QString space_text(std::uint64_t bytes, int archives) {
    return with_thousands(bytes) + QStringLiteral(" unzipped bytes ") +
           QStringLiteral("in %1 file").arg(archives) +
           (archives != 1 ? QStringLiteral("s") : QString());
}

QString non_rom_specs(const QString& rom_filter) {
    QString lines = rom_filter;
    lines.replace(u';', QChar(13));
    lines.replace(QStringLiteral("*."), QStringLiteral("<*."));
    return QStringLiteral("*") + QChar(13) + lines;
}

Outcome calculate_space(const Job& job, Context& context) {
    context.report.busy(true);
    Outcome outcome;
    std::uint64_t listed_bytes = 0;
    int zips = 0;
    Zip zip;
    // Sizes come as 64-bit numbers; a size past the signed range is still a size.
    zip.entry_listed = [&](const QString&, std::int64_t size) {
        listed_bytes += std::uint64_t(size);
    };
    for (const QString& path : job.files) {
        if (is_zip(path)) {
            ++zips;
            zip.archive_path = path;
            if (const int r = zip.list_entries(); r != kArchiveOk) {
                ++outcome.failures;
                log_failure(context.report, path, r, zip);
            }
        }
        if (context.stop_requested()) {
            outcome.stopped = true;
            break;
        }
    }
    if (zips != 0)
        context.ask.message_box(space_text(listed_bytes, zips), QStringLiteral("Information"),
                                MsgIcon::Information, MsgButtons::Ok);
    else
        whoops(context.ask);
    return outcome;
}

Outcome remove_non_roms_from_zips(const Job& job, Context& context) {
    const QString filter = job.options.lblROMFilter;
    const Answer answer = context.ask.message_box(
        QStringLiteral("This will delete files NOT marked as ROMs from the Zips you selected.") +
            QChar(13) + QStringLiteral("The current ROM filter is ") + filter + u'.' + QChar(13) +
            QStringLiteral("Do you wish to proceed?"),
        QStringLiteral("Are you sure?"), MsgIcon::Question, MsgButtons::YesNo);
    if (answer != Answer::Yes) {
        Outcome outcome;
        outcome.refused = true;
        return outcome;
    }
    context.report.clear_log();
    return remove_non_roms_confirmed(job, context);
}

Outcome remove_non_roms_confirmed(const Job& job, Context& context) {
    context.report.busy(true);
    Outcome outcome;
    int zips = 0;
    Zip zip;
    for (const QString& path : job.files) {
        if (is_zip(path)) {
            const QString specs = non_rom_specs(job.options.lblROMFilter);
            if (job.dry_run) {
                tell_removal(path, specs, context, outcome);
            } else {
                zip.file_specs = specs;
                zip.archive_path = path;
                if (const int r = zip.delete_entries(); r != kArchiveOk) {
                    ++outcome.failures;
                    log_failure(context.report, path, r, zip);
                }
            }
            ++zips;
        }
        if (context.stop_requested()) {
            outcome.stopped = true;
            break;
        }
    }
    if (zips == 0) whoops(context.ask);
    return outcome;
}

} // namespace vt
