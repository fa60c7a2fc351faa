#include "archive/zip/zip.h"

#include "archive/checksum.h"
#include "archive/zip/deflate_work.h"
#include "archive/extract_target.h"
#include "archive/libarchive/walk_archive.h"
#include "archive/zip/zip_layout.h"
#include "common/durable.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/wildcard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace vt {

namespace {

struct Specs {
    QStringList include;
    QStringList exclude;
};

Specs parse_specs(const QString& text) {
    Specs s;
    for (QString line : text.split(u'\r')) {
        line.remove(u'\n');
        if (line.isEmpty()) continue;
        if (line.startsWith(u'<')) {
            if (line.size() > 1) s.exclude << line.mid(1);
        } else {
            s.include << line;
        }
    }
    return s;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString zip_error_text(zip_error_t* error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// Maps libzip's error codes onto the engine's results (for reading, see read_result_of).
int result_of(int ze) {
    switch (ze) {
    case ZIP_ER_CANCELLED:
        return kStopped;
    case ZIP_ER_NOZIP:
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
        return kArchiveUnreadable;
    case ZIP_ER_INCONS:
        return kArchiveInconsistent;
    case ZIP_ER_RDONLY:
        return kArchiveReadOnly;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return kWrongPassword;
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
        return kDataDamaged;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
        return kUnsupported;
    case ZIP_ER_READ:
        return kSourceUnreadable;
    default:
        return kArchiveWriteFailed;
    }
}

// The same for operations that only read the archive: nothing there is "could not be written".
int read_result_of(int ze) {
    switch (ze) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF:
    case ZIP_ER_MEMORY:
        return kArchiveUnreadable;
    default: {
        const int r = result_of(ze);
        return r == kArchiveWriteFailed || r == kSourceUnreadable ? kDataDamaged : r;
    }
    }
}

struct ZipCloser {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

ZipHandle open_archive(const QString& path, int flags, int* ze) {
    int error = 0;
    zip_t* za = zip_open(native(path).constData(), flags, &error);
    *ze = error;
    return ZipHandle(za);
}

// open_for_reading's answer for an archive that libarchive must read instead of libzip.
constexpr int kReadThroughLibarchive = -1;

// Opens an archive to read it whole, with the password for encrypted entries. Its layout is
// checked first (entries outside the file, or sharing or overlapping their data, which libzip
// accepts). libzip's own consistency check is stricter than the data needs: an archive it
// refuses (a local header whose date, extra field or name differs from the directory's, junk
// around the entries, names given twice) is opened without it, every entry's data is still
// checked to its end, and `warning` says what libzip found. On failure `result` and `why` say
// why.
ZipHandle open_for_reading(const QString& path, const QString& password, int* result, QString* why,
                           std::vector<std::uint64_t>* local_offsets = nullptr,
                           QString* warning = nullptr) {
    if ((*result = check_zip_layout(path, why, local_offsets)) != kArchiveOk) return nullptr;
    int ze = 0;
    ZipHandle za = open_archive(path, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!za && ze == ZIP_ER_EXISTS) {
        // libzip refuses an archive that names one entry twice; libarchive reads it.
        *result = kReadThroughLibarchive;
        *why = QStringLiteral("it names an entry twice");
        return za;
    }
    if (!za && ze == ZIP_ER_INCONS) {
        za = open_archive(path, ZIP_RDONLY, &ze);
        if (za && warning)
            *warning = QStringLiteral("its directory and its entries' own headers disagree; "
                                      "every entry's data was checked");
    }
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, ze);
        *why = zip_error_text(&error);
        zip_error_fini(&error);
        *result = ze == ZIP_ER_NOZIP ? kNotAnArchive : read_result_of(ze);
        return za;
    }
    const QByteArray pw = password.toUtf8();
    if (!pw.isEmpty()) zip_set_default_password(za.get(), pw.constData());
    return za;
}

// Whether the entry is a symbolic link (its Unix mode says so).
bool is_link_entry(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool matches_any(const QStringList& specs, const QString& entry) {
    for (const QString& s : specs)
        if (spec_matches_entry(s, entry)) return true;
    return false;
}

// Whether a file on disk is excluded by a "<" line: by its whole path when the line has a
// folder part, by its name otherwise.
bool excluded_file(const QStringList& excludes, const QString& path) {
    for (const QString& e : excludes) {
        const bool whole = e.contains(u'/') || e.contains(u'\\');
        if (wildcard_match(e, whole ? path : file_part(path))) return true;
    }
    return false;
}

} // namespace

QString entry_name_for(const QString& path, const QString& wildcard_folder, bool keep_folders) {
    if (!keep_folders) return file_part(path);
    QString name;
    if (!wildcard_folder.isEmpty()) {
        name = path.mid(with_backslash(wildcard_folder).size());
    } else {
        name = path;
        // The path less its root: a drive letter and the leading separators go.
        if (name.size() >= 2 && name[1] == u':') name = name.mid(2);
        while (!name.isEmpty() && is_separator(name.front()))
            name.remove(0, 1);
    }
    name.replace(u'\\', u'/');
    return name;
}

QString safe_extract_path(const QString& target, const QString& entry_name, bool keep_folders) {
    const QStringList parts = safe_entry_parts(entry_name, keep_folders);
    if (parts.isEmpty()) return {};
    return with_backslash(target) + parts.join(kSeparator);
}

bool spec_matches_entry(const QString& line, const QString& entry_name) {
    QString s = line, name = entry_name;
    s.replace(u'\\', u'/');
    name.replace(u'\\', u'/');
    if (s.contains(u'/')) {
        while (s.startsWith(u'/'))
            s.remove(0, 1);
        while (name.startsWith(u'/'))
            name.remove(0, 1);
        return wildcard_match(s, name);
    }
    return wildcard_match(s, file_part(name));
}

namespace {

// An archive named through a link is the file the link points to: that file is updated and
// the link stays a link. "" for a broken link.
QString archive_behind_links(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() ? info.canonicalFilePath() : path;
}

} // namespace

int Zip::fail(int result, const QString& why) {
    m_error = why;
    return result;
}

// ---------------------------------------------------------------------------------------------
// compress

namespace {

// One file being stored: libzip reads it through this source, so the engine knows exactly
// which file a failure or a progress step belongs to, reads only regular files, and keeps the
// checksum of the very bytes that went into the archive.
struct FileSource {
    Zip* engine = nullptr;
    QString path;
    QByteArray native_path;
    struct stat st {};
    int fd = -1;
    std::uint32_t crc = 0;
    std::int64_t bytes = 0;
    int last_percent = -1;
    bool read_complete = false;
    zip_error_t error;
    QString failure; // why reading failed, for the log
    // Deflated by the engine rather than by libzip: whole (ahead of time, on the pool) or, for
    // a large file, chunk by chunk.
    DeflateAhead* ahead = nullptr;
    Deflated whole;
    std::unique_ptr<ChunkedDeflate> chunked;
    QByteArray piece; // the chunk being handed out
    qsizetype at = 0; // how much of `whole.data` or `piece` was handed out
};

void report_percent(FileSource& s, std::int64_t done, std::int64_t of) {
    const int percent =
        int(std::clamp<std::int64_t>(done * 100 / std::max<std::int64_t>(of, 1), 0, 99));
    if (percent != s.last_percent) {
        s.last_percent = percent;
        if (s.engine->file_progress) s.engine->file_progress(s.path, percent);
    }
}

// Opens a file to be stored. Deflated by the engine (`ahead` set): a whole file is taken as it
// was deflated ahead of time (and read again now when it is no longer what was looked at before
// anything was written), a large one is opened for its chunked stream. Otherwise it is opened
// to be read as it comes, and libzip stores or deflates it.
bool open_source(FileSource& s) {
    s.crc = 0;
    s.bytes = 0;
    s.read_complete = false;
    s.at = 0;
    s.piece.clear();
    if (s.ahead && s.st.st_size <= kWholeFileLimit) {
        Deflated d = s.ahead->take(s.path);
        if (!d.ok() || !d.stable || !same_file_state(d.st, s.st))
            d = deflate_whole_file(s.native_path, s.ahead->level());
        if (!d.ok()) {
            s.failure = d.failure;
            zip_error_set(&s.error, ZIP_ER_READ, d.error > 0 ? d.error : 0);
            return false;
        }
        s.whole = std::move(d);
        s.crc = s.whole.crc;
        s.bytes = s.whole.bytes;
        s.read_complete = true;
        return true;
    }
    FileRead opened;
    s.fd = open_regular_file(s.native_path, &opened);
    if (s.fd < 0) {
        s.failure = opened.failure;
        zip_error_set(&s.error, ZIP_ER_OPEN, opened.error > 0 ? opened.error : 0);
        return false;
    }
    if (s.ahead) s.chunked = std::make_unique<ChunkedDeflate>(s.fd, s.ahead->level());
    return true;
}

// The file's own bytes, with their checksum.
zip_int64_t read_plain(FileSource& s, void* data, zip_uint64_t len) {
    const std::size_t want = std::size_t(std::min<zip_uint64_t>(len, 1u << 30));
    ssize_t n;
    do {
        n = ::read(s.fd, data, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        s.failure = QString::fromLocal8Bit(std::strerror(errno));
        zip_error_set(&s.error, ZIP_ER_READ, errno);
        return -1;
    }
    if (n == 0) {
        s.read_complete = true;
        return 0;
    }
    s.crc = fast_crc32(s.crc, data, std::size_t(n));
    s.bytes += n;
    report_percent(s, s.bytes, s.st.st_size);
    return n;
}

// Hands out `from` from position `s.at` on.
zip_int64_t hand_out(FileSource& s, const QByteArray& from, char* data, zip_uint64_t len) {
    const qsizetype n =
        std::min<qsizetype>(qsizetype(std::min<zip_uint64_t>(len, 1u << 30)), from.size() - s.at);
    std::memcpy(data, from.constData() + s.at, std::size_t(n));
    s.at += n;
    return n;
}

// The deflate stream the engine made, whole or chunk by chunk.
zip_int64_t read_deflated(FileSource& s, char* data, zip_uint64_t len) {
    if (!s.chunked) {
        const zip_int64_t n = hand_out(s, s.whole.data, data, len);
        report_percent(s, s.at, s.whole.data.size());
        return n;
    }
    if (s.at == s.piece.size()) {
        s.at = 0;
        if (!s.chunked->next(&s.piece)) {
            s.piece.clear();
            if (s.chunked->complete()) {
                s.crc = s.chunked->crc();
                s.bytes = s.chunked->bytes();
                s.read_complete = true;
                return 0;
            }
            const int e = s.chunked->error();
            s.failure = QString::fromLocal8Bit(std::strerror(e ? e : EIO));
            zip_error_set(&s.error, ZIP_ER_READ, e);
            return -1;
        }
        report_percent(s, s.chunked->bytes(), s.st.st_size);
    }
    return hand_out(s, s.piece, data, len);
}

// libzip reads every file it stores through this. A file the engine deflated is handed over as
// its deflate stream with its checksum and size, and libzip copies it as it is (adding
// encryption when asked for).
zip_int64_t file_source_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<FileSource*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (!open_source(*s)) return -1;
        s->last_percent = 0;
        if (s->engine->file_progress) s->engine->file_progress(s->path, 0);
        return 0;
    case ZIP_SOURCE_READ:
        return s->ahead ? read_deflated(*s, static_cast<char*>(data), len)
                        : read_plain(*s, data, len);
    case ZIP_SOURCE_CLOSE:
        s->whole.data = QByteArray();
        s->chunked.reset();
        s->piece = QByteArray();
        if (s->fd >= 0) ::close(s->fd);
        s->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->st.st_size);
        st->mtime = s->st.st_mtime;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        if (s->ahead) {
            st->comp_method = ZIP_CM_DEFLATE;
            st->valid |= ZIP_STAT_COMP_METHOD;
            if (s->read_complete) {
                st->size = zip_uint64_t(s->bytes);
                st->crc = s->crc;
                st->valid |= ZIP_STAT_CRC;
            }
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        return 0; // the run owns the state: the checksum is read after the archive is closed
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Whether a source is still the very file that was stored: same file, size and time, and as
// many bytes as were read from it. A file that grew or changed meanwhile is not proven.
bool unchanged(const FileSource& s) {
    struct stat now {};
    return ::stat(s.native_path.constData(), &now) == 0 && same_file_state(now, s.st) &&
           now.st_size == s.bytes;
}

// Reads an entry to its end (libzip checks its checksum on the way) and gives the checksum
// and size of what came out.
bool read_back(zip_t* za, zip_uint64_t index, std::uint32_t* crc, std::int64_t* size,
               QString* why) {
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) {
        *why = QString::fromLocal8Bit(zip_strerror(za));
        return false;
    }
    std::vector<char> buffer(1 << 20);
    uLong value = crc32(0L, Z_NULL, 0);
    std::int64_t total = 0;
    zip_int64_t n;
    while ((n = zip_fread(zf, buffer.data(), buffer.size())) > 0) {
        value = crc32(value, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
        total += n;
    }
    if (n < 0) *why = QString::fromLocal8Bit(zip_file_strerror(zf));
    zip_fclose(zf);
    *crc = std::uint32_t(value);
    *size = total;
    return n == 0;
}

// Entries read whole and checked on the pool (stored or deflated, not encrypted, small enough
// to hold), ahead of the run that wants them in the directory's order, with fewer and larger
// reads than libzip makes. The others are read the streaming way, in turn.
// Where entry i lies, when it can be read whole (stored or deflated, not encrypted, small).
std::optional<EntrySpan> whole_span(zip_t* za, zip_int64_t i,
                                    const std::vector<std::uint64_t>& offsets) {
    constexpr zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (i < 0 || std::size_t(i) >= offsets.size()) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || (st.valid & need) != need ||
        st.encryption_method != ZIP_EM_NONE ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) ||
        !can_read_whole(st.comp_size, st.size))
        return std::nullopt;
    return EntrySpan{offsets[std::size_t(i)], st.comp_size, st.size, st.crc,
                     st.comp_method == ZIP_CM_DEFLATE};
}

} // namespace

