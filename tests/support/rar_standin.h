#pragma once

#include "support/temp_dir.h"

#include <QFile>
#include <QStringList>

namespace vt::test {

// A stand-in for the RAR archiver at <program>/tools/rar. It records each call in
// tools/calls.log (working folder, the RAR environment variable, one line per argument, then
// "--"), makes the archive an "a" command names, and fails when tools/fail (every command) or
// tools/failtest ("t" only) exists.
inline QString install_rar_standin(const TempDir& dir) {
    const QString rar = dir.write("program/tools/rar", R"sh(#!/bin/sh
{ echo "cwd=$(pwd)"; echo "RAR=$RAR"; for a in "$@"; do echo "arg=$a"; done; echo "--"; } >> calls.log
[ -f fail ] && exit 3
case "$1" in
  a) for a in "$@"; do case "$a" in *.rar|*.RAR) echo "RAR archive" > "$a";; esac; done ;;
  t) [ -f failtest ] && exit 1 ;;
esac
exit 0
)sh");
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
