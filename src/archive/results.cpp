/*
 * Turns archive result numbers into user-facing words and maps lower-level Results onto archive
 * codes. It also claims an archive before it is rewritten, and decides which read results count as
 * damage. The functions are independent of each other. archive_result_of and claim_archive each
 * take a Result from the disk layer and return one carrying an ArchiveResult code.
 */
#include "archive/results.h"

#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"

namespace vt {

QString result_text(int result) {
    switch (result) {
    case kArchiveOk:
        return QStringLiteral("success");
    case kNothingMatched:
        return QStringLiteral("no file matched");
    case kArchiveUnreadable:
        return QStringLiteral("the archive could not be read");
    case kArchiveInconsistent:
        return QStringLiteral("the archive is damaged");
    case kArchiveReadOnly:
        return QStringLiteral("the archive or its folder may not be written");
    case kArchiveWriteFailed:
        return QStringLiteral("the archive could not be written");
    case kSourceUnreadable:
        return QStringLiteral("a file could not be read");
    case kWrongPassword:
        return QStringLiteral("wrong or missing password");
    case kDataDamaged:
        return QStringLiteral("damaged data");
    case kUnsafeEntry:
        return QStringLiteral("an entry name points outside the target folder");
    case kExtractWriteFailed:
        return QStringLiteral("a file could not be written");
    case kVerifyFailed:
        return QStringLiteral("the archive does not match the original file");
    case kUnsupported:
        return QStringLiteral("unsupported compression or encryption");
    case kArchiverNotStarted:
        return QStringLiteral("the RAR archiver could not be started");
    case kArchiverFailed:
        return QStringLiteral("the RAR archiver reported an error");
    case kArchiverMissing:
        return QStringLiteral("RAR archives cannot be created: the RAR archiver was not found");
    case kEntryClash:
        return QStringLiteral("the archive already holds a different file of that name");
    case kSourceIsArchive:
        return QStringLiteral("a file cannot be stored in itself");
    case kNameNotLiteral:
        return QStringLiteral("the RAR archiver would read a name holding * or ? as a pattern");
    case kNotAnArchive:
        return QStringLiteral("not a ZIP archive, or cut short");
    case kReadOnlyFormat:
        return QStringLiteral("archives of this kind can be read but not rewritten");
    case kArchiveBusy:
        return QStringLiteral("the archive is in use by another run");
    case kCannotTell:
        return QStringLiteral("what was asked cannot be told of this archive");
    case kStopped:
        return QStringLiteral("stopped");
    // A number with no case here, such as one from common/errors.h, is shown by its value; for
    // example, 7 becomes "error 7".
    default:
        return QStringLiteral("error %1").arg(result);
    }
}

Result archive_result_of(const Result& fs) {
    // A success passes through untouched, warnings included. For a failure only the code changes;
    // its reason and warnings are kept.
    if (fs.ok()) return fs;
    return {fs.code == kFileNotFound ? kArchiveUnreadable : kArchiveReadOnly, fs.why, fs.warnings};
}

Result claim_archive(const QString& archive, FileClaim* claim) {
    bool busy = false;
    const Result r = FileClaim::take(archive, claim, &busy);
    // The busy flag is checked before the Result, so a claim held by another run reports
    // kArchiveBusy even if take also failed.
    if (busy)
        return Result::failure(kArchiveBusy,
                               file_part(archive) + QStringLiteral(" is in use by another run"));
    // Any other failure becomes a write failure. Its reason is prefixed with the archive's full
    // path, whereas the busy message names only the file part.
    if (!r.ok())
        return Result::failure(kArchiveWriteFailed, archive + QStringLiteral(": ") + r.why);
    return r;
}

bool result_means_damage(int result) {
    // A wrong password, an unsupported method, an unreadable archive and a stop all return false.
    return result == kDataDamaged || result == kArchiveInconsistent || result == kNotAnArchive;
}

} // namespace vt
