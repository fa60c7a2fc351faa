/*
 * Checks data read back against a DAT ROM, and checks a rebuilt archive entry by entry.
 * verify_rebuilt takes the backend for the archive kind and checks its layout. It then streams
 * every entry through a sink whose wants, data and done callbacks share one FormHasher and one
 * table of digests by entry name. Only after the whole read is that table compared with the ROMs
 * by name. The first read failure and the first hashing failure are kept, and they are reported
 * ahead of any mismatch.
 */
#include "dat/verify.h"

#include "archive/results.h"
#include "common/archive_kind.h"
#include "dat/match.h"

#include <QHash>

namespace vt {

bool wants_sha1(const DatRom& rom) {
    return !rom.sha1.isEmpty();
}

// MD5 is asked for only when the ROM gives no SHA-1, so at most one of the two is wanted for a
// ROM; a ROM with neither is judged by size and CRC alone.
bool wants_md5(const DatRom& rom) {
    return rom.sha1.isEmpty() && !rom.md5.isEmpty();
}

// The digests go into an AuditItem so that item_holds, the matcher's own rule, decides here too.
bool data_holds(const Hashes& hashes, const DatRom& rom) {
    AuditItem item;
    item.size = hashes.size;
    item.crc = hashes.crc;
    item.sha1 = hashes.sha1;
    item.md5 = hashes.md5;
    // What the ROM asks to be computed must have been: data whose digest failed holds nothing.
    if ((wants_sha1(rom) && item.sha1.isEmpty()) || (wants_md5(rom) && item.md5.isEmpty()))
        return false;
    return item_holds(item, rom);
}

Result verify_rebuilt(const QString& archive, ArchiveKind kind,
                      const std::vector<const DatRom*>& roms, ArchiveLayout layout,
                      const CancelToken& cancel, std::vector<Hashes>* read_back,
                      const HeaderDetectors* detectors) {
    const auto wrong = [&](const QString& why) {
        return Result::failure(kVerifyFailed, QStringLiteral("it did not read back as the DAT "
                                                             "says (") +
                                                  why + u')');
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(kind, {});
    if (!backend) return wrong(QStringLiteral("it is no archive"));
    if (const Result r = backend->check_layout(archive, layout); !r.ok()) return wrong(r.why);
    // These flags are unions over all the ROMs: each entry is hashed before its name is looked up,
    // so it gets every digest any ROM asks for.
    bool sha1 = false, md5 = false;
    QHash<QString, const DatRom*> by_name;
    for (const DatRom* rom : roms) {
        sha1 = sha1 || wants_sha1(*rom);
        md5 = md5 || wants_md5(*rom);
        by_name.insert(rom->name, rom);
    }
    // Used only when no detectors are passed, so the hasher always has a set to work with.
    const HeaderDetectors builtin;
    std::optional<FormHasher> hasher;
    QHash<QString, DataForms> found;
    QString current;
    Result failed, hashing;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.name;
        if (e.folder) return false;
        // A fresh hasher for each entry; SHA-1 is also computed whenever read_back is given, so
        // what it returns always carries one.
        hasher.emplace(detectors ? *detectors : builtin, e.size, sha1 || read_back, md5,
                       [md5](std::int64_t) { return md5; });
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) { hasher->update(data, size); };
    // Names read alike (two entries showing one name) are an entry the DAT does not list.
    bool twice = false;
    sink.done = [&](const Result& r) {
        const DataForms h = hasher->finish();
        if (!r.ok() && failed.ok()) failed = r;
        if (!hasher->status().ok() && hashing.ok()) hashing = hasher->status();
        // The name is checked before it is inserted, so a second entry with the same name sets
        // twice; its digests then replace those of the first.
        twice = twice || found.contains(current);
        found.insert(current, h);
    };
    if (const Result r = backend->read_entries(archive, {}, sink, {{}, cancel}); !r.ok())
        return r.code == kStopped ? r : wrong(r.why);
    if (!failed.ok()) return wrong(failed.why);
    if (!hashing.ok()) return wrong(hashing.why);
    // Two ROMs a and b against entries a, b and c give sizes 3 and 2, so the check fails. ROM
    // names are keys too, so two ROMs with one name count once.
    if (twice || found.size() != by_name.size()) return wrong(QStringLiteral("its entries differ"));
    for (auto it = by_name.constBegin(); it != by_name.constEnd(); ++it) {
        const auto f = found.constFind(it.key());
        // An entry passes with its whole data, or, when detectors are given and a header was
        // found, with the data after that header.
        if (f == found.constEnd() ||
            !(data_holds(f->whole, *it.value()) ||
              (detectors && f->header > 0 && data_holds(f->bare, *it.value()))))
            return wrong(quoted_entry(it.key()));
    }
    if (read_back) {
        read_back->clear();
        for (const DatRom* rom : roms)
            read_back->push_back(found.value(rom->name).whole);
    }
    return {};
}

} // namespace vt
