// Test and uncompress at collection scale: ROM-like files of 256 KB to 8 MB (200 MB in all by
// default), one archive per file at level 6 made by the engine. Three contenders, each a whole
// process handling every archive: the engine (this program run again as a child), Info-ZIP
// unzip and 7-Zip (7zz), both given a wildcard over the archives so that each makes one run.
// Each contender runs once as a warm-up, then the contenders take turns for several rounds.
// Every run is checked: a test must end with status 0 and count every archive as sound; an
// extraction must leave exactly the corpus's files, each with its size and CRC-32. A failed
// check stops the benchmark. Prints per contender the median wall time, its ratio to the
// engine's, the median CPU time, the throughput and the peak memory.
//
// Usage: bench_extract [MB of files, 200] [rounds, 5]
//        bench_extract --child test ARCHIVE_FOLDER
//        bench_extract --child extract ARCHIVE_FOLDER TARGET_FOLDER
//
// Peak memory is the largest resident size of the contender's process, as /usr/bin/time -f %M
// reports it (the same way for every contender). Without /usr/bin/time it is read from
// getrusage(RUSAGE_CHILDREN) after the run: the largest of every child so far, which on Linux
// also counts this program's own size when the child was started (an upper bound only).

#include "archive/checksum.h"
#include "archive/zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A failed check: reported by main, after which the temporary folder is removed.
struct Failure {
    QString why;
};

