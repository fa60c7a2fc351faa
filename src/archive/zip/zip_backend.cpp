#include "archive/backend.h"
#include "archive/zip/zip.h"

namespace vt {

namespace {

// ZIP archives through the ZIP engine (libzip), one engine per call so no member carries over
// from one archive to the next.
class ZipBackend final : public ArchiveBackend {
public:
    bool can_write() const override { return true; }

    int compress(const CompressRequest& request, const ArchiveEvents& events) override {
        Zip zip = engine(request.archive, request.password, events);
        zip.keep_folders = request.keep_folders;
        zip.compression_level = request.level;
        zip.verify_files = request.verify;
        zip.ahead = request.ahead;
        return done(zip, zip.compress_files(request.files));
    }

    int extract(const ExtractRequest& request, const ArchiveEvents& events) override {
        Zip zip = engine(request.archive, request.password, events);
        zip.target_folder = request.target;
        zip.keep_folders = request.keep_folders;
        zip.file_specs = request.patterns.join(QChar(13));
        zip.sync_files = request.sync;
        zip.read_ahead = request.read_ahead;
        return done(zip, zip.extract());
    }

    int test(const QString& archive, const QString& password,
             const ArchiveEvents& events) override {
        Zip zip = engine(archive, password, events);
        return done(zip, zip.test());
    }

    int list(const QString& archive, const QString& password,
             const std::function<void(const ArchiveEntry&)>& entry) override {
        Zip zip = engine(archive, password, {});
        zip.entry_listed = [&](const QString& name, std::int64_t size) {
            entry({name, size, name.endsWith(u'/')});
        };
        return done(zip, zip.list_entries());
    }

private:
    static Zip engine(const QString& archive, const QString& password,
                      const ArchiveEvents& events) {
        Zip zip;
        zip.archive_path = archive;
        zip.password = password;
        zip.file_progress = events.progress;
        zip.cancel_requested = events.cancelled;
        return zip;
    }
    int done(const Zip& zip, int result) { return fail(result, zip.last_error()); }
};

} // namespace

std::unique_ptr<ArchiveBackend> make_zip_backend() {
    return std::make_unique<ZipBackend>();
}

} // namespace vt
