/*
 * Defines the attributes command. Its options become an attribute bit set. Its run splits the
 * named archives into those that exist and those that do not. Existing archives go to
 * change_attributes, while each missing ZIP or 7z is reported as a failed item and added to the
 * failure counts, so the totals cover every name given.
 */
#include "archive/ops/attributes.h"
#include "archive/results.h"
#include "cli/command.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QFileInfo>

namespace vt::cli {

namespace {

// The window passes over an archive gone since it was selected; a name typed on the command
// line that is not there is a mistake to be told: it fails, named, and the others go on.
Outcome attributes_of_named(const Job& job, Context& context) {
    Job there = job;
    there.files.clear();
    QStringList gone;
    for (const QString& f : job.files) {
        const ArchiveKind kind = archive_kind(f);
        // Only names taken as ZIP or 7z can be counted as gone, and a dangling link is not gone.
        // Every other name stays in the list for names_zip_or_7z to judge below.
        const bool taken = kind == ArchiveKind::Zip || kind == ArchiveKind::SevenZip;
        (taken && !QFileInfo::exists(f) && !QFileInfo(f).isSymLink() ? gone : there.files) << f;
    }
    QVariantMap chosen;
    // The attributes are asked for only when something is gone, so the failure records can carry
    // what would have been set. If no choice is made, the records leave them out.
    if (!gone.isEmpty())
        if (const std::optional<int> bits = context.ask.choose_attributes())
            chosen.insert(QStringLiteral("attributes"), attribute_names(*bits));
    for (const QString& f : std::as_const(gone)) {
        const QString why = result_text(kFileNotFound);
        context.report.problem(QStringLiteral("Error when updating attributes of ") + f);
        context.report.problem(QStringLiteral("  ") + why);
        context.report.result({ItemResult::Kind::Archive, f, ItemResult::Verdict::Failed, why,
                               chosen});
    }
    Outcome outcome;
    // When nothing is left, or when names_zip_or_7z objects to a name, change_attributes does not
    // run and both counts start at zero.
    if (there.files.size() > 0 && names_zip_or_7z(there) == std::nullopt)
        outcome = change_attributes(there, context);
    else
        outcome.counts = {{"changed", qint64(0)}, {"failed", qint64(0)}};
    outcome.failures += int(gone.size());
    // A failed count missing from the outcome reads as 0 before the gone names are added.
    outcome.counts["failed"] = outcome.counts.value("failed").toLongLong() + gone.size();
    return outcome;
}

const Operation kAttributesOfNamed{.name = kChangeAttributes.name,
                                   .run = &attributes_of_named,
                                   .beep = kChangeAttributes.beep,
                                   .clears_log = kChangeAttributes.clears_log,
                                   .refreshes_views = kChangeAttributes.refreshes_views};

} // namespace

Command attributes_command() {
    Command c;
    c.name = "attributes";
    c.summary = "give attributes to every file inside ZIP archives";
    c.arguments = "ARCHIVE...";
    c.operation = &kAttributesOfNamed;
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
        // Its answer is the apply step's answer: a message refuses the job, and no message lets it
        // run.
        return names_zip_or_7z(job);
    };
    return c;
}

} // namespace vt::cli
