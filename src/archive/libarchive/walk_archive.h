#pragma once

#include "archive/backend.h"

#include <QString>

#include <functional>

namespace vt {

// Extraction and testing through libarchive, for what libzip cannot open (RAR archives without
// the archiver, ZIP archives that name one entry twice): the same safe target as every
// extraction, and every entry's data read to its end with the format's check. Results are
// archive/results.h numbers; `why` says what failed.
int extract_through_libarchive(const ExtractRequest& request, const ArchiveEvents& events,
                               QString* why);
int test_through_libarchive(const QString& archive, const QString& password,
                            const std::function<bool()>& cancelled, QString* why);

} // namespace vt
