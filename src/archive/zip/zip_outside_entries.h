#pragma once

#include "common/result.h"

#include <QString>

namespace vt {

// ArchiveBackend::bytes_outside_entries for a ZIP archive, from its own structure: its entries
// taken in the order they lie in the file (each its local header, name, extra field, data and
// data descriptor) must follow one another from the first byte of the file to the central
// directory, and the ZIP64 end record, its locator and the end record follow the directory to
// the last byte, with no comment but one made anew from the directory.
Result zip_bytes_outside_entries(const QString& archive, QString* what);

} // namespace vt
