#include "dat/rebuild_gather.h"

#include "archive/results.h"
#include "common/archive_kind.h"
#include "common/disk.h"
#include "common/paths.h"
#include "dat/hashing.h"
#include "dat/headers.h"
#include "dat/verify.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace vt {

namespace {

// Writes the part of data streaming by at `*at` that lies within [from, from + size) to `fd`.
Result write_within(int fd, const char* data, std::size_t n, std::int64_t* at, std::int64_t from,
                    std::int64_t size) {
    const std::int64_t start = *at, end = *at + std::int64_t(n);
    *at = end;
    const std::int64_t lo = std::max(start, from), hi = std::min(end, from + size);
    if (lo >= hi) return {};
    return write_full(fd, data + (lo - start), std::size_t(hi - lo));
}

// Where a holder's data lies now: its own file or entry, or where this run moved the entry
// when it replaced the archive holding it. `gone` when that archive was replaced and the entry
// went nowhere (its data is in no file this run knows of).
struct Source {
    QString container;
    QString entry; // "" for a loose file
    // Which entry of that name (is_entry): its place and its name's bytes, where known.
    std::int64_t index = -1;
    QByteArray raw;
    bool gone = false;
};

class GatherPass {
public:
    GatherPass(const RebuildRun& run, RebuildLedger& ledger, const GamePlan& plan,
               const QString& work, Gathered* out)
        : m_run(run)
        , m_ledger(ledger)
        , m_plan(plan)
        , m_work(work)
        , m_out(*out)
        , m_tried(plan.wanted.size(), 0) {}

    Result run();

private:
    const AuditItem& holder(std::size_t i) const { return *m_plan.wanted[i].holders[m_tried[i]]; }
    const DatRom& rom(std::size_t i) const { return *m_plan.wanted[i].rom; }
    Source source_of(const AuditItem& holder) const;
    QString next_work_file() { return with_backslash(m_work) + QString::number(m_made++); }
    Result cannot_write() const {
        return Result::failure(kExtractWriteFailed,
                               m_work + QStringLiteral(": the ROMs cannot be written out to be "
                                                       "archived"));
    }
    Result read_loose(const QString& file, const std::vector<std::size_t>& which);
    Result read_archive(const QString& archive, const std::vector<std::size_t>& which);
    void refute(std::size_t i) { m_ledger.refute(&holder(i)); }

