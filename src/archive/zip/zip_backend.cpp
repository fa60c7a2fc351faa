#include "archive/zip/zip_backend.h"

#include "archive/libarchive/libarchive_walk.h"
#include "archive/results.h"
#include "archive/zip/deflate_work.h"
#include "archive/zip/torrentzip.h"
#include "archive/zip/zip_copy.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_outside_entries.h"
#include "archive/zip/zip_read_ahead.h"
#include "archive/zip/zip_write_policy.h"
#include "common/paths.h"

#include <algorithm>
#include <optional>

namespace vt {

namespace {

// ZIP archives through the ZIP engine (libzip), one engine per call so no member carries over
// from one archive to the next. What the run will do next is worked at ahead, on every core:
// the files it will store are deflated, the small archives it will extract are read.
class ZipBackend final : public ArchiveBackend {
public:
    ArchiveKind kind() const override { return ArchiveKind::Zip; }
    bool can_write() const override { return true; }
    bool can_rewrite() const override { return true; }

    void will_compress(const QStringList& paths, int level, const CancelToken& cancel) override {
        if (level <= 0) return;
        m_ahead.emplace(std::clamp(level, 1, 9), cancel);
        for (const QString& p : paths)
            m_ahead->plan(p);
        m_ahead->start();
    }

    void will_torrentzip(const std::vector<CompressRequest>& archives,
                         const CancelToken& cancel) override {
        m_torrentzip_ahead.emplace(cancel);
        for (const CompressRequest& a : archives) {
            std::vector<TorrentZipEntry> entries;
            for (const SourceFile& f : a.files)
                entries.push_back({f.entry, f.path});
            m_torrentzip_ahead->plan_archive(entries, folder_part(a.archive));
        }
        m_torrentzip_ahead->start();
    }

    void will_write_new(const std::vector<NewArchiveRequest>& archives,
                        const CancelToken& cancel) override {
        for (const NewArchiveRequest& a : archives) {
            if (a.layout == ArchiveLayout::TorrentZip) {
                std::vector<TorrentZipEntry> laid;
                // What cannot be planned is written the ordinary way, saying why.
                if (!m_sources.add(copied(a.entries), &laid).ok()) continue;
                if (!m_torrentzip_ahead) m_torrentzip_ahead.emplace(cancel);
                for (std::size_t i = 0; i < laid.size(); ++i)
                    if (laid[i].index >= 0)
                        m_ahead_index.insert(ahead_key(a.entries[i]), laid[i].index);
                m_torrentzip_ahead->plan_archive(laid, folder_part(a.path));
                continue;
            }
            // Copies are taken as they are stored: only files are deflated, at the one level.
            if (a.level <= 0 || takes_copies(a) ||
                (m_ahead && m_ahead->level() != std::clamp(a.level, 1, 9)))
                continue;
            if (!m_ahead) m_ahead.emplace(std::clamp(a.level, 1, 9), cancel);
            for (const NewEntry& e : a.entries)
                m_ahead->plan(e.file);
        }
        if (m_torrentzip_ahead) m_torrentzip_ahead->start();
        if (m_ahead) m_ahead->start();
    }

    void drop_ahead(const NewEntry& entry) override {
        if (!entry.archive.isEmpty()) {
            const std::int64_t index = m_ahead_index.value(ahead_key(entry), -1);
            if (m_torrentzip_ahead && index >= 0) m_torrentzip_ahead->drop(entry.archive, index);
            return;
        }
        if (m_torrentzip_ahead) m_torrentzip_ahead->drop(entry.file);
        if (m_ahead) m_ahead->drop(entry.file);
    }

    void will_read(const QStringList& archives, const QString& password,
                   const CancelToken& cancel) override {
        m_read_ahead.emplace(cancel);
        for (const QString& a : archives)
            if (archive_kind(a) == ArchiveKind::Zip) m_read_ahead->plan(a, password);
        m_read_ahead->start();
    }

    Result compress(const CompressRequest& request, const ArchiveEvents& events) override {
        Zip zip = engine(request.archive, request.password, events);
        zip.keep_folders = request.keep_folders;
        zip.compression_level = request.level;
        zip.verify_files = request.verify;
        // TorrentZip deflates its own way: the run's deflating ahead is not for it.
        zip.ahead = m_ahead && !request.torrentzip ? &*m_ahead : nullptr;
        if (request.torrentzip) {
            zip.policy = &torrentzip_write_policy();
            zip.empty_folders = request.empty_folders;
            if (m_torrentzip_ahead) zip.torrentzip_ahead = &*m_torrentzip_ahead;
        }
        const Result r = zip.compress_files(request.files);
        // What an archive that failed did not take is let go.
        if (request.torrentzip && m_torrentzip_ahead)
            for (const SourceFile& f : request.files)
                m_torrentzip_ahead->drop(f.path);
        return r;
    }

    Result extract(const ExtractRequest& request, const ArchiveEvents& events) override {
        Zip zip = engine(request.archive, request.password, events);
        zip.target_folder = request.target;
        zip.keep_folders = request.keep_folders;
        zip.only_extensions = request.only_extensions;
        zip.sync_files = request.sync;
        zip.approve = request.approve;
        zip.leave_out = request.leave_out;
        zip.read_ahead = m_read_ahead ? &*m_read_ahead : nullptr;
        return zip.extract();
    }

    Result test(const QString& archive, const QString& password,
                const ArchiveEvents& events) override {
        return engine(archive, password, events).test();
    }

    Result read_entries(const QString& archive, const QString& password, const EntrySink& sink,
                        const ArchiveEvents& events) override {
        return engine(archive, password, events).read_entries(sink);
    }

