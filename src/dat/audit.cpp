/*
 * Audits a collection against DATs. It reads the DATs, filters them down to the games wanted,
 * scans the given paths into items, and matches those items against the games. run() starts from
 * an empty audit; add_paths, rescan, refresh and relayout then change it in place, and each ends
 * in match(), which rebuilds the index and results from m_items. Results point into m_items, so
 * after any change to that vector they are rebuilt. m_stamps, m_seen and m_stale remember each
 * scanned file, so that refresh can tell which files to scan again.
 */
#include "dat/audit.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/paths.h"
#include "dat/dat_filters.h"
#include "dat/headers.h"

#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace vt {

// Delegates to assignment, so a copy also gets its result pointers rebased.
Audit::Audit(const Audit& other) {
    *this = other;
}

// Every member is copied, then each `where` keeps its offset. A ROM found at other.m_items[5]
// points at this copy's m_items[5].
Audit& Audit::operator=(const Audit& other) {
    if (this == &other) return *this;
    m_request = other.m_request;
    m_read = other.m_read;
    m_dats = other.m_dats;
    m_choices = other.m_choices;
    m_needs = other.m_needs;
    m_items = other.m_items;
    m_index = other.m_index;
    m_matches = other.m_matches;
    m_unknown = other.m_unknown;
    m_results = other.m_results;
    m_seen = other.m_seen;
    m_stamps = other.m_stamps;
    m_stale = other.m_stale;
    m_unreadable = other.m_unreadable;
    m_warnings = other.m_warnings;
    m_dat_failures = other.m_dat_failures;
    m_dats_passed_over = other.m_dats_passed_over;
    m_dat_files = other.m_dat_files;
    m_bytes_read = other.m_bytes_read;
    m_cached_files = other.m_cached_files;
    // The results point at the items found: at this copy's own.
    for (DatAudit& d : m_results)
        for (GameAudit& g : d.games)
            for (RomAudit& r : g.roms)
                if (r.where) r.where = m_items.data() + (r.where - other.m_items.data());
    return *this;
}

Result Audit::run(const AuditRequest& request, const AuditEvents& events) {
    *this = Audit();
    m_request = request;
    DatsRead read;
    // Even when reading fails, what was read and passed over is kept. Failures are kept only when
    // unreadable DATs were to be skipped.
    if (Result r = read_dats(request.dats, &read, request.skip_unreadable_dats); !r.ok()) {
        if (request.skip_unreadable_dats) m_dat_failures = read.failures;
        m_dats_passed_over = read.passed_over;
        m_dat_files = read.files;
        return r;
    }
    // The inner run resets the whole audit, so the outcome of reading the DATs is stored only
    // after it returns.
    const Result r =
        run(std::make_shared<const std::vector<Dat>>(std::move(read.dats)), request, events);
    m_dat_failures = read.failures;
    m_dats_passed_over = read.passed_over;
    m_dat_files = read.files;
    return r;
}

Result Audit::run(std::shared_ptr<const std::vector<Dat>> dats, const AuditRequest& request,
                  const AuditEvents& events) {
    *this = Audit();
    m_request = request;
    // m_read keeps the DATs unfiltered, so relayout and choose_among_present can filter them again
    // without reading them.
    m_read = std::move(dats);
    // What reading the DATs left out is said with every run on them.
    for (const Dat& dat : *m_read)
        m_warnings << dat.warnings;
    // A choice among the games present is made once the scan tells which are: until then every
    // game of a family is looked for.
    const bool present_first = chooses_among_present(request.filters);
    // With this choice, every candidate of a family is matched first, and the choice is made once
    // the scan is in.
    if (present_first) {
        m_dats = std::make_shared<const std::vector<Dat>>(
            family_candidates(*m_read, request.filters));
    } else {
        m_dats = std::make_shared<const std::vector<Dat>>(
            filter_dats(*m_read, request.filters, &m_choices));
        for (const QString& w : std::as_const(m_choices.warnings))
            if (!m_warnings.contains(w)) m_warnings << w;
    }
    // The header skippers the DATs name are read once, for every read of data this audit makes.
    QStringList skipper_warnings;
    m_needs = MatchNeeds(*m_dats, vt::header_detectors(*m_dats, &skipper_warnings));
    ScanResult scanned;
    // A failed scan returns with the filtered DATs in place but no items, and without the skipper
    // warnings.
    if (Result r = scan_paths(scan_request(request.paths), m_needs, events, &scanned); !r.ok())
        return r;
    m_warnings << skipper_warnings;
    take(std::move(scanned));
    // Narrows m_dats to the chosen games and clears the results, so match() must follow.
    if (present_first) choose_among_present();
    match();
    return {};
}

