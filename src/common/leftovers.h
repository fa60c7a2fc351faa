#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// What a run leaves behind when it is killed, and how the next run finds and removes it.
//
// Every temporary file and folder a run makes carries one name form:
//
//   "." [<what it stands for> "."] "vantrel-" <tag> "-" <machine> "-" <pid> "-" <start> "-" <6>
//
// <tag> says what made it (rewrite, rebuild, compress, part, case, work, rar, save, rename),
// <machine> is 8 hex digits naming this machine, <pid> and <start> (the process's start time in
// clock ticks since boot) name the process that owns it, <6> is random. A later run removes such
// a name only when it was made on this machine by a process that is no longer running, and only
// when it belongs to this user: a live run's files, another machine's (a shared folder) and
// another user's (a shared temporary folder) are never touched.

namespace vt {

// "vantrel-<tag>-<machine>-<pid>-<start>": the part of a temporary name that marks this process.
QString temp_mark(const QString& tag);
// A fresh temporary name of the form above (the random part filled in), for a file standing in
// for `stem` (a file name, or "" for none).
QString temp_name(const QString& stem, const QString& tag);
// The same as a template for mkstemp or QTemporaryDir (the random part as "XXXXXX"), in
// `folder` (with or without its trailing separator).
QString temp_template(const QString& folder, const QString& stem, const QString& tag);

// Who made a temporary name, read back from the name.
struct TempOwner {
    QString tag;
    QString machine;
    std::int64_t pid = 0;
    std::uint64_t start = 0;
};
std::optional<TempOwner> temp_owner(const QString& name);
// Whether the process that made it has ended: made on this machine, and no process of that pid
// is running or the one that is started at another time.
bool owner_gone(const TempOwner& owner);

// A rename that goes through a temporary name, recorded before its first step so that a run
// killed between the two steps is finished (or undone) by the next one. One journal per folder
// and per run, a hidden file of the name form above (tag "rename"), removed when the run is done
// with the folder.
class RenameJournal {
public:
    RenameJournal() = default;
    ~RenameJournal();
    RenameJournal(const RenameJournal&) = delete;
    RenameJournal& operator=(const RenameJournal&) = delete;

    // Records `from` → `temp` → `to` (full paths; `temp` in `from`'s folder) and flushes the
    // record to the disk. A failure means the rename must not begin.
    Result record(const QString& from, const QString& temp, const QString& to);
    // Removes the journals: every rename they recorded is complete (or was undone).
    void close();

private:
    struct Open;
    std::vector<Open*> m_open;
};

// Clears what runs that have ended left in `folders` (each folder itself, not its subfolders):
// their temporary files and folders, claim files no run holds, and renames cut short between
// their steps (completed when the new name is free, else undone when the old one is). Returns a
// line for the log for each thing done, or found and left.
QStringList clear_leftovers(const QStringList& folders);
// The same in `root` and in every folder below it, at any depth: a run killed while it wrote
// into a subfolder (a game's folder, a disk's) leaves its files there. A link to a folder is
// never walked into, nor is a temporary folder (a live run's work is its own; an ended run's
// goes whole).
QStringList clear_leftovers_below(const QString& root);

} // namespace vt
