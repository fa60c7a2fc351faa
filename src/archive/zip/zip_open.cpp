#include "archive/zip/zip_open.h"

#include "archive/results.h"
#include "archive/zip/zip_layout.h"
#include "common/disk.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace vt {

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

ZipHandle open_zip(const QString& path, int flags, int* ze) {
    int error = 0;
    zip_t* za = zip_open(native_path(path).constData(), flags, &error);
    *ze = error;
    return ZipHandle(za);
}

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
    if (const int r = check_zip_layout(path, &why, &opened->offsets); r != kArchiveOk)
        return Result::failure(r, path + QStringLiteral(": ") + why);
    Result result;
    int ze = 0;
    opened->za = open_zip(path, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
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
        return result;
    }
    if (!opened->za && ze == ZIP_ER_INCONS) {
        opened->za = open_zip(path, ZIP_RDONLY, &ze);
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
    if (!opened->za)
        return Result::failure(ze == ZIP_ER_NOZIP ? kNotAnArchive : read_result_of(ze),
                               path + QStringLiteral(": ") + zip_error_text(ze));
    const QByteArray pw = password.toUtf8();
    if (!pw.isEmpty()) zip_set_default_password(opened->za.get(), pw.constData());
    return result;
}

namespace {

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

bool zip_entry(zip_t* za, zip_uint64_t index, ArchiveEntry* entry) {
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
    const char* shown = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    zip_stat_t st;
    zip_stat_init(&st);
    if (!raw || !strict || !shown || zip_stat_index(za, index, 0, &st) != 0) return false;
    ArchiveEntry e;
    e.raw_name = raw;
    // Read strictly, a name is left as it is only when it is marked UTF-8.
    const bool plain = std::all_of(e.raw_name.begin(), e.raw_name.end(),
                                   [](char c) { return (unsigned char)c < 0x80; });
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
    e.folder = e.name.endsWith(u'/');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
        e.attributes = attributes;
        e.link = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
        const zip_uint32_t mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        e.read_only =
            mode != 0 ? (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 : (attributes & 0x01) != 0;
    }
    *entry = std::move(e);
    return true;
}

bool is_link_entry(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

} // namespace vt
