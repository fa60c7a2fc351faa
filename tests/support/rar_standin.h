#pragma once

#include "support/temp_dir.h"

#include <QFile>
#include <QStringList>

namespace vt::test {

// Puts the stand-in RAR archiver (tests/support/rar_standin_main.cpp) at <dir>/program/tools/rar.
// It records each call in tools/calls.log (working folder, the RAR environment variable, one
// line per argument and "list=" lines for a list file's lines, then "--"), writes stored RAR 4
// archives, and fails when tools/fail (every command) or tools/failtest ("t" only) exists.
inline QString install_rar_standin(const TempDir& dir) {
    dir.mkdir("program/tools");
    const QString rar = dir.file("program/tools/rar");
    QFile::remove(rar);
    QFile::copy(QStringLiteral(VANTREL_RAR_STANDIN), rar);
    QFile::setPermissions(rar, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return rar;
}

// The calls the stand-in recorded, each as its lines.
inline QList<QStringList> standin_calls(const TempDir& dir) {
    QFile f(dir.file("program/tools/calls.log"));
    QList<QStringList> calls;
    if (!f.open(QIODevice::ReadOnly)) return calls;
    QStringList current;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line == u"--") {
            calls << current;
            current.clear();
        } else {
            current << line;
        }
    }
    return calls;
}

} // namespace vt::test
