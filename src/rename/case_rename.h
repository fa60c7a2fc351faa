#pragma once

#include "common/operation.h"

namespace vt {

// The case conversions of the selected files' names. Only the file name changes case: the
// folder it is in keeps its name. Each file goes through a temporary name even when its name
// is already in the target case, so a change of case alone works on any file system.
Outcome to_capital_case(const Job& job, Context& context);
Outcome to_lower_case(const Job& job, Context& context);
Outcome to_upper_case(const Job& job, Context& context);

// Renames run without the busy state and the end-of-operation beep.
inline const Operation kToCapitalCase{
    .name = "capital-case", .run = &to_capital_case, .end_steps = false};
inline const Operation kToLowerCase{
    .name = "lower-case", .run = &to_lower_case, .end_steps = false};
inline const Operation kToUpperCase{
    .name = "upper-case", .run = &to_upper_case, .end_steps = false};

} // namespace vt
