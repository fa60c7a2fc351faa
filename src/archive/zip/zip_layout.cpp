#include "archive/zip/zip_layout.h"

#include "common/disk.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kEnd64Size = 56;
constexpr std::uint64_t kMaxComment = 0xffff;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

// Central directories are read through a window of this size, so one with millions of entries
// costs no more memory than a small one.
constexpr std::size_t kWindow = 1 << 20;

std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

class File {
public:
    explicit File(const QString& path) {
        Result why;
        FileStamp stamp;
        m_fd = open_regular(path, &why, &stamp);
        if (!m_fd.valid()) {
            m_error = why.why;
            return;
        }
        m_size = std::uint64_t(stamp.size);
    }

    bool is_open() const { return m_fd.valid(); }
    QString error_text() const { return m_error; }
    std::uint64_t size() const { return m_size; }

    // Reads exactly `n` bytes at `offset`; false when the file fails or ends first (it may
    // have shrunk since it was measured).
    bool read(std::uint64_t offset, unsigned char* out, std::size_t n) {
        const std::int64_t got = pread_full(m_fd.get(), out, n, std::int64_t(offset));
        if (got == std::int64_t(n)) return true;
        m_error = write_failure_text(got < 0 ? errno : EIO);
        return false;
    }

private:
    UniqueFd m_fd;
    QString m_error;
    std::uint64_t m_size = 0;
};

// The central directory, read front to back through one window.
class Directory {
public:
    Directory(File& file, std::uint64_t offset, std::uint64_t size)
        : m_file(file)
        , m_offset(offset)
        , m_size(size) {}

    std::uint64_t size() const { return m_size; }

    // The `n` bytes at `pos`, which the caller has checked lie inside the directory; null when
    // the file cannot be read.
    const unsigned char* at(std::uint64_t pos, std::size_t n) {
        static const unsigned char nothing = 0;
        if (n == 0) return &nothing;
        if (pos >= m_window_pos && pos - m_window_pos + n <= m_window.size())
            return m_window.data() + (pos - m_window_pos);
        const std::size_t len =
            std::max<std::size_t>(n, std::min<std::uint64_t>(kWindow, m_size - pos));
        m_window.resize(len);
        if (!m_file.read(m_offset + pos, m_window.data(), len)) {
            m_window.clear();
            return nullptr;
        }
        m_window_pos = pos;
        return m_window.data();
    }

private:
    File& m_file;
    std::uint64_t m_offset;
    std::uint64_t m_size;
    Bytes m_window;
    std::uint64_t m_window_pos = 0;
};

// Where an entry lies in the file: from its local header to the end of its data (and of its
// data descriptor where one was found).
struct Span {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t index;
    std::uint64_t directory_pos; // of its central entry, to name it in a report
};

struct Failure {
    int result;
    QString why;
};

Failure inconsistent(const QString& why) {
    return {kArchiveInconsistent, why};
}
Failure unreadable(const File& file) {
    return {kArchiveUnreadable, QStringLiteral("cannot be read: %1").arg(file.error_text())};
}

// `3 ("name")`: numbered from 1 as a person counts them; long names are cut and unprintable
// characters replaced, so a hostile name cannot flood or garble a log.
QString numbered(std::uint64_t index, const QByteArray& name) {
    QString text = QString::fromUtf8(name.left(120));
    for (QChar& c : text)
        if (!c.isPrint()) c = u'?';
    return QStringLiteral("%1 (\"%2\")").arg(index + 1).arg(text);
}

