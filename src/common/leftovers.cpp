/*
 * Names the temporary files and folders a run makes and, in a later run, removes those whose maker
 * has ended. Each name carries a machine hash, the pid and the process start time from /proc, so
 * owner_gone can tell a running owner from an ended one even when the pid was reused.
 * RenameJournal writes a synced record to one hidden file per folder before each rename.
 * clear_leftovers replays journals of ended runs, removes their other temporary entries and
 * deletes claim files no run locks. clear_leftovers_below gathers the real subfolders first and
 * hands them all to it.
 */
#include "common/leftovers.h"

#include "common/disk.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

QString machine_mark() {
    // Worked out once per process: the machine's unique id, or its host name when the platform
    // gives none, is hashed by crc32_update and written in hex, zero-padded to at least 8 digits.
    static const QString mark = [] {
        QByteArray id = QSysInfo::machineUniqueId();
        if (id.isEmpty()) id = QSysInfo::machineHostName().toUtf8();
        return QStringLiteral("%1").arg(crc32_update(0, id.constData(), std::size_t(id.size())), 8,
                                        16, QLatin1Char('0'));
    }();
    return mark;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::optional<std::uint64_t> start_of(std::int64_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = f.readAll();
    // The command name (field 2) may hold spaces and parentheses: count from its closing one.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // close + 2 skips ')' and the space after it, so the list begins at field 3.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20) return std::nullopt;
    bool ok = false;
    const std::uint64_t start = fields[19].toULongLong(&ok); // field 22 is the 20th after ')'
    return ok ? std::optional(start) : std::nullopt;
}

QString process_mark() {
    // Worked out again in a child of this process (which has a pid of its own).
    static std::mutex guard;
    // pid and mark are cached together under the mutex. With pid 1234 the mark reads
    // <machine>-1234-<start>, and <start> is 0 when /proc could not be read.
    static pid_t pid = 0;
    static QString mark;
    const std::lock_guard<std::mutex> lock(guard);
    if (pid != ::getpid()) {
        pid = ::getpid();
        mark = QStringLiteral("%1-%2-%3")
                   .arg(machine_mark())
                   .arg(qint64(pid))
                   .arg(start_of(pid).value_or(0));
    }
    return mark;
}

const QRegularExpression& name_form() {
    // Anchored at both ends, it captures tag, machine, pid and start and leaves the random tail
    // uncaptured. DotMatchesEverything lets the stem part hold line breaks.
    static const QRegularExpression form(
        QStringLiteral(
            "^\\.(?:.*\\.)?vantrel-([a-z]+)-([0-9a-f]{8})-([0-9]+)-([0-9]+)-[A-Za-z0-9]{6}$"),
        QRegularExpression::DotMatchesEverythingOption);
    return form;
}

QString random_part() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    // bounded(62) draws 0 to 61, never the array's terminating null at index 62.
    for (int i = 0; i < 6; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    return out;
}

QString stem_part(const QString& stem) {
    // Makes every temporary name hidden: "" gives "." and "game.zip" gives ".game.zip.".
    return stem.isEmpty() ? QString(u'.') : u'.' + stem + u'.';
}

bool move_if_free(const QByteArray& from, const QByteArray& to) {
    return rename_if_free(QFile::decodeName(from), QFile::decodeName(to)).ok();
}

// One journal record: the inode of the file being renamed, then its three paths.
struct Record {
    ino_t inode = 0;
    QByteArray from, temp, to;
};

QByteArray encode(const Record& r) {
    // Each field, the last one too, ends in a NUL, so records simply follow one another in the
    // file.
    return QByteArray::number(quint64(r.inode)) + '\0' + r.from + '\0' + r.temp + '\0' + r.to +
           '\0';
}

std::optional<std::vector<Record>> decode(const QByteArray& bytes) {
    const QList<QByteArray> fields = bytes.split('\0');
    // The last field is what follows the final separator: empty in a whole journal, the start of
    // a record cut short otherwise (that rename never began).
    std::vector<Record> out;
    // A record counts only when all four of its fields are followed by a separator. Two whole
    // records split into 9 fields, so i takes 0 and 4; an empty file yields no records. An empty
    // path or a non-number inode rejects the whole journal.
    for (qsizetype i = 0; i + 4 < fields.size(); i += 4) {
        bool ok = false;
        Record r;
        r.inode = ino_t(fields[i].toULongLong(&ok));
        if (!ok || fields[i + 1].isEmpty() || fields[i + 2].isEmpty() || fields[i + 3].isEmpty())
            return std::nullopt;
        r.from = fields[i + 1];
        r.temp = fields[i + 2];
        r.to = fields[i + 3];
        out.push_back(std::move(r));
    }
    return out;
}

// Finishes the renames a journal recorded, the last first (a file renamed twice is found under
// the temporary name of its last rename).
QStringList replay(const QString& journal) {
    QStringList lines;
    QFile f(journal);
    // A journal that cannot be opened or read also yields a "Left" line, so the caller keeps it.
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("Left ") + journal + QStringLiteral(": ") + f.errorString()};
    const auto records = decode(f.readAll());
    if (!records)
        return {QStringLiteral("Left ") + journal + QStringLiteral(": it cannot be read")};
    for (auto r = records->rbegin(); r != records->rend(); ++r) {
        struct stat st {};
        // Acts only while the temporary name holds the very inode recorded; a finished rename, or
        // another file at that name, is passed over.
        if (::lstat(r->temp.constData(), &st) != 0 || st.st_ino != r->inode) continue;
        const QString temp = QFile::decodeName(r->temp);
        const QString from = QFile::decodeName(r->from);
        const QString to = QFile::decodeName(r->to);
        // First on to the new name, then back to the old one, each through rename_if_free.
        if (move_if_free(r->temp, r->to))
            lines << QStringLiteral("Completed the interrupted rename of ") + from +
                         QStringLiteral(" to ") + to;
        else if (move_if_free(r->temp, r->from))
            lines << QStringLiteral("Undid the interrupted rename of ") + from;
        else
            lines << QStringLiteral("Left ") + temp +
                         QStringLiteral(": the interrupted rename of ") + from +
                         QStringLiteral(" finds both names taken");
    }
    return lines;
}