    Result list(const QString& archive, const QString& password,
                const std::function<bool(const ArchiveEntry&)>& entry) override {
        return engine(archive, password, {}).list(entry);
    }

    // An archive whose central directory is lost or cut lists nothing through libzip; its
    // local headers still say what lies before the damage. The listing fails all the same.
    Result list_readable(const QString& archive, const QString& password,
                         const std::function<bool(const ArchiveEntry&)>& entry) override {
        bool given = false;
        const Result listed = list(archive, password, [&](const ArchiveEntry& e) {
            given = true;
            return entry(e);
        });
        if (listed.ok() || given ||
            (listed.code != kNotAnArchive && listed.code != kArchiveInconsistent))
            return listed;
        list_zip_local_headers(archive, password, entry);
        return listed;
    }

    Result remove_entries(const QString& archive, const EntryFilter& which,
                          const ArchiveEvents& events) override {
        Zip zip = engine(archive, {}, events);
        zip.filter = which;
        return zip.delete_entries();
    }

    Result set_attributes(const QString& archive, int dos_bits,
                          const ArchiveEvents& events) override {
        return engine(archive, {}, events).set_attributes(dos_bits);
    }

    Result rebuild(const RebuildRequest& request, const ArchiveEvents& events) override {
        return rebuild_zip(request, events);
    }

    Result write_new(const NewArchiveRequest& request, const ArchiveEvents& events) override {
        if (takes_copies(request)) {
            // TorrentZip deflates every entry itself, inflating the copies as it goes: a stream
            // taken over as it is stored would not be its bytes.
            if (request.layout == ArchiveLayout::TorrentZip) {
                std::vector<TorrentZipEntry> laid;
                if (Result r = m_sources.add(copied(request.entries), &laid); !r.ok()) return r;
                return write_torrentzip(request.fd, laid, folder_part(request.path),
                                        events.cancel, {},
                                        m_torrentzip_ahead ? &*m_torrentzip_ahead : nullptr);
            }
            return write_zip_copying(request.fd, copied(request.entries), request.level,
                                     events.cancel);
        }
        std::vector<SourceFile> sources;
        sources.reserve(request.entries.size());
        for (const NewEntry& e : request.entries)
            sources.emplace_back(e.file, e.name, e.raw_name, e.raw_utf8);
        Zip zip = engine(request.path, {}, events);
        zip.keep_folders = true;
        zip.compression_level = request.level;
        // The caller reads the new archive back against what it must hold before it is named:
        // the files need not be read back here as well.
        zip.verify_files = false;
        zip.fresh_file = true;
        // The run's work ahead when it has every file of this archive; else the engine deflates
        // them on every core itself rather than one by one.
        if (m_ahead && m_ahead->level() == std::clamp(request.level, 1, 9) &&
            request.layout == ArchiveLayout::Standard &&
            std::all_of(request.entries.begin(), request.entries.end(),
                        [&](const NewEntry& e) { return m_ahead->has(e.file); }))
            zip.ahead = &*m_ahead;
        if (request.layout == ArchiveLayout::TorrentZip) {
            zip.policy = &torrentzip_write_policy();
            if (m_torrentzip_ahead) zip.torrentzip_ahead = &*m_torrentzip_ahead;
        }
        return zip.compress_files(sources);
    }

    Result check_layout(const QString& archive, ArchiveLayout layout) override {
        return layout == ArchiveLayout::TorrentZip ? check_torrentzip(archive) : Result();
    }

    bool looks_laid_out(const QString& archive, ArchiveLayout layout) override {
        return layout == ArchiveLayout::TorrentZip ? looks_torrentzip(archive) : true;
    }

    Result bytes_outside_entries(const QString& archive, QString* what) override {
        return zip_bytes_outside_entries(archive, what);
    }

private:
    static bool takes_copies(const NewArchiveRequest& request) {
        return std::any_of(request.entries.begin(), request.entries.end(),
                           [](const NewEntry& e) { return !e.archive.isEmpty(); });
    }
    static std::vector<CopiedEntry> copied(const std::vector<NewEntry>& entries) {
        std::vector<CopiedEntry> out;
        out.reserve(entries.size());
        for (const NewEntry& e : entries)
            out.push_back({e.name, e.file, e.archive, e.entry, e.entry_index, e.entry_raw,
                           e.raw_name, e.raw_utf8});
        return out;
    }
    // A planned copy as the run names it: its archive, and the entry's place there (its name
    // where the place is not known).
    static QPair<QString, QString> ahead_key(const NewEntry& e) {
        return {e.archive, e.entry_index >= 0 ? QString::number(e.entry_index) : u'/' + e.entry};
    }

    static Zip engine(const QString& archive, const QString& password,
                      const ArchiveEvents& events) {
        Zip zip;
        zip.archive_path = archive;
        zip.password = password;
        zip.file_progress = events.progress;
        zip.cancel = events.cancel;
        return zip;
    }

    std::optional<DeflateAhead> m_ahead;
    std::optional<TorrentZipAhead> m_torrentzip_ahead;
    std::optional<ReadAhead> m_read_ahead;
    // The archives the planned copies come from, each listed once; and which entry of which
    // archive each planned copy is, by the names the run knows it by.
    TorrentZipSources m_sources;
    QHash<QPair<QString, QString>, std::int64_t> m_ahead_index;
};

} // namespace

std::unique_ptr<ArchiveBackend> make_zip_backend() {
    return std::make_unique<ZipBackend>();
}

} // namespace vt
