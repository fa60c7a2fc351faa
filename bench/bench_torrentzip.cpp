// Compress to TorrentZip, one archive per file, at collection scale: the engine against a plain
// writer that deflates every file in turn on one thread, in one run.
//
// The corpus is ROM-like (bench::rom_like: random stretches, 00/FF padding, blocks repeated,
// tables): most files 64 KB to 4 MB, one in sixteen 16 to 32 MB, named as sets name them (mixed
// case, spaces and brackets, a few with letters CP437 holds and a few with letters it does not,
// stored as UTF-8).
//
// The two contenders, each one whole process under /usr/bin/time -f "%M %U %S", VANTREL_WORKERS=2:
//   vantrel-cli compress --no-settings -q --torrentzip --same-folder --case original FILE...
//       every archive beside its file;
//   the one-core writer: this program run again as `--one-core-writer LIST FOLDER`. For each
//       file of LIST, one after the other on one thread: read in 1 MiB pieces, CRC-32 by zlib,
//       deflated by classic zlib (deflateInit2 level 9, raw, 15-bit window, memLevel 8, default
//       strategy) into memory, laid out by vt::torrentzip_local_header and
//       vt::torrentzip_directory_and_end and written to FOLDER/<name without extension>.zip.
// Both write TorrentZip, so for the same file both must write the same bytes.
//
// Every file is in the page cache before anything is timed (written, synced, read once, and a
// warm-up run each). Then the two take turns for several rounds, the first of a round
// alternating; before each run the archives of its last run are deleted and the disk synced,
// neither timed. Every run is checked and a failed check stops the benchmark with status 1:
// exit status 0; one archive per file, no other; every archive of the engine passes
// vt::check_torrentzip; every archive the same bytes (SHA-1) as the one-core writer's for that
// file and as its own contender's previous run's. After the engine's warm-up run every archive
// also passes `unzip -tqq`, gives back its file byte for byte through `unzip -p`, and a sample
// passes `7zz t`.
//
// Prints per contender the median wall time (and its range), the median CPU time, the peak
// memory (/usr/bin/time %M: the largest resident size), the bytes read and written; then the
// engine's median wall time over the one-core writer's, against the target of 0.55.
//
// Usage: bench_torrentzip [MB of files, 300] [rounds, 3]

#include "archive/zip/torrentzip.h"
#include "bench_corpus.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bench::mb;
using bench::median;
using bench::rom_like;
using bench::run_tool;

constexpr double kTarget = 0.55; // the engine's wall time over the one-core writer's, at most

// ---------------------------------------------------------------------------------------------
// The one-core writer (run as its own process)

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

ssize_t read_some(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}

int one_core_writer(const QString& list_file, const QString& out_folder) {
    QFile list(list_file);
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: unreadable\n", qPrintable(list_file));
        return 1;
    }
    const QStringList paths = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    std::vector<char> buffer(std::size_t(1) << 20);
    std::unique_ptr<Bytef[]> packed;
    std::size_t capacity = 0;
    for (const QString& path : paths) {
        const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (in < 0 || ::fstat(in, &st) != 0) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), std::strerror(errno));
            return 1;
        }
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            std::fprintf(stderr, "zlib cannot deflate\n");
            return 1;
        }
        // Room for the whole deflated file at once; it grows only if the file does.
        const std::size_t bound = deflateBound(&z, uLong(st.st_size)) + 64;
        if (bound > capacity) {
            packed.reset(new Bytef[bound]);
            capacity = bound;
        }
        std::size_t made = 0;
        uLong crc = crc32(0, nullptr, 0);
        std::uint64_t size = 0;
        for (;;) {
            const ssize_t n = read_some(in, buffer.data(), buffer.size());
            if (n < 0) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(path), std::strerror(errno));
                return 1;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            size += std::uint64_t(n);
            z.next_in = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_in = uInt(n);
            const bool last = n == 0;
            for (;;) {
                if (made == capacity) { // the file grew while it was read
                    std::unique_ptr<Bytef[]> bigger(new Bytef[capacity * 2]);
                    std::memcpy(bigger.get(), packed.get(), made);
                    packed = std::move(bigger);
                    capacity *= 2;
                }
                z.next_out = packed.get() + made;
                z.avail_out = uInt(std::min<std::size_t>(capacity - made, 1u << 30));
                const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                made = std::size_t(z.next_out - packed.get());
                if (r == Z_STREAM_ERROR) {
                    std::fprintf(stderr, "zlib failed\n");
                    return 1;
                }
                if (last ? r == Z_STREAM_END : z.avail_in == 0) break;
            }
            if (last) break;
        }
        deflateEnd(&z);
        ::close(in);

        const QString name = QFileInfo(path).fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString archive =
            out_folder + u'/' + (dot < 0 ? name : name.left(dot)) + QStringLiteral(".zip");
        vt::TorrentZipLaid e;
        e.name = vt::torrentzip_name(name, &e.utf8);
        e.crc = std::uint32_t(crc);
        e.size = size;
        e.packed = made;
        e.offset = 0;
        const QByteArray header = vt::torrentzip_local_header(e);
        const QByteArray end =
            vt::torrentzip_directory_and_end({e}, std::uint64_t(header.size()) + made);
        const int out = ::open(QFile::encodeName(archive).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || !write_all(out, header.constData(), std::size_t(header.size())) ||
            !write_all(out, reinterpret_cast<const char*>(packed.get()), made) ||
            !write_all(out, end.constData(), std::size_t(end.size())) || ::close(out) != 0) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(archive), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The benchmark

