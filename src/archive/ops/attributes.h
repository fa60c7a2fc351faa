#pragma once

#include "common/operation.h"

#include <QString>

namespace vt {

// Change Archives Files' Attributes: every entry of every selected ZIP archive gets the DOS
// attributes chosen in the "Change Attributes" dialog, in place (the archive engine's
// set_attributes). A failure is logged and counted, and leaves that archive as it was.
Outcome change_attributes(const Job& job, Context& context);
// It ends without the end-of-operation beep, and the views are not refreshed after it.
inline const Operation kChangeAttributes{.name = "change attributes",
                                         .run = &change_attributes,
                                         .beep = false,
                                         .clears_log = false,
                                         .refreshes_views = false};

// The attributes' names for the log: "Read-Only, Hidden, Archive", or "normal" for none.
QString attribute_names(int dos_bits);

} // namespace vt
