/*
 * Reads RAR 4, RAR 5 and ZIP archives entry by entry through libarchive, adding the CRC check that
 * libarchive leaves out for stored RAR 4 entries. ArchiveWalk keeps a running CRC-32 of each
 * entry's data. At the entry's end it compares that CRC with the checksum read from the RAR 4
 * headers for the same position. read_all_entries drives one walk over every header and its data,
 * handing each entry, with its size, CRC and outcome, to a callback.
 */
#include "archive/libarchive/libarchive_read.h"

#include "archive/results.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <zlib.h>

#include <vector>

namespace vt {

ArchiveWalk::ArchiveWalk(const QString& path, const QString& password)
    : m_a(archive_read_new()) {
    archive_read_support_format_rar(m_a);
    archive_read_support_format_rar5(m_a);
    archive_read_support_format_zip_seekable(m_a);
    // An empty password registers no passphrase at all.
    if (!password.isEmpty()) archive_read_add_passphrase(m_a, password.toUtf8().constData());
    // Reads in 65536-byte blocks; a failed open is kept in m_open instead of stopping
    // construction.
    if (archive_read_open_filename(m_a, QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK)
        m_open = kArchiveUnreadable;
    // When rar4_files gives nothing, for example for a ZIP, the list stays empty and read checks
    // nothing extra.
    if (auto rar4 = rar4_files(path)) m_rar4 = std::move(*rar4);
}

ArchiveWalk::~ArchiveWalk() {
    archive_read_free(m_a);
}

QString ArchiveWalk::error() const {
    if (!m_error.isEmpty()) return m_error;
    const char* text = archive_error_string(m_a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unreadable");
}

int ArchiveWalk::next(Header& header) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(m_a, &e);
    if (r == ARCHIVE_EOF) return 0;
    // ARCHIVE_WARN still comes with a usable header and counts as success.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return -1;
    ++m_count;
    // Per-entry state starts afresh: the CRC returns to its initial value and any earlier checksum
    // error is cleared.
    m_crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    m_error.clear();
    header = {};
    if (const char* utf8 = archive_entry_pathname_utf8(e))
        header.name = QString::fromUtf8(utf8);
    else if (const char* raw = archive_entry_pathname(e))
        header.name = QFile::decodeName(raw);
    header.size = archive_entry_size_is_set(e) ? std::int64_t(archive_entry_size(e)) : -1;
    header.folder = archive_entry_filetype(e) == AE_IFDIR;
    header.link = archive_entry_filetype(e) == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
    if (archive_entry_mtime_is_set(e)) header.mtime = std::int64_t(archive_entry_mtime(e));
    return 1;
}

std::int64_t ArchiveWalk::read(char* buffer, std::size_t size) {
    const la_ssize_t n = archive_read_data(m_a, buffer, size);
    if (n < 0) return -1;
    if (n > 0) {
        m_crc = std::uint32_t(crc32(m_crc, reinterpret_cast<const Bytef*>(buffer), uInt(n)));
        return n;
    }
    // At the end of a stored RAR 4 entry, the check libarchive leaves out.
    const std::size_t i = std::size_t(m_count - 1);
    // Entries are matched by position: the third header read (m_count 3) uses m_rar4[2]. Only
    // stored, checkable entries are compared.
    if (i < m_rar4.size() && m_rar4[i].stored && m_rar4[i].checkable && m_rar4[i].crc != m_crc) {
        m_error = QStringLiteral("the data does not match its checksum");
        return -1;
    }
    return 0;
}

int ArchiveWalk::failure_result() const {
    if (!m_error.isEmpty()) return kDataDamaged;
    const QString text = error().toLower();
    // libarchive reports these problems only as text, so the message is searched for these words.
    if (text.contains(u"passphrase") || text.contains(u"password") || text.contains(u"decrypt"))
        return kWrongPassword;
    // A failure before any header was read means the archive itself could not be read; later
    // failures count as damage.
    return m_count == 0 ? kArchiveUnreadable : kDataDamaged;
}

int read_all_entries(const QString& path, const QString& password,
                     const std::function<bool(const ReadEntry&)>& entry, QString* why,
                     const std::function<bool()>& cancelled) {
    ArchiveWalk walk(path, password);
    if (walk.open_result() != kArchiveOk) {
        *why = path + QStringLiteral(": ") + walk.error();
        return walk.open_result();
    }
    // One 1 MiB buffer is reused for every entry.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (cancelled && cancelled()) {
            *why = QStringLiteral("stopped");
            return kStopped;
        }
        ArchiveWalk::Header header;
        const int r = walk.next(header);
        if (r == 0) return kArchiveOk;
        if (r < 0) {
            *why = path + QStringLiteral(": ") + walk.error();
            return walk.failure_result();
        }
        ReadEntry out;
        out.name = header.name;
        out.folder = header.folder;
        uLong crc = crc32(0L, Z_NULL, 0);
        std::int64_t n;
        while ((n = walk.read(buffer.data(), buffer.size())) > 0) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            out.size += n;
        }
        out.crc = std::uint32_t(crc);
        // read returns 0 only at a clean end of data, so any negative result marks the entry as
        // failed.
        out.ok = n == 0;
        if (!out.ok) out.error = walk.error();
        // The callback sees a failed entry before the walk acts on it, and returning false ends
        // with success even then.
        if (!entry(out)) return kArchiveOk;
        // If the callback went on, a failed entry still ends the whole walk.
        if (!out.ok) {
            *why = out.name + QStringLiteral(": ") + out.error;
            return walk.failure_result();
        }
    }
}

} // namespace vt