struct Failure {
    QString why;
};

struct CorpusFile {
    QString name; // the file's name, also its entry's
    QString path;
    QString archive_name; // the name without its extension, then .zip
    qint64 size = 0;
    bool large = false;
};

struct Run {
    double wall_s = 0;
    double cpu_s = 0;
    qint64 peak_kb = 0;
};

struct Contender {
    QString name;
    QString program;
    QStringList args;
    QString folder; // where its archives go
    std::vector<Run> runs;
    qint64 peak_kb = 0;
    qint64 output_bytes = 0;
    std::vector<QByteArray> sha1; // of each file's archive, its last run's
};

const QString kTime = QStringLiteral("/usr/bin/time");

Run run_once(Contender& c, const QString& measure_file) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_WORKERS"), QStringLiteral("2"));
    const bench::TimedRun timed = bench::run_timed(c.name, c.program, c.args, env, measure_file);
    if (!timed.failure.isEmpty()) throw Failure{timed.failure};
    Run run{timed.wall_s, timed.cpu_s, timed.peak_kb};
    c.peak_kb = std::max(c.peak_kb, run.peak_kb);
    return run;
}

QStringList zips_in(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden);
}

// Before a run: no archive of the contender's left, nothing of the last run still to be written.
void clear_archives(const Contender& c) {
    for (const QString& name : zips_in(c.folder))
        if (!QFile::remove(c.folder + u'/' + name))
            throw Failure{c.folder + u'/' + name + QStringLiteral(": cannot be deleted")};
    sync();
}

QByteArray sha1_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw Failure{path + QStringLiteral(": unreadable")};
    QCryptographicHash h(QCryptographicHash::Sha1);
    if (!h.addData(&f)) throw Failure{path + QStringLiteral(": unreadable")};
    return h.result().toHex();
}

// After a run: one archive per file and no other; the engine's all TorrentZip by its own check;
// each the same bytes as this contender's previous run and as the other contender's last run.
void check_run(Contender& c, const Contender& other, const std::vector<CorpusFile>& corpus,
               bool engine) {
    const QStringList there = zips_in(c.folder);
    if (there.size() != qsizetype(corpus.size()))
        throw Failure{
            c.name +
            QStringLiteral(": %1 archives for %2 files").arg(there.size()).arg(corpus.size())};
    std::vector<QByteArray> sha1;
    qint64 bytes = 0;
    for (const CorpusFile& f : corpus) {
        const QString archive = c.folder + u'/' + f.archive_name;
        const QFileInfo info(archive);
        if (!info.isFile()) throw Failure{c.name + QStringLiteral(": no ") + archive};
        bytes += info.size();
        if (engine)
            if (const vt::Result r = vt::check_torrentzip(archive); !r.ok())
                throw Failure{c.name + QStringLiteral(": ") + archive + QStringLiteral(": ") +
                              r.why};
        sha1.push_back(sha1_of(archive));
    }
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        if (!c.sha1.empty() && c.sha1[i] != sha1[i])
            throw Failure{c.name + QStringLiteral(": ") + corpus[i].archive_name +
                          QStringLiteral(" is not the same bytes as in its previous run (%1, "
                                         "then %2)")
                              .arg(QString::fromLatin1(c.sha1[i]), QString::fromLatin1(sha1[i]))};
        if (!other.sha1.empty() && other.sha1[i] != sha1[i])
            throw Failure{corpus[i].archive_name +
                          QStringLiteral(": the two contenders wrote different bytes (%1 SHA-1 "
                                         "%2, %3 SHA-1 %4)")
                              .arg(c.name, QString::fromLatin1(sha1[i]), other.name,
                                   QString::fromLatin1(other.sha1[i]))};
    }
    c.sha1 = std::move(sha1);
    c.output_bytes = bytes;
}

