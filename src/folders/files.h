#pragma once

#include "common/operation.h"

namespace vt {

// Deletes the selected files after "Are you sure…?": into the desktop's trash where there is
// one (the log says where each went), else for good. A file whose only attribute is "system"
// stays.
Outcome delete_files(const Job& job, Context& context);
inline const Operation kDeleteFiles{
    .name = "delete files", .run = &delete_files, .end_steps = false, .clears_log = false};

// Creates a folder under the folder tree's folder, named by the user.
Outcome create_folder(const Job& job, Context& context);
inline const Operation kCreateFolder{
    .name = "create folder", .run = &create_folder, .end_steps = false, .clears_log = false};

// Deletes the folder tree's folder with everything in it, after "Really delete […]?": into the
// desktop's trash where there is one, else for good (links removed as links, never followed).
Outcome delete_folder(const Job& job, Context& context);
inline const Operation kDeleteFolder{
    .name = "delete folder", .run = &delete_folder, .end_steps = false, .clears_log = false};

} // namespace vt