// The length of the data descriptor at `at`, or 0 when none is there. Writers that stream
// append one after the data; it may start with a signature and holds 4- or 8-byte sizes. A
// form counts only when its checksum and sizes match the central entry's, so stray bytes after
// the data are never taken for a descriptor (which could make sound neighbours overlap).
std::uint64_t descriptor_length(File& file, std::uint64_t at, std::uint64_t limit,
                                std::uint32_t crc, std::uint64_t compressed,
                                std::uint64_t uncompressed, bool* read_failed) {
    // The longest form, and the signature that may follow it.
    constexpr std::uint64_t kRead = 28;
    const std::uint64_t available = std::min<std::uint64_t>(kRead, limit - at);
    unsigned char b[kRead];
    if (available < 12) return 0;
    if (!file.read(at, b, std::size_t(available))) {
        *read_failed = true;
        return 0;
    }
    // Whether a descriptor of `length` bytes ends where the next entry or the central directory
    // begins.
    const auto followed = [&](std::uint64_t length) {
        return length == limit - at ||
               (length + 4 <= available && le32(b + length) == kLocalSignature);
    };
    for (const std::uint64_t skip : {std::uint64_t{4}, std::uint64_t{0}}) {
        if (skip == 4 && le32(b) != kDescriptorSignature) continue;
        const unsigned char* p = b + skip;
        const bool short_form = skip + 12 <= available && le32(p) == crc &&
                                le32(p + 4) == compressed && le32(p + 8) == uncompressed;
        const bool long_form = skip + 20 <= available && le32(p) == crc &&
                               le64(p + 4) == compressed && le64(p + 12) == uncompressed;
        // The short form first: when both fit, the shorter one cannot claim bytes it does not
        // own. Both fit the 8-byte sizes of an entry that unpacks to nothing (the compressed
        // size's zero high half reads as the short form's uncompressed size): the long form is
        // taken then only when it alone ends where the next entry or the directory begins, so
        // that its last 8 bytes are not left over as bytes outside every entry.
        if (short_form && long_form && !followed(skip + 12) && followed(skip + 20))
            return skip + 20;
        if (short_form) return skip + 12;
        if (long_form) return skip + 20;
    }
    return 0;
}

struct End {
    std::uint64_t entries = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // The central directory must end here: at the ZIP64 end record or else the end record.
    std::uint64_t directory_limit = 0;
    bool zip64 = false;           // the counts come from a ZIP64 end record
    std::uint64_t end_offset = 0; // of the end record
    QByteArray comment;
};

// Reads the end record at `end_offset` (whose bytes, its comment included, are `e`) and follows
// its ZIP64 locator.
Failure read_end_at(File& file, const unsigned char* e, std::uint64_t end_offset, End* end) {
    std::uint32_t disk = le16(e + 4), directory_disk = le16(e + 6);
    std::uint64_t entries_here = le16(e + 8), entries = le16(e + 10);
    std::uint64_t directory_size = le32(e + 12), directory_offset = le32(e + 16);
    std::uint64_t limit = end_offset;
    bool zip64 = false;

    unsigned char locator[kLocatorSize];
    if (end_offset >= kLocatorSize && !file.read(end_offset - kLocatorSize, locator, kLocatorSize))
        return unreadable(file);
    if (end_offset >= kLocatorSize && le32(locator) == kLocatorSignature) {
        const std::uint64_t end64_offset = le64(locator + 8);
        if (le32(locator + 4) != 0 || le32(locator + 16) > 1)
            // Not damage: the other parts are simply not here to read.
            return {kUnsupported, QStringLiteral("the archive spans several disks")};
        const std::uint64_t locator_offset = end_offset - kLocatorSize;
        if (locator_offset < kEnd64Size || end64_offset > locator_offset - kEnd64Size)
            return inconsistent(
                QStringLiteral("the ZIP64 end record's offset %1 is outside the file")
                    .arg(end64_offset));
        unsigned char r[kEnd64Size];
        if (!file.read(end64_offset, r, kEnd64Size)) return unreadable(file);
        if (le32(r) != kEnd64Signature)
            return inconsistent(
                QStringLiteral("no ZIP64 end record at offset %1").arg(end64_offset));
        // A field of the end record that is not at its maximum must agree with the ZIP64 one;
        // at its maximum it only says "see the ZIP64 end record".
        const auto agree = [](std::uint64_t small, std::uint64_t max, std::uint64_t large) {
            return small == max || small == large;
        };
        const std::uint32_t disk64 = le32(r + 16), directory_disk64 = le32(r + 20);
        const std::uint64_t entries_here64 = le64(r + 24), entries64 = le64(r + 32);
        const std::uint64_t size64 = le64(r + 40), offset64 = le64(r + 48);
        if (!agree(disk, 0xffff, disk64) || !agree(directory_disk, 0xffff, directory_disk64) ||
            !agree(entries_here, 0xffff, entries_here64) || !agree(entries, 0xffff, entries64) ||
            !agree(directory_size, 0xffffffff, size64) ||
            !agree(directory_offset, 0xffffffff, offset64))
            return inconsistent(QStringLiteral("the end record and the ZIP64 end record disagree"));
        disk = disk64;
        directory_disk = directory_disk64;
        entries_here = entries_here64;
        entries = entries64;
        directory_size = size64;
        directory_offset = offset64;
        limit = end64_offset;
        zip64 = true;
    }

    if (disk != 0 || directory_disk != 0)
        return {kUnsupported, QStringLiteral("the archive spans several disks")};
    if (entries_here != entries)
        return inconsistent(
            QStringLiteral("the end record counts %1 entries on this disk but %2 in all")
                .arg(entries_here)
                .arg(entries));
    if (directory_offset > limit || directory_size > limit - directory_offset)
        return inconsistent(
            QStringLiteral("the central directory (offset %1, %2 bytes) runs past the end record")
                .arg(directory_offset)
                .arg(directory_size));
    // Readers that walk from the end record back to the directory would find other bytes there.
    if (directory_offset + directory_size != limit)
        return inconsistent(QStringLiteral("%1 bytes lie between the central directory and its "
                                           "end record")
                                .arg(limit - directory_offset - directory_size));
    if (entries > directory_size / kCentralSize)
        return inconsistent(QStringLiteral("a central directory of %1 bytes cannot hold %2 entries")
                                .arg(directory_size)
                                .arg(entries));
    if (entries > 0) {
        unsigned char signature[4];
        if (!file.read(directory_offset, signature, 4)) return unreadable(file);
        if (le32(signature) != kCentralSignature)
            return inconsistent(
                QStringLiteral("no central directory at offset %1").arg(directory_offset));
    }
    const QByteArray comment(reinterpret_cast<const char*>(e) + kEndSize, le16(e + 20));
    *end = {entries, directory_offset, directory_size, limit, zip64, end_offset, comment};
    return {kArchiveOk, {}};
}

