#pragma once

#include "common/operation.h"

// Audit Against DAT: the collection the file list shows, checked against DAT files the user
// picks, run as an operation of the window so it shares the busy state, the status line and
// Stop with every other one.

namespace vt {

// Asks for the DAT files (a cancel turns the run away and leaves the log alone), then audits
// the files and folders selected in the file list, or its whole folder when none is selected.
// The log gets each DAT's summary, the warnings and the paths that could not be read; a DAT that
// cannot be read is told in a message box and counts as a failure. The finished audit travels in
// Outcome::result as a std::shared_ptr<const Audit>, for the front to show.
Outcome audit_collection(const Job& job, Context& context);
extern const Operation kAuditCollection;

// The same for the folder the folder tree's pop-up menu was opened over (and every folder
// below it).
Outcome audit_tree_folder(const Job& job, Context& context);
extern const Operation kAuditTreeFolder;

// The same, against every DAT in a folder the user picks (and the folders below it).
Outcome audit_collection_folder(const Job& job, Context& context);
extern const Operation kAuditCollectionFolder;

// Save as DAT: a DAT of what the files selected in the file list hold (its whole folder when
// none is selected), each archive a game, each folder below a game, written where the user
// chooses and named after the file. A file it describes is never written over; another asks
// first.
Outcome save_as_dat(const Job& job, Context& context);
extern const Operation kSaveAsDat;

} // namespace vt