    const RebuildRun& m_run;
    RebuildLedger& m_ledger;
    const GamePlan& m_plan;
    const QString& m_work;
    Gathered& m_out;
    std::vector<std::size_t> m_tried; // of each ROM, the holders tried so far
    int m_made = 0;
    // Of the ROMs read in this round, the ones whose holder gave them, and their data.
    QSet<std::size_t> m_good;
    QHash<std::size_t, NewEntry> m_entry_of;
};

Source GatherPass::source_of(const AuditItem& holder) const {
    if (holder.archive.isEmpty()) return {holder.location, {}, -1, {}, false};
    if (const auto now = m_ledger.moved_to(holder.archive, holder.index, holder.name))
        return {now->archive, now->entry, now->index, now->raw, false};
    return {holder.archive, holder.name, holder.index, holder.raw_name,
            m_ledger.was_replaced(holder.archive)};
}

Result GatherPass::run() {
    std::vector<std::size_t> pending(m_plan.wanted.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    while (!pending.empty()) {
        if (m_run.stopped()) return RebuildRun::stop();
        // The next holder of each ROM still pending, grouped by the file or archive it is in.
        // (An archive that is a ROM itself is read whole apart from its entries.)
        std::map<std::pair<QString, bool>, std::vector<std::size_t>> by_container;
        std::vector<std::size_t> still;
        for (const std::size_t i : pending) {
            while (m_tried[i] < m_plan.wanted[i].holders.size() && source_of(holder(i)).gone) {
                m_out.why << holder(i).archive + QStringLiteral(" was replaced in this run");
                ++m_tried[i];
            }
            if (m_tried[i] < m_plan.wanted[i].holders.size()) {
                const Source s = source_of(holder(i));
                by_container[{s.container, s.entry.isEmpty()}].push_back(i);
            }
        }
        if (by_container.empty()) break;
        for (const auto& [key, which] : by_container) {
            m_good.clear();
            m_entry_of.clear();
            const Result r =
                key.second ? read_loose(key.first, which) : read_archive(key.first, which);
            if (!r.ok()) return r;
            for (const std::size_t i : which) {
                if (m_good.contains(i)) {
                    m_out.files.push_back(m_entry_of.value(i));
                    m_out.roms.push_back(m_plan.wanted[i].rom);
                    m_out.holders.push_back(&holder(i));
                } else {
                    refute(i);
                    ++m_tried[i];
                    still.push_back(i);
                }
            }
        }
        pending = still;
    }
    return {};
}

// Each ROM wanted from a loose file: the file itself when the ROM is all of it, else the data
// after its header written out, the file read once and hashed in both forms on the way.
Result GatherPass::read_loose(const QString& file, const std::vector<std::size_t>& which) {
    for (const std::size_t i : which) {
        const DatRom& wanted = rom(i);
        const AuditItem& from = holder(i);
        Result read;
        bool holds = false;
        NewEntry entry{wanted.name, file, {}, {}};
        // Behind a header: the same header recognised again, and the ROM after it; written
        // out without it unless the header is kept.
        const bool headered = how_item_holds(from, wanted) == HeldAs::HeaderRemoved;
        const bool strip = gives_bare(m_run, m_plan, from, wanted);
        if (!headered) {
            Hashes h;
            read = hash_file(file, wants_sha1(wanted), wants_md5(wanted), &h, m_run.events.cancel);
            holds = read.ok() && data_holds(h, wanted);
        } else {
            UniqueFd out;
            if (strip) {
                entry.file = next_work_file();
                Result why;
                out = create_new(entry.file, &why);
                if (!out.valid()) return cannot_write();
            }
            std::optional<FormHasher> hasher;
            std::int64_t opened = -1, at = 0;
            Result written;
            const bool md5 = wants_md5(wanted);
            read = stream_file(
                file,
                [&](const char* data, std::size_t n) {
                    if (!hasher)
                        hasher.emplace(m_run.audit.header_detectors(), opened, wants_sha1(wanted),
                                       md5, [md5](std::int64_t) { return md5; });
                    hasher->update(data, n);
                    if (strip && written.ok())
                        written = write_within(out.get(), data, n, &at, from.header,
                                               from.bare.size);
                },
                m_run.events.cancel, &opened);
            if (read.ok() && strip && (!written.ok() || !out.close().ok())) return cannot_write();
            if (read.ok() && hasher && hasher->status().ok()) {
                const DataForms forms = hasher->finish();
                holds = forms.header == from.header && data_holds(forms.bare, wanted);
            }
        }
        if (holds) {
            m_good.insert(i);
            m_entry_of.insert(i, entry);
        } else if (read.code == kStopped) {
            return read;
        } else {
            refute(i);
            m_out.why << file + (read.ok() ? QStringLiteral(" no longer holds it")
                                           : QStringLiteral(" cannot be read (") + read.why +
                                                 u')');
        }
    }
    return {};
}

// Every entry wanted from this archive in one pass, each to a file of its own named by number
// (an entry's name is never a path here). An archive that cannot be read, an entry that fails its
// check: the ROMs go on to their next holders.
Result GatherPass::read_archive(const QString& archive, const std::vector<std::size_t>& which) {
    // Each ROM's entry, by its place in the archive where that is known, else by its name.
    QHash<std::int64_t, QList<std::size_t>> by_index;
    QHash<QString, QList<std::size_t>> by_name;
    std::vector<Source> sources(m_plan.wanted.size());
    bool sha1 = false, md5 = false;
    for (const std::size_t i : which) {
        sources[i] = source_of(holder(i));
        if (sources[i].index >= 0)
            by_index[sources[i].index] << i;
        else
            by_name[sources[i].entry] << i;
        sha1 = sha1 || wants_sha1(rom(i));
        md5 = md5 || wants_md5(rom(i));
    }
    std::optional<FormHasher> hasher;
    QList<std::size_t> current;
    UniqueFd out, bare_out;
    QString out_path, bare_path, entry_name;
    std::int64_t entry_index = -1;
    QByteArray entry_raw;
    bool write_failed = false, raw = false;
    // An entry some ROM is taken from without its header: that part of its data goes to a file
    // of its own.
    const AuditItem* strip = nullptr;
    std::int64_t at = 0;
    Result ignored;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current.clear();
        for (const std::size_t i : by_index.value(e.index))
            if (is_entry(e, sources[i].index, sources[i].raw, sources[i].entry)) current << i;
        for (const std::size_t i : by_name.value(e.name))
            if (is_entry(e, -1, sources[i].raw, sources[i].entry)) current << i;
        if (current.isEmpty() || e.folder) return false;
        entry_name = e.name;
        entry_index = e.index;
        entry_raw = e.raw_name;
        hasher.emplace(m_run.audit.header_detectors(), e.size, sha1, md5,
                       [md5](std::int64_t) { return md5; });
        strip = nullptr;
        at = 0;
        for (const std::size_t i : std::as_const(current))
            if (gives_bare(m_run, m_plan, holder(i), rom(i))) strip = &holder(i);
        if (strip) {
            bare_path = next_work_file();
            bare_out = create_new(bare_path, &ignored);
        }
        // A deflated ZIP entry goes into an ordinary archive as it is stored, and TorrentZip
        // inflates a stored or deflated one as it deflates it again: only its data's check is
        // needed here, not a copy written out.
        raw = archive_kind(archive) == ArchiveKind::Zip && !e.encrypted &&
              (e.method_id == 8 || (m_run.request.torrentzip && e.method_id == 0));
        if (raw) {
            write_failed = strip && !bare_out.valid();
            return true;
        }
        out_path = next_work_file();
        out = create_new(out_path, &ignored);
        write_failed = !out.valid() || (strip && !bare_out.valid());
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) {
        hasher->update(data, size);
        if (!raw && !write_failed && !write_full(out.get(), data, size).ok()) write_failed = true;
        if (strip && !write_failed &&
            !write_within(bare_out.get(), data, size, &at, strip->header, strip->bare.size).ok())
            write_failed = true;
    };
    sink.done = [&](const Result& r) {
        const DataForms forms = hasher->finish();
        const bool closed = (raw || (out.valid() && out.close().ok())) &&
                            (!strip || (bare_out.valid() && bare_out.close().ok()));
        const auto damaged = [&](const QString& why) {
            m_out.why << archive + QStringLiteral(" is damaged (") + quoted_entry(entry_name) +
                             QStringLiteral(": ") + why + u')';
        };
        if (!r.ok()) {
            damaged(r.why);
            for (const std::size_t i : std::as_const(current))
                refute(i);
            return;
        }
        if (write_failed || !closed || !hasher->status().ok()) return;
        for (const std::size_t i : std::as_const(current)) {
            // A name met twice in one archive: the first copy that holds the ROM.
            if (m_good.contains(i)) continue;
            const bool bare = gives_bare(m_run, m_plan, holder(i), rom(i));
            // Behind a header (taken without it or not): the same header recognised again,
            // and the ROM after it.
            const bool holds =
                how_item_holds(holder(i), rom(i)) == HeldAs::HeaderRemoved
                    ? forms.header == holder(i).header && data_holds(forms.bare, rom(i))
                    : data_holds(forms.whole, rom(i));
            if (!holds) {
                damaged(QStringLiteral("its data is not the DAT's"));
                refute(i);
                continue;
            }
            m_good.insert(i);
            NewEntry taken{rom(i).name, bare ? bare_path : raw ? QString() : out_path, {}, {}};
            if (!bare && raw) {
                taken.archive = archive;
                taken.entry = entry_name;
                taken.entry_index = entry_index;
                taken.entry_raw = entry_raw;
            }
            m_entry_of.insert(i, taken);
        }
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(archive), {});
    const Result r = backend->read_entries(archive, {}, sink, {{}, m_run.events.cancel});
    if (r.code == kStopped) return r;
    if (!r.ok()) m_out.why << archive + QStringLiteral(" cannot be read (") + r.why + u')';
    if (write_failed) return cannot_write();
    return {};
}

} // namespace

Result gather_roms(const RebuildRun& run, RebuildLedger& ledger, const GamePlan& plan,
                   const QString& work, Gathered* out) {
    return GatherPass(run, ledger, plan, work, out).run();
}

} // namespace vt