// An archive read ahead: the file as it was, and its entries read whole (by libzip's index).
struct PreparedArchive {
    bool read = false;
    struct stat st {};
    std::vector<std::optional<Inflated>> entries;
};

namespace {

class WholeEntries {
public:
    WholeEntries(const QString& archive, zip_t* za, const std::vector<std::uint64_t>& offsets,
                 bool keep_data, const std::function<bool(zip_int64_t)>& wanted = {},
                 std::shared_ptr<PreparedArchive> prepared = {}) {
        const zip_int64_t count = zip_get_num_entries(za, 0);
        m_item.assign(std::size_t(std::max<zip_int64_t>(count, 0)), -1);
        m_ready.resize(m_item.size());
        m_fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return; // every entry the streaming way
        const int fd = m_fd;
        struct stat now {};
        // What was read ahead counts only while the archive is the very file that was read.
        if (prepared &&
            (!prepared->read || ::fstat(fd, &now) != 0 || !same_file_state(now, prepared->st) ||
             prepared->entries.size() != m_item.size()))
            prepared.reset();
        for (zip_int64_t i = 0; i < count; ++i) {
            if (wanted && !wanted(i)) continue;
            if (prepared && prepared->entries[std::size_t(i)]) {
                m_ready[std::size_t(i)] = std::move(prepared->entries[std::size_t(i)]);
                continue;
            }
            const std::optional<EntrySpan> whole = whole_span(za, i, offsets);
            if (!whole) continue;
            const EntrySpan span = *whole;
            m_item[std::size_t(i)] = std::ptrdiff_t(
                m_work.add(std::int64_t(span.comp_size + span.size) + 1,
                           [fd, span, keep_data](const std::atomic<bool>& cancelled) {
                               if (!cancelled.load()) return inflate_entry(fd, span, keep_data);
                               Inflated stopped;
                               stopped.cancelled = true;
                               stopped.result = kStopped;
                               return stopped;
                           }));
        }
        m_work.start();
    }
    ~WholeEntries() {
        m_work.cancel(); // nothing still reads the archive when it is closed
        if (m_fd >= 0) ::close(m_fd);
    }
    // Entry i read whole, or null when it is to be read the streaming way.
    Inflated* take(zip_int64_t i) {
        if (m_ready[std::size_t(i)]) return &*m_ready[std::size_t(i)];
        const std::ptrdiff_t item = m_item[std::size_t(i)];
        return item < 0 ? nullptr : &m_work.take(std::size_t(item));
    }
    void release(zip_int64_t i) {
        m_ready[std::size_t(i)].reset();
        if (const std::ptrdiff_t item = m_item[std::size_t(i)]; item >= 0) {
            m_work.release(std::size_t(item));
            m_item[std::size_t(i)] = -1; // read again, if ever, the streaming way
        }
    }

private:
    int m_fd = -1;
    WorkAhead<Inflated> m_work;
    std::vector<std::ptrdiff_t> m_item;
    std::vector<std::optional<Inflated>> m_ready; // read ahead by the run
};

std::shared_ptr<PreparedArchive> prepare_archive(const QString& path, const QString& password,
                                                 const std::atomic<bool>& cancelled) {
    auto prepared = std::make_shared<PreparedArchive>();
    if (cancelled.load()) return prepared;
    int opened = kArchiveOk;
    QString why;
    std::vector<std::uint64_t> offsets;
    const ZipHandle za = open_for_reading(path, password, &opened, &why, &offsets);
    if (!za) return prepared; // the extraction itself says why
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return prepared;
    const auto close_fd = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &prepared->st) != 0) return prepared;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    prepared->entries.resize(std::size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count && !cancelled.load(); ++i)
        if (const std::optional<EntrySpan> span = whole_span(za.get(), i, offsets))
            prepared->entries[std::size_t(i)] = inflate_entry(fd, *span, true);
    prepared->read = !cancelled.load();
    return prepared;
}

} // namespace

