#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/dat_file.h"
#include "dat/dat_filters.h"
#include "dat/match.h"
#include "dat/scan.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The audit of a collection against DAT files: every file under the paths given, and every
// entry of the ZIP, RAR and 7z archives among them, is matched against the ROMs the DATs list.
// Matching is by size and CRC-32 as the archives' directories give them (no data is read), and
// by SHA-1 (MD5 where a DAT has nothing stronger) wherever that is not enough: two ROMs of a DAT
// sharing size and CRC, ROMs listed without a CRC, disks (CHD images, by the SHA-1 their header
// stores), and everything with `verify`, which reads every entry and file through.

namespace vt {

struct AuditRequest {
    QStringList dats; // DAT files, and folders of them (read_dats)
    QStringList paths;
    DatFilters filters; // what the DATs are made into before matching (the layout, …)
    bool verify = false;
    bool use_cache = true;
    QString cache_path; // "" for the default place
    // A DAT that cannot be read is said and passed over, the others audited; otherwise it ends
    // the audit (a rebuild must not take one DAT's sets for files no DAT wants).
    bool skip_unreadable_dats = false;
};

class Audit {
public:
    Audit() = default;
    // A copy shares the DATs (they are read once and never change) and has items of its own.
    Audit(const Audit& other);
    Audit& operator=(const Audit& other);

    // Reads the DATs (a DAT that cannot be read ends the audit before any scan, with its
    // line), scans the paths on every core, matches. A stop ends it with kStopped.
    Result run(const AuditRequest& request, const AuditEvents& events = {});
    // The same from DATs already read (not read again; the request's filters are applied).
    Result run(std::shared_ptr<const std::vector<Dat>> dats, const AuditRequest& request,
               const AuditEvents& events = {});
    // The DATs as read made anew with other filters (another layout), and the items matched
    // again as they were scanned: nothing is read or scanned. A choice among the games present
    // is made from the items as they were scanned.
    void relayout(const DatFilters& filters);
    // Scans more paths into the audit (files already scanned are not scanned again) and matches
    // again; the paths join the request's.
    Result add_paths(const QStringList& paths, const AuditEvents& events = {});
    // What changed on the disk since the scan, scanned again: the items of these files and
    // archives go, those that are still there are scanned anew, and everything is matched
    // again. A stop leaves the audit as it was. `verify` false reads no data through that the
    // matcher does not need (files just written and read back by their writer).
    Result rescan(const QStringList& containers, const AuditEvents& events = {},
                  bool verify = true);

    // The audit brought up to date with the disk without walking it again: every file it
    // scanned whose stamp changed or that is gone, and what was marked stale, scanned again.
    Result refresh(const AuditEvents& events = {});
    // These files changed (or came) since the scan, and were not scanned again yet: the next
    // refresh scans them.
    void mark_stale(const QStringList& paths);
    // Whether the file with this (device, inode) is one the audit scanned.
    bool scanned_file(const FileId& id) const { return m_seen.contains(id); }
    // A file as it was when it was scanned (nullopt for one the audit did not scan).
    std::optional<FileStamp> scanned_as(const QString& path) const;

    // What it was asked (the DATs and paths), to run it again.
    const AuditRequest& request() const { return m_request; }
    // The DATs as the filters made them (the sets of the layout), and as they were read.
    const std::vector<Dat>& dats() const { return *m_dats; }
    const std::shared_ptr<const std::vector<Dat>>& shared_dats() const { return m_dats; }
    const std::vector<Dat>& dats_read() const { return *m_read; }
    // What the filters left out and kept, family by family.
    const DatChoices& choices() const { return m_choices; }
    const std::vector<AuditItem>& items() const { return m_items; }
    // The header detectors every read of this audit applies (the built-in ones, and the
    // skippers its DATs name).
    const HeaderDetectors& header_detectors() const { return m_needs.detectors(); }
    // The matcher's index over items().
    const ItemIndex& index() const { return m_index; }
    const std::vector<DatAudit>& results() const { return m_results; }
    // Items matching no ROM of any DAT (damaged ones aside), and the damaged ones.
    std::vector<const AuditItem*> unknown() const;
    std::vector<const AuditItem*> damaged() const;
    // Paths that could not be read at all, with why.
    const QStringList& unreadable() const { return m_unreadable; }
    // Why each DAT passed over could not be read (with skip_unreadable_dats).
    const QStringList& dat_failures() const { return m_dat_failures; }
    // Files under the DAT folders given that are no DAT (a readme, an image), passed over.
    const QStringList& dats_passed_over() const { return m_dats_passed_over; }
    // Every file the run took for a DAT (read_dats' `files`): empty for a run given DATs read
    // before, whose files are their `path`s.
    const QStringList& dat_files() const { return m_dat_files; }
    // Said once (a cache that could not be used, …).
    const QStringList& warnings() const { return m_warnings; }
    // Every DAT read whole (nothing left out), every game of every DAT complete, nothing
    // damaged, nothing unreadable.
    bool all_well() const;
    // How much of the data was read (bytes hashed) and how many files came from the cache.
    std::int64_t bytes_read() const { return m_bytes_read; }
    int cached_files() const { return m_cached_files; }

private:
    ScanRequest scan_request(const QStringList& paths, bool verify = true) const;
    void take(ScanResult&& scanned);
    void match();
    // Whether the filters choose one game per family among the games present, and that
    // choice: every game of each family (the DATs in use) matched against the items, and the
    // DATs as read made anew with what was found.
    static bool chooses_among_present(const DatFilters& filters);
    void choose_among_present();

    AuditRequest m_request;
    std::shared_ptr<const std::vector<Dat>> m_read = std::make_shared<std::vector<Dat>>();
    std::shared_ptr<const std::vector<Dat>> m_dats = std::make_shared<std::vector<Dat>>();
    DatChoices m_choices;
    MatchNeeds m_needs;
    std::vector<AuditItem> m_items;
    ItemIndex m_index;
    std::vector<int> m_matches; // per item: how many ROMs of any DAT it matched
    std::vector<char> m_unknown; // per item: whether it is unknown (Matched::unknown)
    std::vector<DatAudit> m_results;
    QSet<FileId> m_seen;
    QHash<QString, FileStamp> m_stamps; // every file scanned, as it was then
    QSet<QString> m_stale;
    QStringList m_unreadable, m_warnings, m_dat_failures, m_dats_passed_over, m_dat_files;
    std::int64_t m_bytes_read = 0;
    int m_cached_files = 0;
};

} // namespace vt
