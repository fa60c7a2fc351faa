#include "archive/ops/attributes.h"

#include "archive/results.h"
#include "archive/zip/zip.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <optional>

namespace vt {

namespace {

bool is_zip(const QString& path) {
    return extension_part(path).toUpper() == u"ZIP";
}

// A dry run reads the archive and asks whether it may be written, and changes nothing.
std::optional<QString> check_only(const QString& path) {
    FileSystem& fs = file_system();
    if (const FsResult r = fs.check_writable_file(path); !r.ok()) return r.why;
    if (const FsResult r = fs.check_writable_folder(folder_part(path)); !r.ok())
        return folder_part(path) + QStringLiteral(": ") + r.why;
    Zip zip;
    zip.archive_path = path;
    std::vector<Zip::RawEntry> entries;
    if (const int r = zip.list_raw(&entries); r != kArchiveOk)
        return zip.last_error().isEmpty() ? result_text(r) : zip.last_error();
    return std::nullopt;
}

} // namespace

QString attribute_names(int dos_bits) {
    QStringList names;
    if (dos_bits & kAttrReadOnly) names << QStringLiteral("Read-Only");
    if (dos_bits & kAttrHidden) names << QStringLiteral("Hidden");
    if (dos_bits & kAttrSystem) names << QStringLiteral("System");
    if (dos_bits & kAttrArchive) names << QStringLiteral("Archive");
    return names.isEmpty() ? QStringLiteral("normal") : names.join(QStringLiteral(", "));
}

Outcome change_attributes(const Job& job, Context& context) {
    std::int64_t count = 0;
    for (const QString& path : job.files)
        if (is_zip(path)) ++count;
    if (count == 0)
        return refuse(context.ask, QStringLiteral("You didn't select any zips to process!"));

    // Cancel, Escape and the title bar's close button all leave every archive as it is.
    const std::optional<int> chosen = context.ask.choose_attributes();
    if (!chosen) {
        Outcome outcome;
        outcome.refused = true;
        return outcome;
    }

    context.report.busy(true);
    Outcome outcome;
    std::int64_t reached = 0;
    FileSystem& fs = file_system();
    for (const QString& path : job.files) {
        if (context.stop_requested()) break;
        if (!is_zip(path)) continue;
        ++reached;
        context.report.status(QStringLiteral("Updating Attributes: ") + file_part(path) +
                              QStringLiteral(" (%1 of %2)").arg(reached).arg(count));
        if (!fs.file_exists(path)) continue; // gone since it was selected: counted, left alone

        if (job.dry_run) {
            if (const auto why = check_only(path)) {
                ++outcome.failures;
                context.report.log(QStringLiteral("Error when updating attributes of ") + path);
                context.report.log(QStringLiteral("  ") + *why);
            } else {
                context.report.log(QStringLiteral("Would set the attributes of the files inside ") +
                                   path + QStringLiteral(" to ") + attribute_names(*chosen));
            }
            continue;
        }
        Zip zip;
        zip.archive_path = path;
        if (const int r = zip.set_attributes(*chosen); r != kArchiveOk) {
            ++outcome.failures;
            context.report.log(QStringLiteral("Error when updating attributes of ") + path);
            context.report.log(QStringLiteral("  ") +
                               (zip.last_error().isEmpty() ? result_text(r) : zip.last_error()));
        }
    }
    outcome.stopped = context.stop_requested();
    context.report.busy(false);
    context.report.status(QString::fromLatin1(kIdleStatus));
    return outcome;
}

} // namespace vt