int Zip::compress(int) {
    m_error.clear();
    m_warning.clear();
    const Specs specs = parse_specs(file_specs);
    FileSystem& fs = file_system();

    // What to store, resolved before anything is written.
    std::vector<SourceFile> sources;
    for (const QString& line : specs.include) {
        const QString name = file_part(line);
        if (has_wildcard(name)) {
            const QString folder =
                folder_part(line).isEmpty() ? QDir::currentPath() : folder_part(line);
            QDirIterator it(folder, QDir::Files,
                            include_subfolders ? QDirIterator::Subdirectories
                                               : QDirIterator::NoIteratorFlags);
            QStringList found;
            while (it.hasNext()) {
                it.next();
                if (wildcard_match(name, it.fileName())) found << it.filePath();
            }
            found.sort(Qt::CaseInsensitive);
            for (const QString& p : found)
                if (!excluded_file(specs.exclude, p))
                    sources.push_back({p, entry_name_for(p, folder, keep_folders)});
        } else {
            if (!fs.file_exists(line))
                return fail(kSourceUnreadable, QStringLiteral("%1: no such file").arg(line));
            if (!excluded_file(specs.exclude, line))
                sources.push_back({line, entry_name_for(line, {}, keep_folders)});
        }
    }
    return compress_files(sources);
}

