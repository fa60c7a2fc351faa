#pragma once

#include "common/cancel.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace vt {

// What a CHD disk image's header stores of its data, as DATs list it for their `disk` entries,
// read from the header alone (a few hundred bytes), never the image: version 5 the SHA-1 of its
// data and metadata (`sha1`, `md5` left empty); versions 1 to 3 the MD5 of its data, which the
// DATs of their time list (`md5`, `sha1` left empty). Any other version (4 keeps a SHA-1 of its
// own making), or a file that is no CHD, is a failure that says why.
Result chd_hashes(const QString& path, QByteArray* sha1, QByteArray* md5);

// Checks a version 5 CHD image beyond its header (an image of an older version is not checked
// beyond it): the map its header points at lies inside the
// file with the length the map's own header states (the map of an uncompressed image: four
// bytes a hunk), and, where chdman is installed (on PATH), `chdman verify` passes — every hunk
// read and the SHA-1s compared. Only what chdman says of the data (a hunk that does not
// decompress, a SHA-1 that differs) is damage; chdman failing otherwise (not starting, a codec
// it lacks, an image that needs its parent) leaves the image checked by its map alone.
// `read_through` says whether chdman read it all. A stop ends chdman and the check (kStopped).
Result chd_verify(const QString& path, const CancelToken& cancel, bool* read_through);

} // namespace vt
