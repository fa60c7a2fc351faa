#pragma once

#include "common/file_system.h"
#include "common/leftovers.h"
#include "common/operation.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace vt {

// What every renaming operation shares as it walks its files: the checks before a rename, the
// rename itself (or, in a dry run, what it would be), the log lines of failures and the count
// that makes the outcome.
//
// It keeps a listing of each folder it renames in, brought up to date with every rename it
// makes (or would make, in a dry run), so that a new name is checked against every name in the
// folder without reading the folder again for each file.
class RenameWalk {
public:
    // `say_unexpected`: the operation ends with an "Unexpected Error #" message after a
    // failure other than a missing file or a taken name (see outcome()).
    RenameWalk(const Job& job, Context& context, bool say_unexpected = false);

    // The file must be there (and be a file). Then its attributes are cleared: read-only goes
    // and is not given back. A dry run only looks. False, logged, when anything is wrong.
    bool clear_attributes(const QString& path);

    // Whether the new name can name a file beside the old one; logged when it cannot.
    bool plain_name(const QString& path, const QString& new_path);

    // Whether `new_path` is taken by something other than the file at `path`. A name that
    // differs only in case counts as taken: the two files could not both keep their names on
    // a file system that ignores case. The file itself counts only when `self_counts` and the
    // name is exactly unchanged.
    bool taken(const QString& path, const QString& new_path, bool self_counts);

    enum class Via { Temp, Direct };
    // Renames `path` to `new_path`, through a temporary name or in one step. A dry run says
    // "old → new" instead. Every failure is counted; every one but a refused existing target
    // (58, which each operation words in its own way) is logged here, and a file left under a
    // temporary name is always logged with where it is.
    FsResult move(const QString& path, const QString& new_path, Via via);

    // The rename of the case conversions, the spacing and the manual rename: a taken name is
    // logged "Error! File … already exists." and the file keeps its name; else the file goes
    // through a temporary name to `new_path` and "Renamed … to …" is logged.
    void rename_logged(const QString& path, const QString& new_path, bool self_counts);

    void log(const QString& line);
    // A line telling of a file that was not renamed (Report::problem).
    void problem(const QString& line);
    // A file that was not renamed for a reason the caller has told (`why`, for the results).
    void count_failure(const QString& path, const QString& why);
    bool dry_run() const { return m_job.dry_run; }
    // Whether the walk should end before the next file. The window gives these operations no
    // Stop button; the command line's Ctrl-C ends the walk between two files, never between
    // the two steps of a rename.
    bool stop_requested();

    // The walk's outcome: its failures, and when asked for, an "Unexpected Error #" message
    // with the number of the first failure that was neither a missing file nor a taken name.
    Outcome outcome() const;

private:
    struct Listing {
        bool read = false;
        bool ignores_case = false; // its file system tells "a" from "A" by nothing but letters
        QHash<QString, QStringList> by_folded; // case-folded name -> the names on the disk
    };
    Listing& listing(const QString& folder);
    // The name the file at `path` has in the listing ("" when it is not there).
    QString listed_self(const Listing& listing, const QString& path) const;
    void note_moved(const QString& from, const QString& to);
    void fail(const QString& path, const QString& why);
    void note_unexpected(int error);

    const Job& m_job;
    Context& m_ctx;
    QHash<QString, Listing> m_folders;
    bool m_say_unexpected;
    int m_failures = 0;
    int m_renamed = 0;
    int m_unexpected = 0;
    bool m_stopped = false;
    // Where each file is while it goes through a temporary name, until the walk is done.
    RenameJournal m_journal;
};

// The walk of the operations that rename every selected file by a rule on its name (the case
// conversions, Insert and Remove Spaces): each file, in order, goes through a temporary name to
// the folder + rule(name), even when the name does not change, and gets its "Renamed" line. A
// name taken by another file is logged "Error! File … already exists." and the file keeps its
// name.
Outcome rename_by_rule(const Job& job, Context& context,
                       const std::function<QString(const QString& name)>& rule);

} // namespace vt