namespace {

// An entry's name as libzip is to store it, and the flags that say how.
QByteArray stored_name(const SourceFile& f) {
    return f.raw_entry.isEmpty() ? f.entry.toUtf8() : f.raw_entry;
}
zip_flags_t name_flags(const SourceFile& f) {
    if (f.raw_entry.isEmpty()) return ZIP_FL_ENC_UTF_8;
    return f.raw_utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
}
// Finds entries by the bytes of their names. libzip's own lookup goes through names it has
// converted (CP437 to UTF-8), so bytes that are not UTF-8 are never found there.
class NameIndex {
public:
    explicit NameIndex(zip_t* za) {
        const zip_int64_t count = zip_get_num_entries(za, 0);
        for (zip_int64_t i = 0; i < count; ++i)
            if (const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW))
                m_index.insert(QByteArray(raw), i);
    }
    zip_int64_t find(const SourceFile& f) const {
        return m_index.value(stored_name(f), zip_int64_t(-1));
    }

private:
    QHash<QByteArray, zip_int64_t> m_index;
};

} // namespace

int Zip::compress_files(const std::vector<SourceFile>& files) {
    m_error.clear();
    m_warning.clear();
    if (files.empty()) return fail(kNothingMatched, QStringLiteral("no file matched"));
    FileSystem& fs = file_system();

    // Every source is a regular file, checked before anything is written.
    std::vector<std::unique_ptr<FileSource>> sources;
    for (const SourceFile& f : files) {
        auto s = std::make_unique<FileSource>();
        s->engine = this;
        s->path = f.path;
        s->native_path = native(f.path);
        zip_error_init(&s->error);
        if (::stat(s->native_path.constData(), &s->st) != 0)
            return fail(kSourceUnreadable, f.path + QStringLiteral(": ") +
                                               QString::fromLocal8Bit(std::strerror(errno)));
        if (!S_ISREG(s->st.st_mode))
            return fail(kSourceUnreadable, f.path + QStringLiteral(": not a regular file"));
        sources.push_back(std::move(s));
    }
    const auto cleanup = qScopeGuard([&] {
        for (auto& s : sources)
            zip_error_fini(&s->error);
    });

    const QString archive = archive_behind_links(archive_path);
    if (archive.isEmpty())
        return fail(kArchiveWriteFailed, archive_path + QStringLiteral(": a broken link"));
    // An archive never stores itself: it would be deleted as its own original.
    if (struct stat st{}; ::stat(native(archive).constData(), &st) == 0)
        for (const auto& s : sources)
            if (s->st.st_dev == st.st_dev && s->st.st_ino == st.st_ino)
                return fail(kSourceIsArchive,
                            s->path + QStringLiteral(": is the archive being written"));

    // A user's read-only archive is left alone, even where the folder would allow replacing it.
    const bool replacing = fs.file_exists(archive);
    if (replacing) {
        if (const FsResult r = fs.check_writable_file(archive); !r.ok())
            return fail(kArchiveReadOnly, archive + QStringLiteral(": ") + r.why);
    }
    if (const FsResult r = fs.check_writable_folder(folder_part(archive)); !r.ok())
        return fail(kArchiveReadOnly, folder_part(archive) + QStringLiteral(": ") + r.why);

    int ze = 0;
    ZipHandle za = open_archive(archive, ZIP_CREATE | ZIP_CHECKCONS, &ze);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, ze);
        const QString why = zip_error_text(&error);
        zip_error_fini(&error);
        return fail(result_of(ze), archive + QStringLiteral(": ") + why);
    }

    const NameIndex existing(za.get());
    // An entry of the same name already in the archive is replaced only by the same file:
    // another file's data there may be all that is left of it.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const zip_int64_t old = existing.find(files[i]);
        if (old < 0) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        std::uint32_t crc = 0;
        std::int64_t size = 0;
        const bool same = zip_stat_index(za.get(), zip_uint64_t(old), 0, &st) == 0 &&
                          std::int64_t(st.size) == std::int64_t(sources[i]->st.st_size) &&
                          file_crc(sources[i]->path, &crc, &size) && crc == st.crc;
        if (!same)
            return fail(kEntryClash, archive + QStringLiteral(": already holds a different \"") +
                                         files[i].entry + QStringLiteral("\" (") +
                                         sources[i]->path + QStringLiteral(" was not added)"));
    }

    const QByteArray pw = password.toUtf8();
    const int level = std::clamp(compression_level, 0, 9);
    // Deflating is the engine's, on every core: the files planned by the run, or by this call.
    std::optional<DeflateAhead> own_ahead;
    DeflateAhead* deflater = ahead;
    if (level > 0 && (!deflater || deflater->level() != level)) {
        own_ahead.emplace(level);
        for (const auto& s : sources)
            own_ahead->plan(s->path);
        own_ahead->start();
        deflater = &*own_ahead;
    }
    std::vector<zip_uint64_t> indexes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FileSource& s = *sources[i];
        s.ahead = level > 0 ? deflater : nullptr;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_function_create(file_source_callback, &s, &error);
        zip_error_fini(&error);
        if (!src) return fail(kArchiveWriteFailed, QStringLiteral("out of memory"));
        zip_int64_t index = zip_file_add(za.get(), stored_name(files[i]).constData(), src,
                                         ZIP_FL_OVERWRITE | name_flags(files[i]));
        if (index < 0 && files[i].raw_utf8) // marked UTF-8 but not: kept as the bytes they are
            index = zip_file_add(za.get(), stored_name(files[i]).constData(), src,
                                 ZIP_FL_OVERWRITE | ZIP_FL_ENC_CP437);
        if (index < 0) {
            zip_source_free(src);
            return fail(kArchiveWriteFailed, files[i].entry + QStringLiteral(": ") +
                                                 QString::fromLocal8Bit(zip_strerror(za.get())));
        }
        indexes.push_back(zip_uint64_t(index));
        zip_set_file_compression(za.get(), zip_uint64_t(index),
                                 level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, zip_uint32_t(level));
        if (!pw.isEmpty() && zip_file_set_encryption(za.get(), zip_uint64_t(index),
                                                     ZIP_EM_TRAD_PKWARE, pw.constData()) != 0)
            return fail(kUnsupported, QString::fromLocal8Bit(zip_strerror(za.get())));
        zip_uint32_t attributes = zip_uint32_t(s.st.st_mode & 0xFFFF) << 16;
        if ((s.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= 0x01; // read-only
        zip_file_set_external_attributes(za.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         attributes);
    }
    if (cancel_requested)
        zip_register_cancel_callback_with_state(
            za.get(), [](zip_t*, void* ud) { return static_cast<Zip*>(ud)->cancelled() ? 1 : 0; },
            nullptr, this);

    if (zip_close(za.get()) != 0) {
        zip_error_t* error = zip_get_error(za.get());
        // A file that could not be read is that file's failure, not the archive's.
        for (const auto& s : sources)
            if (!s->failure.isEmpty())
                return fail(kSourceUnreadable, s->path + QStringLiteral(": ") + s->failure);
        const int code = zip_error_code_zip(error);
        const int sys = zip_error_code_system(error);
        if (code == ZIP_ER_CANCELLED) return fail(kStopped, QStringLiteral("stopped"));
        const QString why = zip_error_system_type(error) == ZIP_ET_SYS && sys != 0
                                ? write_failure_text(sys)
                                : zip_error_text(error);
        const int result = result_of(code);
        return fail(result == kArchiveUnreadable || result == kSourceUnreadable
                        ? kArchiveWriteFailed
                        : result,
                    archive + QStringLiteral(": ") + why);
    }
    (void)za.release(); // closed: the archive is committed

    // On the disk before any file is deleted on the strength of it, and when it took the place
    // of an archive that was there; a new archive whose files all stay needs no flush.
    if (verify_files || replacing)
        if (const FsResult r = sync_to_disk(archive); !r.ok())
            return fail(kArchiveWriteFailed, archive + QStringLiteral(": ") + r.why);
    if (archive_committed) archive_committed(archive);

    ZipHandle check;
    std::vector<std::uint64_t> offsets;
    if (verify_files) {
        QString why;
        int opened = kArchiveOk;
        check = open_for_reading(archive, password, &opened, &why, &offsets);
        if (!check)
            return fail(kVerifyFailed,
                        archive + QStringLiteral(": cannot be read back (") + why + u')');
    }
    std::optional<NameIndex> index_of_written;
    // The entries just written, read back on every core (only the ones of this call).
    std::optional<WholeEntries> written;
    if (check) {
        index_of_written.emplace(check.get());
        std::vector<bool> ours(std::size_t(zip_get_num_entries(check.get(), 0)), false);
        for (const SourceFile& f : files)
            if (const zip_int64_t index = index_of_written->find(f);
                index >= 0 && std::size_t(index) < ours.size())
                ours[std::size_t(index)] = true;
        written.emplace(archive, check.get(), offsets, false,
                        [ours](zip_int64_t i) { return bool(ours[std::size_t(i)]); });
    }
    int result = kArchiveOk;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A stop here (the user chose to end after an error) reports no further file.
        if (cancelled()) return fail(kStopped, QStringLiteral("stopped"));
        const FileSource& s = *sources[i];
        if (verify_files && !unchanged(s)) {
            result = kVerifyFailed;
            m_error = s.path + QStringLiteral(": changed while it was being archived");
            continue;
        }
        if (verify_files) {
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            QString why;
            const zip_int64_t index = index_of_written->find(files[i]);
            bool read = false;
            if (index >= 0) {
                if (const Inflated* whole = written->take(index)) {
                    zip_stat_t st;
                    zip_stat_init(&st);
                    read = whole->result == kArchiveOk &&
                           zip_stat_index(check.get(), zip_uint64_t(index), 0, &st) == 0;
                    crc = st.crc;
                    size = std::int64_t(st.size);
                    if (!read) why = whole->why;
                    written->release(index);
                } else {
                    read = read_back(check.get(), zip_uint64_t(index), &crc, &size, &why);
                }
            }
            const bool ok = s.read_complete && read && crc == s.crc && size == s.bytes;
            if (!ok) {
                result = kVerifyFailed;
                m_error = s.path + QStringLiteral(": the archived copy does not match the file") +
                          (why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')');
                continue;
            }
        }
        if (file_progress) file_progress(s.path, 100);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// extract, test, list, delete

namespace {

bool is_aes(const zip_stat_t& st) {
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
            st.encryption_method == ZIP_EM_AES_256);
}

// One entry's data, read to its end with the format's own check at the end.
class EntryData {
public:
    virtual ~EntryData() = default;
    // Bytes read; 0 at the end once the check held; -1 on failure (result and why set).
    virtual zip_int64_t read(char* buffer, std::size_t size) = 0;
    int result = kArchiveOk;
    QString why;
};

class LibzipData final : public EntryData {
public:
    explicit LibzipData(zip_file_t* zf)
        : m_zf(zf) {}
    ~LibzipData() override { zip_fclose(m_zf); }
    zip_int64_t read(char* buffer, std::size_t size) override {
        const zip_int64_t n = zip_fread(m_zf, buffer, size);
        if (n < 0) {
            result = read_result_of(zip_error_code_zip(zip_file_get_error(m_zf)));
            why = QString::fromLocal8Bit(zip_file_strerror(m_zf));
        }
        return n;
    }

private:
    zip_file_t* m_zf;
};

// AES entries are read through libarchive: libzip 1.7.3 compares a checksum that entries of
// the AE-2 kind (what 7-Zip writes) do not carry, and fails sound data. Their authentication
// code, which libarchive checks, is what proves them. libarchive walks the entries in the
// order of their local headers, which need not be the directory's order libzip numbers them
// in: the local-header offsets map one onto the other.
class LibarchiveCursor {
public:
    LibarchiveCursor(QString path, QString password, const std::vector<std::uint64_t>& offsets)
        : m_path(std::move(path))
        , m_password(std::move(password)) {
        std::vector<std::uint64_t> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        for (const std::uint64_t offset : offsets)
            m_rank.push_back(std::int64_t(std::lower_bound(sorted.begin(), sorted.end(), offset) -
                                          sorted.begin()));
    }
    ~LibarchiveCursor() { close(); }
    // Positions the walk at libzip's entry `index` and checks that libarchive has the same
    // entry there (by its size: names may come out in another character set).
    bool seek(zip_int64_t index, std::int64_t size, QString* why) {
        if (index < 0 || std::size_t(index) >= m_rank.size()) {
            *why = QStringLiteral("the archive's directory and its entries disagree");
            m_mismatch = true;
            return false;
        }
        const std::int64_t wanted = m_rank[std::size_t(index)];
        if (m_a && wanted <= m_position) close(); // behind us: walk again from the start
        if (!m_a) {
            m_a = archive_read_new();
            archive_read_support_format_zip_seekable(m_a);
            if (!m_password.isEmpty())
                archive_read_add_passphrase(m_a, m_password.toUtf8().constData());
            if (archive_read_open_filename(m_a, QFile::encodeName(m_path).constData(), 1 << 16) !=
                ARCHIVE_OK) {
                *why = QString::fromUtf8(archive_error_string(m_a));
                return false;
            }
        }
        while (m_position < wanted) {
            archive_entry* e = nullptr;
            if (archive_read_next_header(m_a, &e) != ARCHIVE_OK) {
                *why = QString::fromUtf8(archive_error_string(m_a));
                return false;
            }
            ++m_position;
            m_size = archive_entry_size_is_set(e) ? std::int64_t(archive_entry_size(e)) : -1;
        }
        if (m_size != size) {
            *why = QStringLiteral("the archive's directory and its entries disagree");
            m_mismatch = true;
            return false;
        }
        return true;
    }
    la_ssize_t read(char* buffer, std::size_t size) { return archive_read_data(m_a, buffer, size); }
    QString error() const { return QString::fromUtf8(archive_error_string(m_a)); }
    // What a failure means: a wrong or missing password, a method libarchive lacks too, or
    // damage.
    int failure_result() const {
        if (m_mismatch) return kArchiveInconsistent;
        const QString text = error().toLower();
        if (text.contains(u"passphrase") || text.contains(u"password")) return kWrongPassword;
        if (text.contains(u"unsupported") || text.contains(u"not supported")) return kUnsupported;
        return kDataDamaged;
    }

private:
    void close() {
        if (m_a) archive_read_free(m_a);
        m_a = nullptr;
        m_position = -1;
    }

    QString m_path, m_password;
    std::vector<std::int64_t> m_rank; // libzip's index -> libarchive's position
    archive* m_a = nullptr;
    std::int64_t m_position = -1;
    std::int64_t m_size = -1;
    bool m_mismatch = false;
};

class LibarchiveData final : public EntryData {
public:
    explicit LibarchiveData(LibarchiveCursor& cursor)
        : m_cursor(cursor) {}
    zip_int64_t read(char* buffer, std::size_t size) override {
        const la_ssize_t n = m_cursor.read(buffer, size);
        if (n < 0) {
            result = m_cursor.failure_result();
            why = m_cursor.error();
            return -1;
        }
        return n;
    }

private:
    LibarchiveCursor& m_cursor;
};

// Opens entry `index` for reading its data, whichever way it must be read.
std::unique_ptr<EntryData> open_entry(zip_t* za, zip_int64_t index, const zip_stat_t& st,
                                      std::unique_ptr<LibarchiveCursor>& other, const QString& path,
                                      const QString& password,
                                      const std::vector<std::uint64_t>& offsets, int* result,
                                      QString* why) {
    const bool aes = is_aes(st);
    const bool unknown_encryption = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                                    st.encryption_method != ZIP_EM_NONE && !aes &&
                                    !zip_encryption_method_supported(st.encryption_method, 0);
    const bool other_method =
        (st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0);
    // An encryption nobody here reads is turned away before libzip is asked to open the entry
    // (its failed opens of such entries leak).
    if (unknown_encryption) {
        *result = kUnsupported;
        *why = QStringLiteral("encrypted in a way this program cannot read");
        return nullptr;
    }
    // AES entries, and methods libzip lacks (LZMA, xz, zstd, …), go through libarchive.
    if (aes || other_method) {
        if (aes && password.isEmpty()) {
            *result = kWrongPassword;
            *why = QStringLiteral("a password is needed");
            return nullptr;
        }
        if (!other) other = std::make_unique<LibarchiveCursor>(path, password, offsets);
        if (!other->seek(index, (st.valid & ZIP_STAT_SIZE) ? std::int64_t(st.size) : -1, why)) {
            *result = other->failure_result();
            return nullptr;
        }
        return std::make_unique<LibarchiveData>(*other);
    }
    zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(index), 0);
    if (!zf) {
        *result = read_result_of(zip_error_code_zip(zip_get_error(za)));
        *why = QString::fromLocal8Bit(zip_strerror(za));
        return nullptr;
    }
    return std::make_unique<LibzipData>(zf);
}

} // namespace