bool Audit::chooses_among_present(const DatFilters& filters) {
    // Both flags are needed: choosing one per family without preferring present games is done by
    // filter_dats alone.
    return filters.one_per_family && filters.prefer_present;
}

void Audit::choose_among_present() {
    // Every game of each family matched against what was scanned: those whose expected ROMs
    // were all found (a damaged item holds none) are present.
    match();
    std::vector<QSet<QString>> present(m_results.size());
    for (std::size_t d = 0; d < m_results.size(); ++d)
        for (const GameAudit& g : m_results[d].games)
            if (g.of > 0 && g.found == g.of) present[d].insert(g.game->name);
    m_results.clear();
    m_choices = {};
    m_dats = std::make_shared<const std::vector<Dat>>(
        filter_dats(*m_read, m_request.filters, &m_choices, &present));
    for (const QString& w : std::as_const(m_choices.warnings))
        if (!m_warnings.contains(w)) m_warnings << w;
    // Keeps the detectors read at the start, so the header skippers are not read again.
    m_needs = MatchNeeds(*m_dats, m_needs.detectors());
}

ScanRequest Audit::scan_request(const QStringList& paths, bool verify) const {
    ScanRequest scan;
    scan.paths = paths;
    // Verification happens only when both the request and the caller ask for it.
    scan.verify = m_request.verify && verify;
    scan.use_cache = m_request.use_cache;
    scan.cache_path = m_request.cache_path;
    return scan;
}

// Appends the scan to what the audit holds. Warnings are added once each, but unreadable lines are
// appended as they come.
void Audit::take(ScanResult&& scanned) {
    m_items.reserve(m_items.size() + scanned.items.size());
    for (AuditItem& item : scanned.items)
        m_items.push_back(std::move(item));
    m_unreadable << scanned.unreadable;
    for (const QString& w : std::as_const(scanned.warnings))
        if (!m_warnings.contains(w)) m_warnings << w;
    m_bytes_read += scanned.bytes_read;
    m_cached_files += scanned.cached_files;
    m_seen.unite(scanned.seen);
    m_stamps.insert(scanned.stamps);
}

Result Audit::add_paths(const QStringList& paths, const AuditEvents& events) {
    ScanResult scanned;
    // m_seen is passed so the scan knows the files already scanned by this audit.
    if (Result r = scan_paths(scan_request(paths), m_needs, events, &scanned, m_seen); !r.ok())
        return r;
    take(std::move(scanned));
    m_request.paths << paths;
    match();
    return {};
}

