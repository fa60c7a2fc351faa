#include "common/disk.h"
#include "common/leftovers.h"

#include "common/errors.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt {

namespace {

// No single read or write asks for more than this: some systems refuse or truncate larger
// transfers, and a loop that goes on after short ones needs no more.
constexpr std::size_t kLargestCall = std::size_t(1) << 30;

QString system_words(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A folder as it is named in a message: without its trailing separator, "." for none.
QString shown_folder(QString folder) {
    while (folder.size() > 1 && is_separator(folder.back()))
        folder.chop(1);
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

Result sync_path(const QString& path, int flags) {
    UniqueFd fd(::open(native_path(path).constData(), flags | O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return system_failure(errno);
    if (Result r = sync_fd(fd.get()); !r.ok()) return r;
    return fd.close();
}

} // namespace

QByteArray native_path(const QString& path) {
    return QFile::encodeName(path);
}

// ---------------------------------------------------------------------------------------------
// Descriptors and stamps

UniqueFd::~UniqueFd() {
    reset();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd;
}

Result UniqueFd::close() {
    const int fd = release();
    if (fd < 0) return {};
    // Linux lets the descriptor go even when close fails: it is never closed a second time.
    if (::close(fd) != 0) return {error_from_errno(errno), write_failure_text(errno), {}};
    return {};
}

FileStamp FileStamp::of(const struct stat& st) {
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = std::int64_t(st.st_size);
    s.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec);
    return s;
}

std::optional<FileStamp> stamp_of(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(native_path(path).constData(), &st) != 0) return std::nullopt;
    return FileStamp::of(st);
}

std::optional<FileStamp> stamp_of_entry(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(native_path(path).constData(), &st) != 0) return std::nullopt;
    return FileStamp::of(st);
}

QString real_path(const QString& path) {
    if (path.isEmpty()) return {};
    QString head = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
    QString rest; // the steps that are not there, as written
    for (;;) {
        if (char* real = ::realpath(native_path(head).constData(), nullptr)) {
            const QString found = QFile::decodeName(real);
            std::free(real);
            return rest.isEmpty() ? found : QDir::cleanPath(found + u'/' + rest);
        }
        while (head.size() > 1 && head.endsWith(u'/'))
            head.chop(1);
        const qsizetype cut = head.lastIndexOf(u'/');
        // Not even the root resolves (it always does): the path as written, cleaned.
        if (cut < 0 || head == u"/") return QDir::cleanPath(path);
        const QString step = head.mid(cut + 1);
        rest = rest.isEmpty() ? step : step + u'/' + rest;
        head = cut == 0 ? QStringLiteral("/") : head.left(cut);
    }
}

bool same_file(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const std::optional<FileStamp> sa = stamp_of(a), sb = stamp_of(b);
    if (sa || sb) return sa && sb && sa->same_file(*sb);
    return real_path(a) == real_path(b);
}

bool lies_within(const QString& path, const QString& place) {
    if (same_file(path, place)) return true;
    const QString inner = real_path(path), outer = real_path(place);
    if (inner.isEmpty() || outer.isEmpty()) return false;
    return inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/');
}

std::optional<FileStamp> stamp_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileStamp::of(st);
}

