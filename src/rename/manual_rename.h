#pragma once

#include "common/operation.h"

namespace vt {

// "Manually...": asks a new name for each selected file in turn ("Enter new name: ", title
// "Rename", the current name as the default). The answer is cleaned of the characters a file
// name may not hold; an empty one skips the file, and a name already in use (the file's own,
// unchanged, included) is logged and the file keeps its name.
Outcome to_manual_name(const Job& job, Context& context);

inline const Operation kToManualName{
    .name = "manual-rename", .run = &to_manual_name, .end_steps = false};

} // namespace vt
