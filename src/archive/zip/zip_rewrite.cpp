#include "archive/results.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_layout.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/zip_split_source.h"
#include "common/disk.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt {

namespace {

// The DOS attribute bits one may choose for an entry; the directory bit belongs to the entry.
constexpr zip_uint32_t kChoosable = 0x01 | 0x02 | 0x04 | 0x20;
constexpr zip_uint32_t kDosByte = 0xFF;
constexpr zip_uint32_t kDirectoryBit = 0x10;

// An entry made on Unix keeps its mode in the high half of the attribute word, and that mode,
// not the DOS byte, is what extractors there give the file: read-only takes away every write
// bit, and normal gives the owner's back. A folder keeps its mode (its write bit says whether
// files may be made in it, not whether it may be changed), and so does a link, whose mode means
// nothing; the file type and the other bits always stay.
zip_uint32_t with_unix_write_bits(zip_uint8_t opsys, zip_uint32_t attributes, bool read_only) {
    auto mode = mode_t(attributes >> 16);
    if (opsys != ZIP_OPSYS_UNIX || mode == 0 || (attributes & kDirectoryBit)) return attributes;
    if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) return attributes;
    if (read_only)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return (attributes & 0xFFFF) | (zip_uint32_t(mode) << 16);
}

Result stopped() {
    return Result::failure(kStopped, QStringLiteral("stopped"));
}

struct Discard {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using Archive = std::unique_ptr<zip_t, Discard>;

Archive open_plain(const QString& path, QString* why) {
    int ze = 0;
    zip_t* za = zip_open(native_path(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!za) *why = zip_error_text(ze);
    return Archive(za);
}

// Where an entry's stored bytes begin: after its local header, whose name and extra field
// lengths may differ from the central directory's.
bool data_start(int fd, std::uint64_t local, std::uint64_t* start) {
    unsigned char header[30];
    if (pread_full(fd, header, 30, std::int64_t(local)) != 30 ||
        std::memcmp(header, "PK\x03\x04", 4) != 0)
        return false;
    const auto u16 = [&](int at) { return std::uint64_t(header[at] | (header[at + 1] << 8)); };
    *start = local + 30 + u16(26) + u16(28);
    return true;
}

// Compares the bytes an entry stores (still compressed and encrypted) in two archives, read
// straight from the files: what the entry holds is proven the same without any password.
bool same_stored_data(int a, std::uint64_t local_a, int b, std::uint64_t local_b,
                      std::uint64_t size, const CancelToken& cancel, QString* why) {
    std::uint64_t at_a = 0, at_b = 0;
    if (!data_start(a, local_a, &at_a) || !data_start(b, local_b, &at_b)) {
        *why = QStringLiteral("its local header cannot be read");
        return false;
    }
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (size > 0) {
        if (cancel.requested()) {
            *why = QStringLiteral("stopped");
            return false;
        }
        const std::size_t want = std::size_t(std::min<std::uint64_t>(size, ba.size()));
        if (pread_full(a, ba.data(), want, std::int64_t(at_a)) != std::int64_t(want) ||
            pread_full(b, bb.data(), want, std::int64_t(at_b)) != std::int64_t(want)) {
            *why = QStringLiteral("its data cannot be read");
            return false;
        }
        if (std::memcmp(ba.data(), bb.data(), want) != 0) {
            *why = QStringLiteral("its data differs");
            return false;
        }
        at_a += want;
        at_b += want;
        size -= want;
    }
    return true;
}

// What a rewrite must come to: for each entry of the original, in its order, the attribute word
// it must have, or nothing when it was taken out.
using Expected = std::vector<std::optional<zip_uint32_t>>;

// Whether `written` holds exactly the entries of `original` that `expected` keeps, in their
// order, with the attribute words it gives: names, sizes, checksums, methods, times, comments and
// the stored bytes.
Result same_but_changes(const QString& original, const QString& written, const Expected& expected,
                        const CancelToken& cancel) {
    const auto differs = [](const QString& why) {
        return Result::failure(kVerifyFailed,
                               QStringLiteral("the changed copy did not read back as the "
                                              "original (") +
                                   why + u')');
    };
    QString why;
    std::vector<std::uint64_t> local_a, local_b;
    if (check_zip_layout(original, &why, &local_a) != kArchiveOk ||
        check_zip_layout(written, &why, &local_b) != kArchiveOk)
        return differs(why);
    Archive a = open_plain(original, &why);
    if (!a) return differs(why);
    Archive b = open_plain(written, &why);
    if (!b) return differs(why);
    Result failed;
    const UniqueFd fa = open_regular(original, &failed), fb = open_regular(written, &failed);
    if (!fa.valid() || !fb.valid()) return differs(failed.why);
    const zip_int64_t count = zip_get_num_entries(a.get(), 0);
    const auto kept = std::size_t(
        std::count_if(expected.begin(), expected.end(), [](const auto& e) { return bool(e); }));
    if (std::size_t(count) != expected.size() || local_a.size() != expected.size() ||
        std::size_t(zip_get_num_entries(b.get(), 0)) != kept || local_b.size() != kept)
        return differs(QStringLiteral("the number of entries differs"));
    int la = 0, lb = 0;
    const char* ca = zip_get_archive_comment(a.get(), &la, ZIP_FL_ENC_RAW);
    const char* cb = zip_get_archive_comment(b.get(), &lb, ZIP_FL_ENC_RAW);
    if (QByteArray(ca, ca ? la : 0) != QByteArray(cb, cb ? lb : 0))
        return differs(QStringLiteral("the archive's comment differs"));
    zip_uint64_t j = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!expected[std::size_t(i)]) continue;
        const auto ia = zip_uint64_t(i), ib = j++;
        const char* na = zip_get_name(a.get(), ia, ZIP_FL_ENC_RAW);
        const char* nb = zip_get_name(b.get(), ib, ZIP_FL_ENC_RAW);
        zip_stat_t sa, sb;
        zip_stat_init(&sa);
        zip_stat_init(&sb);
        zip_uint8_t oa = 0, ob = 0;
        zip_uint32_t xa = 0, xb = 0;
        zip_uint32_t la32 = 0, lb32 = 0;
        const char* ea = zip_file_get_comment(a.get(), ia, &la32, ZIP_FL_ENC_RAW);
        const char* eb = zip_file_get_comment(b.get(), ib, &lb32, ZIP_FL_ENC_RAW);
        const bool same =
            na && nb && QByteArray(na) == QByteArray(nb) &&
            zip_stat_index(a.get(), ia, 0, &sa) == 0 && zip_stat_index(b.get(), ib, 0, &sb) == 0 &&
            sa.size == sb.size && sa.comp_size == sb.comp_size && sa.crc == sb.crc &&
            sa.comp_method == sb.comp_method && sa.encryption_method == sb.encryption_method &&
            sa.mtime == sb.mtime &&
            QByteArray(ea, ea ? int(la32) : 0) == QByteArray(eb, eb ? int(lb32) : 0) &&
            zip_file_get_external_attributes(a.get(), ia, 0, &oa, &xa) == 0 &&
            zip_file_get_external_attributes(b.get(), ib, 0, &ob, &xb) == 0 && oa == ob &&
            xb == *expected[std::size_t(i)];
        const QString name = QString::fromUtf8(zip_get_name(a.get(), ia, 0));
        if (!same) return differs(name + QStringLiteral(": its entry came out different"));
        QString data_why;
        if (!same_stored_data(fa.get(), local_a[std::size_t(i)], fb.get(), local_b[ib],
                              sa.comp_size, cancel, &data_why))
            return cancel.requested() ? stopped() : differs(name + QStringLiteral(": ") + data_why);
    }
    return {};
}