int Zip::extract(int) {
    m_error.clear();
    m_warning.clear();
    const Specs specs = parse_specs(file_specs);
    int opened = kArchiveOk;
    std::vector<std::uint64_t> offsets;
    ZipHandle za =
        open_for_reading(archive_path, password, &opened, &m_error, &offsets, &m_warning);
    if (!za && opened == kReadThroughLibarchive) {
        m_warning = m_error + QStringLiteral("; every entry's data was checked");
        ExtractRequest request;
        request.archive = archive_path;
        request.target = target_folder;
        request.keep_folders = keep_folders;
        request.patterns = specs.include;
        request.excluded = specs.exclude;
        request.password = password;
        request.sync = sync_files;
        ArchiveEvents events;
        events.progress = file_progress;
        events.cancelled = cancel_requested;
        QString why;
        const int r = extract_through_libarchive(request, events, &why);
        return r == kArchiveOk ? r : fail(r, why);
    }
    if (!za) return fail(opened, archive_path + QStringLiteral(": ") + m_error);

    ExtractTarget target(target_folder);
    if (!target.ok()) return fail(kExtractWriteFailed, target.error());
    target.protect(archive_path);

    // What each entry is: a file to write (with the parts of its path), one left out, or one
    // refused; decided before anything is read, so that only what is written is read ahead.
    struct Chosen {
        QString name;
        QStringList parts; // empty: not written
        bool unsafe = false;
    };
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<Chosen> chosen(std::size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        Chosen& c = chosen[std::size_t(i)];
        c.name = QString::fromUtf8(raw);
        if (c.name.endsWith(u'/')) continue; // a folder entry: folders are made for the files
        if (!specs.include.isEmpty() && !matches_any(specs.include, c.name)) continue;
        if (matches_any(specs.exclude, c.name)) continue;
        c.parts = safe_entry_parts(c.name, keep_folders);
        c.unsafe = c.parts.isEmpty() || is_link_entry(za.get(), zip_uint64_t(i));
        if (c.unsafe) c.parts.clear();
    }
    WholeEntries whole(
        archive_path, za.get(), offsets, true,
        [&chosen](zip_int64_t i) { return !chosen[std::size_t(i)].parts.isEmpty(); },
        read_ahead ? read_ahead->take(archive_path) : nullptr);

    int result = kArchiveOk;
    int extracted = 0;
    std::unique_ptr<LibarchiveCursor> other;
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancelled()) return fail(kStopped, QStringLiteral("stopped"));
        const QString& name = chosen[std::size_t(i)].name;
        const QStringList& parts = chosen[std::size_t(i)].parts;
        if (chosen[std::size_t(i)].unsafe) {
            result = kUnsafeEntry;
            m_error = name + QStringLiteral(": not extracted (unsafe name or link)");
            continue;
        }
        if (parts.isEmpty()) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(za.get(), zip_uint64_t(i), 0, &st);

        int r = kArchiveOk;
        QString why;
        std::unique_ptr<EntryData> data;
        const Inflated* read = whole.take(i);
        if (read && read->result != kArchiveOk)
            return fail(read->result, name + QStringLiteral(": ") + read->why);
        if (!read) {
            data = open_entry(za.get(), i, st, other, archive_path, password, offsets, &r, &why);
            if (!data) return fail(r, name + QStringLiteral(": ") + why);
        }
        std::unique_ptr<PendingFile> file =
            target.create(parts, (st.valid & ZIP_STAT_SIZE) ? std::int64_t(st.size) : 0, &r, &why);
        if (!file) {
            if (r == kUnsafeEntry) { // this entry only: the others may still be extracted
                result = r;
                m_error = name + QStringLiteral(": ") + why;
                whole.release(i);
                continue;
            }
            return fail(r, why);
        }
        const QString out = file->path();
        std::int64_t done = 0;
        int last_percent = -1;
        if (read) {
            if (!read->data.isEmpty() &&
                !file->write(read->data.constData(), std::size_t(read->data.size())))
                return fail(kExtractWriteFailed, file->error());
            whole.release(i);
        }
        while (!read) {
            const zip_int64_t n = data->read(buffer.data(), buffer.size());
            if (n < 0) return fail(data->result, name + QStringLiteral(": ") + data->why);
            if (n == 0) break; // the end: the entry's check held on the way here
            if (!file->write(buffer.data(), std::size_t(n)))
                return fail(kExtractWriteFailed, file->error());
            done += n;
            if (cancelled()) return fail(kStopped, QStringLiteral("stopped"));
            const int percent =
                st.size > 0 ? int(std::min<std::int64_t>(99, done * 100 / std::int64_t(st.size)))
                            : 0;
            if (file_progress && percent != last_percent) {
                last_percent = percent;
                file_progress(out, percent);
            }
        }
        const int committed =
            file->commit(sync_files, (st.valid & ZIP_STAT_MTIME) ? std::int64_t(st.mtime) : -1);
        if (committed == kUnsafeEntry) {
            result = committed;
            m_error = file->error();
            continue;
        }
        if (committed != kArchiveOk) return fail(committed, file->error());
        ++extracted;
        if (file_progress) file_progress(out, 100);
    }
    if (extracted == 0 && result == kArchiveOk && !specs.include.isEmpty())
        return fail(kNothingMatched, QStringLiteral("no entry matched"));
    return result;
}

