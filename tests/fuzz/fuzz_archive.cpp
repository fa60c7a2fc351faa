// libFuzzer target: an archive of any bytes is opened, listed, tested, walked for bytes outside
// its entries and extracted by every back end (ZIP on libzip, RAR and 7z through libarchive), the
// way the program meets archives from anywhere.
// Built and run by scripts/fuzz.sh, never by the test suite.

#include "archive/backend.h"
#include "common/file_system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

// Extraction may claim only a little room, so that a hostile size is refused rather than
// filling the disk.
class SmallDisk : public vt::FileSystem {
public:
    std::int64_t free_space(const QString&) override { return 4 << 20; }
};

struct Workplace {
    QTemporaryDir dir;
    SmallDisk disk;
    Workplace() { vt::set_file_system(&disk); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workplace place;
    const QString archive = place.dir.filePath(QStringLiteral("input.zip"));
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QString target = place.dir.filePath(QStringLiteral("out"));
    for (const vt::ArchiveKind kind :
         {vt::ArchiveKind::Zip, vt::ArchiveKind::Rar, vt::ArchiveKind::SevenZip}) {
        const std::unique_ptr<vt::ArchiveBackend> backend = vt::backend_for(kind, {});
        const QString password = QStringLiteral("pw");
        backend->list(archive, password, [](const vt::ArchiveEntry&) { return true; });
        backend->test(archive, password, {});
        QString outside;
        backend->bytes_outside_entries(archive, &outside);
        for (const bool keep : {true, false}) {
            QDir(target).removeRecursively();
            vt::ExtractRequest request;
            request.archive = archive;
            request.target = target;
            request.keep_folders = keep;
            request.password = password;
            backend->extract(request, {});
        }
    }
    // Nothing may have been written outside the target.
    const QStringList here =
        QDir(place.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : here)
        if (name != u"input.zip" && name != u"out") __builtin_trap();
    return 0;
}
