#include "archive/extract_target.h"
#include "archive/results.h"
#include "archive/zip/torrentzip.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_backend.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/zip_write_policy.h"
#include "common/disk.h"
#include "common/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>

#include <algorithm>
#include <QFileInfo>
#include <QHash>

namespace vt {

namespace {

// Every entry of an archive, as stored, read after its layout was checked. An archive libzip
// cannot read (one that names an entry twice) cannot be rebuilt entry by entry.
Result list_as_stored(const QString& archive, const QString& password,
                      std::vector<ArchiveEntry>* entries,
                      std::vector<std::uint64_t>* offsets = nullptr) {
    OpenedZip opened;
    const Result r = open_for_reading(archive, password, &opened);
    if (!r.ok()) return r;
    if (opened.through_libarchive) {
        if (const QString twice = name_given_twice(archive); !twice.isEmpty())
            return names_twice(archive, kArchiveInconsistent, ZIP_ER_EXISTS);
        return Result::failure(kArchiveInconsistent,
                               archive + QStringLiteral(": ") +
                                   (r.warnings.isEmpty() ? opened.why_libarchive
                                                         : r.warnings.join(QStringLiteral("; "))));
    }
    const zip_int64_t count = zip_get_num_entries(opened.za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        ArchiveEntry e;
        if (!zip_entry(opened.za.get(), zip_uint64_t(i), &e))
            return Result::failure(kArchiveInconsistent,
                                   archive + QStringLiteral(": an entry cannot be read"));
        // Archivers that wrote '\' between folders wrote a folder's entry as an empty one whose
        // name ends in it.
        if (!e.folder && e.size == 0 && e.name.endsWith(u'\\')) {
            e.folder = true;
            e.name = e.name.chopped(1) + u'/';
        }
        entries->push_back(std::move(e));
    }
    if (offsets) *offsets = opened.offsets;
    return {};
}

// The files a rebuild stores: every file entry under its own file name, its name's bytes kept as
// they were. Entries that would meet once their folders are dropped leave the archive as it is.
Result flat_files(const std::vector<ArchiveEntry>& entries, std::vector<SourceFile>* files,
                  std::vector<std::size_t>* from) {
    QHash<QString, QString> seen;
    QHash<QByteArray, QString> seen_raw;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const ArchiveEntry& e = entries[at];
        if (e.folder) continue;
        const QStringList parts = safe_entry_parts(e.name, false);
        if (parts.isEmpty())
            return Result::failure(kUnsafeEntry, e.name + QStringLiteral(": an unsafe name"));
        const QString name = parts.last();
        const QByteArray raw_name =
            e.raw_name.mid(std::max(e.raw_name.lastIndexOf('/'), e.raw_name.lastIndexOf('\\')) + 1);
        if (seen.contains(name) || seen_raw.contains(raw_name))
            return Result::failure(kEntryClash,
                                   QStringLiteral("%1 and %2 would meet without their folders")
                                       .arg(seen.value(name, seen_raw.value(raw_name)), e.name));
        seen.insert(name, e.name);
        seen_raw.insert(raw_name, e.name);
        files->emplace_back(QString(), name, raw_name, e.utf8);
        from->push_back(at);
    }
    return {};
}

// Where each file's data lies in the archive, when every one can be read straight from it
// (stored or deflated, not encrypted, its sizes and CRC-32 known): the rebuild then needs no
// work folder. False when one cannot.
bool stored_in_place(const std::vector<ArchiveEntry>& entries,
                     const std::vector<std::uint64_t>& offsets,
                     const std::vector<std::size_t>& from, std::vector<SourceFile>* files) {
    if (offsets.size() != entries.size()) return false;
    for (std::size_t k = 0; k < files->size(); ++k) {
        const ArchiveEntry& e = entries[from[k]];
        if (e.encrypted || (e.method_id != 0 && e.method_id != 8) || e.size < 0 ||
            e.packed < 0 || !e.crc)
            return false;
    }
    for (std::size_t k = 0; k < files->size(); ++k) {
        const ArchiveEntry& e = entries[from[k]];
        StoredEntry stored;
        stored.local_offset = offsets[from[k]];
        stored.packed = std::uint64_t(e.packed);
        stored.size = std::uint64_t(e.size);
        stored.crc = *e.crc;
        stored.deflated = e.method_id == 8;
        stored.mtime = e.mtime;
        stored.read_only = e.read_only;
        (*files)[k].stored = stored;
    }
    return true;
}

// The files a TorrentZip rebuild stores: every file entry under its whole name (a set keeps its
// folders), and the folder entries (those with files below them are dropped by the writer).
Result whole_names(const std::vector<ArchiveEntry>& entries, std::vector<SourceFile>* files,
                   QStringList* folders, std::vector<std::size_t>* from) {
    QSet<QString> seen;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const ArchiveEntry& e = entries[at];
        // A folder's name without its closing '/' (a name ending in '/' names no file).
        const QStringList parts =
            safe_entry_parts(e.folder ? e.name.chopped(1) : e.name, true);
        if (parts.isEmpty()) {
            if (e.folder) continue; // "./" and the like name nothing
            return Result::failure(kUnsafeEntry, quoted_entry(e.name) +
                                                     QStringLiteral(": an unsafe name"));
        }
        const QString name = parts.join(u'/') + (e.folder ? QStringLiteral("/") : QString());
        if (seen.contains(name))
            return Result::failure(kEntryClash, QStringLiteral("the name ") + quoted_entry(name) +
                                                    QStringLiteral(" is given twice"));
        seen.insert(name);
        if (e.folder) {
            *folders << name;
        } else {
            files->emplace_back(QString(), name);
            from->push_back(at);
        }
    }
    return {};
}