// Finds the end record in the last 64 KiB. The comment may itself hold the signature, even a
// whole plausible record, so every candidate is tried, the likeliest first: those whose comment
// reaches exactly to the end of the file, then those whose comment ends earlier (some tools
// append bytes after an archive), each from the end backwards. The first whose directory makes
// sense wins; when none does, the likeliest one's fault is reported.
Failure read_end(File& file, End* end) {
    const std::uint64_t size = file.size();
    if (size < kEndSize) return {kNotAnArchive, QStringLiteral("too short for a ZIP archive")};
    const std::uint64_t tail_len = std::min(size, kEndSize + kMaxComment);
    const std::uint64_t tail_start = size - tail_len;
    Bytes tail(tail_len);
    if (!file.read(tail_start, tail.data(), tail.size())) return unreadable(file);

    std::vector<std::uint64_t> exact, shorter;
    bool overlong = false;
    for (std::uint64_t pos = tail_len - kEndSize + 1; pos-- > 0;) {
        const unsigned char* p = tail.data() + pos;
        if (le32(p) != kEndSignature) continue;
        const std::uint64_t after = tail_len - pos - kEndSize;
        const std::uint16_t comment = le16(p + 20);
        if (comment == after)
            exact.push_back(pos);
        else if (comment < after)
            shorter.push_back(pos);
        else
            overlong = true;
    }
    exact.insert(exact.end(), shorter.begin(), shorter.end());
    if (exact.empty()) {
        if (overlong)
            return inconsistent(
                QStringLiteral("the archive comment runs past the end of the file"));
        return {kNotAnArchive, QStringLiteral("not a ZIP archive: it has no end record")};
    }
    Failure first{kArchiveInconsistent, {}};
    for (std::size_t i = 0; i < exact.size(); ++i) {
        Failure f = read_end_at(file, tail.data() + exact[i], tail_start + exact[i], end);
        if (f.result != kArchiveInconsistent) return f;
        if (i == 0) first = f;
    }
    return first;
}

QByteArray name_at(Directory& directory, std::uint64_t pos) {
    const unsigned char* h = directory.at(pos, kCentralSize);
    if (!h) return {};
    const std::uint16_t len = le16(h + 28);
    const unsigned char* name = directory.at(pos + kCentralSize, len);
    return name ? QByteArray(reinterpret_cast<const char*>(name), len) : QByteArray();
}