// ROM-like contents: runs of repeated bytes and tables between stretches of noise.
QByteArray rom_like(int size, QRandomGenerator& rng) {
    QByteArray data(size, Qt::Uninitialized);
    int i = 0;
    while (i < size) {
        const int run = std::min(size - i, int(rng.bounded(256, 8192)));
        switch (rng.bounded(3)) {
        case 0:
            std::memset(data.data() + i, char(rng.bounded(256)), size_t(run));
            break;
        case 1:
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

struct CorpusFile {
    QString name;
    qint64 size = 0;
    std::uint32_t crc = 0;
};

double mb(qint64 bytes) {
    return bytes / 1048576.0;
}

qint64 folder_bytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QStringList archives_in(const QString& folder) {
    QStringList names = QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    for (QString& name : names)
        name = folder + u'/' + name;
    return names;
}

// The engine's side: every archive of the folder tested or extracted in this process.
int run_child(const QStringList& args) {
    const bool extract = args.value(0) == QStringLiteral("extract");
    if ((!extract && args.value(0) != QStringLiteral("test")) || args.size() != (extract ? 3 : 2)) {
        std::fprintf(stderr, "usage: --child test ARCHIVES | --child extract ARCHIVES TARGET\n");
        return 2;
    }
    vt::Zip zip;
    zip.keep_folders = false;
    if (extract) zip.target_folder = args[2];
    const QStringList archives = archives_in(args[1]);
    for (const QString& archive : archives) {
        zip.archive_path = archive;
        const int r = extract ? zip.extract() : zip.test();
        if (r != 0) {
            std::fprintf(stderr, "%s: result %d: %s\n", qPrintable(archive), r,
                         qPrintable(zip.last_error()));
            return 1;
        }
        if (!zip.last_warning().isEmpty()) {
            std::fprintf(stderr, "%s: unexpected warning: %s\n", qPrintable(archive),
                         qPrintable(zip.last_warning()));
            return 1;
        }
    }
    std::printf("%s %lld archives\n", extract ? "extracted" : "tested",
                static_cast<long long>(archives.size()));
    return 0;
}

// What one run cost.
struct Run {
    double wall_s = 0;
    double cpu_s = 0; // user + system
    qint64 peak_kb = 0;
};

struct Contender {
    QString name;
    QString program;
    QStringList args;
    // "" when the run's output is right, otherwise what is wrong with it.
    std::function<QString(const QByteArray& output)> check;
    std::vector<Run> runs; // the timed rounds
    qint64 peak_kb = 0;    // over every run, the warm-up included
};

double rusage_cpu_s(const rusage& ru) {
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

const QString kTime = QStringLiteral("/usr/bin/time");

Run run_once(Contender& c, const QString& measure_file, bool have_time) {
    QProcess p;
    QString program = c.program;
    QStringList args = c.args;
    if (have_time) {
        args.prepend(program);
        args = QStringList{QStringLiteral("-f"), QStringLiteral("%M %U %S"), QStringLiteral("-o"),
                           measure_file} +
               args;
        program = kTime;
    }
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(-1)) throw Failure{c.name + QStringLiteral(": could not be started")};
    p.waitForFinished(-1);
    Run run;
    run.wall_s = t.nsecsElapsed() / 1e9;
    const QByteArray output = p.readAllStandardOutput() + p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Failure{c.name + QStringLiteral(": exit status %1\n").arg(p.exitCode()) +
                      QString::fromLocal8Bit(output)};
    if (have_time) {
        QFile f(measure_file);
        if (!f.open(QIODevice::ReadOnly))
            throw Failure{QStringLiteral("no measure from /usr/bin/time")};
        const QStringList fields = QString::fromLatin1(f.readAll()).simplified().split(u' ');
        if (fields.size() != 3) throw Failure{QStringLiteral("odd measure from /usr/bin/time")};
        run.peak_kb = fields[0].toLongLong();
        run.cpu_s = fields[1].toDouble() + fields[2].toDouble();
    } else {
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        run.peak_kb = after.ru_maxrss;
        run.cpu_s = rusage_cpu_s(after) - rusage_cpu_s(before);
    }
    const QString wrong = c.check(output);
    if (!wrong.isEmpty()) throw Failure{c.name + QStringLiteral(": ") + wrong};
    c.peak_kb = std::max(c.peak_kb, run.peak_kb);
    return run;
}

// Exactly the corpus's files, each with its size and CRC-32.
QString compare_with_corpus(const QString& folder, const std::vector<CorpusFile>& corpus) {
    QHash<QString, const CorpusFile*> wanted;
    for (const CorpusFile& f : corpus)
        wanted.insert(f.name, &f);
    int found = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        const CorpusFile* f = wanted.value(name);
        if (!f) return QStringLiteral("unexpected file %1").arg(name);
        std::uint32_t crc = 0;
        std::int64_t size = 0;
        if (!vt::file_crc(path, &crc, &size)) return name + QStringLiteral(": unreadable");
        if (size != f->size)
            return QStringLiteral("%1: %2 bytes instead of %3").arg(name).arg(size).arg(f->size);
        if (crc != f->crc)
            return QStringLiteral("%1: CRC %2 instead of %3")
                .arg(name)
                .arg(crc, 8, 16, QChar(u'0'))
                .arg(f->crc, 8, 16, QChar(u'0'));
        ++found;
    }
    if (found != int(corpus.size()))
        return QStringLiteral("%1 files of %2 extracted").arg(found).arg(corpus.size());
    return {};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Warm-up, then `rounds` rounds in which the contenders take turns (each round starting one
// further along), then the table.
void measure(const char* title, std::vector<Contender>& contenders, int rounds,
             const std::function<void()>& prepare, const QString& measure_file, bool have_time,
             qint64 unpacked_bytes) {
    std::printf("\n%s\n", title);
    std::fflush(stdout);
    for (Contender& c : contenders) {
        prepare();
        run_once(c, measure_file, have_time);
    }
    const size_t n = contenders.size();
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < n; ++k) {
            Contender& c = contenders[(size_t(r) + k) % n];
            prepare();
            c.runs.push_back(run_once(c, measure_file, have_time));
        }

    auto wall = [](const Contender& c) {
        std::vector<double> v;
        for (const Run& r : c.runs)
            v.push_back(r.wall_s);
        return v;
    };
    const double engine_s = median(wall(contenders.front()));
    std::printf("%-28s %9s %15s %7s %8s %8s %9s\n", "", "median s", "min-max s", "ratio", "CPU s",
                "MB/s", "peak MB");
    for (const Contender& c : contenders) {
        const std::vector<double> w = wall(c);
        std::vector<double> cpu;
        for (const Run& r : c.runs)
            cpu.push_back(r.cpu_s);
        const double m = median(w);
        std::printf("%-28s %9.3f %7.3f-%-7.3f %7.2f %8.3f %8.1f %9.1f\n", qPrintable(c.name), m,
                    *std::min_element(w.begin(), w.end()), *std::max_element(w.begin(), w.end()),
                    m / engine_s, median(cpu), mb(unpacked_bytes) / m, c.peak_kb / 1024.0);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--child")) return run_child(args.mid(1));

    const int size_mb = args.size() > 0 ? args[0].toInt() : 200;
    const int rounds = args.size() > 1 ? args[1].toInt() : 5;
    if (size_mb <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_extract [MB of files] [rounds]\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString in = dir.filePath(QStringLiteral("corpus")),
                  archives = dir.filePath(QStringLiteral("archives")),
                  out = dir.filePath(QStringLiteral("out")),
                  measure_file = dir.filePath(QStringLiteral("measure.txt"));
    QDir().mkpath(in);
    QDir().mkpath(archives);

    try {
        // The corpus, and one archive per file made by the engine.
        QRandomGenerator rng(1234);
        std::vector<CorpusFile> corpus;
        qint64 input = 0;
        vt::Zip zip;
        zip.compression_level = 6;
        QElapsedTimer t;
        double compress_s = 0;
        while (input < qint64(size_mb) * 1048576) {
            const int size = int(rng.bounded(256 * 1024, 8 * 1024 * 1024 + 1));
            CorpusFile f;
            f.name = QStringLiteral("game%1.bin").arg(corpus.size(), 4, 10, QChar(u'0'));
            f.size = size;
            const QString path = in + u'/' + f.name;
            {
                const QByteArray data = rom_like(size, rng);
                f.crc = std::uint32_t(
                    crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(size)));
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(data) != size)
                    throw Failure{path + QStringLiteral(": cannot be written")};
            }
            zip.archive_path =
                archives + u'/' + QFileInfo(f.name).completeBaseName() + QStringLiteral(".zip");
            t.restart();
            if (zip.compress_files({{path, f.name}}) != 0)
                throw Failure{path + QStringLiteral(": not compressed: ") + zip.last_error()};
            compress_s += t.nsecsElapsed() / 1e9;
            corpus.push_back(f);
            input += size;
        }
        const qint64 packed = folder_bytes(archives);
        const int count = int(corpus.size());
        std::printf("corpus: %d files, %.1f MB (%lld bytes); %d archives at level 6 by the "
                    "engine, %.1f MB (%lld bytes), made in %.2f s\n",
                    count, mb(input), static_cast<long long>(input), count, mb(packed),
                    static_cast<long long>(packed), compress_s);
        const bool have_time = QFileInfo(kTime).isExecutable();
        std::printf("%d rounds after one warm-up run each; every contender is one process over "
                    "every archive\n",
                    rounds);
        std::printf("peak memory: %s\n",
                    have_time ? "/usr/bin/time -f %M (largest resident size of the process)"
                              : "getrusage(RUSAGE_CHILDREN) ru_maxrss after the run (no "
                                "/usr/bin/time): an upper bound, counting this program's size");
        std::printf("ratio: median / the engine's median (above 1: slower than the engine); "
                    "MB/s: MB of files / median\n");

        const QString self = QCoreApplication::applicationFilePath();
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        const QString sevenzip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
        const QString wildcard = archives + QStringLiteral("/*.zip");
        if (unzip.isEmpty()) std::printf("unzip not found: skipped\n");
        if (sevenzip.isEmpty()) std::printf("7zz not found: skipped\n");
        sync();

        // Test.
        {
            std::vector<Contender> cs;
            const QByteArray engine_says = QStringLiteral("tested %1 archives").arg(count).toUtf8();
            cs.push_back({QStringLiteral("Vantrel engine Zip::test"),
                          self,
                          {QStringLiteral("--child"), QStringLiteral("test"), archives},
                          [engine_says](const QByteArray& o) {
                              return o.contains(engine_says) ? QString()
                                                             : QStringLiteral("not every archive");
                          },
                          {},
                          0});
            if (!unzip.isEmpty()) {
                // unzip names the count only when given more than one archive.
                const QByteArray says =
                    QStringLiteral("%1 archives were successfully processed.").arg(count).toUtf8();
                cs.push_back({QStringLiteral("unzip -tqq"),
                              unzip,
                              {QStringLiteral("-tqq"), wildcard},
                              [says, count](const QByteArray& o) {
                                  return count == 1 || o.contains(says)
                                             ? QString()
                                             : QStringLiteral("not every archive:\n") +
                                                   QString::fromLocal8Bit(o);
                              },
                              {},
                              0});
            }
            if (!sevenzip.isEmpty()) {
                const QByteArray says = count == 1
                                            ? QByteArray("Everything is Ok")
                                            : QStringLiteral("OK archives: %1").arg(count).toUtf8();
                cs.push_back({QStringLiteral("7zz t"),
                              sevenzip,
                              {QStringLiteral("t"), wildcard},
                              [says](const QByteArray& o) {
                                  return o.contains(says) ? QString()
                                                          : QStringLiteral("not every archive:\n") +
                                                                QString::fromLocal8Bit(o);
                              },
                              {},
                              0});
            }
            measure(
                "test: every archive", cs, rounds, [] {}, measure_file, have_time, input);
        }

        // Uncompress into an empty folder (emptied and synced to the disk before each run).
        {
            auto empty_out = [&out] {
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                sync();
            };
            auto extracted = [&out, &corpus](const QByteArray&) {
                return compare_with_corpus(out, corpus);
            };
            std::vector<Contender> cs;
            cs.push_back({QStringLiteral("Vantrel engine Zip::extract"),
                          self,
                          {QStringLiteral("--child"), QStringLiteral("extract"), archives, out},
                          extracted,
                          {},
                          0});
            if (!unzip.isEmpty())
                cs.push_back({QStringLiteral("unzip -oq -d"),
                              unzip,
                              {QStringLiteral("-oq"), wildcard, QStringLiteral("-d"), out},
                              extracted,
                              {},
                              0});
            if (!sevenzip.isEmpty())
                cs.push_back({QStringLiteral("7zz x -y -o"),
                              sevenzip,
                              {QStringLiteral("x"), QStringLiteral("-y"),
                               QStringLiteral("-o") + out, wildcard},
                              extracted,
                              {},
                              0});
            measure("uncompress: every archive into an empty folder", cs, rounds, empty_out,
                    measure_file, have_time, input);
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "\nFAILED: %s\n", qPrintable(f.why));
        return 1;
    }
    return 0;
}
