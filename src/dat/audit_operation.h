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

} // namespace vt
