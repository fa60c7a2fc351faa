#pragma once

#include <QString>

namespace vt {

// The RAR archiver: tools/rar in the program's folder first (a portable copy carries its own),
// then `rar` on the PATH; "" when there is none. Without it RAR archives are still read
// through libarchive.
QString find_rar(const QString& program_folder);

// With TZ unset, the C library looks at /etc/localtime again at every local-time conversion
// (libzip makes one per entry it reads: a stat each, 70,000 for a large archive). Naming that
// same file in TZ, as the C library and Qt both read it, keeps the zone read once. Called at
// start, before any thread; a TZ the user set is left as it is.
void read_time_zone_once();

} // namespace vt