// The engine's archives read by other programs: every one through unzip -t and back to its
// file's very bytes through unzip -p, a sample through 7zz t.
void check_with_readers(const Contender& c, const std::vector<CorpusFile>& corpus,
                        const QString& unzip, const QString& sevenzip) {
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const CorpusFile& f = corpus[i];
        const QString archive = c.folder + u'/' + f.archive_name;
        int status = 0;
        const QByteArray said = run_tool(unzip, {QStringLiteral("-tqq"), archive}, &status);
        if (status != 0)
            throw Failure{QStringLiteral("unzip -t fails ") + archive + QStringLiteral(": ") +
                          QString::fromLocal8Bit(said.left(1000))};
        QProcess p;
        p.start(unzip, {QStringLiteral("-p"), archive});
        p.waitForFinished(-1);
        const QByteArray back = p.readAllStandardOutput();
        QFile source(f.path);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 ||
            !source.open(QIODevice::ReadOnly) || back != source.readAll())
            throw Failure{QStringLiteral("unzip -p does not give back ") + f.name +
                          QStringLiteral(" from ") + archive};
        // 7-Zip on every fourth archive and on every large one.
        if (!sevenzip.isEmpty() && (i % 4 == 0 || f.large)) {
            const QByteArray seven = run_tool(
                sevenzip,
                {QStringLiteral("t"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"), archive},
                &status);
            if (status != 0)
                throw Failure{QStringLiteral("7zz t fails ") + archive + QStringLiteral(": ") +
                              QString::fromLocal8Bit(seven.left(1000))};
        }
    }
}

// What a set's file is called: mostly plain ASCII, some with letters CP437 holds (stored as
// CP437), some with letters it does not (stored as UTF-8).
QString set_name(int i) {
    static const char* const kExtensions[] = {"bin", "sfc", "nes", "gba", "md", "pce"};
    const QString extension = QString::fromLatin1(kExtensions[i % 6]);
    if (i % 9 == 4)
        return QStringLiteral("Pokémon Édition %1 (France) (Rév 1).").arg(i, 4, 10, QChar(u'0')) +
               extension;
    if (i % 13 == 6)
        return QStringLiteral("ドラゴン %1 (Japan).").arg(i, 4, 10, QChar(u'0')) + extension;
    return QStringLiteral("Game %1 (Europe) (En,Fr,De) [b1].").arg(i, 4, 10, QChar(u'0')) +
           extension;
}

} // namespace