int Zip::test() {
    m_error.clear();
    m_warning.clear();
    int opened = kArchiveOk;
    std::vector<std::uint64_t> offsets;
    ZipHandle za =
        open_for_reading(archive_path, password, &opened, &m_error, &offsets, &m_warning);
    if (!za && opened == kReadThroughLibarchive) {
        m_warning = m_error + QStringLiteral("; every entry's data was checked");
        QString why;
        const int r = test_through_libarchive(archive_path, password, cancel_requested, &why);
        return r == kArchiveOk ? r : fail(r, why);
    }
    if (!za) return fail(opened, archive_path + QStringLiteral(": ") + m_error);
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::unique_ptr<LibarchiveCursor> other;
    WholeEntries whole(archive_path, za.get(), offsets, false);
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancelled()) return fail(kStopped, QStringLiteral("stopped"));
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(za.get(), zip_uint64_t(i), 0, &st);
        const QString name = QString::fromUtf8(zip_get_name(za.get(), zip_uint64_t(i), 0));
        if (const Inflated* read = whole.take(i)) {
            if (read->result != kArchiveOk)
                return fail(read->result, name + QStringLiteral(": ") + read->why);
            whole.release(i);
            continue;
        }
        int r = kArchiveOk;
        QString why;
        std::unique_ptr<EntryData> data =
            open_entry(za.get(), i, st, other, archive_path, password, offsets, &r, &why);
        if (!data) return fail(r, name + QStringLiteral(": ") + why);
        // The check is made only when reading goes on until the end.
        zip_int64_t n = 0;
        while ((n = data->read(buffer.data(), buffer.size())) > 0) {
        }
        if (n < 0) return fail(data->result, name + QStringLiteral(": ") + data->why);
    }
    return kArchiveOk;
}