// A claim file whose run has ended: empty, and no run holds its lock.
bool clear_claim(const QByteArray& path) {
    // O_NOFOLLOW refuses a symbolic link; the file must then be a regular, empty file owned by the
    // effective user.
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat held {
    }, there{};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0 ||
        held.st_uid != ::geteuid())
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Removed while locked, as a run gives its claim up: whoever opens it meanwhile sees that it
    // is gone and makes a new one.
    if (::lstat(path.constData(), &there) != 0 || there.st_ino != held.st_ino ||
        there.st_dev != held.st_dev)
        return false;
    // Only the locked file is unlinked: a different file now at the path fails the inode and
    // device check above.
    return ::unlink(path.constData()) == 0;
}

} // namespace

QString temp_mark(const QString& tag) {
    return QStringLiteral("vantrel-") + tag + u'-' + process_mark();
}

QString temp_name(const QString& stem, const QString& tag) {
    return stem_part(stem) + temp_mark(tag) + u'-' + random_part();
}

QString temp_template(const QString& folder, const QString& stem, const QString& tag) {
    const QString prefix = folder.isEmpty() ? QString() : with_backslash(folder);
    return prefix + stem_part(stem) + temp_mark(tag) + QStringLiteral("-XXXXXX");
}

std::optional<TempOwner> temp_owner(const QString& name) {
    const QRegularExpressionMatch m = name_form().match(name);
    if (!m.hasMatch()) return std::nullopt;
    TempOwner owner;
    owner.tag = m.captured(1);
    owner.machine = m.captured(2);
    bool pid_ok = false, start_ok = false;
    owner.pid = m.captured(3).toLongLong(&pid_ok);
    owner.start = m.captured(4).toULongLong(&start_ok);
    // Digits the pattern accepts can still overflow the integer types; such a name has no owner.
    if (!pid_ok || !start_ok) return std::nullopt;
    return owner;
}

bool owner_gone(const TempOwner& owner) {
    // A name made on another machine is never judged gone.
    if (owner.machine != machine_mark()) return false;
    // This process's own pid with another start time means an earlier process with that pid made
    // the name.
    if (owner.pid == qint64(::getpid())) return owner.start != start_of(::getpid()).value_or(0);
    const auto start = start_of(owner.pid);
    // Gone when no process has that pid, or when the one that has it started at another tick.
    return !start || *start != owner.start;
}

// ---------------------------------------------------------------------------------------------

struct RenameJournal::Open {
    QString folder;
    QString path;
    UniqueFd fd;
};

RenameJournal::~RenameJournal() {
    close();
}

