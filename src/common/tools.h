#pragma once

#include <QString>

namespace vt {

// The RAR archiver: tools/rar in the program's folder first (a portable copy carries its own),
// then `rar` on the PATH; "" when there is none. Without it RAR archives are still read
// through libarchive.
QString find_rar(const QString& program_folder);

} // namespace vt