// One entry's change, made through libzip: `kept` gets the attribute word the entry must have
// afterwards, or nothing when it is taken out.
using EntryEdit =
    std::function<Result(zip_t*, zip_uint64_t index, const QString& name, zip_uint8_t opsys,
                         zip_uint32_t attributes, std::optional<zip_uint32_t>* kept)>;

// Applies `edit` to every entry and says what the archive must come to.
Result edit_entries(zip_t* za, const EntryEdit& edit, Expected* expected, bool* changed) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
        if (!name || zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0)
            return Result::failure(kArchiveInconsistent, QStringLiteral("an entry cannot be read"));
        std::optional<zip_uint32_t> kept;
        if (Result r = edit(za, index, QString::fromUtf8(name), opsys, attributes, &kept); !r.ok())
            return r;
        if (kept != std::optional(attributes)) *changed = true;
        expected->push_back(kept);
    }
    return {};
}

// The one way the engine changes an archive in place: `edit` changes each entry as libzip holds
// it; the new archive is written beside the old one, compared with it, and only then put in its
// place. When no entry changes, nothing is written.
Result rewrite(const QString& given, const CancelToken& cancel, const EntryEdit& edit) {
    if (cancel.requested()) return stopped();
    FileClaim claim;
    if (Result r = claim_archive(given, &claim); !r.ok()) return r;
    Replacement replacement(given, QStringLiteral("rewrite"));
    if (const Result r = replacement.begin(); !r.ok())
        return archive_result_of(r).about(replacement.target().isEmpty() ? given
                                                                         : replacement.target());
    const QString archive = replacement.target();
    QString why;
    std::vector<std::uint64_t> offsets;
    if (const int r = check_zip_layout(archive, &why, &offsets); r != kArchiveOk)
        return Result::failure(r, archive + QStringLiteral(": ") + why);
    // libzip writes an archive from its first entry on: whatever lies before it (the program of a
    // self-extracting archive) would be lost.
    if (!offsets.empty() && *std::min_element(offsets.begin(), offsets.end()) > 0)
        return Result::failure(kUnsupported,
                               archive + QStringLiteral(": it holds data before its first entry "
                                                        "(a self-extracting archive?), which a "
                                                        "rewrite would drop: left as it is"));

    SplitSource state(replacement.fd(), cancel);
    if (const Result r = state.open_original(archive, replacement.original()); !r.ok())
        return Result::failure(kArchiveUnreadable, archive + QStringLiteral(": ") + r.why);
    zip_error_t error;
    zip_error_init(&error);
    Archive za(state.open(ZIP_CHECKCONS, &error));
    if (!za) {
        if (cancel.requested()) {
            zip_error_fini(&error);
            return stopped();
        }
        const int ze = zip_error_code_zip(&error);
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        if (ze == ZIP_ER_EXISTS) return names_twice(archive, kArchiveInconsistent, ze);
        return Result::failure(ze == ZIP_ER_NOZIP ? kNotAnArchive : kArchiveInconsistent,
                               archive + QStringLiteral(": ") + text);
    }
    zip_error_fini(&error);

    Expected expected;
    bool changed = false;
    if (const Result r = edit_entries(za.get(), edit, &expected, &changed); !r.ok())
        return r.about(archive);
    if (!changed) return {}; // nothing to write: the archive stays as it is

    const bool emptied =
        std::none_of(expected.begin(), expected.end(), [](const auto& e) { return bool(e); });
    if (emptied) {
        // libzip removes an archive left without entries; an empty archive is kept instead.
        static const char eocd[22] = {'P', 'K', 5, 6};
        if (const Result r = write_full(replacement.fd(), eocd, sizeof eocd); !r.ok())
            return Result::failure(kArchiveWriteFailed, archive + QStringLiteral(": ") + r.why);
    } else {
        zip_register_cancel_callback_with_state(
            za.get(),
            [](zip_t*, void* ud) {
                return static_cast<const CancelToken*>(ud)->requested() ? 1 : 0;
            },
            nullptr, const_cast<CancelToken*>(&cancel));
        if (zip_close(za.get()) != 0) {
            if (cancel.requested()) return stopped();
            zip_error_t* e = zip_get_error(za.get());
            const QString text =
                state.write_failure().isEmpty() ? zip_error_text(e) : state.write_failure();
            return Result::failure(kArchiveWriteFailed, archive + QStringLiteral(": ") + text);
        }
        (void)za.release(); // closed, and the source freed with it
    }
    const Result committed = replacement.commit([&](const QString& fresh) -> Result {
        if (emptied) {
            QString w;
            Archive check = open_plain(fresh, &w);
            if (!check || zip_get_num_entries(check.get(), 0) != 0)
                return Result::failure(kVerifyFailed, QStringLiteral("the emptied archive did not "
                                                                     "read back"));
            return {};
        }
        return same_but_changes(archive, fresh, expected, cancel);
    });
    if (committed.ok()) return committed;
    if (committed.code == kVerifyFailed || committed.code == kStopped)
        return committed.about(archive);
    return Result::failure(kArchiveWriteFailed, archive + QStringLiteral(": ") + committed.why);
}

} // namespace

