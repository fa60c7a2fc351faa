/*
 * Chooses the archive back end for an archive kind and holds what all back ends share: include and
 * exclude pattern matching on entry names, quoting of names that hold control characters, entry
 * names made from disk paths, and base write methods that refuse with a read-only failure.
 * backend_for wraps each back end it makes in RegularFilesOnly, which checks the archive path
 * before passing a call on to the wrapped back end. check_archive_layout and
 * archive_looks_laid_out make a back end for a single call and answer for themselves when a kind
 * has none.
 */
#include "archive/backend.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/paths.h"
#include "common/wildcard.h"

namespace vt {

std::unique_ptr<ArchiveBackend> make_zip_backend();
std::unique_ptr<ArchiveBackend> make_rar_backend(const QString& rar_path);
std::unique_ptr<ArchiveBackend> make_libarchive_backend(ArchiveKind kind);

namespace {

// A line with a folder part is matched against the whole name, otherwise against the entry's
// file name.
bool pattern_takes(const QString& pattern, const QString& entry_name) {
    // Both the pattern and the name get forward slashes, so either separator matches the other:
    // the pattern "sub\*.rom" and the name "sub/a.rom" both end up as "sub/…".
    QString p = pattern, name = entry_name;
    p.replace(u'\\', u'/');
    name.replace(u'\\', u'/');
    if (p.contains(u'/')) {
        while (p.startsWith(u'/'))
            p.remove(0, 1);
        while (name.startsWith(u'/'))
            name.remove(0, 1);
        return wildcard_match(p, name);
    }
    // A pattern with no folder part, such as "*.rom", takes "sub/a.rom" as well as "a.rom".
    return wildcard_match(p, file_part(name));
}

// An empty list takes nothing, so an empty exclude list in EntryFilter::takes shuts nothing out.
bool any_takes(const QStringList& patterns, const QString& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QString& p) { return pattern_takes(p, name); });
}

} // namespace

// Each character below 0x20, and 0x7F, is written as \x plus two lower-case hex digits (a tab
// becomes \x09, DEL becomes \x7f). Every other character passes unchanged, inner quotes and
// backslashes included.
QString quoted_entry(const QString& name) {
    QString out = QStringLiteral("\"");
    for (const QChar c : name)
        out += c.unicode() < 0x20 || c.unicode() == 0x7F
                   ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                   : QString(c);
    return out + u'"';
}

bool is_entry(const ArchiveEntry& e, std::int64_t index, const QByteArray& raw_name,
              const QString& name) {
    // Indexes are compared only when both are known; a negative index on either side skips this
    // test.
    if (index >= 0 && e.index >= 0 && index != e.index) return false;
    // When both raw names are present they alone decide. Two entries whose decoded names are equal
    // but whose raw bytes differ then stay apart. Otherwise the decoded names must match exactly,
    // case included.
    if (!raw_name.isEmpty() && !e.raw_name.isEmpty()) return raw_name == e.raw_name;
    return name == e.name;
}

// Without keep_folders only the file part is kept. With a folder, the path is cut after as many
// characters as with_backslash(folder) has; the characters are not compared, so the path must
// begin with that folder. With no folder, a leading drive ("C:") and leading separators are
// stripped. In both cases backslashes become forward slashes, so "C:\sub\a.rom" gives "sub/a.rom".
QString entry_name_for(const QString& path, const QString& folder, bool keep_folders) {
    if (!keep_folders) return file_part(path);
    QString name;
    if (!folder.isEmpty()) {
        name = path.mid(with_backslash(folder).size());
    } else {
        name = path;
        if (name.size() >= 2 && name[1] == u':') name = name.mid(2);
        while (!name.isEmpty() && is_separator(name.front()))
            name.remove(0, 1);
    }
    name.replace(u'\\', u'/');
    return name;
}

// An empty include list takes every name. Exclude always wins: a name that matches both lists is
// not taken.
bool EntryFilter::takes(const QString& entry_name) const {
    return (include.isEmpty() || any_takes(include, entry_name)) && !any_takes(exclude, entry_name);
}

// Only the extension of the last path part counts, compared without case. With a non-empty list, a
// name with no extension is never taken; an empty list takes everything.
bool ExtractRequest::takes(const QString& entry_name) const {
    if (only_extensions.isEmpty()) return true;
    QString name = entry_name;
    name.replace(u'\\', u'/');
    const QString ext = extension_part(file_part(name));
    return !ext.isEmpty() && only_extensions.contains(ext, Qt::CaseInsensitive);
}

