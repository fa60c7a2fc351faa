#pragma once

#include "common/cancel.h"
#include "common/dialogs.h"
#include "common/options.h"

#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace vt {

// What an operation may hand its front at its end (see Outcome::result); they belong to the
// DAT side, which this folder does not include.
class Audit;
struct RebuildRun;

// Everything an operation reads, taken once when it starts: it never reaches back into the
// window (or the command line) for more.
struct Job {
    Options options;     // the option controls' values
    QStringList files;   // the selected-file list: full paths, in view order
    // Compress: the empty folders below the folders taken whole (full paths), which a
    // TorrentZip archive of the whole selection holds as folder entries.
    QStringList empty_folders;
    QString rar_path;    // the RAR archiver ("" when none was found)
    QString temp_path;   // the system temporary folder, with a trailing separator
    QString tree_folder; // the folder tree's folder (the one its pop-up menu was opened over)
    QString list_folder; // the folder the file list shows
    QStringList list_selection; // the files selected in the file list, whichever view is shown
    bool dry_run = false;       // say what would be written and deleted, and touch nothing
    bool check_torrentzip = false; // Test: the ZIP archives must be TorrentZip too
    bool mark_bad = true;          // Test: a damaged archive gets ".bad" added to its name
    // Uncompress: what becomes of a file already where an entry would be written. The window
    // replaces it; the command line may choose.
    enum class Existing { Overwrite, Skip, Fail };
    Existing existing = Existing::Overwrite;
};

// How one archive or file came out of a run, told where the run logs it: for a front that hands
// results on to scripts (the command line's --json). The log says the same in words.
struct ItemResult {
    enum class Kind { Archive, File, Folder };
    enum class Verdict { Ok, Failed, Bad, Skipped }; // Bad: damaged (Test)
    Kind kind = Kind::Archive;
    QString path;
    Verdict verdict = Verdict::Ok;
    QString reason;     // why it failed or was skipped
    QVariantMap fields; // what else is known: "entries", "bytes", "packed", "from", "to", ...
};

// What an operation tells as it goes. Every call returns at once: the front shows it when it
// can, in the order it was told, and never makes the operation wait.
class Report {
public:
    virtual ~Report() = default;
    virtual void clear_log() = 0;
    virtual void log(const QString& line) = 0;
    // A line of the log that tells of a failure (an archive that failed, a file not renamed):
    // in the log like any other; a front that keeps diagnostics apart (the command line's
    // standard error) shows it there, and never hides it.
    virtual void problem(const QString& line) { log(line); }
    virtual void status(const QString& text) = 0;
    virtual void busy(bool on) = 0;
    virtual void beep() = 0;
    // An archive's or a file's outcome, as a structure; the log line (if any) is told apart.
    virtual void result(const ItemResult&) {}
    // A line of the log the window leaves out, its log's lines being fixed; the command line
    // shows it.
    virtual void detail(const QString&) {}
};

// The questions an operation may put to the user; each waits for its answer.
using Ask = Dialogs;

// The narrow world an operation runs in.
struct Context {
    Report& report;
    Ask& ask;
    std::atomic<bool>& stop; // set by the Stop button
    bool stop_requested() const { return stop.load(); }
    // The stop as the back ends and the work pool see it: looked at between files and inside
    // long ones.
    CancelToken cancel() const { return CancelToken(stop); }
};

// A message the front shows once the operation's end steps are done and the views are up to
// date (the run's final verdict).
struct ClosingMessage {
    QString text;
    QString title;
    MsgIcon icon = MsgIcon::None;
};

// How an operation ended.
struct Outcome {
    bool refused = false;     // turned away before any work began: no end steps
    int failures = 0;         // files or archives that failed (their originals stay)
    bool stopped = false;     // the user stopped the walk
    bool end_program = false; // a fatal error: the program ends once the operation is done
    // Nothing given was of the kind the operation takes (said at its end, after the views
    // were brought up to date): nothing was done, which is no success.
    bool none_taken = false;
    std::vector<ClosingMessage> closing;
    // What the run did, counted ("3,020 archives written, 0 failed, 620.4 MB → 401.2 MB"), for
    // a front that sums a run up at its end (the command line); empty where nothing is counted.
    QString summary;
    // The summary's numbers by name ("written", "failed", "bytes", ...), for a front that hands
    // them on to scripts; empty where nothing is counted.
    QVariantMap counts;
    // What an operation hands the front to show once it has ended (an audit, a rebuild's run),
    // shared so that the outcome stays cheap to copy; nothing for most.
    std::variant<std::monostate, std::shared_ptr<const Audit>, std::shared_ptr<const RebuildRun>>
        result;

    bool succeeded() const {
        return !refused && !none_taken && failures == 0 && !stopped && !end_program;
    }
    // The result when it is a T (null otherwise, or when the operation handed on a null one).
    template <class T> std::shared_ptr<const T> result_as() const {
        const auto* held = std::get_if<std::shared_ptr<const T>>(&result);
        return held ? *held : nullptr;
    }
};

using OperationFn = std::function<Outcome(const Job&, Context&)>;

// An operation and the shared frame steps it takes (written with designated initialisers, so
// each flag says what it is).
struct Operation {
    const char* name;
    OperationFn run;
    // Renaming and deleting files report per file but neither enter the busy state nor give
    // the end-of-operation beep: they run without the end steps.
    bool end_steps = true;
    // Whether the end steps sound the end-of-operation beep (when sound events are on). Changing
    // the attributes inside archives and converting folders end without it.
    bool beep = true;
    // An operation that first asks whether to go on clears the log itself, once the answer
    // is yes: a No leaves the log as it was.
    bool clears_log = true;
    // Whether the front brings the views and the selection summary up to date after it (unless
    // it refused). Changing the attributes inside archives leaves them as they were.
    bool refreshes_views = true;
    // Whether the frame first clears what ended runs left in the folders the run works in. An
    // operation that only reads (a listing) changes nothing on the disk, that cleaning included.
    bool clears_leftovers = true;
};

inline constexpr const char* kIdleStatus = "Ready";

// Runs an operation inside the frame every operation shares: the log is cleared before it;
// after it (unless it refused, and when it has end steps) the busy state is left, the idle status
// comes back, the end-of-operation beep sounds when the operation beeps and sound events are on,
// and the stop request is dropped. A stop already asked for when it begins is kept (the front
// drops an old one where it starts the run, so that a stop asked for as the run starts is not
// lost). Refreshing the views and showing the closing messages is the front's, once this
// returns.
Outcome run_in_frame(const Operation& operation, const Job& job, Context& context);

// The folders a run works in: the lists' folders, the temporary folder and the folder of every
// selected file. Leftovers of ended runs are cleared there before it begins.
QStringList folders_touched(const Job& job);

// Clears what ended runs left in folders a run chose only as it went (an archive's or a target's
// folder), and logs what it did; a dry run touches nothing.
void clear_leftovers_in(const QStringList& folders, const Job& job, Report& report);

// "Whoops!": an operation turns away an unsuitable selection.
Outcome refuse(Ask& ask, const QString& text);

} // namespace vt
