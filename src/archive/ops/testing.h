#pragma once

#include "common/operation.h"

namespace vt {

// Test Archives: every selected ZIP archive is tested twice at most; one found damaged by both
// runs is marked by appending ".bad" to its name, so that nothing treats it as an archive any
// more. An archive that could not be tested (its password, a method this program cannot read,
// a file that could not be read) is never marked: the log says why it was not tested.
// `failures` counts the archives that were not proven sound (marked or not).
Outcome test_zip_files(const Job& job, Context& context);
inline const Operation kTestArchives{.name = "test", .run = &test_zip_files};

} // namespace vt
