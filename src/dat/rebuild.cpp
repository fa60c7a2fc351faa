#include "dat/rebuild.h"

#include "archive/backend.h"
#include "archive/extract_target.h"
#include "archive/results.h"
#include "archive/zip/torrentzip.h"
#include "archive/zip/zip_copy.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_write_policy.h"
#include "common/archive_kind.h"
#include "common/errors.h"
#include "common/json_line.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "dat/audit_report.h"
#include "dat/hashing.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace vt {

namespace {

const char* kind_name(RebuildEvent::Kind kind) {
    switch (kind) {
    case RebuildEvent::Kind::Built:
        return "built";
    case RebuildEvent::Kind::Incomplete:
        return "incomplete";
    case RebuildEvent::Kind::Correct:
        return "correct";
    case RebuildEvent::Kind::Moved:
        return "moved";
    case RebuildEvent::Kind::Kept:
        return "kept";
    case RebuildEvent::Kind::Unwanted:
        return "unwanted";
    case RebuildEvent::Kind::Renamed:
        return "renamed";
    case RebuildEvent::Kind::Refused:
        return "refused";
    case RebuildEvent::Kind::Failed:
        break;
    }
    return "failed";
}

bool inside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(with_backslash(folder));
}

// A game's name as a file name: the characters no file name (here or on the file systems
// collections are shared on) can hold become '_'.
QString file_name_for(const QString& game) {
    QString out;
    out.reserve(game.size());
    for (const QChar c : game)
        out += c.unicode() < 0x20 || c.unicode() == 0x7F ||
                       QStringLiteral("/\\:*?\"<>|").contains(c)
                   ? QChar(u'_')
                   : c;
    if (out.isEmpty() || out == u"." || out == u"..") out.replace(u'.', u'_');
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// The stronger hashes a ROM asks to be checked.
bool wants_sha1(const DatRom& rom) {
    return !rom.sha1.isEmpty();
}
bool wants_md5(const DatRom& rom) {
    return rom.sha1.isEmpty() && !rom.md5.isEmpty();
}

// Whether data with `hashes` is the ROM's, by everything the DAT gives.
bool is_rom(const Hashes& hashes, const DatRom& rom) {
    if (rom.size >= 0 && hashes.size != rom.size) return false;
    if (rom.crc && hashes.crc != *rom.crc) return false;
    if (!rom.sha1.isEmpty() && hashes.sha1 != rom.sha1) return false;
    if (rom.sha1.isEmpty() && !rom.md5.isEmpty() && hashes.md5 != rom.md5) return false;
    return rom.crc || !rom.sha1.isEmpty() || !rom.md5.isEmpty();
}

// A file or an archive the ROMs are taken from.
QString container_of(const AuditItem& item) {
    return item.archive.isEmpty() ? item.location : item.archive;
}

// One ROM of a game to write, and the items that hold its data, best first.
struct Wanted {
    const DatRom* rom = nullptr;
    std::vector<const AuditItem*> holders;
};

// One game to build.
struct Plan {
    const DatGame* game = nullptr;
    QString file;   // "<game>.zip", made a valid file name
    QString target; // in the folder rebuilt into
    int of = 0;     // the ROMs looked for
    std::vector<Wanted> wanted;
    QString refusal; // why it is not built ("" when it may be)
};

RebuildEvent about_game(RebuildEvent::Kind kind, const Plan& plan, int count = 0,
                        const QString& detail = {}) {
    RebuildEvent e;
    e.kind = kind;
    e.game = plan.game->name;
    e.archive = plan.file;
    e.count = count;
    e.of = plan.of;
    e.detail = detail;
    return e;
}

RebuildEvent about_source(RebuildEvent::Kind kind, const QString& source,
                          const QString& detail = {}) {
    RebuildEvent e;
    e.kind = kind;
    e.source = source;
    e.detail = detail;
    return e;
}

// What one archive written for a game must hold: each ROM under its name.
Result read_back(const QString& archive, const std::vector<const DatRom*>& roms, bool torrentzip,
                 const CancelToken& cancel) {
    const auto wrong = [&](const QString& why) {
        return Result::failure(kVerifyFailed, QStringLiteral("it did not read back as the DAT "
                                                             "says (") +
                                                  why + u')');
    };
    if (torrentzip)
        if (const Result r = check_torrentzip(archive); !r.ok()) return wrong(r.why);
    bool sha1 = false, md5 = false;
    QHash<QString, const DatRom*> by_name;
    for (const DatRom* rom : roms) {
        sha1 = sha1 || wants_sha1(*rom);
        md5 = md5 || wants_md5(*rom);
        by_name.insert(rom->name, rom);
    }
    Hasher hasher(sha1, md5);
    QHash<QString, Hashes> found;
    QString current;
    Result failed;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.name;
        return !e.folder;
    };
    sink.data = [&](const char* data, std::size_t size) { hasher.update(data, size); };
    sink.done = [&](const Result& r) {
        const Hashes h = hasher.finish();
        if (!r.ok() && failed.ok()) failed = r;
        found.insert(current, h);
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    if (const Result r = backend->read_entries(archive, {}, sink, {{}, cancel}); !r.ok())
        return r.code == kStopped ? r : wrong(r.why);
    if (!failed.ok()) return wrong(failed.why);
    if (!hasher.status().ok()) return wrong(hasher.status().why);
    if (found.size() != by_name.size()) return wrong(QStringLiteral("its entries differ"));
    for (auto it = by_name.constBegin(); it != by_name.constEnd(); ++it) {
        const auto f = found.constFind(it.key());
        if (f == found.constEnd() || !is_rom(*f, *it.value()))
            return wrong(quoted_entry(it.key()));
    }
    return {};
}

class Rebuild {
public:
    Rebuild(const DatRebuildRequest& request, const DatRebuildEvents& events,
            DatRebuildSummary* summary)
        : m_request(request)
        , m_events(events)
        , m_summary(*summary) {}

    Result run();

private:
    void say(RebuildEvent e) {
        e.would = m_request.dry_run;
        if (m_events.event) m_events.event(e);
    }
    bool stopped() const { return m_events.cancel.requested(); }
    std::vector<Plan> plan();
    bool already_correct(const Plan& plan, const std::vector<const DatRom*>& roms) const;
    Result gather(Plan& plan, const QString& work, std::vector<CopiedEntry>* files,
                  std::vector<const DatRom*>* roms, std::vector<const AuditItem*>* used);
    Result write(const Plan& plan, const std::vector<CopiedEntry>& files,
                 const std::vector<const DatRom*>& roms);
    void build(Plan& plan);
    void move_sources();
    void unwanted();

    const DatRebuildRequest& m_request;
    const DatRebuildEvents& m_events;
    DatRebuildSummary& m_summary;
    QString m_to;
    Audit m_audit;
    QSet<QString> m_targets;              // archives this run wrote or found correct
    QSet<const AuditItem*> m_used;        // items that went into an archive read back
    QHash<QString, FileStamp> m_read_as;  // sources as they were when they were read
    int m_games = 0, m_done = 0;
};

std::vector<Plan> Rebuild::plan() {
    const AuditItemIndex holders(m_audit.items());
    std::vector<Plan> plans;
    for (const DatAudit& d : m_audit.results())
        for (const GameAudit& g : d.games) {
            Plan p;
            p.game = g.game;
            p.of = g.of;
            p.file = file_name_for(g.game->name) + QStringLiteral(".zip");
            p.target = with_backslash(m_to) + p.file;
            QSet<QString> names;
            for (const DatRom& rom : g.game->roms) {
                if (rom.disk || rom.status == DatRom::Status::BadDump ||
                    rom.status == DatRom::Status::NoDump)
                    continue;
                if (safe_entry_parts(rom.name, true).join(u'/') != rom.name)
                    p.refusal = quoted_entry(rom.name) + QStringLiteral(" is no safe entry name");
                if (names.contains(rom.name))
                    p.refusal = QStringLiteral("it names the ROM ") + quoted_entry(rom.name) +
                                QStringLiteral(" twice");
                names.insert(rom.name);
                Wanted w;
                w.rom = &rom;
                for (const int i : holders.candidates(rom)) {
                    const AuditItem& item = m_audit.items()[std::size_t(i)];
                    if (audit_item_holds(item, rom)) w.holders.push_back(&item);
                }
                // The copy already in place first, then loose files, then other archives.
                std::stable_sort(w.holders.begin(), w.holders.end(),
                                 [&](const AuditItem* a, const AuditItem* b) {
                                     const auto rank = [&](const AuditItem* x) {
                                         if (x->archive == p.target && x->name == rom.name)
                                             return 0;
                                         return x->archive.isEmpty() ? 1 : 2;
                                     };
                                     return rank(a) < rank(b);
                                 });
                if (!w.holders.empty()) p.wanted.push_back(w);
            }
            if (p.of > 0 && !p.wanted.empty() &&
                QFile::encodeName(p.file).size() > 255)
                p.refusal = QStringLiteral("its name is too long for a file name");
            plans.push_back(std::move(p));
        }
    // Two games meeting under one file name (letters' case aside, as some file systems see
    // them): neither is built.
    QHash<QString, QList<std::size_t>> by_file;
    for (std::size_t i = 0; i < plans.size(); ++i)
        if (plans[i].of > 0) by_file[plans[i].file.toCaseFolded()] << i;
    for (const QList<std::size_t>& meeting : std::as_const(by_file)) {
        if (meeting.size() < 2) continue;
        for (const std::size_t i : meeting) {
            QStringList others;
            for (const std::size_t j : meeting)
                if (j != i) others << plans[j].game->name;
            plans[i].refusal = plans[i].file + QStringLiteral(" is the file of ") +
                               others.join(QStringLiteral(", ")) + QStringLiteral(" too");
        }
    }
    return plans;
}

bool Rebuild::already_correct(const Plan& plan, const std::vector<const DatRom*>& roms) const {
    if (!QFileInfo(plan.target).isFile()) return false;
    QHash<QString, const AuditItem*> held;
    for (const AuditItem& item : m_audit.items())
        if (item.archive == plan.target) {
            if (item.damaged || held.contains(item.name)) return false;
            held.insert(item.name, &item);
        }
    if (held.size() != qsizetype(roms.size())) return false;
    for (const DatRom* rom : roms) {
        const AuditItem* item = held.value(rom->name);
        if (!item || !audit_item_holds(*item, *rom)) return false;
    }
    return !m_request.torrentzip || check_torrentzip(plan.target).ok();
}

// The data of the game's ROMs, each from the first of its holders that reads back as the ROM
// (size, CRC and the DAT's stronger hash): loose files as they are, entries of archives out
// into `work`. ROMs no holder gives are left out.
Result Rebuild::gather(Plan& plan, const QString& work, std::vector<CopiedEntry>* files,
                       std::vector<const DatRom*>* roms, std::vector<const AuditItem*>* used) {
    std::vector<std::size_t> pending(plan.wanted.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    std::vector<std::size_t> tried(plan.wanted.size(), 0);
    int made = 0;
    while (!pending.empty()) {
        if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
        // The next holder of each ROM still pending, grouped by the file or archive it is in.
        std::map<QString, std::vector<std::size_t>> by_container;
        std::vector<std::size_t> still;
        for (const std::size_t i : pending)
            if (tried[i] < plan.wanted[i].holders.size())
                by_container[container_of(*plan.wanted[i].holders[tried[i]])].push_back(i);
        if (by_container.empty()) break;
        for (const auto& [container, which] : by_container) {
            const std::optional<FileStamp> stamp = stamp_of(container);
            QSet<std::size_t> good;
            const AuditItem& first = *plan.wanted[which.front()].holders[tried[which.front()]];
            if (first.archive.isEmpty()) {
                for (const std::size_t i : which) {
                    const DatRom& rom = *plan.wanted[i].rom;
                    Hashes h;
                    if (hash_file(container, wants_sha1(rom), wants_md5(rom), &h,
                                  m_events.cancel)
                            .ok() &&
                        is_rom(h, rom)) {
                        good.insert(i);
                        files->push_back({rom.name, container, {}, {}});
                    }
                }
            } else {
                // Every entry wanted from this archive in one pass, each to a file of its own
                // named by number (an entry's name is never a path here).
                QHash<QString, QList<std::size_t>> by_entry;
                bool sha1 = false, md5 = false;
                for (const std::size_t i : which) {
                    by_entry[plan.wanted[i].holders[tried[i]]->name] << i;
                    sha1 = sha1 || wants_sha1(*plan.wanted[i].rom);
                    md5 = md5 || wants_md5(*plan.wanted[i].rom);
                }
                Hasher hasher(sha1, md5);
                QList<std::size_t> current;
                UniqueFd out;
                QString out_path, entry_name;
                bool write_failed = false, raw = false;
                EntrySink sink;
                sink.wants = [&](const ArchiveEntry& e) {
                    current = by_entry.value(e.name);
                    if (current.isEmpty() || e.folder) return false;
                    entry_name = e.name;
                    // A deflated ZIP entry goes into an ordinary archive as it is stored: only
                    // its data's check is needed here, not a copy to deflate again.
                    raw = !m_request.torrentzip && archive_kind(container) == ArchiveKind::Zip &&
                          e.method_id == 8 && !e.encrypted;
                    if (raw) {
                        write_failed = false;
                        return true;
                    }
                    out_path = with_backslash(work) + QString::number(made++);
                    out.reset(::open(QFile::encodeName(out_path).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                    write_failed = !out.valid();
                    return true;
                };
                sink.data = [&](const char* data, std::size_t size) {
                    hasher.update(data, size);
                    if (!raw && !write_failed && !write_full(out.get(), data, size).ok())
                        write_failed = true;
                };
                sink.done = [&](const Result& r) {
                    const Hashes h = hasher.finish();
                    const bool closed = raw || (out.valid() && out.close().ok());
                    if (!r.ok() || write_failed || !closed || !hasher.status().ok()) return;
                    for (const std::size_t i : std::as_const(current))
                        if (is_rom(h, *plan.wanted[i].rom)) {
                            good.insert(i);
                            if (raw)
                                files->push_back(
                                    {plan.wanted[i].rom->name, {}, container, entry_name});
                            else
                                files->push_back({plan.wanted[i].rom->name, out_path, {}, {}});
                        }
                };
                const std::unique_ptr<ArchiveBackend> backend =
                    backend_for(archive_kind(container), {});
                const Result r = backend->read_entries(container, {}, sink, {{}, m_events.cancel});
                if (r.code == kStopped) return r;
                // An archive that cannot be read, an entry that fails its check: the ROMs go
                // on to their next holders. A work folder that takes nothing ends the game.
                if (write_failed)
                    return Result::failure(kExtractWriteFailed,
                                           work + QStringLiteral(": the ROMs cannot be written "
                                                                 "out to be archived"));
            }
            for (const std::size_t i : which) {
                if (good.contains(i)) {
                    roms->push_back(plan.wanted[i].rom);
                    used->push_back(plan.wanted[i].holders[tried[i]]);
                    if (stamp && !m_read_as.contains(container)) m_read_as.insert(container, *stamp);
                } else {
                    ++tried[i];
                    still.push_back(i);
                }
            }
        }
        pending = still;
    }
    return {};
}

// The game's archive written beside where it goes, read back against the DAT, flushed, and only
// then given its name (over the old archive when there is one, which was read whole first).
Result Rebuild::write(const Plan& plan, const std::vector<CopiedEntry>& files,
                      const std::vector<const DatRom*>& roms) {
    FileClaim claim;
    if (const Result r = claim_archive(plan.target, &claim); !r.ok()) return r;
    // Entries taken over as they are stored go through a writer that copies them; otherwise
    // the engine's, which deflates on every core (and lays TorrentZip out).
    const bool copies = std::any_of(files.begin(), files.end(),
                                    [](const CopiedEntry& e) { return !e.archive.isEmpty(); });
    std::vector<SourceFile> sources;
    for (const CopiedEntry& e : files)
        sources.emplace_back(e.file, e.name);
    Zip writer;
    writer.keep_folders = true;
    writer.compression_level = m_request.level;
    writer.verify_files = true;
    writer.fresh_file = true;
    if (m_request.torrentzip) writer.policy = &torrentzip_write_policy();
    writer.cancel = m_events.cancel;
    const auto into = [&](const QString& path, int fd) {
        if (copies) return write_zip_copying(fd, files, m_request.level, m_events.cancel);
        writer.archive_path = path;
        return writer.compress_files(sources);
    };
    const auto check = [&](const QString& fresh) {
        return read_back(fresh, roms, m_request.torrentzip, m_events.cancel);
    };
    if (QFileInfo::exists(plan.target)) {
        Replacement replacement(plan.target, QStringLiteral("rebuild"));
        if (const Result r = replacement.begin(); !r.ok()) return r;
        if (const Result r = into(replacement.path(), replacement.fd()); !r.ok()) return r;
        return replacement.commit(check);
    }
    QString fresh;
    Result why;
    UniqueFd fd = create_beside(plan.target, QStringLiteral("rebuild"), &fresh, &why);
    if (!fd.valid()) return why;
    const auto gone = [&](const Result& r) {
        ::unlink(QFile::encodeName(fresh).constData());
        return r;
    };
    if (const Result r = into(fresh, fd.get()); !r.ok()) return gone(r);
    if (const Result r = fd.close(); !r.ok()) return gone(r);
    if (const Result r = check(fresh); !r.ok()) return gone(r);
    if (const Result r = sync_to_disk(fresh); !r.ok()) return gone(r);
    if (const Result r = rename_if_free(fresh, plan.target); !r.ok()) return gone(r);
    return sync_to_disk(plan.target);
}

void Rebuild::build(Plan& plan) {
    const int found = int(plan.wanted.size());
    if (plan.of == 0) {
        ++m_done; // nothing to look for
        return;
    }
    if (found == 0) {
        ++m_summary.missing;
        return;
    }
    if (!plan.refusal.isEmpty()) {
        ++m_summary.refused;
        say(about_game(RebuildEvent::Kind::Refused, plan, found, plan.refusal));
        return;
    }
    if (found < plan.of) {
        say(about_game(RebuildEvent::Kind::Incomplete, plan, found));
        if (!m_request.incomplete) {
            ++m_summary.incomplete;
            return;
        }
    }
    std::vector<const DatRom*> planned_roms;
    for (const Wanted& w : plan.wanted)
        planned_roms.push_back(w.rom);
    if (already_correct(plan, planned_roms)) {
        m_targets.insert(plan.target);
        say(about_game(RebuildEvent::Kind::Correct, plan, found));
        if (found == plan.of) {
            ++m_summary.correct;
            ++m_done;
        } else {
            ++m_summary.incomplete;
        }
        return;
    }
    if (plan.file != plan.game->name + QStringLiteral(".zip"))
        say(about_game(RebuildEvent::Kind::Renamed, plan));
    if (m_request.dry_run) {
        m_targets.insert(plan.target);
        for (const Wanted& w : plan.wanted)
            m_used.insert(w.holders.front());
        say(about_game(RebuildEvent::Kind::Built, plan, found));
        if (found == plan.of) {
            ++m_summary.built;
            ++m_done;
        } else {
            ++m_summary.incomplete;
        }
        return;
    }
    const QTemporaryDir work(temp_template(m_to, QString(), QStringLiteral("rebuild")));
    const auto failed = [&](const Result& r) {
        ++m_summary.failed;
        say(about_game(RebuildEvent::Kind::Failed, plan, found, r.why.isEmpty() ? result_text(r.code) : r.why));
    };
    if (!work.isValid()) return failed(Result::failure(kExtractWriteFailed, work.errorString()));
    std::vector<CopiedEntry> files;
    std::vector<const DatRom*> roms;
    std::vector<const AuditItem*> used;
    if (const Result r = gather(plan, work.path(), &files, &roms, &used); !r.ok()) {
        if (r.code != kStopped) failed(r);
        return;
    }
    // ROMs whose data did not read back from any holder are not there after all.
    const int got = int(roms.size());
    if (got < found) {
        if (got == 0) {
            ++m_summary.missing;
            return;
        }
        say(about_game(RebuildEvent::Kind::Incomplete, plan, got));
        if (!m_request.incomplete) {
            ++m_summary.incomplete;
            return;
        }
    }
    // The entries in the DAT's order (TorrentZip sorts them its own way).
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto rank = [&](const DatRom* rom) { return rom - plan.game->roms.data(); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rank(roms[a]) < rank(roms[b]);
    });
    std::vector<CopiedEntry> in_order;
    std::vector<const DatRom*> roms_in_order;
    for (const std::size_t i : order) {
        in_order.push_back(files[i]);
        roms_in_order.push_back(roms[i]);
    }
    if (const Result r = write(plan, in_order, roms_in_order); !r.ok()) {
        if (r.code != kStopped) failed(r);
        return;
    }
    m_targets.insert(plan.target);
    for (const AuditItem* item : used)
        m_used.insert(item);
    say(about_game(RebuildEvent::Kind::Built, plan, got));
    if (got == plan.of) {
        ++m_summary.built;
        ++m_done;
    } else {
        ++m_summary.incomplete;
    }
}

// With `move`: a source every file or entry of which went into an archive read back in this run
// goes; any other stays, with what was not used. Archives this run wrote or found correct stay
// whatever they hold.
void Rebuild::move_sources() {
    std::map<QString, std::vector<const AuditItem*>> parts;
    for (const AuditItem& item : m_audit.items())
        parts[container_of(item)].push_back(&item);
    for (const auto& [container, items] : parts) {
        if (m_targets.contains(container)) continue;
        QStringList unused;
        bool any = false;
        for (const AuditItem* item : items) {
            if (m_used.contains(item))
                any = true;
            else
                unused << (item->archive.isEmpty() ? item->name : quoted_entry(item->name));
        }
        if (!any) continue;
        if (!unused.isEmpty()) {
            say(about_source(RebuildEvent::Kind::Kept, container, unused.join(QStringLiteral(", "))));
            continue;
        }
        if (m_request.dry_run) {
            say(about_source(RebuildEvent::Kind::Moved, container));
            continue;
        }
        // Still the very file that was read, and no other run at work on it.
        FileClaim claim;
        Result r = claim_archive(container, &claim);
        if (r.ok() && stamp_of(container) != std::optional(m_read_as.value(container)))
            r = Result::failure(kVerifyFailed, QStringLiteral("it changed since it was read"));
        if (r.ok() && !QFile::remove(container))
            r = Result::failure(kVerifyFailed, QStringLiteral("it cannot be deleted"));
        if (r.ok())
            say(about_source(RebuildEvent::Kind::Moved, container));
        else
            say(about_source(RebuildEvent::Kind::Kept, container, r.why));
    }
}

void Rebuild::unwanted() {
    for (const AuditItem* item : m_audit.unknown())
        if (inside(item->location, m_to) && !m_targets.contains(container_of(*item)))
            say(about_source(RebuildEvent::Kind::Unwanted, item->location));
}

Result Rebuild::run() {
    m_to = QDir::cleanPath(QFileInfo(m_request.to).absoluteFilePath());
    if (QFileInfo::exists(m_to) && !QFileInfo(m_to).isDir())
        return Result::failure(kPathFileAccessError, m_to + QStringLiteral(": not a folder"));
    if (!m_request.dry_run && !QDir().mkpath(m_to))
        return Result::failure(kPathFileAccessError,
                               m_to + QStringLiteral(": the folder cannot be made"));
    if (!m_request.dry_run) clear_leftovers({m_to});
    // The folder rebuilt into is audited too: what is there already may be correct, or the very
    // ROMs another game needs.
    AuditRequest scan = m_request.audit;
    bool covered = false;
    QStringList paths;
    for (const QString& given : scan.paths) {
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        if (inside(m_to, path)) covered = true;
        if (!inside(path, m_to)) paths << given;
    }
    if (!covered && QFileInfo(m_to).isDir()) paths << m_to;
    scan.paths = paths;
    if (const Result r = m_audit.run(scan, {m_events.progress, m_events.cancel}); !r.ok())
        return r;
    m_summary.warnings << m_audit.warnings();

    std::vector<Plan> plans = plan();
    m_games = int(plans.size());
    int at = 0;
    for (Plan& p : plans) {
        if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
        if (m_events.progress)
            m_events.progress(QStringLiteral("Rebuilding %1 of %2: %3")
                                  .arg(++at)
                                  .arg(plans.size())
                                  .arg(p.game->name));
        build(p);
    }
    if (stopped()) return Result::failure(kStopped, QStringLiteral("stopped"));
    if (m_request.move) move_sources();
    unwanted();
    m_summary.all_done = m_done == m_games;

    // The folder as an audit now sees it.
    if (QFileInfo(m_to).isDir()) {
        AuditRequest after = m_request.audit;
        after.paths = QStringList{m_to};
        after.verify = false;
        Audit audit;
        if (const Result r = audit.run(after, {{}, m_events.cancel}); r.ok())
            for (const DatAudit& d : audit.results())
                m_summary.audit_lines << audit_summary(d);
    }
    return {};
}

} // namespace

QString rebuild_line(const RebuildEvent& e) {
    QString line;
    switch (e.kind) {
    case RebuildEvent::Kind::Built:
        line = QStringLiteral("Built %1 (%2 ROMs)").arg(e.archive).arg(e.count);
        break;
    case RebuildEvent::Kind::Incomplete:
        line = QStringLiteral("Incomplete %1 (%2 of %3)").arg(e.game).arg(e.count).arg(e.of);
        break;
    case RebuildEvent::Kind::Correct:
        line = QStringLiteral("Already correct: ") + e.game;
        break;
    case RebuildEvent::Kind::Moved:
        line = QStringLiteral("Moved from ") + e.source;
        break;
    case RebuildEvent::Kind::Kept:
        line = QStringLiteral("Kept %1: %2 not used").arg(e.source, e.detail);
        break;
    case RebuildEvent::Kind::Unwanted:
        line = QStringLiteral("Unwanted: ") + e.source;
        break;
    case RebuildEvent::Kind::Renamed:
        line = QStringLiteral("Renamed %1: its name is no valid file name, its archive is %2")
                   .arg(e.game, e.archive);
        break;
    case RebuildEvent::Kind::Refused:
        line = QStringLiteral("Refused %1: %2").arg(e.game, e.detail);
        break;
    case RebuildEvent::Kind::Failed:
        line = QStringLiteral("Error when rebuilding %1: %2").arg(e.game, e.detail);
        break;
    }
    return e.would ? QStringLiteral("Would: ") + line : line;
}

QString rebuild_json(const RebuildEvent& e) {
    QJsonObject o{{"event", QString::fromLatin1(kind_name(e.kind))}};
    if (!e.game.isEmpty()) o["game"] = e.game;
    if (!e.archive.isEmpty()) o["archive"] = e.archive;
    if (e.kind == RebuildEvent::Kind::Built || e.kind == RebuildEvent::Kind::Incomplete) {
        o["roms"] = e.count;
        o["of"] = e.of;
    }
    if (!e.source.isEmpty()) o["source"] = e.source;
    if (!e.detail.isEmpty()) o["detail"] = e.detail;
    if (e.would) o["dry_run"] = true;
    return json_line(o);
}

Result rebuild_to_dat(const DatRebuildRequest& request, const DatRebuildEvents& events,
                      DatRebuildSummary* summary) {
    *summary = {};
    return Rebuild(request, events, summary).run();
}

} // namespace vt
