/*
 * Holds the state and checks that the parts of a rebuild's write stage share. The constructor
 * fixes the folder rebuilt into as a clean absolute path, with ToSort directly inside it. say sets
 * the dry-run flag on each event before handing it on. in_to and in_to_sort first compare paths as
 * spelled and then by real folder paths, which are cached in m_real. folder_for and make_to_sort
 * refuse links before making folders. copy_checked writes to a temporary file beside the target,
 * checks it by hashing it again, and only then renames it into place. The free helpers build
 * events and the words of failures.
 */
#include "dat/rebuild_run.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/paths.h"
#include "dat/hashing.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace vt {

// summary_ is dereferenced, so it must not be null. to is made clean and absolute, so that
// path_inside's string prefix checks against it hold. One zip writer is made for the whole run.
RebuildRun::RebuildRun(Audit& audit_, const DatRebuildRequest& request_,
                       const DatRebuildEvents& events_, DatRebuildSummary* summary_)
    : audit(audit_)
    , request(request_)
    , events(events_)
    , summary(*summary_)
    , to(QDir::cleanPath(QFileInfo(request_.to).absoluteFilePath()))
    , to_sort(with_backslash(to) + QStringLiteral("ToSort"))
    , writer(backend_for(ArchiveKind::Zip, {})) {}

void RebuildRun::say(RebuildEvent e) const {
    // Every event goes out with would taken from the request, so callers never set it themselves;
    // with no handler, events are dropped.
    e.would = request.dry_run;
    if (events.event) events.event(e);
}

// real_path is called once per folder string, and an empty answer is cached too, so a folder with
// no real path is not looked up again.
QString RebuildRun::real_folder_of(const QString& folder) const {
    const auto it = m_real.constFind(folder);
    if (it != m_real.constEnd()) return *it;
    const QString real = real_path(folder);
    m_real.insert(folder, real);
    return real;
}

bool RebuildRun::below(const QString& path, const QString& folder,
                       const QString& real_folder) const {
    // The plain prefix check comes first; the parent is resolved only when that fails and the
    // folder has a real path.
    if (path_inside(path, folder)) return true;
    if (real_folder.isEmpty()) return false;
    // The file's folder by its real path (the file itself may be a link, which stays a name in
    // its folder), then the file's name.
    const QString real = real_folder_of(folder_part(path));
    // For example, "/a/link/x.zip" whose folder resolves to "/data/r" is tested as "/data/r/x.zip"
    // against the real folder.
    return !real.isEmpty() && path_inside(with_backslash(real) + file_part(path), real_folder);
}

bool RebuildRun::in_to(const QString& path) const {
    return below(path, to, real_folder_of(to));
}

bool RebuildRun::in_to_sort(const QString& path) const {
    // The real path of ToSort is built from the real path of to, so ToSort itself is never looked
    // up; when to has none, only the spelled check applies.
    const QString real_to = real_folder_of(to);
    return below(path, to_sort,
                 real_to.isEmpty() ? QString() : with_backslash(real_to) + QStringLiteral("ToSort"));
}

QString RebuildRun::to_sort_name(const QString& name) const {
    const QString ext = extension_part(name);
    QString dest = with_backslash(to_sort) + name;
    // The loop counts up from 2 while something is at the name: with "a.zip" taken it tries "a
    // (2).zip", then "a (3).zip". A name without an extension gets no dot.
    for (int n = 2; entry_mode(dest) != 0; ++n)
        dest = with_backslash(to_sort) +
               QStringLiteral("%1 (%2)%3")
                   .arg(base_name(name), QString::number(n),
                        ext.isEmpty() ? QString() : u'.' + ext);
    return dest;
}

Result RebuildRun::make_to_sort() const {
    // A link at ToSort is refused before make_folder is reached.
    if (S_ISLNK(entry_mode(to_sort)))
        return Result::failure(kPathFileAccessError,
                               to_sort + QStringLiteral(" is a link; nothing is written through it"));
    return make_folder(to_sort);
}

