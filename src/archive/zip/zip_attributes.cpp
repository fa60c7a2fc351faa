#include "archive/zip/zip.h"
#include "archive/zip/zip_layout.h"
#include "common/durable.h"
#include "common/file_system.h"
#include "common/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <vector>

namespace vt {

namespace {

// The DOS attribute bits one may choose for an entry; the directory bit belongs to the entry.
constexpr zip_uint32_t kChoosable = 0x01 | 0x02 | 0x04 | 0x20;
constexpr zip_uint32_t kDosByte = 0xFF;
constexpr zip_uint32_t kDirectoryBit = 0x10;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString system_text(int err) {
    return write_failure_text(err);
}

// The archive as libzip sees it while its attributes change: read from the user's file, but
// written to a new file beside it. libzip's own file source would write a temporary file and
// rename it over the archive at once, before anyone could flush it or read it back; here the
// new file is only flushed and closed, and the caller decides whether it takes the old one's
// place.
class SplitSource {
public:
    SplitSource(QString archive, const struct stat& st)
        : m_archive(std::move(archive))
        , m_st(st) {
        zip_error_init(&m_error);
    }
    ~SplitSource() {
        if (m_read >= 0) ::close(m_read);
        discard();
        zip_error_fini(&m_error);
    }
    SplitSource(const SplitSource&) = delete;
    SplitSource& operator=(const SplitSource&) = delete;

