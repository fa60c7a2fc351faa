#pragma once

#include "dat/rebuild_ledger.h"
#include "dat/rebuild_run.h"

// The release part of a rebuild's write stage: with `move`, the sources every part of which the
// folder now holds are deleted; in a folder rebuilt in place, what no DAT wants goes to ToSort.
// Nothing is deleted on the ledger's word alone: a source is checked again at the moment it goes,
// under its claim and while it is the very file the scan saw, its data read through and found
// held by its SHA-1.

namespace vt {

class SourceRelease {
public:
    SourceRelease(RebuildRun& run, const RebuildLedger& ledger)
        : m_run(run)
        , m_ledger(ledger) {}

    void move_sources();
    // What in the folder no DAT wants is said (and with `move` in place, set aside in ToSort).
    void unwanted();

private:
    // Whether the folder holds all of an item: it went in whole, or its whole data is held
    // (perhaps: its SHA-1 is to be read).
    bool accounted(const AuditItem* item) const;
    // What of an item the folder does not hold: its header (and what follows the ROM) when only
    // the data after the header went in; "" when it holds all of it.
    static QString bytes_not_held(const AuditItem& item);
    bool header_dropped(const AuditItem& item) const;
    bool still_holds(const AuditItem& item, const DataForms& now) const;
    Result read_again(const QString& container, bool archive,
                      const std::vector<const AuditItem*>& items,
                      const std::vector<const AuditItem*>& entries);
    void kept(const QString& container, const QString& why, bool reason) const;
    // Whether a file or archive lies among the paths given (by their real paths too).
    bool given(const QString& container) const;
    // Whether a file or archive in the folder may hold the games of a DAT that could not be
    // read: anywhere in a flat folder, and anywhere but in the folders of the DATs read when
    // each DAT has its own (the one that could not be read has its name in what was not read).
    bool of_unread_dat(const QString& container) const;
    // The DATs the run read, the hash cache and the program's cache folder: never sources,
    // never unwanted.
    bool is_own_file(const QString& path) const;

    RebuildRun& m_run;
    const RebuildLedger& m_ledger;
    std::vector<FileStamp> m_own;
    QString m_own_folder;
    bool m_own_known = false;
};

} // namespace vt