// The failure that every write method a back end does not override returns.
Result ArchiveBackend::cannot_write(const QString& archive) const {
    return Result::failure(kReadOnlyFormat, file_part(archive) + QStringLiteral(": ") +
                                                archive_kind_name(kind()) +
                                                QStringLiteral(" archives can be read but not "
                                                               "rewritten"));
}

Result ArchiveBackend::compress(const CompressRequest& request, const ArchiveEvents&) {
    return cannot_write(request.archive);
}

Result ArchiveBackend::remove_entries(const QString& archive, const EntryFilter&,
                                      const ArchiveEvents&) {
    return cannot_write(archive);
}

Result ArchiveBackend::set_attributes(const QString& archive, int, const ArchiveEvents&) {
    return cannot_write(archive);
}

Result ArchiveBackend::rebuild(const RebuildRequest& request, const ArchiveEvents&) {
    return cannot_write(request.archive);
}

Result ArchiveBackend::write_new(const NewArchiveRequest& request, const ArchiveEvents&) {
    return cannot_write(request.path);
}

// By default only the Standard layout is met; any other layout that is asked for fails as not
// TorrentZip.
Result ArchiveBackend::check_layout(const QString&, ArchiveLayout layout) {
    if (layout == ArchiveLayout::Standard) return {};
    return Result::failure(kArchiveInconsistent,
                           QStringLiteral("not TorrentZip: it is not a ZIP archive"));
}

bool ArchiveBackend::looks_laid_out(const QString&, ArchiveLayout layout) {
    return layout == ArchiveLayout::Standard;
}

// what is cleared first, so it is empty on every failure.
Result ArchiveBackend::bytes_outside_entries(const QString& archive, QString* what) {
    what->clear();
    // Unknown is the answer for an archive that is there; one that is not is a failure, as every
    // back end's.
    Result unopened;
    // The open only tells an archive that can be opened from one that cannot. The open failure
    // carries the reason. A readable archive gets kCannotTell rather than a yes or no.
    if (!open_regular(archive, &unopened).valid())
        return Result::failure(kArchiveUnreadable,
                               archive + QStringLiteral(": cannot be opened: ") + unopened.why);
    return Result::failure(kCannotTell, archive + QStringLiteral(": ") + archive_kind_name(kind()) +
                                            QStringLiteral(" archives are not looked into for "
                                                           "bytes outside their entries"));
}

namespace {

// Every back end behind one guard: an archive that is there must be a regular file. A FIFO or a
// device named like an archive would hold a reader (libzip's, libarchive's, the archiver's)
// forever, and no Stop reaches a blocked open.
class RegularFilesOnly final : public ArchiveBackend {
public:
    // Takes sole ownership of the wrapped back end; each call below goes to it.
    explicit RegularFilesOnly(std::unique_ptr<ArchiveBackend> inner)
        : m_inner(std::move(inner)) {}

    ArchiveKind kind() const override { return m_inner->kind(); }
    bool can_write() const override { return m_inner->can_write(); }
    bool can_rewrite() const override { return m_inner->can_rewrite(); }

