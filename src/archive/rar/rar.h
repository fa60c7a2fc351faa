#pragma once

#include <QString>
#include <QStringList>

#include "common/cancel.h"

namespace vt {

// The RAR command-line archiver, run as a child process in its own folder. Command lines are
// argument lists (no shell between), built by the pure functions below; a password never
// appears on them: it reaches the archiver through its RAR environment variable, which other
// users cannot read.

// One archive for every file listed in the list file `list` (a full path).
QStringList rar_add_list_args(bool keep_folders, const QString& archive, const QString& list);
// One archive for the given files.
QStringList rar_add_files_args(bool keep_folders, const QString& archive, const QStringList& files);
// Extracts an archive into `target` (made absolute by the caller); with only_roms the
// archiver skips what exclude.txt lists.
QStringList rar_extract_args(bool keep_folders, bool only_roms, const QString& archive,
                             const QString& target);
// Tests an archive.
QStringList rar_test_args(const QString& archive);

// The environment entry that hands the archiver its password ("" for none).
QString rar_password_switch(const QString& password);

struct RunResult {
    bool started = false;
    int exit_code = -1;
    bool crashed = false;
    bool stopped = false; // ended by the run's stop
    QString error;        // why it did not start or crashed
    bool ok() const { return started && !crashed && exit_code == 0; }
};

// Runs `program` with `args` in `folder` and waits for it to end. `password`, when not empty,
// goes to the child in its RAR environment variable. A stop ends the child (`stopped`).
RunResult run_and_wait(const QString& program, const QStringList& args, const QString& folder,
                       const QString& password = {}, const CancelToken& cancel = {});

// Writes a list file (files.txt): one line per entry, each ended by CR LF, in the system's
// file-name encoding. False when it could not be written.
bool write_list_file(const QString& file, const QStringList& lines);

} // namespace vt
