#pragma once

#include "common/operation.h"

namespace vt {

// "Find and Replace...": asks the texts ("Find and Replace"), then renames each file selected in
// the Classic view's file list (whichever view is shown) by replacing every occurrence of the
// find text in its name, from left to right and without overlap. A name without the text is
// left alone. Successful renames write nothing to the log, which it leaves as it was; a new
// name already in use ("'…' already exists.") or one that cannot name a file beside the old
// one is logged and the file keeps its name.
Outcome find_and_replace(const Job& job, Context& context);
// The same with the find text matched in any letter case (the command line's default).
Outcome find_and_replace_any_case(const Job& job, Context& context);

inline const Operation kFindAndReplace{
    .name = "find-and-replace", .run = &find_and_replace, .end_steps = false, .clears_log = false};
inline const Operation kFindAndReplaceAnyCase{.name = "find-and-replace-any-case",
                                              .run = &find_and_replace_any_case,
                                              .end_steps = false,
                                              .clears_log = false};

} // namespace vt