    Result list(const QString& archive, const QString& password,
                const std::function<bool(const ArchiveEntry&)>& entry) override {
        // Each reading and rewriting call checks the path first and returns not_a_file without
        // reaching the wrapped back end.
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->list(archive, password, entry);
    }
    Result list_readable(const QString& archive, const QString& password,
                         const std::function<bool(const ArchiveEntry&)>& entry) override {
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->list_readable(archive, password, entry);
    }
    Result test(const QString& archive, const QString& password,
                const ArchiveEvents& events) override {
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->test(archive, password, events);
    }
    Result extract(const ExtractRequest& request, const ArchiveEvents& events) override {
        if (Result r = existing(request.archive); !r.ok()) return r;
        return m_inner->extract(request, events);
    }
    Result read_entries(const QString& archive, const QString& password, const EntrySink& sink,
                        const ArchiveEvents& events) override {
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->read_entries(archive, password, sink, events);
    }
    Result compress(const CompressRequest& request, const ArchiveEvents& events) override {
        // The same check as existing(), written inline.
        if (path_kind(request.archive) == PathKind::Other) return not_a_file(request.archive);
        return m_inner->compress(request, events);
    }
    Result remove_entries(const QString& archive, const EntryFilter& which,
                          const ArchiveEvents& events) override {
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->remove_entries(archive, which, events);
    }
    Result set_attributes(const QString& archive, int dos_bits,
                          const ArchiveEvents& events) override {
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->set_attributes(archive, dos_bits, events);
    }
    Result rebuild(const RebuildRequest& request, const ArchiveEvents& events) override {
        if (Result r = existing(request.archive); !r.ok()) return r;
        return m_inner->rebuild(request, events);
    }
    Result write_new(const NewArchiveRequest& request, const ArchiveEvents& events) override {
        return m_inner->write_new(request, events);
    }
    Result check_layout(const QString& archive, ArchiveLayout layout) override {
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->check_layout(archive, layout);
    }
    bool looks_laid_out(const QString& archive, ArchiveLayout layout) override {
        // A path that is not a file answers false, the same as an archive that is not laid out.
        return existing(archive).ok() && m_inner->looks_laid_out(archive, layout);
    }
    Result bytes_outside_entries(const QString& archive, QString* what) override {
        // Cleared here too, so what is also empty when the path check fails before the wrapped
        // back end runs.
        what->clear();
        if (Result r = existing(archive); !r.ok()) return r;
        return m_inner->bytes_outside_entries(archive, what);
    }
    // The advance calls that take lists of paths are passed on unchecked; each later call on a
    // single archive still gets the check.
    void will_compress(const QStringList& paths, int level, const CancelToken& cancel) override {
        m_inner->will_compress(paths, level, cancel);
    }
    void will_torrentzip(const std::vector<CompressRequest>& archives,
                         const CancelToken& cancel) override {
        m_inner->will_torrentzip(archives, cancel);
    }
    void will_write_new(const std::vector<NewArchiveRequest>& archives,
                        const CancelToken& cancel) override {
        m_inner->will_write_new(archives, cancel);
    }
    void drop_ahead(const NewEntry& entry) override { m_inner->drop_ahead(entry); }
    void will_read(const QStringList& archives, const QString& password,
                   const CancelToken& cancel) override {
        m_inner->will_read(archives, password, cancel);
    }

private:
    static Result not_a_file(const QString& archive) {
        return Result::failure(kArchiveUnreadable,
                               archive + QStringLiteral(": not a regular file"));
    }
    // A missing archive is left to the back end, which says so in its own words.
    static Result existing(const QString& archive) {
        // Only PathKind::Other is refused, so a regular file or a missing path goes on to the back
        // end.
        return path_kind(archive) == PathKind::Other ? not_a_file(archive) : Result();
    }

    std::unique_ptr<ArchiveBackend> m_inner;
};

std::unique_ptr<ArchiveBackend> guarded(std::unique_ptr<ArchiveBackend> inner) {
    return std::make_unique<RegularFilesOnly>(std::move(inner));
}

} // namespace

// Every kind with a back end is wrapped in the path guard. tools is read only for the RAR path.
// ArchiveKind::Other falls through to nullptr, and callers must handle that.
std::unique_ptr<ArchiveBackend> backend_for(ArchiveKind kind, const ArchiveTools& tools) {
    switch (kind) {
    case ArchiveKind::Zip:
        return guarded(make_zip_backend());
    case ArchiveKind::Rar:
        return guarded(make_rar_backend(tools.rar_path));
    case ArchiveKind::SevenZip:
        return guarded(make_libarchive_backend(kind));
    case ArchiveKind::Other:
        break;
    }
    return nullptr;
}

Result check_archive_layout(const QString& archive, ArchiveLayout layout) {
    // Tools are left empty, so a RAR back end made here gets an empty archiver path.
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(archive), {});
    // For a kind with no back end the answer matches the base check_layout: Standard passes and
    // any other layout fails with the same message.
    if (!backend)
        return layout == ArchiveLayout::Standard
                   ? Result()
                   : Result::failure(kArchiveInconsistent,
                                     QStringLiteral("not TorrentZip: it is not a ZIP archive"));
    return backend->check_layout(archive, layout);
}

bool archive_looks_laid_out(const QString& archive, ArchiveLayout layout) {
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(archive), {});
    // With no back end, only the Standard layout counts as laid out, in line with
    // check_archive_layout.
    return backend ? backend->looks_laid_out(archive, layout) : layout == ArchiveLayout::Standard;
}

} // namespace vt
