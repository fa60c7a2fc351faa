#pragma once

#include "archive/backend.h"

namespace vt {

// The rebuild of a ZIP archive (ReCompress), for the ZIP back end.
Result rebuild_zip(const RebuildRequest& request, const ArchiveEvents& events);

} // namespace vt