Result Zip::set_attributes(int dos_bits) {
    const zip_uint32_t chosen = zip_uint32_t(dos_bits) & kChoosable;
    return rewrite(archive_path, cancel,
                   [&](zip_t* za, zip_uint64_t index, const QString&, zip_uint8_t opsys,
                       zip_uint32_t attributes, std::optional<zip_uint32_t>* kept) {
                       const zip_uint32_t now = with_unix_write_bits(
                           opsys, (attributes & ~kDosByte) | (attributes & kDirectoryBit) | chosen,
                           chosen & 0x01);
                       *kept = now;
                       if (now != attributes &&
                           zip_file_set_external_attributes(za, index, 0, opsys, now) != 0)
                           return Result::failure(kArchiveWriteFailed,
                                                  QString::fromLocal8Bit(zip_strerror(za)));
                       return Result();
                   });
}

Result Zip::delete_entries() {
    return rewrite(archive_path, cancel,
                   [&](zip_t* za, zip_uint64_t index, const QString& name, zip_uint8_t,
                       zip_uint32_t attributes, std::optional<zip_uint32_t>* kept) {
                       if (!filter.takes(name)) {
                           *kept = attributes;
                           return Result();
                       }
                       if (zip_delete(za, index) != 0)
                           return Result::failure(kArchiveWriteFailed,
                                                  name + QStringLiteral(" could not be removed"));
                       kept->reset();
                       return Result();
                   });
}

} // namespace vt