    bool open_original(QString* why) {
        m_read = ::open(native(m_archive).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (m_read < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        struct stat now {};
        if (::fstat(m_read, &now) != 0 || now.st_dev != m_st.st_dev || now.st_ino != m_st.st_ino) {
            *why = QStringLiteral("it changed while it was being opened");
            return false;
        }
        return true;
    }

    // The new file, once libzip has written and committed it ("" before that or after a
    // failure).
    QString written() const { return m_committed ? m_fresh : QString(); }
    // Why writing failed, in the system's words ("" when the system gave none).
    QString write_failure() const { return m_write_failure; }
    // Removes the new file (after a failure, or when it did not pass).
    void discard() {
        if (m_write >= 0) ::close(m_write);
        m_write = -1;
        if (!m_fresh.isEmpty()) ::unlink(native(m_fresh).constData());
        m_fresh.clear();
        m_committed = false;
    }
    // The new file has taken the old one's place: it is no longer this source's to remove.
    void release() {
        m_fresh.clear();
        m_committed = false;
    }

    static zip_int64_t callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<SplitSource*>(ud)->call(data, len, cmd);
    }

private:
    zip_int64_t failed(int ze, int err) {
        zip_error_set(&m_error, ze, err);
        return -1;
    }
    zip_int64_t write_failed(int err) {
        m_write_failure = system_text(err);
        return failed(ZIP_ER_WRITE, err);
    }

    zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            return ::lseek(m_read, 0, SEEK_SET) < 0 ? failed(ZIP_ER_SEEK, errno) : 0;
        case ZIP_SOURCE_READ: {
            ssize_t n;
            do {
                n = ::read(m_read, data, std::size_t(std::min<zip_uint64_t>(len, 1u << 30)));
            } while (n < 0 && errno == EINTR);
            return n < 0 ? failed(ZIP_ER_READ, errno) : zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m_error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = zip_uint64_t(m_st.st_size);
            st->mtime = m_st.st_mtime;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_SEEK: {
            const off_t here = ::lseek(m_read, 0, SEEK_CUR);
            if (here < 0) return failed(ZIP_ER_SEEK, errno);
            const zip_int64_t to = zip_source_seek_compute_offset(
                zip_uint64_t(here), zip_uint64_t(m_st.st_size), data, len, &m_error);
            if (to < 0) return -1;
            return ::lseek(m_read, off_t(to), SEEK_SET) < 0 ? failed(ZIP_ER_SEEK, errno) : 0;
        }
        case ZIP_SOURCE_TELL: {
            const off_t here = ::lseek(m_read, 0, SEEK_CUR);
            return here < 0 ? failed(ZIP_ER_TELL, errno) : zip_int64_t(here);
        }
        case ZIP_SOURCE_BEGIN_WRITE: {
            discard();
            // A hidden name beside the archive: the same file system, so the final rename is
            // atomic, and no listing of ROMs shows it meanwhile.
            QByteArray name = native(folder_part(m_archive) + u'.' + file_part(m_archive) +
                                     QStringLiteral(".attributes-XXXXXX"));
            const int fd = ::mkstemp(name.data());
            if (fd < 0) return write_failed(errno);
            m_write = fd;
            m_fresh = QFile::decodeName(name);
            // It takes the old archive's owner where the system allows it (root changing a
            // user's archive must not take it from them; a user may not give a file away, and
            // then owns the new one) and its permissions.
            if ((m_st.st_uid != ::geteuid() || m_st.st_gid != ::getegid()) &&
                ::fchown(fd, m_st.st_uid, m_st.st_gid) != 0 && errno != EPERM)
                return write_failed(errno);
            if (::fchmod(fd, m_st.st_mode & 07777) != 0) return write_failed(errno);
            return 0;
        }
        case ZIP_SOURCE_WRITE: {
            const char* p = static_cast<const char*>(data);
            zip_uint64_t left = len;
            while (left > 0) {
                const ssize_t n =
                    ::write(m_write, p, std::size_t(std::min<zip_uint64_t>(left, 1u << 30)));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return write_failed(n < 0 ? errno : EIO);
                p += n;
                left -= zip_uint64_t(n);
            }
            return zip_int64_t(len);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &m_error);
            if (!args) return -1;
            return ::lseek(m_write, off_t(args->offset), args->whence) < 0
                       ? failed(ZIP_ER_SEEK, errno)
                       : 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            const off_t here = ::lseek(m_write, 0, SEEK_CUR);
            return here < 0 ? failed(ZIP_ER_TELL, errno) : zip_int64_t(here);
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            // On the disk before anything may replace the user's archive with it.
            if (::fsync(m_write) != 0) return write_failed(errno);
            const int fd = m_write;
            m_write = -1;
            if (::close(fd) != 0) return write_failed(errno);
            m_committed = true;
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
            discard();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // Only an archive left without entries is removed; entries are never taken out here.
            return failed(ZIP_ER_OPNOTSUPP, 0);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, len);
        case ZIP_SOURCE_FREE:
            return 0; // the caller owns this state and reads it after libzip is done
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            return failed(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    QString m_archive;
    struct stat m_st;
    int m_read = -1;
    int m_write = -1;
    QString m_fresh;
    bool m_committed = false;
    QString m_write_failure;
    zip_error_t m_error;
};

struct Discard {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using Archive = std::unique_ptr<zip_t, Discard>;

Archive open_plain(const QString& path, QString* why) {
    int ze = 0;
    zip_t* za = zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, ze);
        *why = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
    }
    return Archive(za);
}

// Where an entry's stored bytes begin: after its local header, whose name and extra field
// lengths may differ from the central directory's.
bool data_start(QFile& file, std::uint64_t local, std::uint64_t* start) {
    unsigned char header[30];
    if (!file.seek(qint64(local)) || file.read(reinterpret_cast<char*>(header), 30) != 30 ||
        std::memcmp(header, "PK\x03\x04", 4) != 0)
        return false;
    const auto u16 = [&](int at) { return std::uint64_t(header[at] | (header[at + 1] << 8)); };
    *start = local + 30 + u16(26) + u16(28);
    return true;
}

// Compares the bytes an entry stores (still compressed and encrypted) in two archives, read
// straight from the files: what the entry holds is proven the same without any password.
bool same_stored_data(QFile& a, std::uint64_t local_a, QFile& b, std::uint64_t local_b,
                      std::uint64_t size, QString* why) {
    std::uint64_t at_a = 0, at_b = 0;
    if (!data_start(a, local_a, &at_a) || !data_start(b, local_b, &at_b)) {
        *why = QStringLiteral("its local header cannot be read");
        return false;
    }
    if (!a.seek(qint64(at_a)) || !b.seek(qint64(at_b))) {
        *why = QStringLiteral("its data cannot be read");
        return false;
    }
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (size > 0) {
        const qint64 want = qint64(std::min<std::uint64_t>(size, ba.size()));
        if (a.read(ba.data(), want) != want || b.read(bb.data(), want) != want) {
            *why = QStringLiteral("its data cannot be read");
            return false;
        }
        if (std::memcmp(ba.data(), bb.data(), std::size_t(want)) != 0) {
            *why = QStringLiteral("its data differs");
            return false;
        }
        size -= std::uint64_t(want);
    }
    return true;
}

// Whether `written` holds exactly what `original` holds, entry by entry, with the attribute
// words `wanted`: names, sizes, checksums, methods, times, comments and the stored bytes.
bool same_but_attributes(const QString& original, const QString& written,
                         const std::vector<zip_uint32_t>& wanted, QString* why) {
    std::vector<std::uint64_t> local_a, local_b;
    if (check_zip_layout(original, why, &local_a) != kArchiveOk ||
        check_zip_layout(written, why, &local_b) != kArchiveOk)
        return false;
    Archive a = open_plain(original, why);
    if (!a) return false;
    Archive b = open_plain(written, why);
    if (!b) return false;
    QFile file_a(original), file_b(written);
    if (!file_a.open(QIODevice::ReadOnly) || !file_b.open(QIODevice::ReadOnly)) {
        *why = file_a.isOpen() ? file_b.errorString() : file_a.errorString();
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(a.get(), 0);
    if (count != zip_get_num_entries(b.get(), 0) || std::size_t(count) != wanted.size() ||
        local_a.size() != wanted.size() || local_b.size() != wanted.size()) {
        *why = QStringLiteral("the number of entries differs");
        return false;
    }
    int la = 0, lb = 0;
    const char* ca = zip_get_archive_comment(a.get(), &la, ZIP_FL_ENC_RAW);
    const char* cb = zip_get_archive_comment(b.get(), &lb, ZIP_FL_ENC_RAW);
    if (QByteArray(ca, ca ? la : 0) != QByteArray(cb, cb ? lb : 0)) {
        *why = QStringLiteral("the archive's comment differs");
        return false;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        const char* na = zip_get_name(a.get(), index, ZIP_FL_ENC_RAW);
        const char* nb = zip_get_name(b.get(), index, ZIP_FL_ENC_RAW);
        zip_stat_t sa, sb;
        zip_stat_init(&sa);
        zip_stat_init(&sb);
        zip_uint8_t oa = 0, ob = 0;
        zip_uint32_t xa = 0, xb = 0;
        zip_uint32_t la32 = 0, lb32 = 0;
        const char* ea = zip_file_get_comment(a.get(), index, &la32, ZIP_FL_ENC_RAW);
        const char* eb = zip_file_get_comment(b.get(), index, &lb32, ZIP_FL_ENC_RAW);
        const bool same =
            na && nb && QByteArray(na) == QByteArray(nb) &&
            zip_stat_index(a.get(), index, 0, &sa) == 0 &&
            zip_stat_index(b.get(), index, 0, &sb) == 0 && sa.size == sb.size &&
            sa.comp_size == sb.comp_size && sa.crc == sb.crc && sa.comp_method == sb.comp_method &&
            sa.encryption_method == sb.encryption_method && sa.mtime == sb.mtime &&
            QByteArray(ea, ea ? int(la32) : 0) == QByteArray(eb, eb ? int(lb32) : 0) &&
            zip_file_get_external_attributes(a.get(), index, 0, &oa, &xa) == 0 &&
            zip_file_get_external_attributes(b.get(), index, 0, &ob, &xb) == 0 && oa == ob &&
            xb == wanted[std::size_t(i)];
        const QString name = QString::fromUtf8(zip_get_name(a.get(), index, 0));
        if (!same) {
            *why = name + QStringLiteral(": its entry came out different");
            return false;
        }
        QString data_why;
        if (!same_stored_data(file_a, local_a[std::size_t(i)], file_b, local_b[std::size_t(i)],
                              sa.comp_size, &data_why)) {
            *why = name + QStringLiteral(": ") + data_why;
            return false;
        }
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

int Zip::set_attributes(int dos_bits) {
    m_error.clear();
    m_warning.clear();
    const zip_uint32_t chosen = zip_uint32_t(dos_bits) & kChoosable;
    FileSystem& fs = file_system();

    // An archive named through a link is the file behind it: that file changes, the link stays.
    const QFileInfo given(archive_path);
    const QString archive = given.isSymLink() ? given.canonicalFilePath() : archive_path;
    if (archive.isEmpty())
        return fail(kArchiveUnreadable, archive_path + QStringLiteral(": a broken link"));
    if (const FsResult r = fs.check_writable_file(archive); !r.ok())
        return fail(r.code == 53 ? kArchiveUnreadable : kArchiveReadOnly,
                    archive + QStringLiteral(": ") + r.why);
    if (const FsResult r = fs.check_writable_folder(folder_part(archive)); !r.ok())
        return fail(kArchiveReadOnly, folder_part(archive) + QStringLiteral(": ") + r.why);
    struct stat before {};
    if (::stat(native(archive).constData(), &before) != 0)
        return fail(kArchiveUnreadable,
                    archive + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(before.st_mode))
        return fail(kArchiveUnreadable, archive + QStringLiteral(": not a file"));

    QString why;
    if (const int r = check_zip_layout(archive, &why); r != kArchiveOk)
        return fail(r, archive + QStringLiteral(": ") + why);

    SplitSource state(archive, before);
    if (!state.open_original(&why))
        return fail(kArchiveUnreadable, archive + QStringLiteral(": ") + why);
    zip_error_t error;
    zip_error_init(&error);
    const auto fini = qScopeGuard([&] { zip_error_fini(&error); });
    zip_source_t* src = zip_source_function_create(&SplitSource::callback, &state, &error);
    if (!src) return fail(kArchiveWriteFailed, QStringLiteral("out of memory"));
    Archive za(zip_open_from_source(src, ZIP_CHECKCONS, &error));
    if (!za) {
        zip_source_free(src);
        const int ze = zip_error_code_zip(&error);
        return fail(ze == ZIP_ER_NOZIP ? kNotAnArchive : kArchiveInconsistent,
                    archive + QStringLiteral(": ") +
                        QString::fromLocal8Bit(zip_error_strerror(&error)));
    }

    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<zip_uint32_t> wanted;
    bool changed = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes) != 0)
            return fail(kArchiveInconsistent,
                        archive + QStringLiteral(": an entry cannot be read"));
        const zip_uint32_t now = (attributes & ~kDosByte) | (attributes & kDirectoryBit) | chosen;
        wanted.push_back(now);
        if (now == attributes) continue;
        if (zip_file_set_external_attributes(za.get(), index, 0, opsys, now) != 0)
            return fail(kArchiveWriteFailed, archive + QStringLiteral(": ") +
                                                 QString::fromLocal8Bit(zip_strerror(za.get())));
        changed = true;
    }
    if (!changed) return kArchiveOk; // every entry has them already: nothing is written

    if (zip_close(za.get()) != 0) {
        zip_error_t* e = zip_get_error(za.get());
        const QString text = state.write_failure().isEmpty()
                                 ? QString::fromLocal8Bit(zip_error_strerror(e))
                                 : state.write_failure();
        state.discard();
        return fail(kArchiveWriteFailed, archive + QStringLiteral(": ") + text);
    }
    (void)za.release(); // closed, and the source freed with it

    const QString fresh = state.written();
    if (fresh.isEmpty())
        return fail(kArchiveWriteFailed, archive + QStringLiteral(": not written"));
    if (const FsResult r = sync_to_disk(fresh); !r.ok()) {
        state.discard();
        return fail(kArchiveWriteFailed, archive + QStringLiteral(": ") + r.why);
    }
    if (!same_but_attributes(archive, fresh, wanted, &why)) {
        state.discard();
        return fail(kVerifyFailed, archive +
                                       QStringLiteral(": the changed copy did not read back "
                                                      "as the original (") +
                                       why + u')');
    }
    struct stat now {};
    if (::stat(native(archive).constData(), &now) != 0 || !same_file(before, now)) {
        state.discard();
        return fail(kArchiveWriteFailed,
                    archive + QStringLiteral(": it changed while its attributes were being set"));
    }
    // The one step that replaces the user's archive, on purpose: the rename is atomic, so the
    // old archive is there whole until the new one, already on the disk and read back, takes
    // its place.
    if (std::rename(native(fresh).constData(), native(archive).constData()) != 0) {
        const QString text = system_text(errno);
        state.discard();
        return fail(kArchiveWriteFailed, archive + QStringLiteral(": ") + text);
    }
    state.release();
    if (const FsResult r = sync_to_disk(archive); !r.ok())
        return fail(kArchiveWriteFailed, archive + QStringLiteral(": ") + r.why);
    return kArchiveOk;
}

} // namespace vt
