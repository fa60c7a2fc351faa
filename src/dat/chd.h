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
// read and the SHA-1s compared. A stop ends chdman and the check (kStopped).
Result chd_verify(const QString& path, const CancelToken& cancel);

} // namespace vt
