#pragma once

#include "common/result.h"

#include <QString>

namespace vt {

class FileClaim;

// The results of the archive engine's operations and of the archiver runs. 0 is success and
// 190 a stop; every other number is a failure, described by result_text().
enum ArchiveResult : int {
    kArchiveOk = 0,
    kNothingMatched = 11,      // no file or entry matched the file list
    kArchiveUnreadable = 12,   // the archive is missing, unreadable or not a ZIP archive
    kArchiveInconsistent = 13, // the archive's directory is damaged
    kArchiveReadOnly = 14,     // the archive or its folder may not be written
    kArchiveWriteFailed = 15,  // the archive could not be written (disk full, …)
    kSourceUnreadable = 16,    // a file to compress is missing or could not be read
    kWrongPassword = 17,       // a password is needed, or the one given is wrong
    kDataDamaged = 18,         // an entry's data does not match its checksum
    kUnsafeEntry = 19,         // an entry's name leaves the target folder, or it is a link
    kExtractWriteFailed = 20,  // an extracted file could not be written
    kVerifyFailed = 21,        // a stored entry does not match the file it was made from
    kUnsupported = 22,         // a compression or encryption method this engine cannot read
    kArchiverNotStarted = 23,  // the RAR archiver could not be started
    kArchiverFailed = 24,      // the RAR archiver ended with an error
    kArchiverMissing = 25,     // RAR archives cannot be made: no RAR archiver was found
    kEntryClash = 26,          // the archive already holds another file under that name
    kSourceIsArchive = 27,     // a file to store is the archive being written
    kNameNotLiteral = 28,      // the RAR archiver would read a name holding * or ? as a pattern
    kNotAnArchive = 29,        // not a ZIP archive, or one cut short before its end record
    kReadOnlyFormat = 30,      // archives of this kind can be read but not written here
    kArchiveBusy = 31,         // another run is working on the archive
    kCannotTell = 32,          // the back end cannot tell what was asked of the archive
    kStopped = 190,            // stopped on request
};

QString result_text(int result);

// A failure of the disk module or the file-system service (common/errors.h numbers) as a step
// on an archive speaks of it: a missing file is an unreadable archive, anything else one that
// may not be written.
Result archive_result_of(const Result& fs);

// Claims an archive for a step that rewrites, replaces or deletes it (disk.h's FileClaim): a
// failure is kArchiveBusy ("x.zip is in use by another run") or the reason it could not be
// claimed.
Result claim_archive(const QString& archive, FileClaim* claim);

// Whether a result of reading an archive means its data or its structure is damaged (as
// opposed to a missing password, a method this program cannot read, a file that could not be
// opened, or a stop): only these make an archive "bad".
bool result_means_damage(int result);

} // namespace vt
