#pragma once

#include "archive/backend.h"
#include "archive/results.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vt::test {

// The ZIP back end as the operations call it, with its requests filled from a few members, so
// that a test reads as a sequence of calls. Each call makes a back end of its own; the result
// is the call's number, with its words and warnings kept for a look afterwards.
struct ZipCall {
    QString archive_path;
    QString target_folder;
    QStringList files; // compress: stored under their file names (or paths, below)
    QString folder;    // compress with keep_folders: names relative to this folder
    bool keep_folders = false;
    int compression_level = 6;
    QString password;
    bool verify_files = false;   // compress: each file read back before it counts
    bool sync_files = false;     // extract: each file flushed before it counts
    QStringList only_extensions; // extract
    EntryFilter filter;          // remove
    std::function<void(const QString&, int)> file_progress;
    std::function<Result(const std::vector<ArchiveEntry>&)> approve; // extract
    CancelToken cancel;

    int compress();
    // The files under these entry names.
    int compress_files(const std::vector<SourceFile>& files);
    int extract();
    int test();
    int list(const std::function<void(const ArchiveEntry&)>& entry);
    int remove_entries();
    int set_attributes(int dos_bits);

    const Result& last() const { return m_last; }
    QString last_error() const { return m_last.why; }
    QString last_warning() const { return m_last.warnings.join(u'\n'); }

private:
    int done(Result r);
    ArchiveEvents events() const { return {file_progress, cancel}; }
    Result m_last;
};

} // namespace vt::test
