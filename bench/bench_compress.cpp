// Compress at collection scale: a few hundred ROM-like files of 256 KB to 4 MB, one archive
// per file at level 6, by the engine and by Info-ZIP (zip -6 -j, one archive per file) in the
// same run. Prints both times, their ratio and both total sizes.

#include "archive/zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// ROM-like contents: runs of repeated bytes and tables between stretches of noise.
QByteArray rom_like(int size, QRandomGenerator& rng) {
    // The buffer starts uninitialized; every byte is written by exactly one of the three run kinds
    // below.
    QByteArray data(size, Qt::Uninitialized);
    int i = 0;
    while (i < size) {
        // The upper bound is exclusive, so runs are 256 to 8191 bytes; clipping to what is left
        // makes the last run end exactly at `size`.
        const int run = std::min(size - i, int(rng.bounded(256, 8192)));
        // The three kinds are equally likely: one repeated byte, a table pattern, or random noise.
        switch (rng.bounded(3)) {
        case 0:
            std::memset(data.data() + i, char(rng.bounded(256)), size_t(run));
            break;
        case 1:
            // The table byte is (k*7) ^ (k>>3); for example, k = 8 gives 56 ^ 1 = 57.
            for (int k = 0; k < run; ++k)
                data[i + k] = char((k * 7) ^ (k >> 3));
            break;
        default:
            for (int k = 0; k < run; ++k)
                data[i + k] = char(rng.bounded(256));
        }
        i += run;
    }
    return data;
}

// Counts only files directly in `folder`, not in subfolders, to give the total size of the
// archives written there.
qint64 folder_bytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which leaves the corpus empty.
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    QTemporaryDir dir;
    const QString in = dir.filePath("corpus"), ours = dir.filePath("vantrel"),
                  theirs = dir.filePath("infozip");
    QDir().mkpath(in);
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    // The fixed seed rebuilds the same corpus on every run, so timings from different runs compare
    // the same inputs.
    QRandomGenerator rng(1234);
    QStringList files;
    qint64 input = 0;
    for (int i = 0; i < count; ++i) {
        const int size = int(rng.bounded(256 * 1024, 4 * 1024 * 1024));
        // The index is zero-padded to four digits, for example game0007.bin.
        const QString path = in + QStringLiteral("/game%1.bin").arg(i, 4, 10, QChar(u'0'));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(rom_like(size, rng));
        files << path;
        input += size;
    }
    std::printf("corpus: %d files, %.1f MB\n", count, input / 1048576.0);

    QElapsedTimer t;
    t.start();
    // One Zip object is reused: the level is set once, and the input and target are replaced for
    // each file.
    vt::Zip zip;
    zip.compression_level = 6;
    for (const QString& f : files) {
        zip.file_specs = f;
        // completeBaseName drops the .bin, so game0007.bin goes into game0007.zip.
        zip.archive_path = ours + u'/' + QFileInfo(f).completeBaseName() + QStringLiteral(".zip");
        if (zip.compress() != 0) {
            std::printf("engine failed on %s: %s\n", qPrintable(f), qPrintable(zip.last_error()));
            return 1;
        }
    }
    // The time covers only the engine loop; writing the corpus is excluded.
    const double ours_s = t.nsecsElapsed() / 1e9;

    // An empty path means zip was not found on PATH, so the reference run is skipped.
    const QString infozip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    double theirs_s = 0;
    if (!infozip.isEmpty()) {
        t.restart();
        // Each zip runs to completion before the next starts; its exit status is not checked.
        for (const QString& f : files)
            QProcess::execute(
                infozip,
                {QStringLiteral("-6"), QStringLiteral("-j"), QStringLiteral("-q"),
                 theirs + u'/' + QFileInfo(f).completeBaseName() + QStringLiteral(".zip"), f});
        theirs_s = t.nsecsElapsed() / 1e9;
    }
    std::printf("\n%-28s %10s %14s\n", "", "time (s)", "total (MB)");
    std::printf("%-28s %10.2f %14.1f\n", "Vantrel engine, level 6", ours_s,
                folder_bytes(ours) / 1048576.0);
    if (infozip.isEmpty()) {
        std::printf("Info-ZIP zip not installed: no reference\n");
        return 0;
    }
    std::printf("%-28s %10.2f %14.1f\n", "Info-ZIP zip -6 -j", theirs_s,
                folder_bytes(theirs) / 1048576.0);
    // A ratio above 1 means the engine took longer than Info-ZIP.
    std::printf("time ratio Vantrel / Info-ZIP: %.2f\n", ours_s / theirs_s);
    return 0;
}