// Whether an extra field's inner lengths run past its end, or it ends in bytes that make no
// field and are not the zeros alignment pads with.
bool extra_malformed(const unsigned char* extra, std::uint32_t extra_len) {
    std::uint32_t at = 0;
    while (at + 4 <= extra_len) {
        const std::uint16_t len = le16(extra + at + 2);
        if (at + 4 + len > extra_len) return true;
        at += 4 + len;
    }
    for (; at < extra_len; ++at)
        if (extra[at] != 0) return true;
    return false;
}

// Whether every ZIP64 field of a local header's extra field gives the sizes the directory
// gives: the uncompressed size first when `big_uncompressed`, then the compressed size when
// `big_compressed`, each present only when its small field is at its maximum.
bool local_zip64_agrees(const Bytes& extra, bool big_uncompressed, bool big_compressed,
                        std::uint64_t uncompressed, std::uint64_t compressed) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = le16(extra.data() + at), len = le16(extra.data() + at + 2);
        if (at + 4 + len > extra.size()) break;
        if (id == kZip64Field) {
            const unsigned char* f = extra.data() + at + 4;
            if (len < 8 * (unsigned(big_uncompressed) + unsigned(big_compressed))) return false;
            if (big_uncompressed) {
                if (le64(f) != uncompressed) return false;
                f += 8;
            }
            if (big_compressed && le64(f) != compressed) return false;
        }
        at += 4 + len;
    }
    return true;
}

