/*
 * Finds the RAR archiver, trying the program's own tools folder before the PATH, and makes the C
 * library read the time-zone file only once.
 */
#include "common/tools.h"

#include "common/file_system.h"
#include "common/paths.h"

#include <QStandardPaths>

namespace vt {

QString find_rar(const QString& program_folder) {
    const QString beside = with_backslash(program_folder) + QStringLiteral("tools") + kSeparator +
                           QStringLiteral("rar");
    if (file_system().file_exists(beside)) return beside;
    return QStandardPaths::findExecutable(QStringLiteral("rar"));
}

void read_time_zone_once() {
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");
}

} // namespace vt
