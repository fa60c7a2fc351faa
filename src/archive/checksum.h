#pragma once

// file_crc lives in the disk module; this name stays for its callers. Its Result reads as a
// bool ("!file_crc(...)": it could not be read to its end).
#include "common/disk.h"
