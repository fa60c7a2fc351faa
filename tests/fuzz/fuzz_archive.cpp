// libFuzzer target: an archive of any bytes is opened, listed, tested and extracted by the
// engine, and read through libarchive, the way the program meets archives from anywhere.
// Built and run by scripts/fuzz.sh, never by the test suite.

#include "archive/libarchive/libarchive_read.h"
#include "archive/zip/zip.h"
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
    for (const bool keep : {true, false}) {
        QDir(target).removeRecursively();
        vt::Zip zip;
        zip.archive_path = archive;
        zip.password = QStringLiteral("pw");
        zip.entry_listed = [](const QString&, std::int64_t) {};
        zip.list_entries();
        zip.test();
        zip.target_folder = target;
        zip.keep_folders = keep;
        zip.extract();
    }
    QString why;
    vt::read_all_entries(
        archive, QStringLiteral("pw"), [](const vt::ReadEntry&) { return true; }, &why);
    // Nothing may have been written outside the target.
    const QStringList here =
        QDir(place.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : here)
        if (name != u"input.zip" && name != u"out") __builtin_trap();
    return 0;
}