// The data a rebuilt archive must hold: each file entry's size and CRC-32, in one order, so
// that two archives holding the same data under names read differently compare equal.
std::vector<std::pair<std::int64_t, std::uint32_t>> data_of(
    const std::vector<ArchiveEntry>& entries) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> out;
    for (const ArchiveEntry& e : entries)
        if (!e.folder) out.emplace_back(e.size, e.crc.value_or(0));
    std::sort(out.begin(), out.end());
    return out;
}

// A TorrentZip rebuild streams: every entry inflated as it is deflated again, on every core,
// with no work folder; what deflates past the bound spills into an unlinked file beside the
// archive. The new archive must then test whole and hold every file entry's data, by size and
// CRC-32, before it takes the old one's place.
Result rebuild_torrentzip_streaming(const QString& archive, const RebuildRequest& request,
                                    const ArchiveEvents& events,
                                    const std::vector<ArchiveEntry>& entries,
                                    const std::vector<SourceFile>& files,
                                    const std::vector<std::size_t>& from,
                                    const QStringList& folders, Replacement& replacement) {
    std::vector<TorrentZipEntry> laid;
    laid.reserve(files.size() + std::size_t(folders.size()));
    for (std::size_t k = 0; k < files.size(); ++k) {
        const ArchiveEntry& e = entries[from[k]];
        TorrentZipEntry entry;
        entry.name = files[k].entry;
        entry.path = archive;
        entry.index = std::int64_t(from[k]);
        entry.password = request.read_password;
        entry.size = e.size;
        entry.crc = e.crc;
        laid.push_back(std::move(entry));
    }
    for (const QString& folder : folders)
        laid.push_back({folder, {}});
    std::vector<TorrentZipLaid> made;
    if (Result r = write_torrentzip(replacement.fd(), laid, folder_part(archive), events.cancel,
                                    events.progress, nullptr, &made);
        !r.ok())
        return r.code == kArchiveWriteFailed ? r.about(archive) : r;
    const auto wanted = data_of(entries);
    const Result committed = replacement.commit([&](const QString& fresh) -> Result {
        // Every entry read through on every core, each to its own CRC-32, and together the
        // very data the old archive held.
        std::vector<ArchiveEntry> rebuilt;
        if (!list_as_stored(fresh, {}, &rebuilt).ok() || data_of(rebuilt) != wanted)
            return Result::failure(kVerifyFailed,
                                   QStringLiteral("the rebuilt archive did not read back whole"));
        std::vector<TorrentZipEntry> written;
        for (std::size_t i = 0; i < rebuilt.size(); ++i) {
            if (rebuilt[i].folder) continue;
            TorrentZipEntry e;
            e.name = rebuilt[i].name;
            e.index = std::int64_t(i);
            e.size = rebuilt[i].size;
            e.crc = rebuilt[i].crc;
            // An entry inflated again as it was deflated (the archive's directory lists it as it
            // was laid out): its stored bytes are compared rather than inflated once more.
            if (rebuilt.size() == made.size() && made[i].packed_crc &&
                rebuilt[i].raw_name == made[i].name &&
                rebuilt[i].size == std::int64_t(made[i].size) &&
                rebuilt[i].packed == std::int64_t(made[i].packed) && rebuilt[i].crc == made[i].crc)
                e.packed_crc = made[i].packed_crc;
            written.push_back(std::move(e));
        }
        const Result read = read_entries_through(fresh, {}, written, events.cancel);
        if (read.code == kStopped) return read;
        if (!read.ok())
            return Result::failure(kVerifyFailed,
                                   QStringLiteral("the rebuilt archive did not read back whole (") +
                                       read.why + u')');
        return {};
    });
    if (committed.ok() || committed.code == kStopped) return committed;
    return Result::failure(committed.code == kVerifyFailed ? kVerifyFailed : kArchiveWriteFailed,
                           committed.why);
}