Result RebuildRun::folder_for(const QString& file, bool make) const {
    const QString folder = folder_part(file);
    // Folders outside to are made without the link checks.
    if (!path_inside(folder, to)) return make ? make_folder(folder) : Result{};
    QString at = to;
    // Each part below to is checked from the top down: to "/r" and file "/r/a/b/x.zip" check
    // "/r/a", then "/r/a/b". A missing part (mode 0) passes; a link or a non-folder stops the
    // walk.
    for (const QString& part : folder.mid(to.size()).split(u'/', Qt::SkipEmptyParts)) {
        at = with_backslash(at) + part;
        const mode_t mode = entry_mode(at);
        if (S_ISLNK(mode))
            return Result::failure(kPathFileAccessError,
                                   at + QStringLiteral(" is a link; nothing is written through it"));
        if (mode != 0 && !S_ISDIR(mode))
            return Result::failure(kPathFileAccessError,
                                   at + QStringLiteral(" is in the way: not a folder"));
    }
    return make ? make_folder(folder) : Result{};
}

Result RebuildRun::copy_checked(const QString& source, const QString& target,
                                const std::optional<FileStamp>& scanned) const {
    Result why;
    FileStamp opened;
    UniqueFd in = open_regular(source, &why, &opened);
    if (!in.valid()) return why.about(source);
    // The stamp of the opened file must equal the stamp taken at scan time, and a mismatch refuses
    // before anything is created.
    if (scanned && opened != *scanned)
        return Result::failure(kVerifyFailed, source + QStringLiteral(" changed since it was read"));
    QString temp;
    UniqueFd out = create_beside(target, QStringLiteral("disk"), &temp, &why);
    if (!out.valid()) return why.about(target);
    // Every failure after the temporary file exists removes it, so no partial copy is left behind.
    const auto fail = [&](const Result& r) {
        (void)remove_file(temp);
        return r;
    };
    Hasher read(true, false);
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        if (stopped()) return fail(RebuildRun::stop());
        const std::int64_t n = read_full(in.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(system_failure(errno).about(source));
        if (n == 0) break;
        read.update(buffer.data(), std::size_t(n));
        if (const Result r = write_full(out.get(), buffer.data(), std::size_t(n)); !r.ok())
            return fail(r.about(target));
    }
    if (const Result r = sync_fd(out.get()); !r.ok()) return fail(r.about(target));
    if (const Result r = out.close(); !r.ok()) return fail(r.about(target));
    const Hashes wanted = read.finish();
    Hashes back;
    // The temporary file is hashed again after it is flushed and closed, and compared with the
    // hashes taken while reading. A stop passes through without the target's name added.
    if (const Result r = hash_file(temp, true, false, &back, events.cancel); !r.ok())
        return fail(r.code == kStopped ? r : r.about(target));
    if (!read.status().ok() || back != wanted)
        return fail(Result::failure(kVerifyFailed,
                                    target + QStringLiteral(": the copy did not read back as ") +
                                        source));
    if (const Result r = give_new_file_mode(temp); !r.ok()) return fail(r);
    // The rename gives the name only when the target is free; a failed rename removes the
    // temporary file.
    if (const Result r = rename_if_free(temp, target); !r.ok())
        return fail(Result::failure(r.code, target + QStringLiteral(": ") + r.why));
    // By now the temporary file holds the target's name, so a failed sync leaves the file in
    // place.
    if (const Result r = sync_to_disk(target); !r.ok()) return r.about(target);
    return {};
}

bool path_inside(const QString& path, const QString& folder) {
    // with_backslash adds a separator, so "/r/ab" does not count as inside "/r/a".
    return path == folder || path.startsWith(with_backslash(folder));
}

RebuildEvent about_game(RebuildEvent::Kind kind, const GamePlan& plan, int count,
                        const QString& detail) {
    RebuildEvent e;
    e.kind = kind;
    e.game = plan.game->name;
    // The shown name is used when it is set, else the archive's file name.
    e.archive = plan.shown.isEmpty() ? plan.file : plan.shown;
    e.count = count;
    e.of = plan.of;
    e.detail = detail;
    return e;
}

RebuildEvent about_source(RebuildEvent::Kind kind, const QString& source, const QString& detail) {
    RebuildEvent e;
    e.kind = kind;
    e.source = source;
    e.detail = detail;
    return e;
}

QString failure_text(const Result& r) {
    // A failure without words of its own falls back to the text for its code.
    return r.why.isEmpty() ? result_text(r.code) : r.why;
}

} // namespace vt
