/*
 * Implements RenameWalk, the engine shared by the rename operations, and rename_by_rule on top of
 * it. A caller goes file by file: stop_requested, clear_attributes, plain_name, then taken and
 * move, or rename_logged, which joins the last two. Each folder is listed once into m_folders.
 * note_moved then keeps that listing in step with every real or dry-run rename, so taken answers
 * from memory. outcome turns the counters into the operation's Outcome.
 */
#include "rename/rename_walk.h"

#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"
#include "rename/name_rules.h"
#include "rename/rename_step.h"

#include <QFile>

#include <dirent.h>

namespace vt {

namespace {

// Two paths name one entry only when both stamps exist and same_file agrees; a missing entry on
// either side gives false.
bool same_entry(const QString& a, const QString& b) {
    const auto sa = stamp_of_entry(a);
    const auto sb = stamp_of_entry(b);
    return sa && sb && sa->same_file(*sb);
}

} // namespace

RenameWalk::RenameWalk(const Job& job, Context& context, bool say_unexpected)
    : m_job(job)
    , m_ctx(context)
    , m_say_unexpected(say_unexpected) {}

void RenameWalk::log(const QString& line) {
    m_ctx.report.log(line);
}

void RenameWalk::problem(const QString& line) {
    m_ctx.report.problem(line);
}

void RenameWalk::fail(const QString& path, const QString& why) {
    problem(QStringLiteral("Error renaming ") + path + QStringLiteral("! ") + why);
    count_failure(path, why);
}

void RenameWalk::count_failure(const QString& path, const QString& why) {
    ++m_failures;
    m_ctx.report.result(
        {ItemResult::Kind::File, path, ItemResult::Verdict::Failed, why, {{"from", path}}});
}

// Only the first code is kept, so outcome reports the earliest unexpected failure.
void RenameWalk::note_unexpected(int error) {
    if (m_unexpected == 0) m_unexpected = error;
}

bool RenameWalk::clear_attributes(const QString& path) {
    FileSystem& fs = file_system();
    // A folder fails with a reason of its own; anything else that is missing fails with the
    // not-found text.
    if (!fs.file_exists(path)) {
        fail(path, fs.folder_exists(path) ? QStringLiteral("It is a folder, not a file.")
                                          : error_description(kFileNotFound));
        return false;
    }
    if (m_job.dry_run) return true;
    if (const FsResult r = fs.set_attributes(path, kAttrNormal); !r.ok()) {
        fail(path, r.why);
        note_unexpected(r.code);
        return false;
    }
    return true;
}

bool RenameWalk::plain_name(const QString& path, const QString& new_path) {
    const QString name = file_part(new_path);
    // file_part stops at a separator, so a name holding one never reaches this far whole.
    if (is_plain_file_name(name) && folder_part(new_path) == folder_part(path)) return true;
    fail(path, QStringLiteral("'") + new_path.mid(folder_part(path).size()) +
                   QStringLiteral("' cannot be a file name."));
    return false;
}

// A folder's listing is built on first use and only edited after that. A folder that cannot be
// opened is stored with read false, so taken falls back to asking the disk.
RenameWalk::Listing& RenameWalk::listing(const QString& folder) {
    auto it = m_folders.find(folder);
    if (it != m_folders.end()) return *it;
    Listing l;
    if (DIR* d = ::opendir(
            QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData())) {
        l.read = true;
        while (const dirent* e = ::readdir(d)) {
            const QString name = QFile::decodeName(e->d_name);
            if (name == u"." || name == u"..") continue;
            // Names are grouped by their case-folded form, so "Game.nes" and "game.nes" land in
            // the same list.
            l.by_folded[name.toCaseFolded()] << name;
        }
        ::closedir(d);
        // Whether the folder ignores case is asked once per folder and kept for the rest of the
        // walk.
        l.ignores_case = folder_ignores_case(folder.isEmpty() ? QStringLiteral(".") : folder,
                                             !m_job.dry_run);
    }
    return *m_folders.insert(folder, l);
}

QString RenameWalk::listed_self(const Listing& l, const QString& path) const {
    const QString name = file_part(path);
    const QStringList alike = l.by_folded.value(name.toCaseFolded());
    if (alike.contains(name)) return name;
    // A file system that ignores case may list the file under another spelling than the one
    // it was named by.
    for (const QString& other : alike)
        if (same_entry(folder_part(path) + other, path)) return other;
    return {};
}

bool RenameWalk::taken(const QString& path, const QString& new_path, bool self_counts) {
    const QString folder = folder_part(new_path);
    const QString new_name = file_part(new_path);
    const bool same_folder = folder_part(path) == folder;
    // For an unchanged name the answer is simply self_counts; otherwise the listing would find the
    // file itself.
    if (same_folder && file_part(path) == new_name) return self_counts;
    Listing& l = listing(folder);
    if (!l.read) // an unreadable folder: ask for the one name
        return entry_exists(new_path) && !same_entry(new_path, path);
    // The file itself can only be in this listing when it stays in its folder. It is found by its
    // listed spelling and skipped below.
    const QString self = same_folder ? listed_self(l, path) : QString();
    // Where case tells names apart, only the very name is taken; "Game.nes" and "game.nes" are
    // two files there, and renaming a file to another case of its own name is a rename.
    for (const QString& name : l.by_folded.value(new_name.toCaseFolded()))
        if (name != self && (l.ignores_case || name == new_name)) return true;
    return false;
}

void RenameWalk::note_moved(const QString& from, const QString& to) {
    // The old name leaves its folded list, and the key goes when the list empties. The new name
    // joins its folder's list, so later taken calls see the rename.
    Listing& old_list = listing(folder_part(from));
    const QString self = listed_self(old_list, from);
    if (!self.isEmpty()) {
        QStringList& alike = old_list.by_folded[self.toCaseFolded()];
        alike.removeOne(self);
        if (alike.isEmpty()) old_list.by_folded.remove(self.toCaseFolded());
    }
    const QString name = file_part(to);
    listing(folder_part(to)).by_folded[name.toCaseFolded()] << name;
}

FsResult RenameWalk::move(const QString& path, const QString& new_path, Via via) {
    const auto renamed = [&] {
        m_ctx.report.result({ItemResult::Kind::File, path, ItemResult::Verdict::Ok, QString(),
                             {{"from", path}, {"to", new_path}}});
    };
    if (m_job.dry_run) {
        log(path + QStringLiteral(" → ") + new_path);
        // A dry run updates the listing just as a real rename would, so later files are checked
        // against the names they would meet.
        note_moved(path, new_path);
        ++m_renamed;
        renamed();
        return {};
    }
    TempRename done;
    if (via == Via::Temp)
        done = rename_via_temp(path, new_path, &m_journal);
    else
        done.result = file_system().rename(path, new_path);
    if (done.result.ok()) {
        note_moved(path, new_path);
        ++m_renamed;
        renamed();
        return done.result;
    }
    QVariantMap fields{{"from", path}, {"to", new_path}};
    // A file stranded under a temporary name gets that path as "now" in its result.
    if (!done.stranded.isEmpty()) fields.insert(QStringLiteral("now"), done.stranded);
    ++m_failures;
    m_ctx.report.result(
        {ItemResult::Kind::File, path, ItemResult::Verdict::Failed, done.result.why, fields});
    // A refused existing target counts as unexpected only when the file was also stranded.
    if (done.result.code != kFileAlreadyExists || !done.stranded.isEmpty())
        note_unexpected(done.result.code);
    if (!done.stranded.isEmpty()) {
        problem(QStringLiteral("Error renaming ") + path + QStringLiteral("! ") + done.result.why +
            QStringLiteral(" (the file is now ") + done.stranded + QStringLiteral(")"));
        // The listing follows the file to where it actually is.
        note_moved(path, done.stranded);
    } else if (done.result.code != kFileAlreadyExists) {
        problem(QStringLiteral("Error renaming ") + path + QStringLiteral("! ") + done.result.why);
    }
    return done.result;
}

void RenameWalk::rename_logged(const QString& path, const QString& new_path, bool self_counts) {
    const QString exists =
        QStringLiteral("Error! File ") + new_path + QStringLiteral(" already exists.");
    // This first check uses the listing. move can still meet a name that appeared since, and that
    // case gets the same message.
    if (taken(path, new_path, self_counts)) {
        problem(exists);
        count_failure(path, new_path + QStringLiteral(" already exists"));
        return;
    }
    const FsResult r = move(path, new_path, Via::Temp);
    if (r.code == kFileAlreadyExists)
        problem(exists);
    else if (r.ok() && !dry_run())
        log(QStringLiteral("Renamed ") + path + QStringLiteral(" to ") + new_path);
}

bool RenameWalk::stop_requested() {
    if (m_ctx.stop_requested()) m_stopped = true;
    return m_stopped;
}

Outcome RenameWalk::outcome() const {
    Outcome outcome;
    outcome.failures = m_failures;
    outcome.stopped = m_stopped;
    outcome.counts = {{"renamed", m_renamed}, {"failed", m_failures}};
    // A walk built without say_unexpected never adds this message, whatever failed.
    if (m_say_unexpected && m_unexpected != 0)
        outcome.closing.push_back({QStringLiteral("Unexpected Error #%1").arg(m_unexpected),
                                   QStringLiteral("Error!"), MsgIcon::Critical});
    return outcome;
}

Outcome rename_by_rule(const Job& job, Context& context,
                       const std::function<QString(const QString& name)>& rule) {
    RenameWalk walk(job, context);
    for (const QString& path : job.files) {
        if (walk.stop_requested()) break;
        if (!walk.clear_attributes(path)) continue;
        const QString new_path = folder_part(path) + rule(file_part(path));
        if (!walk.plain_name(path, new_path)) continue;
        // Because self_counts is false, a name the rule leaves unchanged still goes through the
        // temporary-name move.
        walk.rename_logged(path, new_path, false);
    }
    return walk.outcome();
}

} // namespace vt
