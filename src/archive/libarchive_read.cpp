/*
 * Reads RAR, RAR5 and seekable ZIP archives through libarchive, one entry at a time. Each entry's
 * data is drained through a 1 MiB buffer while its CRC-32 is computed with zlib and its bytes are
 * counted. The result is handed to the caller's callback as a ReadEntry. ReaderCloser frees the
 * handle on every return, and result_for turns libarchive's error state into a results.h code
 * after a fatal data error.
 */
#include "archive/libarchive_read.h"

#include "archive/results.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <zlib.h>

#include <memory>
#include <vector>

namespace vt {

namespace {

struct ReaderCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The UTF-8 name is preferred, with the raw name decoded as a local file name as the fallback.
// Without either, the name is empty.
QString entry_name(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(e)) return QFile::decodeName(raw);
    return {};
}

int result_for(archive* a) {
    const int err = archive_errno(a);
    const QString text = QString::fromUtf8(archive_error_string(a)).toLower();
    // The message text is checked first, so any mention of a password counts as a wrong password
    // whatever errno says.
    if (text.contains(u"passphrase") || text.contains(u"password")) return kWrongPassword;
    if (err == ENOENT || err == EACCES) return kArchiveUnreadable;
    return kDataDamaged;
}

} // namespace

int read_all_entries(const QString& path, const QString& password,
                     const std::function<bool(const ReadEntry&)>& entry, QString* why,
                     const std::function<bool()>& cancelled) {
    std::unique_ptr<archive, ReaderCloser> a(archive_read_new());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_zip_seekable(a.get());
    // An empty password adds no passphrase at all.
    if (!password.isEmpty()) archive_read_add_passphrase(a.get(), password.toUtf8().constData());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 1 << 16) !=
        ARCHIVE_OK) {
        *why = path + QStringLiteral(": ") + QString::fromUtf8(archive_error_string(a.get()));
        return kArchiveUnreadable;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (cancelled && cancelled()) {
            *why = QStringLiteral("stopped");
            return kStopped;
        }
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) return kArchiveOk;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            *why = path + QStringLiteral(": ") + QString::fromUtf8(archive_error_string(a.get()));
            // A fatal error before any entry was counted means the archive cannot be read. A fatal
            // error later means it is damaged.
            return r == ARCHIVE_FATAL && archive_file_count(a.get()) == 0 ? kArchiveUnreadable
                                                                          : kDataDamaged;
        }
        ReadEntry out;
        out.name = entry_name(e);
        out.folder = archive_entry_filetype(e) == AE_IFDIR;
        // A folder reads no bytes, so it ends with size 0 and CRC 0.
        uLong crc = crc32(0L, Z_NULL, 0);
        la_ssize_t n;
        while ((n = archive_read_data(a.get(), buffer.data(), buffer.size())) > 0) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            out.size += n;
        }
        out.crc = std::uint32_t(crc);
        // Only a return of 0 (end of data) counts as ok. Any negative status marks the entry
        // failed.
        out.ok = n == 0;
        if (!out.ok) out.error = QString::fromUtf8(archive_error_string(a.get()));
        // A false from the callback ends the walk with kArchiveOk, even when this entry failed.
        if (!entry(out)) return kArchiveOk;
        // A non-fatal data error moves on to the next entry. After a fatal one libarchive cannot
        // continue, so the walk stops.
        if (!out.ok && n == ARCHIVE_FATAL) {
            *why = out.name + QStringLiteral(": ") + out.error;
            return result_for(a.get());
        }
    }
}

} // namespace vt
