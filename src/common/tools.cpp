#include "common/tools.h"

#include "common/file_system.h"
#include "common/paths.h"

namespace vt {

QString find_rar(const QString& program_folder) {
    const QString rar = with_backslash(program_folder) + QStringLiteral("tools") + kSeparator +
                        QStringLiteral("rar");
    return file_system().file_exists(rar) ? rar : QString();
}

} // namespace vt
