#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace vt {

// The SHA-1 a CHD disk image's header stores for its data and metadata: the one DATs list for
// their `disk` entries. Read from the header alone (a few hundred bytes), never the image.
// Version 5 only; any other version, or a file that is no CHD, is a failure that says why.
Result chd_sha1(const QString& path, QByteArray* sha1);

} // namespace vt
