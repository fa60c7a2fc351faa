#pragma once

#include "common/options.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace vt {

class Host;
class Zip;

enum OperationKind : int {
    kNoOperation = 0,
    kCompressing = 1,
    kUncompressing = 2,
    kRecompressing = 3
};

// The state the engine's events read and write while an archive operation runs; it lives as
// long as the window, as the operations rely on.
struct ArchiveSession {
    int operation_kind = kNoOperation;
    std::int64_t files_done = 0;
    std::int64_t selected_count = 0;
    std::vector<std::pair<QString, QString>> pending_renames; // extracted path, new path
    QStringList listed_names;
    double listed_bytes = 0;
    Options options;              // the options the running operation read at its start
    bool abort_requested = false; // the user chose to end the program after an error
};

// The status-line bar for a file's percentage: percent / 10 rounded, halves to even.
int progress_bars(int percent);
QString progress_bar_text(int percent); // "[||||......]"

// The engine reports a file at `percent` (Part of every ZIP operation): status line, counting,
// deletion of originals for compress, rename pairs for uncompress.
void on_file_progress(Host& host, const Zip& zip, ArchiveSession& session, const QString& path,
                      int percent);
// The engine lists one entry.
void on_entry_listed(ArchiveSession& session, const QString& name, std::int64_t size);

// Deletes an original after its archive was committed and checked: never a file whose
// attributes are exactly "system"; read-only is cleared first. A refusal by the file system
// is logged and the file stays; any other failure asks whether to go on (No ends the program).
void delete_original(Host& host, ArchiveSession& session, const QString& path);

// Connects the engine's events to the handlers above for one operation.
void attach_events(Host& host, Zip& zip, ArchiveSession& session);

} // namespace vt
