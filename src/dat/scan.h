#pragma once

#include "common/cancel.h"
#include "common/disk.h"
#include "common/result.h"
#include "dat/match.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// The scan: every file under the paths given, and every entry of the ZIP, RAR and 7z archives
// among them, as items for the matcher. Sizes and CRC-32s come from the archives' directories
// (no data is read) and from the hash cache; data is read through — on every core — only where
// the matcher needs more (MatchNeeds), for CHD images (their header's SHA-1), and with `verify`.

namespace vt {

// A file as the disk knows it: device and inode.
using FileId = QPair<quint64, quint64>;

struct ScanRequest {
    QStringList paths;
    bool verify = false;
    bool use_cache = true;
    QString cache_path; // "" for the default place
};

struct AuditEvents {
    // What the scan is at, for a status line ("Scanning 12 of 300: x.zip").
    std::function<void(const QString& status)> progress;
    CancelToken cancel;
    // How far the scan got: files looked at of those found (each time one is done).
    std::function<void(int done, int of)> scanned{};
};

struct ScanResult {
    std::vector<AuditItem> items; // in the order of the paths, each folder's files sorted
    QStringList unreadable;       // "<path>: why" for paths that could not be read at all
    QStringList warnings;         // said once (a cache that could not be used, …)
    std::int64_t bytes_read = 0;  // data hashed
    int cached_files = 0;         // files the cache answered for
    QSet<FileId> seen;            // every file scanned
    // Every file scanned, as it was when it was scanned (what the cache and the items hold).
    QHash<QString, FileStamp> stamps;
};

// Scans the paths (a path given as a link to a folder is walked; links below the paths, and a
// path given as a link to anything else, are neither followed nor taken; one file reached twice
// is scanned once; files in `skip` not at all). A stop ends it with kStopped.
Result scan_paths(const ScanRequest& request, const MatchNeeds& needs, const AuditEvents& events,
                  ScanResult* out, const QSet<FileId>& skip = {});

} // namespace vt