PathKind path_kind(const QString& path) {
    struct stat st {};
    if (::stat(native_path(path).constData(), &st) != 0) return PathKind::Missing;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

UniqueFd open_regular(const QString& path, Result* why, FileStamp* stamp) {
    // Not blocking: a FIFO or a device named like a ROM must never hang the run.
    UniqueFd fd(
        ::open(native_path(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        if (why) *why = system_failure(errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        if (why) *why = system_failure(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = {kPathFileAccessError, QStringLiteral("not a regular file"), {}};
        return {};
    }
    // A regular file, so reads may block as reads of files do.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (why) *why = system_failure(errno);
        return {};
    }
    if (stamp) *stamp = FileStamp::of(st);
    return fd;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing whole

namespace {

// Goes on with `call(at, size, done)` (a read of up to `size` bytes into `at`, `done` bytes in)
// after short and interrupted calls until `size` bytes or the end of the file.
template <class Call> std::int64_t fill(void* data, std::size_t size, Call call) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(bytes + done, std::min(size - done, kLargestCall), done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

} // namespace

std::int64_t read_full(int fd, void* data, std::size_t size) {
    return fill(data, size,
                [fd](char* at, std::size_t n, std::size_t) { return ::read(fd, at, n); });
}

std::int64_t pread_full(int fd, void* data, std::size_t size, std::int64_t offset) {
    return fill(data, size, [fd, offset](char* at, std::size_t n, std::size_t done) {
        return ::pread(fd, at, n, off_t(offset + std::int64_t(done)));
    });
}

Result write_full(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, std::min(size - done, kLargestCall));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {error_from_errno(errno), write_failure_text(errno), {}};
        }
        // A write that takes nothing would loop for ever; the system only does that when it
        // has no room left.
        if (n == 0) return {kDiskFull, write_failure_text(ENOSPC), {}};
        done += std::size_t(n);
    }
    return {};
}

QString write_failure_text(int err) {
    if (err == ENOSPC || err == EFBIG
#ifdef EDQUOT
        || err == EDQUOT
#endif
    )
        return QStringLiteral("the disk is full");
    return system_words(err);
}

Result system_failure(int err) {
    return {error_from_errno(err), system_words(err), {}};
}

// ---------------------------------------------------------------------------------------------
// Places

QString behind_links(const QString& path) {
    const QByteArray native = native_path(path);
    struct stat st {};
    if (path.isEmpty() || ::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = ::realpath(native.constData(), nullptr);
    if (!real) return {};
    const QString target = QFile::decodeName(real);
    std::free(real);
    return target;
}

Result check_rewritable(const QString& path) {
    FileSystem& fs = file_system();
    if (Result r = fs.check_writable_file(path); !r.ok()) return r;
    const QString folder = folder_part(path);
    if (Result r = fs.check_writable_folder(folder); !r.ok()) return r.about(shown_folder(folder));
    return {};
}

UniqueFd create_beside(const QString& target, const QString& tag, QString* path, Result* why) {
    const QString folder = folder_part(target);
    QString name = file_part(target);
    // The one name form of temporary files: a run that was killed leaves it recognisable, and
    // the next run removes it (common/leftovers.h).
    const QString tail = u'.' + temp_mark(tag) + QStringLiteral("-XXXXXX");
    // A long name still gets a temporary file: the hidden name is cut short rather than
    // refused by the system.
    while (!name.isEmpty() && native_path(u'.' + name + tail).size() > NAME_MAX) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    QByteArray templ = native_path(folder + u'.' + name + tail);
    UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
    if (!fd.valid()) {
        if (why) *why = system_failure(errno).about(shown_folder(folder));
        return {};
    }
    if (path) *path = QFile::decodeName(templ);
    return fd;
}

QStringList undecodable_names(const QString& folder) {
    QStringList out;
    DIR* dir = ::opendir(native_path(folder).constData());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (QFile::encodeName(QFile::decodeName(raw)) == raw) continue;
        QString shown;
        for (const char c : raw)
            shown += c >= 0x20 && c < 0x7F
                         ? QString(QLatin1Char(c))
                         : QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
        out << shown;
    }
    ::closedir(dir);
    out.sort();
    return out;
}

Result rename_if_free(const QString& from, const QString& to) {
    const QByteArray a = native_path(from), b = native_path(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS) return system_failure(errno);
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing target at once;
    // where links cannot be made either (exFAT, FAT), a look just before the rename.
    struct stat sf {};
    if (::lstat(a.constData(), &sf) != 0) return system_failure(errno);
    if (!S_ISDIR(sf.st_mode)) {
        if (::link(a.constData(), b.constData()) == 0) {
            // Both names hold the file now; should the old one stay, nothing is lost.
            if (::unlink(a.constData()) != 0) return system_failure(errno);
            return {};
        }
        if (errno == EEXIST) return system_failure(EEXIST);
    }
    struct stat st {};
    if (::lstat(b.constData(), &st) == 0) return system_failure(EEXIST);
    if (::rename(a.constData(), b.constData()) != 0) return system_failure(errno);
    return {};
}

// ---------------------------------------------------------------------------------------------
UniqueFd create_new(const QString& path, Result* why) {
    UniqueFd fd(::open(native_path(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                       0600));
    if (!fd.valid()) *why = system_failure(errno).about(path);
    return fd;
}

Result remove_file(const QString& path) {
    if (::unlink(native_path(path).constData()) == 0) return {};
    return system_failure(errno).about(path);
}

mode_t entry_mode(const QString& path) {
    struct stat st {};
    return ::lstat(native_path(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool on_one_device(const QString& file, const QString& folder) {
    struct stat a {}, b {};
    return ::stat(native_path(file).constData(), &a) == 0 &&
           ::stat(native_path(folder).constData(), &b) == 0 && a.st_dev == b.st_dev;
}

Result link_file(const QString& from, const QString& to) {
    if (::link(native_path(from).constData(), native_path(to).constData()) == 0) return {};
    return system_failure(errno).about(to);
}

Result make_folder(const QString& path) {
    if (QDir().mkpath(path)) return {};
    return Result::failure(kPathFileAccessError, path + QStringLiteral(": the folder cannot be made"));
}

// Flushing

Result sync_fd(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return {};
        if (errno != EINTR) return {error_from_errno(errno), write_failure_text(errno), {}};
    }
}

namespace {

// The umask, read without setting it (umask() sets it for every thread while it is read).
mode_t current_umask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(mask & 0777);
            }
    return 022;
}

} // namespace

mode_t new_file_mode() {
    static const mode_t mode = 0666 & ~current_umask();
    return mode;
}

Result give_new_file_mode(const QString& path) {
    const UniqueFd fd(::open(native_path(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fchmod(fd.get(), new_file_mode()) != 0) return system_failure(errno);
    return {};
}

Result sync_to_disk(const QString& path) {
    if (Result r = sync_path(path, 0); !r.ok()) return r;
    return sync_path(shown_folder(folder_part(path)), O_DIRECTORY);
}

Result write_whole_file(const QString& path, const QByteArray& bytes) {
    QString temp;
    Result why;
    UniqueFd fd = create_beside(path, QStringLiteral("save"), &temp, &why);
    if (!fd.valid()) return why.about(path);
    const auto failed = [&](Result r) {
        fd.reset();
        ::unlink(native_path(temp).constData());
        return r.about(path);
    };
    // A file that is replaced keeps its permissions; a new one takes those of any new file of
    // the user's.
    struct stat old {};
    const bool replaced = ::stat(native_path(path).constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (::fchmod(fd.get(), replaced ? old.st_mode & 07777 : new_file_mode()) != 0)
        return failed(system_failure(errno));
    if (Result r = write_full(fd.get(), bytes.constData(), std::size_t(bytes.size())); !r.ok())
        return failed(r);
    if (Result r = sync_fd(fd.get()); !r.ok()) return failed(r);
    if (Result r = fd.close(); !r.ok()) return failed(r);
    if (::rename(native_path(temp).constData(), native_path(path).constData()) != 0)
        return failed(system_failure(errno));
    return sync_to_disk(path);
}

// ---------------------------------------------------------------------------------------------
// Checksums

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    return std::uint32_t(libdeflate_crc32(crc, data, size));
}

Result file_crc(const QString& path, std::uint32_t* crc, std::int64_t* size) {
    Result why;
    const UniqueFd fd = open_regular(path, &why);
    if (!fd.valid()) return why;
    std::vector<char> buffer(std::size_t(1) << 20);
    std::uint32_t value = 0;
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t n = read_full(fd.get(), buffer.data(), buffer.size());
        if (n < 0) return system_failure(errno);
        if (n == 0) break;
        value = crc32_update(value, buffer.data(), std::size_t(n));
        total += n;
    }
    if (crc) *crc = value;
    if (size) *size = total;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Replacement

Replacement::Replacement(const QString& target, QString tag)
    : m_given(target)
    , m_tag(std::move(tag)) {}

Replacement::~Replacement() {
    if (!m_committed) discard();
}

Result Replacement::begin() {
    discard();
    m_committed = false;
    m_target = behind_links(m_given);
    if (m_target.isEmpty()) return {kFileNotFound, QStringLiteral("the link leads to nothing"), {}};
    if (Result r = check_rewritable(m_target); !r.ok()) return r;
    struct stat st {};
    if (::stat(native_path(m_target).constData(), &st) != 0) return system_failure(errno);
    if (!S_ISREG(st.st_mode))
        return {kPathFileAccessError, QStringLiteral("not a regular file"), {}};
    m_original = FileStamp::of(st);
    m_mode = std::uint32_t(st.st_mode & 07777);
    m_uid = std::uint32_t(st.st_uid);
    m_gid = std::uint32_t(st.st_gid);
    Result why;
    m_fd = create_beside(m_target, m_tag, &m_path, &why);
    if (!m_fd.valid()) return why;
    return {};
}

Result Replacement::commit(const std::function<Result(const QString& fresh)>& check) {
    if (m_path.isEmpty())
        return {kPathFileAccessError, QStringLiteral("there is no new file to put in place"), {}};
    Result outcome = settle(check);
    if (!outcome.ok()) {
        discard();
        return outcome;
    }
    // From here the new file is the target: nothing may remove it any more.
    if (::rename(native_path(m_path).constData(), native_path(m_target).constData()) != 0) {
        const int err = errno;
        discard();
        return system_failure(err);
    }
    m_committed = true;
    m_path.clear();
    if (Result r = sync_to_disk(m_target); !r.ok()) {
        r.warnings = outcome.warnings;
        return r;
    }
    return outcome;
}

Result Replacement::settle(const std::function<Result(const QString& fresh)>& check) {
    Result outcome;
    if (m_fd.valid()) {
        if (Result r = sync_fd(m_fd.get()); !r.ok()) return r;
        if (Result r = m_fd.close(); !r.ok()) return r;
    }
    // Also when the caller (or a library) wrote the new file by its path, perhaps as another
    // file put at that path: what is there now is flushed, and so is its entry in the folder.
    if (Result r = sync_to_disk(m_path); !r.ok()) return r;

    const QByteArray fresh = native_path(m_path);
    struct stat st {};
    if (::stat(fresh.constData(), &st) != 0) return system_failure(errno);
    // The owner first: a change of owner clears the set-id bits that chmod then gives back.
    if (st.st_uid != uid_t(m_uid) || st.st_gid != gid_t(m_gid)) {
        if (::chown(fresh.constData(), uid_t(m_uid), gid_t(m_gid)) != 0) {
            if (errno != EPERM) return system_failure(errno);
            // A user may not give a file away, but may keep its group when a member of it.
            if (st.st_gid != gid_t(m_gid) &&
                ::chown(fresh.constData(), uid_t(-1), gid_t(m_gid)) != 0 && errno != EPERM)
                return system_failure(errno);
            outcome.warnings << QStringLiteral("its former owner could not be kept");
        }
    }
    if (::chmod(fresh.constData(), mode_t(m_mode)) != 0) return system_failure(errno);

    if (check) {
        if (Result r = check(m_path); !r.ok()) return r;
    }
    // The file that was read must be the one that goes: not rewritten, not replaced meanwhile.
    const std::optional<FileStamp> now = stamp_of(m_target);
    if (!now || *now != m_original)
        return {
            kPathFileAccessError, QStringLiteral("it changed while it was being rewritten"), {}};
    return outcome;
}

void Replacement::discard() {
    m_fd.reset();
    if (!m_path.isEmpty()) {
        // Ours alone, under a name no one else picks: nothing else can be lost here, and a
        // leftover that cannot be removed is recognisable by its tag.
        ::unlink(native_path(m_path).constData());
        m_path.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Claims

FileClaim::~FileClaim() {
    release();
}

FileClaim::FileClaim(FileClaim&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_lock(std::move(other.m_lock)) {}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::move(other.m_fd);
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

namespace {

// ".<name>.vantrel-lock"; for a name too long for that, its first characters and a hash of the
// whole name (every run gives one name the same lock).
QString lock_name(const QString& name) {
    const QString tail = QStringLiteral(".vantrel-lock");
    if (native_path(u'.' + name + tail).size() <= NAME_MAX) return u'.' + name + tail;
    const QByteArray whole = native_path(name);
    const QString hash = QStringLiteral("~%1").arg(
        crc32_update(0, whole.constData(), std::size_t(whole.size())), 8, 16, QLatin1Char('0'));
    QString kept = name;
    while (!kept.isEmpty() && native_path(u'.' + kept + hash + tail).size() > NAME_MAX) {
        kept.chop(1);
        if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
    }
    return u'.' + kept + hash + tail;
}

} // namespace

Result FileClaim::take(const QString& path, FileClaim* claim, bool* busy) {
    *busy = false;
    claim->release();
    QString target = behind_links(path);
    if (target.isEmpty()) target = path;
    const QString lock = folder_part(target) + lock_name(file_part(target));
    const QByteArray native = native_path(lock);
    // The lock file may be removed by the run that held it between our open and our lock: the
    // lock counts only on the file that is still there under that name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd(::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) return system_failure(errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                *busy = true;
                return {kPathFileAccessError, QStringLiteral("in use by another run")};
            }
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        struct stat held {
        }, there{};
        if (::fstat(fd.get(), &held) != 0) return system_failure(errno);
        if (::lstat(native.constData(), &there) == 0 && there.st_dev == held.st_dev &&
            there.st_ino == held.st_ino) {
            claim->m_fd = std::move(fd);
            claim->m_lock = lock;
            return {};
        }
    }
    *busy = true;
    return {kPathFileAccessError, QStringLiteral("in use by another run")};
}

void FileClaim::release() {
    if (!m_fd.valid()) return;
    // Removed while still locked: whoever opened it meanwhile sees that it is gone and tries anew.
    ::unlink(native_path(m_lock).constData());
    m_fd.reset();
    m_lock.clear();
}

bool folder_ignores_case(const QString& folder, bool may_write) {
    const auto other_case = [](const QString& path) {
        const QString name = file_part(path);
        QString swapped;
        for (const QChar c : name)
            swapped += c.isUpper() ? c.toLower() : c.toUpper();
        return swapped == name ? QString() : folder_part(path) + swapped;
    };
    if (may_write) {
        QString probe;
        Result why;
        UniqueFd fd = create_beside(with_backslash(folder) + QStringLiteral("Probe"),
                                    QStringLiteral("case"), &probe, &why);
        if (!fd.valid()) return false;
        fd.reset();
        const QString other = other_case(probe);
        const bool blind = !other.isEmpty() && path_kind(other) != PathKind::Missing;
        QFile::remove(probe);
        return blind;
    }
    const QFileInfoList here = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& f : here) {
        const QString other = other_case(f.filePath());
        if (!other.isEmpty()) return path_kind(other) != PathKind::Missing;
    }
    return false;
}

} // namespace vt