Failure check(File& file, std::vector<std::uint64_t>* offsets, std::vector<ExtraPatch>* patches,
              ZipLayoutMap* map) {
    End end;
    if (Failure f = read_end(file, &end); f.result != kArchiveOk) return f;

    const std::uint64_t size = file.size();
    const std::uint64_t data_limit = end.directory_offset;
    Directory directory(file, end.directory_offset, end.directory_size);
    std::vector<Span> spans;
    spans.reserve(std::size_t(std::min<std::uint64_t>(end.entries, 1 << 16)));

    std::optional<Failure> disagreement;
    std::uint64_t commented = 0;
    std::uint64_t pos = 0;
    std::uint64_t count = end.entries;
    const auto counts_too_few = [&] {
        return inconsistent(QStringLiteral("the end record counts %1 entries, but the central "
                                           "directory holds more")
                                .arg(QString::number(end.entries)));
    };
    for (std::uint64_t index = 0;; ++index) {
        if (index == count) {
            // Entries past the count hide from every reader that trusts it. Only old writers'
            // archives of more than 65,535 entries without a ZIP64 end record count them
            // modulo 65,536 (libzip and 7-Zip read on); theirs must then end where a further
            // 65,536 do.
            if (end.directory_size - pos < 4) break;
            const unsigned char* next = directory.at(pos, 4);
            if (!next) return unreadable(file);
            if (le32(next) != kCentralSignature) break;
            if (end.zip64) return counts_too_few();
            count += 65536;
        }
        if (end.directory_size - pos < kCentralSize)
            return count != end.entries
                       ? counts_too_few()
                       : inconsistent(QStringLiteral("the central directory ends before entry %1")
                                          .arg(index + 1));
        // A copy of its own: reading the name and extra field below may refill the window the
        // header was read from.
        unsigned char h[kCentralSize];
        const unsigned char* in_window = directory.at(pos, kCentralSize);
        if (!in_window) return unreadable(file);
        std::memcpy(h, in_window, kCentralSize);
        if (le32(h) != kCentralSignature)
            return inconsistent(
                QStringLiteral("entry %1 of the central directory has no signature (offset %2)")
                    .arg(index + 1)
                    .arg(QString::number(end.directory_offset + pos)));
        const std::uint16_t flags = le16(h + 8);
        const std::uint32_t crc = le32(h + 16);
        std::uint64_t compressed = le32(h + 20), uncompressed = le32(h + 24);
        const std::uint16_t name_len = le16(h + 28), extra_len = le16(h + 30),
                            comment_len = le16(h + 32);
        std::uint64_t offset = le32(h + 42);
        const std::uint64_t entry_len = kCentralSize + name_len + extra_len + comment_len;
        if (end.directory_size - pos < entry_len)
            return inconsistent(
                QStringLiteral("entry %1 runs past the end of the central directory")
                    .arg(index + 1));
        const unsigned char* name_and_extra =
            directory.at(pos + kCentralSize, name_len + extra_len);
        if (!name_and_extra) return unreadable(file);
        const QByteArray name(reinterpret_cast<const char*>(name_and_extra), name_len);
        const QString label = QStringLiteral("entry ") + numbered(index, name);

        // Sizes and offset at their maximum are in the ZIP64 field, in this order, each present
        // only when its small field is at its maximum. Without the field they are taken as they
        // are, as libzip takes them.
        const bool big_uncompressed = uncompressed == 0xffffffff;
        const bool big_compressed = compressed == 0xffffffff;
        const bool big_offset = offset == 0xffffffff;
        if (patches && extra_malformed(name_and_extra + name_len, extra_len) &&
            !big_uncompressed && !big_compressed && !big_offset)
            patches->push_back({end.directory_offset + pos + kCentralSize + name_len, extra_len});
        if (big_uncompressed || big_compressed || big_offset) {
            const unsigned char* extra = name_and_extra + name_len;
            for (std::uint32_t at = 0; at + 4 <= extra_len;) {
                const std::uint16_t id = le16(extra + at), len = le16(extra + at + 2);
                if (at + 4 + len > extra_len) break;
                if (id == kZip64Field) {
                    const unsigned char* f = extra + at + 4;
                    const unsigned needed =
                        8 * (unsigned(big_uncompressed) + big_compressed + big_offset);
                    if (len < needed)
                        return inconsistent(
                            QStringLiteral("the ZIP64 field of %1 is too short").arg(label));
                    if (big_uncompressed) uncompressed = le64(f), f += 8;
                    if (big_compressed) compressed = le64(f), f += 8;
                    if (big_offset) offset = le64(f);
                    break;
                }
                at += 4 + len;
            }
        }

        if (offset >= size)
            return inconsistent(
                QStringLiteral("%1 starts at offset %2, beyond the end of the file (%3 bytes)")
                    .arg(label, QString::number(offset), QString::number(size)));
        if (offset >= data_limit || data_limit - offset < kLocalSize)
            return inconsistent(
                QStringLiteral("%1 starts at offset %2, inside the central directory (offset %3)")
                    .arg(label, QString::number(offset), QString::number(data_limit)));
        unsigned char local[kLocalSize];
        if (!file.read(offset, local, kLocalSize)) return unreadable(file);
        if (le32(local) != kLocalSignature)
            return inconsistent(QStringLiteral("%1 has no local header at offset %2")
                                    .arg(label, QString::number(offset)));
        // What the local header says of the data must be what the directory says (its name and
        // extra field may differ in length): readers that trust the local headers would read
        // another method, size or checksum. Without a data descriptor the local header holds
        // the real values; ZIP64 sizes there are in its own extra field, compared below.
        const bool described = ((flags | le16(local + 6)) & kDataDescriptorFlag) != 0;
        const bool local_sizes = !described && le32(local + 18) != 0xffffffff &&
                                 le32(local + 22) != 0xffffffff && !big_compressed &&
                                 !big_uncompressed;
        // Told only when nothing more telling (entries that overlap or run out) is found.
        if (!disagreement &&
            (le16(local + 8) != le16(h + 10) || (!described && le32(local + 14) != crc) ||
             (local_sizes && (le32(local + 18) != compressed || le32(local + 22) != uncompressed))))
            disagreement = inconsistent(QStringLiteral("the local header of %1 disagrees with "
                                                       "the central directory (method, size or "
                                                       "checksum)")
                                            .arg(label));
        const std::uint64_t data = offset + kLocalSize + le16(local + 26) + le16(local + 28);
        if (data > data_limit)
            return inconsistent(
                QStringLiteral("the local header of %1 runs into the central directory")
                    .arg(label));
        // Sizes at their maximum in the local header are in its ZIP64 field. Readers take the
        // first such field they meet, and a writer gives one: each one given must say what the
        // directory says, or a reader would read other data than the one tested.
        if (!described && !disagreement &&
            (le32(local + 18) == 0xffffffff || le32(local + 22) == 0xffffffff)) {
            Bytes extra(le16(local + 28));
            if (!file.read(offset + kLocalSize + le16(local + 26), extra.data(), extra.size()))
                return unreadable(file);
            if (!local_zip64_agrees(extra, le32(local + 22) == 0xffffffff,
                                    le32(local + 18) == 0xffffffff, uncompressed, compressed))
                disagreement = inconsistent(
                    QStringLiteral("the local header of %1 disagrees with the central directory "
                                   "(its ZIP64 sizes)")
                        .arg(label));
        }
        if (compressed > data_limit - data) {
            if (compressed > size - std::min(size, data))
                return inconsistent(
                    QStringLiteral("the data of %1 (%2 bytes at offset %3) runs past the end of "
                                   "the file")
                        .arg(label, QString::number(compressed), QString::number(data)));
            return inconsistent(
                QStringLiteral("the data of %1 (%2 bytes at offset %3) runs past the start of the "
                               "central directory (offset %4)")
                    .arg(label, QString::number(compressed), QString::number(data),
                         QString::number(data_limit)));
        }
        std::uint64_t span_end = data + compressed;
        if ((flags | le16(local + 6)) & kDataDescriptorFlag) {
            bool read_failed = false;
            span_end += descriptor_length(file, span_end, data_limit, crc, compressed, uncompressed,
                                          &read_failed);
            if (read_failed) return unreadable(file);
        }
        spans.push_back({offset, span_end, index, pos});
        if (comment_len > 0) ++commented;
        pos += entry_len;
    }

    if (offsets) {
        offsets->clear();
        for (const Span& span : spans) // still in the central directory's order
            offsets->push_back(span.start);
    }
    // Sorted by where they start, sound spans follow one another; the first that begins before
    // its predecessor ends overlaps it.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const Span& a = spans[i - 1];
        const Span& b = spans[i];
        if (b.start < a.end) {
            if (map) map->overlapping = true;
            const Span& first = a.index < b.index ? a : b;
            const Span& second = a.index < b.index ? b : a;
            const QString pair =
                QStringLiteral("entries %1 and %2")
                    .arg(numbered(first.index, name_at(directory, first.directory_pos)),
                         numbered(second.index, name_at(directory, second.directory_pos)));
            if (a.start == b.start)
                return inconsistent(QStringLiteral("%1 share their data (both at offset %2)")
                                        .arg(pair, QString::number(a.start)));
            return inconsistent(QStringLiteral("%1 overlap (offsets %2 to %3 and %4 to %5)")
                                    .arg(pair, QString::number(a.start), QString::number(a.end),
                                         QString::number(b.start), QString::number(b.end)));
        }
    }
    if (disagreement) return *disagreement;
    if (map) {
        map->entries.reserve(spans.size());
        for (const Span& span : spans)
            map->entries.push_back({span.start, span.end});
        map->directory_offset = end.directory_offset;
        map->directory_end = end.directory_limit;
        map->zip64 = end.zip64;
        map->end_offset = end.end_offset;
        map->comment = end.comment;
        map->file_size = size;
        map->commented_entries = commented;
    }
    return {kArchiveOk, {}};
}

} // namespace

char ExtraPatch::shown_byte(std::uint32_t at) const {
    if (length < 4 || at >= 4) return '\0';
    const std::uint16_t id = 0xcafe, rest = std::uint16_t(length - 4); // an id no writer gives
    const std::uint16_t field = at < 2 ? id : rest;
    return char(at % 2 == 0 ? field & 0xff : field >> 8);
}

int check_zip_layout(const QString& path, QString* why, std::vector<std::uint64_t>* local_offsets,
                     std::vector<ExtraPatch>* patches, ZipLayoutMap* map) {
    if (patches) patches->clear();
    if (map) *map = {};
    File file(path);
    Failure f = file.is_open()
                    ? check(file, local_offsets, patches, map)
                    : Failure{kArchiveUnreadable,
                              QStringLiteral("cannot be opened: %1").arg(file.error_text())};
    if (why) *why = f.why;
    return f.result;
}

} // namespace vt
