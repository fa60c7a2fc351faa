#pragma once

#include "common/cancel.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace vt {

// The SHA-1 a CHD disk image's header stores for its data and metadata: the one DATs list for
// their `disk` entries. Read from the header alone (a few hundred bytes), never the image.
// Version 5 only; any other version, or a file that is no CHD, is a failure that says why.
Result chd_sha1(const QString& path, QByteArray* sha1);

// Checks a version 5 CHD image beyond its header: the map its header points at lies inside the
// file with the length the map's own header states (the map of an uncompressed image: four
// bytes a hunk), and, where chdman is installed (on PATH), `chdman verify` passes — every hunk
// read and the SHA-1s compared. Only what chdman says of the data (a hunk that does not
// decompress, a SHA-1 that differs) is damage; chdman failing otherwise (not starting, a codec
// it lacks, an image that needs its parent) leaves the image checked by its map alone.
// `read_through` says whether chdman read it all. A stop ends chdman and the check (kStopped).
Result chd_verify(const QString& path, const CancelToken& cancel, bool* read_through);

} // namespace vt
