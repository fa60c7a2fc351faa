/*
 * Opens ZIP archives with libzip for reading and turns libzip's error codes into the program's
 * results. open_for_reading runs check_zip_layout first, which gives each entry's local-header
 * offset and any harmless extra-field faults. It then tries libzip with its consistency check on
 * the plain file. When libzip refuses only such a fault, it reopens through patched_source, a
 * custom source that shows those bytes mended. Otherwise it retries without the check, or leaves
 * the archive to libarchive. zip_entry and is_link_entry read one entry of an opened archive for
 * listings.
 */
#include "archive/zip/zip_open.h"

#include "archive/results.h"
#include "archive/zip/zip_layout.h"
#include "common/disk.h"

#include <QFile>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

// A temporary zip_error_t is built from the bare code so that the same text path as an archive's
// own error can be used, and it is freed once the text is copied.
QString zip_error_text(int ze) {
    zip_error_t error;
    zip_error_init_with_code(&error, ze);
    const QString text = zip_error_text(&error);
    zip_error_fini(&error);
    return text;
}

QString zip_error_text(zip_error_t* error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// Codes not listed, 0 included, fall to kArchiveWriteFailed.
int write_result_of(int ze) {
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

// I/O and memory failures mean the archive itself could not be read. Everything else goes through
// write_result_of, and its two outcomes that speak of writing become kDataDamaged. For example,
// ZIP_ER_READ gives kArchiveUnreadable here rather than kSourceUnreadable, and an unlisted code
// gives kDataDamaged.
int read_result_of(int ze) {
    switch (ze) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF:
    case ZIP_ER_MEMORY:
        return kArchiveUnreadable;
    default: {
        const int r = write_result_of(ze);
        return r == kArchiveWriteFailed || r == kSourceUnreadable ? kDataDamaged : r;
    }
    }
}

namespace {

// The archive's bytes as a libzip source, with the harmless faults of central extra fields
// shown mended (see ExtraPatch); the file itself is never changed.
struct PatchedFile {
    // Owned by this struct once set, and closed only on ZIP_SOURCE_FREE.
    int fd = -1;
    // The file's size as stamped when it was opened; reads and seeks are bounded by it, not by the
    // file's current length.
    std::uint64_t size = 0;
    // The read position, moved by SEEK and READ and reset by OPEN.
    std::uint64_t pos = 0;
    // Must stay in ascending offset order, because the binary search in the READ case relies on
    // it.
    std::vector<ExtraPatch> patches;
    zip_error_t error;
};

// libzip drives this callback by command. Reads come from the file with pread at `pos`, and then
// the bytes any patch covers are overwritten in the caller's buffer.
zip_int64_t patched_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* f = static_cast<PatchedFile*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        f->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Clamped to what remains, so a position at or past `size` reads 0 bytes, which libzip
        // takes as the end. For example, size 100, pos 90 and len 4096 give want 10.
        const std::uint64_t want = std::min<std::uint64_t>(len, f->size - std::min(f->pos, f->size));
        const ssize_t n = want ? ::pread(f->fd, data, want, off_t(f->pos)) : 0;
        if (n < 0) {
            zip_error_set(&f->error, ZIP_ER_READ, errno);
            return -1;
        }
        // The patches lie in the directory's order, which is the order of their offsets: only
        // those that reach into what was read are looked at.
        auto* out = static_cast<char*>(data);
        const std::uint64_t end = f->pos + std::uint64_t(n);
        // Finds the first patch that ends after `pos`, passing over those that lie wholly before
        // the read. For example, with pos 100, a patch at 90 of length 8 (ending at 98) is
        // skipped, and one at 95 of length 10 is the first taken.
        auto p = std::upper_bound(f->patches.begin(), f->patches.end(), f->pos,
                                  [](std::uint64_t pos, const ExtraPatch& x) {
                                      return pos < x.offset + x.length;
                                  });
        for (; p != f->patches.end() && p->offset < end; ++p) {
            // Clips the patch to the bytes read. A read of [100, 200) and a patch of [95, 105)
            // rewrite out[0..4] with shown_byte(5..9).
            const std::uint64_t from = std::max(p->offset, f->pos);
            const std::uint64_t to = std::min(p->offset + p->length, end);
            for (std::uint64_t at = from; at < to; ++at)
                out[at - f->pos] = p->shown_byte(std::uint32_t(at - p->offset));
        }
        // Advances by what pread actually returned, which may be less than `want`.
        f->pos += std::uint64_t(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    // Only the size is reported as valid.
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = f->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&f->error, data, len);
    // libzip's helper resolves the whence and bounds; a failure leaves `pos` unchanged and the
    // error in `f->error`.
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(f->pos, f->size, data, len, &f->error);
        if (to < 0) return -1;
        f->pos = std::uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(f->pos);
    // The source owns `f`, so after this command nothing may touch it. This is why
    // open_patched_zip frees nothing more after zip_source_free.
    case ZIP_SOURCE_FREE:
        ::close(f->fd);
        zip_error_fini(&f->error);
        delete f;
        return 0;
    // SEEK and TELL are listed so that libzip can seek the source; no write command is listed.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK,
                                              ZIP_SOURCE_TELL, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    // Any other command, such as a write, fails as not supported.
    default:
        zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

// `ze` starts at ZIP_ER_OPEN, so a file that open_regular refuses is reported as an open error;
// open_regular's own reason is not passed on.
ZipHandle open_patched_zip(const QString& path, const std::vector<ExtraPatch>& patches, int flags,
                           int* ze) {
    *ze = ZIP_ER_OPEN;
    // A regular file, opened without blocking on anything put in its place since the check.
    Result why;
    FileStamp stamp;
    UniqueFd fd = open_regular(path, &why, &stamp);
    if (!fd.valid()) return ZipHandle();
    // `f` is held by a raw pointer until the source takes it, so the failure path below must close
    // and delete it by hand.
    auto* f = new PatchedFile;
    zip_error_init(&f->error);
    // Ownership of the descriptor moves to `f`.
    f->fd = fd.release();
    f->size = std::uint64_t(stamp.size);
    f->patches = patches;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(patched_source, f, &error);
    if (!source) {
        ::close(f->fd);
        zip_error_fini(&f->error);
        delete f;
        *ze = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return ZipHandle();
    }
    // ZIP_CREATE is cleared from the caller's flags, so the file must already hold an archive.
    zip_t* za = zip_open_from_source(source, flags & ~ZIP_CREATE, &error);
    if (!za) {
        *ze = zip_error_code_zip(&error);
        // On success the zip_t keeps the source; only on failure is it freed here.
        zip_source_free(source); // frees `f` too
    } else {
        *ze = 0;
    }
    zip_error_fini(&error);
    return ZipHandle(za);
}

// Opens the plain file by path, with none of the patching above; `ze` gets whatever zip_open left
// in `error`, which starts at 0.
ZipHandle open_zip(const QString& path, int flags, int* ze) {
    int error = 0;
    zip_t* za = zip_open(native_path(path).constData(), flags, &error);
    *ze = error;
    return ZipHandle(za);
}

// Names are compared as raw bytes, and the second occurrence's name is returned, decoded by guess
// or else read as UTF-8. For example, entries a.txt, b.txt and a.txt return "a.txt", found at
// index 2.
QString name_given_twice(const QString& path) {
    int ze = 0;
    const ZipHandle za = open_zip(path, ZIP_RDONLY, &ze); // without the check that refuses it
    if (!za) return {};
    QSet<QByteArray> seen;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw) continue;
        if (seen.contains(QByteArray(raw))) {
            const char* shown = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            return QString::fromUtf8(shown ? shown : raw);
        }
        seen.insert(QByteArray(raw));
    }
    return {};
}