int Zip::list_raw(std::vector<RawEntry>* entries) {
    m_error.clear();
    m_warning.clear();
    entries->clear();
    int opened = kArchiveOk;
    ZipHandle za = open_for_reading(archive_path, password, &opened, &m_error);
    if (!za) {
        // Names given twice: such an archive cannot be rebuilt entry by entry.
        if (opened == kReadThroughLibarchive) opened = kArchiveInconsistent;
        return fail(opened, archive_path + QStringLiteral(": ") + m_error);
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        const char* strict = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        const char* shown = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        zip_stat_t st;
        zip_stat_init(&st);
        if (!raw || !strict || !shown || zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0)
            return fail(kArchiveInconsistent, archive_path + QStringLiteral(": an entry "
                                                                            "cannot be read"));
        RawEntry e;
        e.raw_name = raw;
        // Read strictly, a name is left as it is only when it is marked UTF-8.
        const bool plain = std::all_of(e.raw_name.begin(), e.raw_name.end(),
                                       [](char c) { return (unsigned char)c < 0x80; });
        e.utf8 = !plain && QByteArray(strict) == e.raw_name;
        e.name = QString::fromUtf8(shown);
        e.size = std::int64_t(st.size);
        e.folder = e.name.endsWith(u'/');
        entries->push_back(std::move(e));
    }
    return kArchiveOk;
}

