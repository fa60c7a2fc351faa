#pragma once

#include "common/leftovers.h"

#include <QString>
#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>

namespace vt::test {

// A process id that no longer runs: a child that has ended and been waited for.
inline qint64 ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A temporary name as a run of this machine that was killed leaves it (its process has ended):
// what the next run clears. `stem` is the file it stood for ("" for none).
inline QString left_by_killed_run(const QString& stem, const QString& tag) {
    static const qint64 gone = ended_pid();
    const QString machine = temp_mark("x").split(u'-').at(2);
    return (stem.isEmpty() ? QString(".") : "." + stem + ".") +
           QStringLiteral("vantrel-%1-%2-%3-5-Ab3dE9").arg(tag, machine).arg(gone);
}

} // namespace vt::test