int main(int argc, char** argv) {
    // The reference, run by the benchmark as its own process.
    if (argc == 4 && std::strcmp(argv[1], "--one-core-writer") == 0)
        return one_core_writer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int size_mb = args.size() > 0 ? args[0].toInt() : 300;
    const int rounds = args.size() > 1 ? args[1].toInt() : 3;
    if (size_mb <= 0 || rounds <= 0 || args.size() > 2) {
        std::fprintf(stderr, "usage: bench_torrentzip [MB of files] [rounds]\n");
        return 2;
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    const QString sevenzip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (!QFileInfo(cli).isExecutable() || unzip.isEmpty() || !QFileInfo(kTime).isExecutable()) {
        std::fprintf(stderr, "needs vantrel-cli beside this program, unzip and /usr/bin/time\n");
        return 2;
    }
    // With another zlib than the classic one neither contender writes TorrentZip.
    if (const vt::Result r = vt::torrentzip_self_test(); !r.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(r.why));
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString in = dir.filePath(QStringLiteral("corpus")),
                  reference_out = dir.filePath(QStringLiteral("one-core")),
                  list_file = dir.filePath(QStringLiteral("list.txt")),
                  measure_file = dir.filePath(QStringLiteral("measure.txt"));
    QDir().mkpath(in);
    QDir().mkpath(reference_out);

    try {
        QRandomGenerator rng(20261107);
        std::vector<CorpusFile> corpus;
        QStringList files;
        qint64 input = 0;
        int large = 0;
        while (input < qint64(size_mb) * 1048576) {
            CorpusFile f;
            const int i = int(corpus.size());
            f.large = i % 16 == 5;
            f.size = f.large ? rng.bounded(16 << 20, (32 << 20) + 1)
                             : rng.bounded(64 << 10, (4 << 20) + 1);
            f.name = set_name(i);
            f.path = in + u'/' + f.name;
            f.archive_name = f.name.left(f.name.lastIndexOf(u'.')) + QStringLiteral(".zip");
            QByteArray data;
            rom_like(data, f.size, rng);
            QFile file(f.path);
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != f.size || !file.flush())
                throw Failure{f.path + QStringLiteral(": cannot be written")};
            large += f.large ? 1 : 0;
            input += f.size;
            files << f.path;
            corpus.push_back(std::move(f));
        }
        {
            QFile list(list_file);
            if (!list.open(QIODevice::WriteOnly) ||
                list.write(files.join(u'\n').toUtf8() + '\n') < 0 || !list.flush())
                throw Failure{list_file + QStringLiteral(": cannot be written")};
        }
        // Written out, then read once: from here on every file is read from the page cache.
        sync();
        if (const QString unreadable = bench::read_through(in); !unreadable.isEmpty())
            throw Failure{unreadable + QStringLiteral(": unreadable")};

        std::printf("machine: %u cores; zlib %s; VANTREL_WORKERS=2 for every run\n",
                    std::thread::hardware_concurrency(), zlibVersion());
        std::printf("corpus: %zu ROM-like files, %zu of 64 KB to 4 MB and %d of 16 to 32 MB, "
                    "%.1f MB (%lld bytes)\n",
                    corpus.size(), corpus.size() - std::size_t(large), large, mb(input),
                    static_cast<long long>(input));
        std::printf("every file is in the page cache (written, synced, read once, a warm-up run "
                    "each); each run starts with its archives deleted and the disk synced\n");
        std::printf("%d rounds after one warm-up run each, the first of a round alternating; "
                    "every archive of both the same bytes, the engine's checked as TorrentZip, "
                    "by unzip -t and -p and (a sample) 7zz t\n",
                    rounds);
        if (sevenzip.isEmpty()) std::printf("7zz not found: its test skipped\n");
        std::fflush(stdout);

        std::vector<Contender> cs(2);
        Contender& engine = cs[0];
        engine.name = QStringLiteral("vantrel-cli compress --torrentzip");
        engine.program = cli;
        engine.args = QStringList{QStringLiteral("compress"),
                                  QStringLiteral("--no-settings"),
                                  QStringLiteral("-q"),
                                  QStringLiteral("--torrentzip"),
                                  QStringLiteral("--same-folder"),
                                  QStringLiteral("--case"),
                                  QStringLiteral("original")} +
                      files;
        engine.folder = in;
        Contender& reference = cs[1];
        reference.name = QStringLiteral("one-core zlib-9 writer (reference)");
        reference.program = QCoreApplication::applicationFilePath();
        reference.args = {QStringLiteral("--one-core-writer"), list_file, reference_out};
        reference.folder = reference_out;

        std::printf("\ncompress to TorrentZip: one archive per file\n");
        std::fflush(stdout);
        auto one = [&](std::size_t k, bool timed) {
            Contender& c = cs[k];
            clear_archives(c);
            const Run r = run_once(c, measure_file);
            check_run(c, cs[1 - k], corpus, k == 0);
            if (k == 0 && !timed) check_with_readers(c, corpus, unzip, sevenzip);
            if (timed) c.runs.push_back(r);
        };
        one(0, false);
        one(1, false);
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < cs.size(); ++k)
                one((std::size_t(r) + k) % cs.size(), true);

        auto walls = [](const Contender& c) {
            std::vector<double> v;
            for (const Run& r : c.runs)
                v.push_back(r.wall_s);
            return v;
        };
        std::printf("  %-36s %9s %15s %8s %8s %8s %12s %12s\n", "", "median s", "min-max s",
                    "CPU s", "MB/s", "peak MB", "bytes in", "bytes out");
        for (const Contender& c : cs) {
            const std::vector<double> w = walls(c);
            std::vector<double> cpu;
            for (const Run& r : c.runs)
                cpu.push_back(r.cpu_s);
            const double m = median(w);
            std::printf("  %-36s %9.3f %7.3f-%-7.3f %8.2f %8.1f %8.1f %12lld %12lld\n",
                        qPrintable(c.name), m, *std::min_element(w.begin(), w.end()),
                        *std::max_element(w.begin(), w.end()), median(cpu), mb(input) / m,
                        c.peak_kb / 1024.0, static_cast<long long>(input),
                        static_cast<long long>(c.output_bytes));
        }
        const double ratio = median(walls(engine)) / median(walls(reference));
        std::printf("  engine/reference wall time: %.3f (target <= %.2f): %s\n", ratio, kTarget,
                    ratio <= kTarget ? "met" : "missed");
        std::printf("  every archive of the two the same bytes (%zu pairs, every run)\n",
                    corpus.size());
    } catch (const Failure& f) {
        std::fprintf(stderr, "\nFAILED: %s\n", qPrintable(f.why));
        return 1;
    }
    return 0;
}