int Zip::list_entries() {
    m_error.clear();
    m_warning.clear();
    int ze = 0;
    ZipHandle za = open_archive(archive_path, ZIP_RDONLY, &ze);
    if (!za)
        return fail(ze == ZIP_ER_NOZIP ? kNotAnArchive : read_result_of(ze),
                    archive_path + QStringLiteral(": cannot be opened"));
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry that cannot be read is the listing's failure: passing over it would make a
        // two-entry archive look like a one-entry one.
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0)
            return fail(kArchiveInconsistent,
                        archive_path + QStringLiteral(": an entry cannot be read"));
        if (entry_listed) entry_listed(QString::fromUtf8(st.name), std::int64_t(st.size));
    }
    return kArchiveOk;
}

int Zip::delete_entries() {
    m_error.clear();
    m_warning.clear();
    const Specs specs = parse_specs(file_specs);
    FileSystem& fs = file_system();
    const QString archive_path = archive_behind_links(this->archive_path);
    if (archive_path.isEmpty())
        return fail(kArchiveUnreadable, this->archive_path + QStringLiteral(": a broken link"));
    if (const FsResult r = fs.check_writable_file(archive_path); !r.ok())
        return fail(r.code == 53 ? kArchiveUnreadable : kArchiveReadOnly,
                    archive_path + QStringLiteral(": ") + r.why);
    if (const FsResult r = fs.check_writable_folder(folder_part(archive_path)); !r.ok())
        return fail(kArchiveReadOnly, folder_part(archive_path) + QStringLiteral(": ") + r.why);
    int ze = 0;
    ZipHandle za = open_archive(archive_path, ZIP_CHECKCONS, &ze);
    if (!za) return fail(result_of(ze), archive_path + QStringLiteral(": cannot be opened"));
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    zip_int64_t deleted = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name =
            QString::fromUtf8(zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        const bool chosen = specs.include.isEmpty() || matches_any(specs.include, name);
        if (!chosen || matches_any(specs.exclude, name)) continue;
        if (zip_delete(za.get(), zip_uint64_t(i)) != 0)
            return fail(kArchiveWriteFailed, archive_path + QStringLiteral(": ") + name +
                                                 QStringLiteral(" could not be removed"));
        ++deleted;
    }
    if (deleted == 0) return kArchiveOk;
    if (deleted == count) {
        // libzip removes an archive left without entries; an empty archive is kept instead.
        static const char eocd[22] = {'P', 'K', 5, 6};
        if (const FsResult r = write_whole_file(archive_path, QByteArray(eocd, sizeof eocd));
            !r.ok())
            return fail(kArchiveWriteFailed, r.why);
        return kArchiveOk;
    }
    if (zip_close(za.get()) != 0) {
        zip_error_t* error = zip_get_error(za.get());
        return fail(result_of(zip_error_code_zip(error)),
                    archive_path + QStringLiteral(": ") + zip_error_text(error));
    }
    (void)za.release();
    if (const FsResult r = sync_to_disk(archive_path); !r.ok())
        return fail(kArchiveWriteFailed, archive_path + QStringLiteral(": ") + r.why);
    return kArchiveOk;
}

} // namespace vt

namespace vt {

struct ReadAhead::Work {
    WorkAhead<std::shared_ptr<PreparedArchive>> work;
    QHash<QString, std::deque<std::size_t>> planned;
};

ReadAhead::ReadAhead()
    : m_work(std::make_unique<Work>()) {}
ReadAhead::~ReadAhead() = default;

void ReadAhead::plan(const QString& archive, const QString& password) {
    struct stat st {};
    if (::stat(native(archive).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kWholeFileLimit)
        return;
    // What it will hold: its entries inflated, about twice the archive for ROMs.
    const std::size_t item =
        m_work->work.add(3 * std::int64_t(st.st_size) + 65536,
                         [archive, password](const std::atomic<bool>& cancelled) {
                             return prepare_archive(archive, password, cancelled);
                         });
    m_work->planned[archive].push_back(item);
}

void ReadAhead::start() {
    m_work->work.start();
}

std::shared_ptr<PreparedArchive> ReadAhead::take(const QString& archive) {
    const auto it = m_work->planned.find(archive);
    if (it == m_work->planned.end() || it->empty()) return nullptr;
    const std::size_t item = it->front();
    it->pop_front();
    std::shared_ptr<PreparedArchive> prepared = m_work->work.take(item);
    m_work->work.release(item);
    return prepared;
}

} // namespace vt