Result Audit::rescan(const QStringList& containers, const AuditEvents& events, bool verify) {
    QSet<QString> gone;
    QStringList again;
    // Paths are made absolute and deduplicated. Only those that are still regular files (checked
    // with lstat, so a link is not followed) are scanned again; the rest are only removed.
    for (const QString& c : containers) {
        const QString path = QFileInfo(c).absoluteFilePath();
        if (gone.contains(path)) continue;
        gone.insert(path);
        struct stat st {};
        if (::lstat(native_path(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
            again << path;
    }
    // What is there now is scanned before anything of the audit changes, so a stop leaves it
    // whole.
    ScanResult scanned;
    if (Result r = scan_paths(scan_request(again, verify), m_needs, events, &scanned); !r.ok())
        return r;
    for (const QString& path : std::as_const(gone)) {
        // A file gone or replaced: a new one may come under its device and inode.
        if (const auto it = m_stamps.constFind(path); it != m_stamps.constEnd()) {
            m_seen.remove(FileId(quint64(it->device), quint64(it->inode)));
            m_stamps.erase(it);
        }
        m_stale.remove(path);
    }
    std::vector<AuditItem> kept;
    kept.reserve(m_items.size());
    // Every item from a rescanned or vanished container goes; the rescanned ones come back through
    // take().
    for (AuditItem& item : m_items)
        if (!gone.contains(container_of(item))) kept.push_back(std::move(item));
    m_items = std::move(kept);
    QStringList unreadable;
    for (const QString& line : std::as_const(m_unreadable)) {
        const bool about = std::any_of(gone.begin(), gone.end(), [&](const QString& path) {
            // Unreadable lines name their file as "path: ", and those about a rescanned path are
            // dropped.
            return line.startsWith(path + QStringLiteral(": "));
        });
        if (!about) unreadable << line;
    }
    m_unreadable = unreadable;
    take(std::move(scanned));
    match();
    return {};
}

Result Audit::refresh(const AuditEvents& events) {
    // Stale paths always count as changed. Any other path counts when its stamp differs now,
    // including when stamp_of_entry finds nothing there.
    QStringList changed(m_stale.begin(), m_stale.end());
    for (auto it = m_stamps.constBegin(); it != m_stamps.constEnd(); ++it) {
        if (m_stale.contains(it.key())) continue;
        // A stop before the rescan leaves the audit exactly as it was.
        if (events.cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        if (stamp_of_entry(it.key()) != std::optional(it.value())) changed << it.key();
    }
    if (changed.isEmpty()) return {};
    // Sorting makes the rescan order the same whatever order the hash iterates in.
    changed.sort();
    return rescan(changed, events);
}

void Audit::mark_stale(const QStringList& paths) {
    for (const QString& path : paths)
        m_stale.insert(QFileInfo(path).absoluteFilePath());
}

std::optional<FileStamp> Audit::scanned_as(const QString& path) const {
    const auto it = m_stamps.constFind(path);
    return it == m_stamps.constEnd() ? std::nullopt : std::optional(*it);
}

// Filters the DATs again and matches without scanning. Warnings from earlier layouts stay.
void Audit::relayout(const DatFilters& filters) {
    m_request.filters = filters;
    m_choices = {};
    if (chooses_among_present(filters)) {
        m_dats = std::make_shared<const std::vector<Dat>>(family_candidates(*m_read, filters));
        choose_among_present();
    } else {
        m_dats =
            std::make_shared<const std::vector<Dat>>(filter_dats(*m_read, filters, &m_choices));
        for (const QString& w : std::as_const(m_choices.warnings))
            if (!m_warnings.contains(w)) m_warnings << w;
        m_needs = MatchNeeds(*m_dats, m_needs.detectors());
    }
    match();
}

void Audit::match() {
    // The index is rebuilt from the current items every time, since m_items may have been replaced
    // or reordered.
    m_index = ItemIndex(m_items);
    Matched matched = match_items(*m_dats, m_items, m_index);
    m_results = std::move(matched.results);
    m_matches = std::move(matched.matches);
    m_unknown = std::move(matched.unknown);
}

std::vector<const AuditItem*> Audit::unknown() const {
    std::vector<const AuditItem*> out;
    // m_unknown runs parallel to m_items. The pointers stay valid only until m_items next changes.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_unknown[i]) out.push_back(&m_items[i]);
    return out;
}

std::vector<const AuditItem*> Audit::damaged() const {
    std::vector<const AuditItem*> out;
    for (const AuditItem& item : m_items)
        if (item.damaged) out.push_back(&item);
    return out;
}

bool Audit::all_well() const {
    // Any unreadable file or failed DAT alone makes the audit not all well.
    if (!m_unreadable.isEmpty() || !m_dat_failures.isEmpty()) return false;
    // A DAT read with ROMs or games left out was not read whole.
    for (const Dat& dat : *m_read)
        if (!dat.warnings.isEmpty()) return false;
    for (const DatAudit& d : m_results)
        if (d.partial != 0 || d.missing != 0 || d.damaged != 0) return false;
    return true;
}

} // namespace vt
