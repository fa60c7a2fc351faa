#pragma once

// Flushing and whole-file writes live in the disk module; this name stays for its callers,
// which also take FsResult from here.
#include "common/disk.h"
#include "common/file_system.h"