// The archive is reopened to look for the name only when libzip's code was ZIP_ER_EXISTS; any
// other code keeps libzip's own words.
Result names_twice(const QString& path, int code, int ze) {
    const QString name = ze == ZIP_ER_EXISTS ? name_given_twice(path) : QString();
    if (name.isEmpty())
        return Result::failure(code, path + QStringLiteral(": ") + zip_error_text(ze));
    return Result::failure(code, path + QStringLiteral(" holds the name \"") + name +
                                     QStringLiteral("\" twice"));
}

Result open_for_reading(const QString& path, const QString& password, OpenedZip* opened) {
    *opened = OpenedZip();
    QString why;
    std::vector<ExtraPatch> patches;
    // The layout check must come first: it fills `offsets` and `patches`, and a failure returns
    // its code with its reason and no libzip attempt.
    if (const int r = check_zip_layout(path, &why, &opened->offsets, &patches); r != kArchiveOk)
        return Result::failure(r, path + QStringLiteral(": ") + why);
    Result result;
    int ze = 0;
    // The first attempt is on the unaltered file, with libzip's consistency check.
    opened->za = open_zip(path, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    // A harmless fault of an extra field: libzip is shown it mended (the file is not changed),
    // and the way on is the same, its own consistency check first.
    const bool patched = !opened->za && ze == ZIP_ER_INCONS && !patches.empty();
    // Fixes, once `patched` is known, whether every later attempt sees the mended view or the
    // plain file.
    const auto open_as = [&](int flags) {
        return patched ? open_patched_zip(path, patches, flags, &ze) : open_zip(path, flags, &ze);
    };
    if (patched) {
        result.warnings << QStringLiteral("the extra field of an entry's directory record is "
                                          "malformed; it was passed over and every entry's data "
                                          "was checked");
        opened->za = open_as(ZIP_RDONLY | ZIP_CHECKCONS);
    }
    // `ze` is from the latest attempt: the first one, or the patched one when there was one.
    if (!opened->za && ze == ZIP_ER_EXISTS) {
        opened->through_libarchive = true;
        result.warnings << QStringLiteral("it names an entry twice; every entry's data was "
                                          "checked");
        return result;
    }
    // An entry of exactly 4,294,967,295 bytes is written by Info-ZIP with that size and no
    // ZIP64 field; libzip takes the size for a ZIP64 marker and fails to find the field.
    // The layout check above read it as written, and libarchive reads it so too.
    if (!opened->za && ze == ZIP_ER_NOENT) {
        opened->through_libarchive = true;
        opened->walk_order = true;
        opened->why_libarchive = QStringLiteral("libzip cannot read an entry of 4,294,967,295 "
                                                "bytes without a ZIP64 field");
        return result;
    }
    // A second refusal is retried without ZIP_CHECKCONS, on the same view.
    if (!opened->za && ze == ZIP_ER_INCONS) {
        opened->za = open_as(ZIP_RDONLY);
        if (opened->za)
            result.warnings << QStringLiteral("its directory and its entries' own headers "
                                              "disagree; every entry's data was checked");
    }
    // libzip refuses some directories the layout check found sound (a name marked UTF-8 whose
    // bytes are not): libarchive reads those, and every entry's data is still checked.
    if (!opened->za && ze == ZIP_ER_INCONS) {
        opened->through_libarchive = true;
        result.warnings << QStringLiteral("one of its names is not what its flags say (%1); "
                                          "every entry's data was checked")
                               .arg(zip_error_text(ze));
        return result;
    }
    // Any other refusal ends here, with ZIP_ER_NOZIP told apart as kNotAnArchive.
    if (!opened->za)
        return Result::failure(ze == ZIP_ER_NOZIP ? kNotAnArchive : read_result_of(ze),
                               path + QStringLiteral(": ") + zip_error_text(ze));
    // An empty password sets no default.
    const QByteArray pw = password.toUtf8();
    if (!pw.isEmpty()) zip_set_default_password(opened->za.get(), pw.constData());
    return result;
}

// Returns open_for_reading's result unchanged unless it succeeded with no handle, through
// libarchive and not in walk order. Only then does it try a plain open without the consistency
// check or patches. If that also fails, the caller still gets the libarchive route and no handle.
// If it succeeds, through_libarchive stays set beside the handle.
Result open_for_reading_by_index(const QString& path, const QString& password, OpenedZip* opened) {
    Result r = open_for_reading(path, password, opened);
    if (!r.ok() || opened->za || !opened->through_libarchive || opened->walk_order) return r;
    int ze = 0;
    opened->za = open_zip(path, ZIP_RDONLY, &ze);
    if (!opened->za) return r;
    const QByteArray pw = password.toUtf8();
    if (!pw.isEmpty()) zip_set_default_password(opened->za.get(), pw.constData());
    return r;
}

namespace {

// A method id with no case here is shown as "Method N", for example "Method 99".
QString method_name(int method) {
    switch (method) {
    case ZIP_CM_STORE:
        return QStringLiteral("Stored");
    case ZIP_CM_SHRINK:
        return QStringLiteral("Shrunk");
    case ZIP_CM_IMPLODE:
        return QStringLiteral("Imploded");
    case ZIP_CM_DEFLATE:
        return QStringLiteral("Deflate");
    case ZIP_CM_DEFLATE64:
        return QStringLiteral("Deflate64");
    case ZIP_CM_BZIP2:
        return QStringLiteral("BZip2");
    case ZIP_CM_LZMA:
        return QStringLiteral("LZMA");
    case 93:
        return QStringLiteral("Zstd");
    case ZIP_CM_XZ:
        return QStringLiteral("XZ");
    case ZIP_CM_PPMD:
        return QStringLiteral("PPMd");
    default:
        return QStringLiteral("Method %1").arg(method);
    }
}

} // namespace

// Returns false, leaving `entry` untouched, unless all three readings of the name and the stat
// succeed.
bool zip_entry(zip_t* za, zip_uint64_t index, ArchiveEntry* entry) {
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
    const char* shown = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    zip_stat_t st;
    zip_stat_init(&st);
    if (!raw || !strict || !shown || zip_stat_index(za, index, 0, &st) != 0) return false;
    ArchiveEntry e;
    e.index = std::int64_t(index);
    e.raw_name = raw;
    // Read strictly, a name is left as it is only when it is marked UTF-8.
    const bool plain = std::all_of(e.raw_name.begin(), e.raw_name.end(),
                                   [](char c) { return (unsigned char)c < 0x80; });
    // True only for a name with a non-ASCII byte that the strict reading returns unchanged. A name
    // marked UTF-8 keeps its bytes; a CP437 byte such as 0x82 is converted, so the bytes differ
    // and the result is false. A pure ASCII name always gives false.
    e.utf8 = !plain && QByteArray(strict) == e.raw_name;
    e.name = QString::fromUtf8(shown);
    if (st.valid & ZIP_STAT_SIZE) e.size = std::int64_t(st.size);
    if (st.valid & ZIP_STAT_COMP_SIZE) e.packed = std::int64_t(st.comp_size);
    if (st.valid & ZIP_STAT_COMP_METHOD) {
        e.method_id = st.comp_method;
        e.method = method_name(st.comp_method);
    }
    if (st.valid & ZIP_STAT_CRC) e.crc = st.crc;
    if (st.valid & ZIP_STAT_MTIME) e.mtime = std::int64_t(st.mtime);
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    // Folders are told only by a trailing slash in the shown name.
    e.folder = e.name.endsWith(u'/');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
        e.attributes = attributes;
        // The Unix mode lies in the upper 16 bits of the external attributes.
        e.link = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
        const zip_uint32_t mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        // A nonzero Unix mode decides by its write bits: 0100444 is read-only, and 0100644 is not.
        // Otherwise bit 0 of the attributes, the DOS read-only flag, decides.
        e.read_only =
            mode != 0 ? (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 : (attributes & 0x01) != 0;
    }
    *entry = std::move(e);
    return true;
}

// Uses the same test as zip_entry's `link`, and gives false when the attributes cannot be read.
bool is_link_entry(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

} // namespace vt
