#pragma once

#include "common/operation.h"

namespace vt {

// ReCompress: every selected ZIP archive is rebuilt with the current compression level and
// compress password (its files at the top level, without folders).
Outcome rezip_files(const Job& job, Context& context);
inline const Operation kReCompress{.name = "recompress", .run = &rezip_files};

} // namespace vt
