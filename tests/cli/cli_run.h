#pragma once

#include "support/temp_dir.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>

namespace vt::test {

struct CliResult {
    int code = -1;
    QString out, err;
};

// Runs vantrel-cli in `cwd` (the test's folder when empty) with a settings folder of the
// test's own and no password in its environment unless `extra` gives one; `input` goes to its
// standard input.
CliResult cli(const TempDir& dir, const QStringList& args, const QString& cwd = {},
              const QByteArray& input = {}, const QProcessEnvironment& extra = {});

// Every file under a folder with its bytes (and every folder, marked "<folder>", when asked).
std::map<QString, QByteArray> snapshot(const QString& folder, bool with_folders = false);

} // namespace vt::test
