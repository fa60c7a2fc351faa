#pragma once

#include "support/temp_dir.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <set>

class QProcess;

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

// Runs vantrel-cli as cli() does with its address space limited to `bytes` (RLIMIT_AS, through
// prlimit): what a hostile input meets on a machine short of memory. Not under AddressSanitizer,
// which reserves far more address space than any such limit.
CliResult cli_within_memory(const TempDir& dir, const QStringList& args, qint64 bytes);

// Starts vantrel-cli as cli() does, without waiting for it.
QProcess* start_cli(const TempDir& dir, const QStringList& args,
                    const QProcessEnvironment& extra = {});

// Every piece of data under `folder`: the contents of each file, and of each entry of every
// ZIP archive.
std::set<QByteArray> everything_held(const QString& folder);

// The data of one entry of a ZIP archive (empty when it is not there or cannot be read).
QByteArray zip_entry(const QString& archive, const QString& name);

// Every file under a folder with its bytes (and every folder, marked "<folder>", when asked).
std::map<QString, QByteArray> snapshot(const QString& folder, bool with_folders = false);

} // namespace vt::test
