#pragma once

#include <QString>

namespace vt {

// The RAR archiver beside the program (tools/rar in the program's folder), or "" when it is
// not there.
QString find_rar(const QString& program_folder);

} // namespace vt