// The rebuilt archive written beside the old one under a name of its own, and read back whole
// before it takes the old one's place: it must test good and hold every file entry's data, by
// size and CRC-32. `written` runs once the new archive is written, before it is read back.
Result write_rebuilt(const RebuildRequest& request, const ArchiveEvents& events,
                     const std::vector<ArchiveEntry>& entries,
                     const std::vector<SourceFile>& files, Replacement& replacement,
                     const std::function<void()>& written = {}) {
    Zip writer;
    writer.archive_path = replacement.path();
    writer.compression_level = request.level;
    writer.password = request.password;
    writer.verify_files = true;
    writer.fresh_file = true;
    writer.cancel = events.cancel;
    writer.file_progress = [&](const QString& path, int percent) {
        if (events.progress) events.progress(path, percent);
    };
    if (Result r = writer.compress_files(files); !r.ok()) return r;
    if (written) written();
    const auto wanted = data_of(entries);
    const Result committed = replacement.commit([&](const QString& fresh) -> Result {
        Zip check;
        check.archive_path = fresh;
        check.password = request.password;
        check.cancel = events.cancel;
        std::vector<ArchiveEntry> rebuilt;
        const Result tested = check.test();
        if (tested.code == kStopped) return tested;
        if (!tested.ok() || !list_as_stored(fresh, request.password, &rebuilt).ok() ||
            data_of(rebuilt) != wanted)
            return Result::failure(kVerifyFailed,
                                   QStringLiteral("the rebuilt archive did not read back whole"));
        return {};
    });
    if (committed.ok() || committed.code == kStopped) return committed;
    return Result::failure(committed.code == kVerifyFailed ? kVerifyFailed : kArchiveWriteFailed,
                           committed.why);
}

// The files below `folder`, as '/'-separated paths relative to it.
QStringList files_below(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    return out;
}

} // namespace

