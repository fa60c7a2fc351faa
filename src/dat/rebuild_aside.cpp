#include "dat/rebuild_aside.h"

#include "archive/results.h"
#include "common/crash_point.h"
#include "common/disk.h"
#include "common/paths.h"
#include "dat/hashing.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace vt {

namespace {

QString entry_list(const std::vector<ArchiveEntry>& entries) {
    QStringList names;
    for (const ArchiveEntry& e : entries)
        names << quoted_entry(e.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

Result AsideKeeper::keep(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                         const std::vector<Hashes>& fresh, const std::vector<const DatRom*>& roms) {
    if (const QString outside = outside_entries(plan, held); !outside.isEmpty())
        return keep_whole(plan, held, outside);
    std::vector<ArchiveEntry> left;
    if (const Result r = leftovers(plan, held, fresh, roms, &left); !r.ok()) return r;
    return keep_leftovers(plan, left);
}

void AsideKeeper::replaced(const GamePlan& plan) {
    if (m_pending_to_sort) m_run.say(*m_pending_to_sort);
    m_ledger.replaced(plan.target);
    for (const Move& m : m_pending_moves)
        m_ledger.moved(plan.target, m.index, m.entry, m.now);
}

void AsideKeeper::forget() {
    m_pending_to_sort.reset();
    m_pending_moves.clear();
}

Result AsideKeeper::say_would_keep(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                                   const std::vector<Hashes>& would,
                                   const std::vector<const DatRom*>& roms) {
    std::vector<ArchiveEntry> left;
    if (const Result r = leftovers(plan, held, would, roms, &left); !r.ok()) return r;
    m_pending_moves.clear();
    const QString outside = outside_entries(plan, held);
    if (left.empty() && outside.isEmpty()) return {};
    RebuildEvent e = about_source(RebuildEvent::Kind::ToSort, plan.target,
                                  outside.isEmpty()
                                      ? entry_list(left)
                                      : QStringLiteral("all it held (") + outside + u')');
    e.archive = m_run.to_sort_name(plan.file);
    m_run.say(e);
    return {};
}

// An entry may go with the old archive only when its data is known, by its SHA-1, to be in the
// new archive or elsewhere in the folder: one that agrees in size and CRC alone is read for its
// SHA-1 first (a dry run reads nothing and takes such an entry for held). Links and entries that
// cannot be read stay. Entries are told apart by their place in the archive (two names that
// read alike are two entries). Where each entry that goes will lie is noted for the games after
// this one.
Result AsideKeeper::leftovers(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                                const std::vector<Hashes>& fresh,
                                const std::vector<const DatRom*>& roms,
                                std::vector<ArchiveEntry>* left) {
    left->clear();
    m_pending_moves.clear();
    const bool dry = m_run.request.dry_run;
    // An entry whose place the listing does not give is told by its name: a name met twice
    // then stays.
    QHash<QString, int> named;
    for (const ArchiveEntry& e : held)
        ++named[e.name];
    const auto plain = [&](const ArchiveEntry& e) {
        return !e.folder && !e.link && e.crc && (e.index >= 0 || named.value(e.name) == 1);
    };
    const auto fresh_match = [&](const ArchiveEntry& e) {
        return std::any_of(fresh.begin(), fresh.end(), [&](const Hashes& h) {
            return h.size == e.size && h.crc == *e.crc;
        });
    };
    std::vector<const ArchiveEntry*> unknown;
    for (const ArchiveEntry& e : held)
        if (plain(e) && (fresh_match(e) || m_ledger.holds(e.size, *e.crc, {}) !=
                                               RebuildLedger::Answer::No))
            unknown.push_back(&e);
    const auto unknown_one = [&](const ArchiveEntry& e) -> const ArchiveEntry* {
        for (const ArchiveEntry* u : unknown)
            if (is_entry(e, u->index, u->raw_name, u->name)) return u;
        return nullptr;
    };
    QHash<const ArchiveEntry*, QByteArray> sha1_of;
    if (!unknown.empty() && !dry) {
        Hasher hasher(true, false);
        const ArchiveEntry* current = nullptr;
        EntrySink sink;
        sink.wants = [&](const ArchiveEntry& e) {
            current = e.folder ? nullptr : unknown_one(e);
            return current != nullptr;
        };
        sink.data = [&](const char* data, std::size_t n) { hasher.update(data, n); };
        sink.done = [&](const Result& r) {
            const Hashes h = hasher.finish();
            if (r.ok() && hasher.status().ok()) sha1_of.insert(current, h.sha1);
        };
        const std::unique_ptr<ArchiveBackend> backend = backend_for(plan.kind, {});
        if (const Result r = backend->read_entries(plan.target, {}, sink, {{}, m_run.events.cancel});
            r.code == kStopped)
            return r;
    }
    for (const ArchiveEntry& e : held) {
        if (e.folder && !e.link) continue;
        bool goes = false;
        if (std::find(unknown.begin(), unknown.end(), &e) != unknown.end()) {
            const QByteArray sha1 = sha1_of.value(&e);
            for (std::size_t i = 0; i < fresh.size() && !goes; ++i) {
                const Hashes& h = fresh[i];
                if (h.size != e.size || h.crc != *e.crc) continue;
                if (dry ? (sha1.isEmpty() || h.sha1.isEmpty() || h.sha1 == sha1)
                        : (!sha1.isEmpty() && h.sha1 == sha1)) {
                    m_pending_moves.push_back({e.index, e.name, {plan.target, roms[i]->name}});
                    goes = true;
                }
            }
            if (!goes) {
                const RebuildLedger::Answer a = m_ledger.holds(e.size, *e.crc, sha1);
                if (a == RebuildLedger::Answer::Yes ||
                    (dry && a == RebuildLedger::Answer::Unknown)) {
                    Hashes h;
                    h.size = e.size;
                    h.crc = *e.crc;
                    h.sha1 = sha1;
                    if (const auto at = m_ledger.place_of(h))
                        m_pending_moves.push_back({e.index, e.name, *at});
                    goes = true;
                }
            }
        }
        if (!goes) left->push_back(e);
    }
    return {};
}

// The entries of the game's old archive that no new archive holds, copied as they are stored
// into an archive of their own in ToSort, read back entry by entry and flushed before the old
// archive may go.
Result AsideKeeper::keep_leftovers(const GamePlan& plan,
                                     const std::vector<ArchiveEntry>& entries) {
    if (entries.empty()) return {};
    if (const Result r = m_run.make_to_sort(); !r.ok()) return r;
    // Each copied as it is stored, under its own name's bytes: two names that read alike stay
    // two entries.
    std::vector<NewEntry> copies;
    for (const ArchiveEntry& e : entries) {
        NewEntry copy{e.name, {}, plan.target, e.name};
        copy.entry_index = e.index;
        copy.entry_raw = e.raw_name;
        copy.raw_name = e.raw_name;
        copy.raw_utf8 = e.utf8;
        copies.push_back(copy);
    }
    const QString dest = m_run.to_sort_name(plan.file);
    QString fresh;
    Result why;
    UniqueFd fd = create_beside(dest, QStringLiteral("rebuild"), &fresh, &why);
    if (!fd.valid()) return why;
    const auto gone = [&](const Result& r) {
        (void)remove_file(fresh);
        return Result::failure(r.code == kStopped ? kStopped : kArchiveWriteFailed,
                               r.code == kStopped ? r.why
                                                  : QStringLiteral("what ") + plan.target +
                                                        QStringLiteral(" holds besides cannot "
                                                                       "be kept in ToSort (") +
                                                        r.why + u')');
    };
    NewArchiveRequest request;
    request.path = fresh;
    request.fd = fd.get();
    request.entries = copies;
    const std::unique_ptr<ArchiveBackend> backend = backend_for(plan.kind, {});
    if (const Result r = backend->write_new(request, {{}, m_run.events.cancel}); !r.ok())
        return gone(r);
    if (const Result r = fd.close(); !r.ok()) return gone(r);
    if (const Result r = give_new_file_mode(fresh); !r.ok()) return gone(r);
    // Read back: every entry there, in the order written, whole, under its name's bytes, with
    // the size and CRC the old archive gave it.
    QSet<std::size_t> good;
    std::size_t current = 0, next = 0;
    Result bad;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = next++;
        const ArchiveEntry* w = current < entries.size() ? &entries[current] : nullptr;
        if (!w || !is_entry(e, std::int64_t(current), w->raw_name, w->name) || e.size != w->size ||
            e.crc != w->crc) {
            bad = Result::failure(kVerifyFailed, quoted_entry(e.name) +
                                                     QStringLiteral(" did not read back"));
            return false;
        }
        return true;
    };
    sink.data = [](const char*, std::size_t) {};
    sink.done = [&](const Result& r) {
        if (r.ok())
            good.insert(current);
        else if (bad.ok())
            bad = r;
    };
    if (const Result r = backend->read_entries(fresh, {}, sink, {{}, m_run.events.cancel}); !r.ok())
        return gone(r);
    if (!bad.ok()) return gone(bad);
    if (std::size_t(good.size()) != entries.size())
        return gone(Result::failure(kVerifyFailed, QStringLiteral("its entries differ")));
    if (const Result r = sync_to_disk(fresh); !r.ok()) return gone(r);
    if (const Result r = rename_if_free(fresh, dest); !r.ok()) return gone(r);
    if (const Result r = sync_to_disk(dest); !r.ok()) return r;
    crash_point("rebuild-tosort");
    for (std::size_t k = 0; k < entries.size(); ++k)
        m_pending_moves.push_back({entries[k].index,
                                   entries[k].name,
                                   {dest, entries[k].name, std::int64_t(k), entries[k].raw_name}});
    // Said once the old archive has gone: until then it still holds all of it.
    m_pending_to_sort =
        about_source(RebuildEvent::Kind::ToSort, plan.target, entry_list(entries));
    m_pending_to_sort->archive = dest;
    return {};
}

QString AsideKeeper::outside_entries(const GamePlan& plan,
                                     const std::vector<ArchiveEntry>& held) const {
    QStringList found;
    QString what;
    const Result r = backend_for(plan.kind, {})->bytes_outside_entries(plan.target, &what);
    if (!r.ok())
        found << QStringLiteral("what it holds outside its entries cannot be told (") + r.why +
                     u')';
    else if (!what.isEmpty())
        found << what;
    // An entry named as a folder is copied as a folder: data it holds would not be.
    for (const ArchiveEntry& e : held)
        if (e.folder && !e.link && e.size > 0)
            found << quoted_entry(e.name) + QStringLiteral(", named as a folder, holding data");
    return found.join(QStringLiteral(", "));
}

Result AsideKeeper::keep_whole(const GamePlan& plan, const std::vector<ArchiveEntry>& held,
                                 const QString& outside) {
    if (const Result r = m_run.make_to_sort(); !r.ok()) return r;
    const QString dest = m_run.to_sort_name(plan.file);
    if (!link_file(plan.target, dest).ok())
        if (const Result r = m_run.copy_checked(plan.target, dest, stamp_of(plan.target)); !r.ok())
            return Result::failure(r.code == kStopped ? kStopped : kArchiveWriteFailed,
                                   r.code == kStopped
                                       ? r.why
                                       : plan.target + QStringLiteral(" cannot be kept whole in "
                                                                      "ToSort (") +
                                             r.why + u')');
    if (const Result r = sync_to_disk(dest); !r.ok()) return r.about(dest);
    crash_point("rebuild-tosort");
    for (const ArchiveEntry& e : held)
        if (!e.folder || e.link)
            m_pending_moves.push_back({e.index, e.name, {dest, e.name, e.index, e.raw_name}});
    m_pending_to_sort = about_source(RebuildEvent::Kind::ToSort, plan.target,
                                     QStringLiteral("all it held (") + outside + u')');
    m_pending_to_sort->archive = dest;
    return {};
}

} // namespace vt