Result RenameJournal::record(const QString& from, const QString& temp, const QString& to) {
    const QString folder = folder_part(from);
    auto it = std::find_if(m_open.begin(), m_open.end(),
                           [&](const Open* o) { return o->folder == folder; });
    Open* open = it == m_open.end() ? nullptr : *it;
    if (!open) {
        auto made = std::make_unique<Open>();
        made->folder = folder;
        // O_EXCL never opens an existing file: a taken name gets a new random part, up to 10
        // tries, and any other error ends the call. The journal lives in the folder, or in "." for
        // a bare name.
        for (int attempt = 0; attempt < 10 && !made->fd.valid(); ++attempt) {
            made->path = with_backslash(folder.isEmpty() ? QStringLiteral(".") : folder) +
                         temp_name(QString(), QStringLiteral("rename"));
            made->fd.reset(::open(native_path(made->path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
            if (!made->fd.valid() && errno != EEXIST) return system_failure(errno).about(folder);
        }
        if (!made->fd.valid())
            return Result::failure(system_failure(EEXIST).code,
                                   folder + QStringLiteral(": no name for a rename journal"));
        // The Open leaves the unique_ptr only once its file exists; close deletes it.
        open = made.release();
        m_open.push_back(open);
    }
    struct stat st {};
    // from's inode is what replay later looks for at the temporary name.
    if (::lstat(native_path(from).constData(), &st) != 0) return system_failure(errno).about(from);
    const QByteArray bytes =
        encode({st.st_ino, native_path(from), native_path(temp), native_path(to)});
    if (Result r = write_full(open->fd.get(), bytes.constData(), std::size_t(bytes.size()));
        !r.ok())
        return r.about(open->path);
    // The record is on the disk before record returns, so a rename begun after it can be finished
    // or undone.
    if (::fdatasync(open->fd.get()) != 0) return system_failure(errno).about(open->path);
    return {};
}

void RenameJournal::close() {
    for (Open* o : m_open) {
        // The descriptor is closed before the file is unlinked; m_open ends empty, so a second
        // close does nothing.
        o->fd.reset();
        ::unlink(native_path(o->path).constData());
        delete o;
    }
    m_open.clear();
}

// ---------------------------------------------------------------------------------------------

QStringList clear_leftovers(const QStringList& folders) {
    QStringList lines;
    QSet<QString> seen;
    const uid_t me = ::geteuid();
    for (const QString& given : folders) {
        if (given.isEmpty()) continue;
        // Cleaned by QDir::cleanPath before being marked seen, so "a/b/" and "a/b" are cleared
        // once.
        const QString folder = with_backslash(QDir::cleanPath(given));
        if (seen.contains(folder)) continue;
        seen.insert(folder);
        // The names first, then the work: the folder is not changed while it is read.
        QList<QByteArray> names;
        if (DIR* dir = ::opendir(native_path(folder).constData())) {
            while (const dirent* e = ::readdir(dir))
                if (e->d_name[0] == '.' && std::strstr(e->d_name, "vantrel-"))
                    names << QByteArray(e->d_name);
            ::closedir(dir);
        }
        for (const QByteArray& raw : names) {
            const QString name = QFile::decodeName(raw);
            const QString path = folder + name;
            const QByteArray native = native_path(path);
            // Claim files carry no owner in their name: clear_claim decides by the lock alone.
            if (raw.endsWith(".vantrel-lock")) {
                if (clear_claim(native)) lines << QStringLiteral("Removed leftover ") + path;
                continue;
            }
            const auto owner = temp_owner(name);
            if (!owner || !owner_gone(*owner)) continue;
            struct stat st {};
            // lstat, so a symbolic link is judged as itself; another user's entries stay.
            if (::lstat(native.constData(), &st) != 0 || st.st_uid != me) continue;
            if (owner->tag == QLatin1String("rename") && S_ISREG(st.st_mode)) {
                const QStringList done = replay(path);
                lines << done;
                if (std::any_of(done.begin(), done.end(),
                                [](const QString& l) { return l.startsWith(u"Left "); }))
                    continue; // kept: it is the only record of where the file is
            }
            const bool removed = S_ISDIR(st.st_mode) ? QDir(path).removeRecursively()
                                                     : ::unlink(native.constData()) == 0;
            lines << (removed ? QStringLiteral("Removed leftover ") + path
                              : QStringLiteral("Could not remove leftover ") + path);
        }
    }
    return lines;
}

QStringList clear_leftovers_below(const QString& root) {
    if (root.isEmpty()) return {};
    // The folders first (each looked at by its own entry: a link is no folder), then the work.
    QStringList folders;
    QStringList pending{QDir::cleanPath(root)};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        folders << folder;
        DIR* dir = ::opendir(native_path(folder).constData());
        if (!dir) continue;
        QStringList below;
        while (const dirent* e = ::readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            const QString name = QFile::decodeName(e->d_name);
            if (temp_owner(name)) continue;
            const QString path = with_backslash(folder) + name;
            struct stat st {};
            if (::lstat(native_path(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                below << path;
        }
        ::closedir(dir);
        // Walked in the order of their names, the same on every run.
        std::sort(below.begin(), below.end(), std::greater<QString>());
        // Sorted descending and taken from the end, so "a" is walked before "b".
        pending << below;
    }
    return clear_leftovers(folders);
}

} // namespace vt