Result rebuild_zip(const RebuildRequest& request, const ArchiveEvents& events) {
    // An archive named through a link is rebuilt where it really lies; the link stays.
    const QString archive = behind_links(request.archive);
    if (archive.isEmpty())
        return Result::failure(kArchiveUnreadable,
                               request.archive + QStringLiteral(": a broken link"));
    if (const Result r = check_rewritable(archive); !r.ok()) return archive_result_of(r);
    // Another run must not change it between the listing and the replacement.
    FileClaim claim;
    if (!request.check_only)
        if (Result r = claim_archive(archive, &claim); !r.ok()) return r;

    // What it holds, listed before anything is written. The rebuild holds what was listed:
    // the archive must still be that very file when its replacement begins (from then on the
    // replacement itself sees any change).
    const std::optional<FileStamp> listed = stamp_of(archive);
    std::vector<ArchiveEntry> entries;
    std::vector<std::uint64_t> offsets;
    if (const Result r = list_as_stored(archive, request.read_password, &entries, &offsets);
        !r.ok())
        return r;
    // A folder is rebuilt as a folder (or dropped), never as data: an entry named as one that
    // holds data anyway would lose it.
    for (const ArchiveEntry& e : entries)
        if (e.folder && e.size != 0)
            return Result::failure(kUnsupported,
                                   quoted_entry(e.name) +
                                       QStringLiteral(": named as a folder, yet it holds %1 "
                                                      "bytes, which a rebuild would lose")
                                           .arg(e.size));
    // A rebuild drops the entries' folders; a TorrentZip one keeps the set as it is, names
    // and empty folders too.
    std::vector<SourceFile> files;
    QStringList folders;
    std::vector<std::size_t> from; // each file's entry
    if (const Result r = request.torrentzip ? whole_names(entries, &files, &folders, &from)
                                            : flat_files(entries, &files, &from);
        !r.ok())
        return r;
    if (request.torrentzip && !request.password.isEmpty())
        return Result::failure(kUnsupported,
                               QStringLiteral("TorrentZip archives hold no password"));
    // An ordinary rebuild stores files only: an archive that holds none (no entry, or folders
    // only) would come out of it with its folders lost and nothing gained. It stays as it is.
    if (!request.torrentzip && files.empty()) {
        Result left;
        left.warnings << QString::fromLatin1(kHoldsNoFile);
        return left;
    }
    if (request.check_only) return {};
    // An archive TorrentZip already whose data tests good is the very archive a rebuild would
    // write: it stays as it is.
    if (request.torrentzip && check_torrentzip(archive).ok()) {
        Zip test;
        test.archive_path = archive;
        test.cancel = events.cancel;
        Result tested = test.test();
        if (tested.code == kStopped) return tested;
        if (tested.ok()) {
            tested.warnings << QString::fromLatin1(kAlreadyTorrentZip);
            return tested;
        }
    }
    Replacement replacement(archive, QStringLiteral("rebuild"));
    if (const Result r = replacement.begin(); !r.ok()) return archive_result_of(r);
    if (!listed || replacement.original() != *listed)
        return Result::failure(kArchiveWriteFailed,
                               archive + QStringLiteral(": it changed while its entries were "
                                                        "being listed; it was not rebuilt"));
    if (request.torrentzip)
        return rebuild_torrentzip_streaming(archive, request, events, entries, files, from,
                                            folders, replacement);

    // Each file's data straight from its entry where every one can be read so; else out into
    // the work folder, every file under its own name.
    const bool in_place = stored_in_place(entries, offsets, from, &files);
    if (in_place) {
        for (SourceFile& f : files)
            f.path = archive;
        return write_rebuilt(request, events, entries, files, replacement);
    }
    QString work = request.work_folder;
    if (work.isEmpty() && request.make_work_folder)
        if (const Result r = request.make_work_folder(&work); !r.ok()) return r;
    // An empty folder is the current one: the entries would land among the user's files, and
    // cleaning up would remove them all.
    if (work.isEmpty())
        return Result::failure(kExtractWriteFailed,
                               QStringLiteral("its entries must be unpacked first, and there is "
                                              "no work folder to unpack them into"));
    QStringList written;
    Zip reader;
    reader.archive_path = archive;
    reader.password = request.read_password;
    reader.target_folder = work;
    reader.keep_folders = request.torrentzip;
    reader.cancel = events.cancel;
    reader.file_progress = [&](const QString& path, int percent) {
        if (percent == 100) written << path;
        if (events.progress) events.progress(path, percent);
    };
    const auto cleanup = [&] { QDir(work).removeRecursively(); };
    if (Result r = reader.extract(); !r.ok()) {
        cleanup();
        return r;
    }
    if (written.size() != qsizetype(files.size())) {
        cleanup();
        return Result::failure(
            kVerifyFailed,
            QStringLiteral("%1 of its %2 files came out").arg(written.size()).arg(files.size()));
    }
    // Every file under its own name, exactly: a work folder that ignores case keeps one file for
    // "Game.nes" and "game.nes", and the rebuild would store it twice.
    QStringList expected, there = files_below(work);
    for (SourceFile& f : files) {
        f.path = with_backslash(work) + f.entry;
        expected << f.entry;
    }
    expected.sort();
    there.sort();
    if (there != expected) {
        cleanup();
        return Result::failure(kVerifyFailed,
                               QStringLiteral("its files did not all come out under their own "
                                              "names (the work folder %1 may ignore case)")
                                   .arg(work));
    }

    const Result r = write_rebuilt(request, events, entries, files, replacement, cleanup);
    cleanup();
    return r;
}

} // namespace vt
