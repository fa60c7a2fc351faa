#include "archive/zip/zip_copy.h"

#include "archive/results.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/zip_split_source.h"
#include "common/disk.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <map>

namespace vt {

namespace {

// An archive entries are copied from, open until the new archive is closed.
struct CopySource {
    OpenedZip opened;
    QHash<QString, zip_int64_t> index; // entry name -> its index
};

} // namespace

Result write_zip_copying(int fd, const std::vector<CopiedEntry>& entries, int level,
                         const CancelToken& cancel) {
    std::map<QString, CopySource> sources; // outlives the archive that reads from them
    SplitSource split(fd, cancel);
    zip_error_t error;
    zip_error_init(&error);
    ZipHandle za(split.open(ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!za) {
        const QString why = zip_error_text(&error);
        zip_error_fini(&error);
        return Result::failure(kArchiveWriteFailed, why);
    }
    zip_error_fini(&error);
    const auto failed = [&](const QString& what) {
        return Result::failure(kArchiveWriteFailed,
                               what + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(zip_strerror(za.get())));
    };
    for (const CopiedEntry& e : entries) {
        zip_source_t* src = nullptr;
        if (!e.archive.isEmpty()) {
            CopySource& from = sources[e.archive];
            if (!from.opened.za) {
                if (const Result r = open_for_reading(e.archive, {}, &from.opened);
                    !r.ok() || !from.opened.za)
                    return Result::failure(kArchiveUnreadable,
                                           e.archive + QStringLiteral(": cannot be read"));
                const zip_int64_t count = zip_get_num_entries(from.opened.za.get(), 0);
                for (zip_int64_t i = 0; i < count; ++i) {
                    ArchiveEntry listed;
                    if (zip_entry(from.opened.za.get(), zip_uint64_t(i), &listed))
                        from.index.insert(listed.name, i);
                }
            }
            const zip_int64_t at = from.index.value(e.entry, -1);
            if (at < 0)
                return Result::failure(kArchiveUnreadable,
                                       e.archive + QStringLiteral(": no entry ") + e.entry);
            // The whole entry from its start: libzip copies its stream as it is stored.
            src = zip_source_zip(za.get(), from.opened.za.get(), zip_uint64_t(at), 0, 0, -1);
        } else {
            src = zip_source_file(za.get(), QFile::encodeName(e.file).constData(), 0, -1);
        }
        if (!src) return failed(e.name);
        const zip_int64_t index =
            zip_file_add(za.get(), e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return failed(e.name);
        }
        if (e.archive.isEmpty())
            zip_set_file_compression(za.get(), zip_uint64_t(index), ZIP_CM_DEFLATE,
                                     zip_uint32_t(std::clamp(level, 1, 9)));
    }
    zip_register_cancel_callback_with_state(
        za.get(),
        [](zip_t*, void* ud) { return static_cast<const CancelToken*>(ud)->requested() ? 1 : 0; },
        nullptr, const_cast<CancelToken*>(&cancel));
    if (zip_close(za.get()) != 0) {
        if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        const QString why = !split.write_failure().isEmpty()
                                ? split.write_failure()
                                : zip_error_text(zip_get_error(za.get()));
        return Result::failure(kArchiveWriteFailed, why);
    }
    (void)za.release(); // closed, and its source with it
    return {};
}

} // namespace vt
