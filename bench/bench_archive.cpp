// Compress, test and uncompress at collection scale, the engine against the tools people
// already use, in one run.
//
// The corpus is ROM-like: stretches of random bytes, 00 and FF padding, blocks repeated from
// earlier in the file, and tables, mixed so that zlib at level 6 packs it to about half (the
// ratio is printed from Info-ZIP's output). Files are 90 KB to 8 MB.
//
// Every contender is one whole process (or one shell loop of processes) doing the whole job:
//   compress, one archive per file:  vantrel-cli compress --to;  zip -6 -j per file;
//                                    7zz a -tzip -mx5 per file
//   compress, one archive:           vantrel-cli compress --single;  zip -6 -j;  7zz a -tzip -mx5
//   test (the engine's archives):    vantrel-cli test;  unzip -tqq;  7zz t
//   uncompress into a RAM-backed folder (/dev/shm when there is one):
//                                    vantrel-cli uncompress;  unzip -oq;  7zz x
// Each contender runs once as a warm-up, then the contenders take turns for several rounds
// (each round starting one further along). Every run is checked: its exit status must be 0;
// archives made must pass unzip -t and list exactly the corpus's files with their sizes and
// CRC-32s; an extraction must leave exactly the corpus's files, byte for byte. A failed check
// stops the benchmark. Prints per contender the median wall time, its ratio to the engine's,
// the median CPU time, the output bytes and the peak memory (/usr/bin/time -f %M: the largest
// resident size of the process or of any process it waited for).
//
// Usage: bench_archive [MB of files, 300] [rounds, 3] [--big]
// --big adds one file of 3 GB, compressed, tested and extracted by the engine alone, for its
// peak memory.

#include "bench_corpus.h"
#include "common/disk.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using bench::empty_folder;
using bench::mb;
using bench::median;
using bench::rom_like;
using bench::run_tool;

// Thrown by run_once, the checks and main's own steps, and caught only at the end of main, which
// prints `why` after "FAILED:" and exits with status 1, so one failed check ends the whole
// benchmark.
struct Failure {
    QString why;
};

// One generated corpus file. `name` is the key both checks match against, namely the entry names
// unzip lists and the paths relative to an extraction folder. `path` is the original kept for byte
// comparison. `crc` is zlib's CRC-32 of the bytes as written.
struct CorpusFile {
    QString name; // the file's name (also its entry's)
    QString path;
    qint64 size = 0;
    std::uint32_t crc = 0;
};

// Sums the sizes of the regular files under `folder`, subfolders included. This is the "output B"
// figure, and it is 0 for an empty folder.
qint64 folder_bytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Only the top level of `folder` is searched. The archives come back as full paths sorted by name,
// and the list is empty when there is none.
QStringList archives_in(const QString& folder) {
    QStringList names = QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    for (QString& name : names)
        name = folder + u'/' + name;
    return names;
}

// The figures of one run as bench::run_timed reports them, peak in KB as /usr/bin/time's %M gives
// it.
struct Run {
    double wall_s = 0;
    double cpu_s = 0;
    qint64 peak_kb = 0;
};

// `runs` holds the timed rounds only. `peak_kb` is the largest peak over every run, warm-up
// included, because run_once raises it each time. `output_bytes` is overwritten by each check, so
// it ends as the last run's.
struct Contender {
    Contender(QString n, QString p, QStringList a)
        : name(std::move(n))
        , program(std::move(p))
        , args(std::move(a)) {}
    QString name;
    QString program;
    QStringList args;
    std::vector<Run> runs;
    qint64 peak_kb = 0;
    qint64 output_bytes = 0;
};

// main refuses to start unless this path is executable.
const QString kTime = QStringLiteral("/usr/bin/time");

// A non-empty failure text from run_timed (the run could not be measured or did not end well)
// becomes a thrown Failure. Otherwise the contender's peak is raised to this run's if larger.
Run run_once(Contender& c, const QString& measure_file) {
    const bench::TimedRun timed = bench::run_timed(
        c.name, c.program, c.args, QProcessEnvironment::systemEnvironment(), measure_file);
    if (!timed.failure.isEmpty()) throw Failure{timed.failure};
    Run run{timed.wall_s, timed.cpu_s, timed.peak_kb};
    c.peak_kb = std::max(c.peak_kb, run.peak_kb);
    return run;
}

// The archives of `folder` pass unzip -t and hold exactly the corpus's files (by name, size and
// CRC-32, as unzip lists them), each once.
QString check_archives(const QString& unzip, const QString& folder,
                       const std::vector<CorpusFile>& corpus) {
    // The list serves only to tell "nothing made" apart. unzip itself is handed a wildcard
    // pattern, which reaches it unexpanded since no shell runs here.
    const QStringList archives = archives_in(folder);
    if (archives.isEmpty()) return QStringLiteral("no archive was made");
    int status = 0;
    const QByteArray tested =
        run_tool(unzip, {QStringLiteral("-tqq"), folder + QStringLiteral("/*.zip")}, &status);
    // Only the first 2000 bytes of unzip's output go into the message.
    if (status != 0)
        return QStringLiteral("unzip -t fails them: ") + QString::fromLocal8Bit(tested.left(2000));
    const QByteArray listed =
        run_tool(unzip, {QStringLiteral("-lv"), folder + QStringLiteral("/*.zip")}, &status);
    if (status != 0) return QStringLiteral("unzip -lv fails them");
    // Matches an entry row of unzip -lv: capture 1 is the uncompressed length, 2 the CRC-32 in
    // hex, 3 the name. Header, separator, archive-name and total lines do not match and are
    // skipped. The expression is compiled once for all calls.
    static const QRegularExpression line(QStringLiteral(
        R"(^\s*(\d+)\s+(?:Defl:\w|Stored)\s+\d+\s+\S+\s+\S+\s+\S+\s+([0-9a-f]{8})\s+(.+?)\s*$)"));
    QHash<QString, const CorpusFile*> wanted;
    for (const CorpusFile& f : corpus)
        wanted.insert(f.name, &f);
    QHash<QString, int> seen;
    for (const QString& l : QString::fromLocal8Bit(listed).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch()) continue;
        const QString name = m.captured(3);
        // An absent name yields nullptr from QHash::value, which the next line turns into an
        // error.
        const CorpusFile* f = wanted.value(name);
        if (!f) return QStringLiteral("unexpected entry %1").arg(name);
        if (m.captured(1).toLongLong() != f->size || m.captured(2).toUInt(nullptr, 16) != f->crc)
            return name + QStringLiteral(": wrong size or CRC");
        // `seen` spans all the archives, so a file stored in two archives is reported the same as
        // one stored twice in one.
        if (++seen[name] > 1) return name + QStringLiteral(": stored twice");
    }
    // Reached only when every listed entry was expected and right, so a shortfall here means files
    // missing from every archive, e.g. "298 of 300 files archived".
    if (seen.size() != int(corpus.size()))
        return QStringLiteral("%1 of %2 files archived").arg(seen.size()).arg(corpus.size());
    return {};
}

// Exactly the corpus's files, byte for byte.
QString check_extracted(const QString& folder, const std::vector<CorpusFile>& corpus) {
    QHash<QString, const CorpusFile*> wanted;
    for (const CorpusFile& f : corpus)
        wanted.insert(f.name, &f);
    int found = 0;
    // Hidden and system entries are included so that stray dot-files or special files also fail
    // the check as unexpected.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A relative path keeps any subfolder, so "sub/game0001.bin" matches no corpus name and
        // counts as unexpected.
        const QString name = QDir(folder).relativeFilePath(path);
        const CorpusFile* f = wanted.value(name);
        if (!f) return QStringLiteral("unexpected file %1").arg(name);
        QFile a(path), b(f->path);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
            return name + QStringLiteral(": unreadable");
        // Sizes are compared first, so the chunk loop below reaches the end of both files
        // together.
        if (a.size() != b.size()) return name + QStringLiteral(": wrong size");
        // Compares 1 MiB chunks of the two files, stopping at the first one that differs.
        while (!a.atEnd())
            if (a.read(1 << 20) != b.read(1 << 20)) return name + QStringLiteral(": differs");
        ++found;
    }
    if (found != int(corpus.size()))
        return QStringLiteral("%1 files of %2 extracted").arg(found).arg(corpus.size());
    return {};
}

// Warm-up, then the rounds in turns, then the table. `prepare` runs before each run (untimed),
// `check` after it (untimed) and gives the output's bytes or throws.
void measure(const QString& title, std::vector<Contender>& cs, int rounds,
             const std::function<void()>& prepare,
             const std::function<qint64(const Contender&)>& check, const QString& measure_file,
             qint64 unpacked) {
    std::printf("\n%s\n", qPrintable(title));
    std::fflush(stdout);
    // Each run prepares, runs and checks. The check either throws or returns the output size, and
    // only timed runs are recorded.
    auto one = [&](Contender& c, bool timed) {
        prepare();
        const Run r = run_once(c, measure_file);
        c.output_bytes = check(c);
        if (timed) c.runs.push_back(r);
    };
    // The warm-up run's time is dropped, but its peak memory and checked output still count.
    for (Contender& c : cs)
        one(c, false);
    // Rotates the order each round. With three contenders, round 0 runs 0,1,2, round 1 runs 1,2,0
    // and round 2 runs 2,0,1, so none is always first.
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < cs.size(); ++k)
            one(cs[(size_t(r) + k) % cs.size()], true);
    auto walls = [](const Contender& c) {
        std::vector<double> v;
        for (const Run& r : c.runs)
            v.push_back(r.wall_s);
        return v;
    };
    // The first contender must be the engine; every row's "engine/this" divides its median by this
    // one, and values below 1 mean the engine was faster.
    const double engine = median(walls(cs.front()));
    std::printf("  %-34s %9s %15s %11s %8s %8s %12s %8s\n", "", "median s", "min-max s",
                "engine/this", "CPU s", "MB/s", "output B", "peak MB");
    for (const Contender& c : cs) {
        const std::vector<double> w = walls(c);
        std::vector<double> cpu;
        for (const Run& r : c.runs)
            cpu.push_back(r.cpu_s);
        const double m = median(w);
        // MB/s always divides the corpus's unpacked bytes by the median, in every measurement, so
        // test and uncompress rows are comparable with compress rows.
        std::printf("  %-34s %9.3f %7.3f-%-7.3f %11.3f %8.2f %8.1f %12lld %8.1f\n",
                    qPrintable(c.name), m, *std::min_element(w.begin(), w.end()),
                    *std::max_element(w.begin(), w.end()), engine / m, median(cpu),
                    mb(unpacked) / m, static_cast<long long>(c.output_bytes), c.peak_kb / 1024.0);
    }
    std::fflush(stdout);
}

// `b` is the file's base name, e.g. "/tmp/x/corpus/game0003.bin" gives archive
// "$o/game0003.bin.zip". "|| exit 1" stops at the first failing file, so the run's status is
// non-zero.
QString shell_loop(const QString& command) {
    // Runs `command` once per file given after the script; $o is the output folder ($1).
    return QStringLiteral("o=$1; shift; for f; do b=${f##*/}; ") + command +
           QStringLiteral(" || exit 1; done");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --big may stand anywhere among the arguments, and every copy of it is removed.
    const bool big = args.removeAll(QStringLiteral("--big")) > 0;
    // --corpus-only DIR: writes the corpus into DIR and stops (for profiling by hand).
    QString corpus_only;
    // Removes the option and its folder. When it is the last argument only the option itself is
    // removed, and the folder stays empty.
    if (const qsizetype at = args.indexOf(QStringLiteral("--corpus-only")); at >= 0) {
        corpus_only = args.value(at + 1);
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
    }
    // A non-numeric count gives 0 from toInt and so reaches the usage message.
    const int size_mb = args.size() > 0 ? args[0].toInt() : 300;
    const int rounds = args.size() > 1 ? args[1].toInt() : 3;
    if (size_mb <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_archive [MB of files] [rounds] [--big]\n");
        return 2;
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    // 7zz is optional: it is left out of the requirements check, and its contenders are added only
    // when found.
    const QString sevenzip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (!QFileInfo(cli).isExecutable() || zip.isEmpty() || unzip.isEmpty() ||
        !QFileInfo(kTime).isExecutable()) {
        std::fprintf(stderr, "needs vantrel-cli beside this program, zip, unzip and "
                             "/usr/bin/time\n");
        return 2;
    }
    QTemporaryDir dir;
    // A RAM-backed folder keeps disk writes out of the uncompress timings wherever /dev/shm
    // exists.
    const QString ram_base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir ram(ram_base + QStringLiteral("/vantrel-bench-XXXXXX"));
    if (!dir.isValid() || !ram.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // With --corpus-only the corpus goes to the given folder, which is not removed afterwards;
    // otherwise it lives inside the temporary folder.
    const QString in =
                      !corpus_only.isEmpty() ? corpus_only : dir.filePath(QStringLiteral("corpus")),
                  archives = dir.filePath(QStringLiteral("archives")),
                  out = dir.filePath(QStringLiteral("out")), ram_out = ram.filePath("out"),
                  measure_file = dir.filePath(QStringLiteral("measure.txt"));
    QDir().mkpath(in);
    QDir().mkpath(archives);
    // Passed to every vantrel-cli call.
    const QStringList no_settings{QStringLiteral("--no-settings"), QStringLiteral("-q")};

    try {
        // A fixed seed, so the same sizes and bytes are generated on every run.
        QRandomGenerator rng(20261213);
        std::vector<CorpusFile> corpus;
        QStringList files;
        qint64 input = 0;
        // Stops at the first file that takes the total to at least size_mb MiB, so the corpus may
        // exceed it by up to one file of 8 MiB.
        while (input < qint64(size_mb) * 1048576) {
            // QRandomGenerator::bounded excludes the upper bound, so the +1 makes 8 MiB itself
            // possible.
            const int size = int(rng.bounded(90 * 1024, 8 * 1024 * 1024 + 1));
            CorpusFile f;
            // Four zero-padded digits, e.g. game0042.bin, so names also sort in creation order.
            f.name = QStringLiteral("game%1.bin").arg(corpus.size(), 4, 10, QChar(u'0'));
            f.path = in + u'/' + f.name;
            f.size = size;
            QByteArray data;
            rom_like(data, size, rng);
            f.crc = std::uint32_t(
                crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(size)));
            QFile file(f.path);
            // Any short write or failed flush stops the benchmark before anything is timed.
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != size || !file.flush())
                throw Failure{f.path + QStringLiteral(": cannot be written")};
            corpus.push_back(f);
            files << f.path;
            input += size;
        }
        const int count = int(corpus.size());
        // With --corpus-only nothing is measured; the file count, total bytes and folder are
        // printed and the program ends with status 0.
        if (!corpus_only.isEmpty()) {
            std::printf("%d files, %lld bytes in %s\n", count, static_cast<long long>(input),
                        qPrintable(in));
            return 0;
        }
        std::printf("machine: %u cores; corpus: %d ROM-like files of 90 KB to 8 MB, %.1f MB "
                    "(%lld bytes)\n",
                    std::thread::hardware_concurrency(), count, mb(input),
                    static_cast<long long>(input));
        std::printf("%d rounds after one warm-up run each; engine/this: the engine's median over "
                    "this one's (below 1: the engine is faster)\n",
                    rounds);
        if (sevenzip.isEmpty()) std::printf("7zz not found: skipped\n");
        // Flushes the freshly written corpus before the first timed run.
        sync();

        const QString sh = QStringLiteral("/bin/sh");
        // Shared by both compress measurements. It ignores the contender, checks whatever archives
        // `out` holds and returns their total size.
        auto check_made = [&](const Contender&) {
            const QString wrong = check_archives(unzip, out, corpus);
            if (!wrong.isEmpty()) throw Failure{wrong};
            return folder_bytes(out);
        };
        // Each compress run starts from an empty `out`. This matters because zip and 7zz add to an
        // archive already there. The sync flushes the previous run's output first.
        auto fresh_out = [&] {
            empty_folder(out);
            sync();
        };

        // Compress, one archive per file.
        {
            std::vector<Contender> cs;
            // The engine is pushed first because measure takes cs.front() as the reference.
            cs.push_back({QStringLiteral("vantrel-cli compress --to"), cli,
                          QStringList{QStringLiteral("compress")} + no_settings +
                              QStringList{QStringLiteral("--to"), out, QStringLiteral("--level"),
                                          QStringLiteral("6")} +
                              files});
            // Arguments after the script become "$0" ("sh"), then $1 (the output folder) and then
            // the files.
            cs.push_back(
                {QStringLiteral("zip -6 -j, per file"), sh,
                 QStringList{QStringLiteral("-c"),
                             shell_loop(QStringLiteral("\"") + zip +
                                        QStringLiteral("\" -6 -j -q \"$o/$b.zip\" \"$f\"")),
                             QStringLiteral("sh"), out} +
                     files});
            if (!sevenzip.isEmpty())
                cs.push_back({QStringLiteral("7zz a -tzip -mx5, per file"), sh,
                              QStringList{QStringLiteral("-c"),
                                          shell_loop(QStringLiteral("\"") + sevenzip +
                                                     QStringLiteral("\" a -tzip -mx5 -bso0 -bsp0 "
                                                                    "\"$o/$b.zip\" \"$f\"")),
                                          QStringLiteral("sh"), out} +
                                  files});
            measure(QStringLiteral("compress: one archive per file, level 6"), cs, rounds,
                    fresh_out, check_made, measure_file, input);
            // cs[1] is the per-file zip contender; its output_bytes are the sizes of its archives
            // from its last checked run.
            std::printf("  zlib level 6 ratio of the corpus (Info-ZIP's output / input): %.3f\n",
                        double(cs[1].output_bytes) / double(input));
        }

        // Compress into one archive.
        {
            // One archive path shared by all three contenders; fresh_out removes it before every
            // run.
            const QString all = out + QStringLiteral("/all.zip");
            std::vector<Contender> cs;
            cs.push_back({QStringLiteral("vantrel-cli compress --single"), cli,
                          QStringList{QStringLiteral("compress")} + no_settings +
                              QStringList{QStringLiteral("--single"), all,
                                          QStringLiteral("--level"), QStringLiteral("6")} +
                              files});
            cs.push_back({QStringLiteral("zip -6 -j"), zip,
                          QStringList{QStringLiteral("-6"), QStringLiteral("-j"),
                                      QStringLiteral("-q"), all} +
                              files});
            if (!sevenzip.isEmpty())
                cs.push_back({QStringLiteral("7zz a -tzip -mx5"), sevenzip,
                              QStringList{QStringLiteral("a"), QStringLiteral("-tzip"),
                                          QStringLiteral("-mx5"), QStringLiteral("-bso0"),
                                          QStringLiteral("-bsp0"), all} +
                                  files});
            measure(QStringLiteral("compress: one archive for every file, level 6"), cs, rounds,
                    fresh_out, check_made, measure_file, input);
        }

        // The engine's archives, one per file, for testing and extracting.
        {
            // Made once without --level, these archives are the input of the test and uncompress
            // measurements that follow.
            empty_folder(archives);
            int status = 0;
            const QByteArray said =
                run_tool(cli,
                         QStringList{QStringLiteral("compress")} + no_settings +
                             QStringList{QStringLiteral("--to"), archives} + files,
                         &status);
            if (status != 0)
                throw Failure{QStringLiteral("the engine's archives: ") +
                              QString::fromLocal8Bit(said)};
            const QString wrong = check_archives(unzip, archives, corpus);
            if (!wrong.isEmpty()) throw Failure{wrong};
        }
        // Sorted full paths for the engine. unzip and 7zz receive the wildcard instead and expand
        // it themselves.
        const QStringList made = archives_in(archives);
        const QString wildcard = archives + QStringLiteral("/*.zip");
        sync();

        // Test.
        {
            std::vector<Contender> cs;
            cs.push_back({QStringLiteral("vantrel-cli test"), cli,
                          QStringList{QStringLiteral("test")} + no_settings + made});
            cs.push_back({QStringLiteral("unzip -tqq"), unzip,
                          QStringList{QStringLiteral("-tqq"), wildcard}});
            if (!sevenzip.isEmpty())
                cs.push_back({QStringLiteral("7zz t"), sevenzip,
                              QStringList{QStringLiteral("t"), QStringLiteral("-bso0"),
                                          QStringLiteral("-bsp0"), wildcard}});
            // The exit status is the check: each tool fails on a damaged or unread archive.
            measure(
                QStringLiteral("test: every archive"), cs, rounds, [] {},
                [](const Contender&) { return qint64(0); }, measure_file, input);
        }

        // Uncompress into a RAM-backed folder.
        {
            std::vector<Contender> cs;
            cs.push_back(
                {QStringLiteral("vantrel-cli uncompress --to"), cli,
                 QStringList{QStringLiteral("uncompress")} + no_settings +
                     QStringList{QStringLiteral("--to"), ram_out, QStringLiteral("--all-entries"),
                                 QStringLiteral("--ignore-folders")} +
                     made});
            // -o overwrites without asking; ram_out is emptied before each run anyway.
            cs.push_back(
                {QStringLiteral("unzip -oq -d"), unzip,
                 QStringList{QStringLiteral("-oq"), wildcard, QStringLiteral("-d"), ram_out}});
            if (!sevenzip.isEmpty())
                cs.push_back({QStringLiteral("7zz x -y -o"), sevenzip,
                              QStringList{QStringLiteral("x"), QStringLiteral("-y"),
                                          QStringLiteral("-bso0"), QStringLiteral("-bsp0"),
                                          QStringLiteral("-o") + ram_out, wildcard}});
            // Emptying ram_out before each run means the check sees only this run's files.
            measure(
                QStringLiteral("uncompress: every archive into ") + ram_base, cs, rounds,
                [&] { empty_folder(ram_out); },
                [&](const Contender&) {
                    const QString wrong = check_extracted(ram_out, corpus);
                    if (!wrong.isEmpty()) throw Failure{wrong};
                    return folder_bytes(ram_out);
                },
                measure_file, input);
            // Releases the RAM the last extraction occupies before the next step.
            empty_folder(ram_out);
        }

        if (big) {
            // One 3 GB file through the engine alone: its peak memory.
            const QString big_in = dir.filePath(QStringLiteral("big"));
            QDir().mkpath(big_in);
            CorpusFile f;
            f.name = QStringLiteral("disc.iso");
            f.path = big_in + u'/' + f.name;
            {
                QFile file(f.path);
                if (!file.open(QIODevice::WriteOnly)) throw Failure{f.path};
                // The CRC-32 is carried across blocks so the 3 GB never sits in memory at once.
                uLong crc = crc32(0, nullptr, 0);
                QRandomGenerator brng(7);
                // 3 × 64 blocks of 16 MiB is 192 × 16 MiB = 3072 MiB, i.e. 3 GiB.
                for (int i = 0; i < 3 * 64; ++i) {
                    QByteArray block;
                    rom_like(block, 16 << 20, brng);
                    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()),
                                uInt(block.size()));
                    if (file.write(block) != block.size()) throw Failure{f.path};
                    f.size += block.size();
                }
                if (!file.flush()) throw Failure{f.path};
                f.crc = std::uint32_t(crc);
            }
            const std::vector<CorpusFile> one{f};
            std::printf("\none file of %.0f MB, the engine alone (one run each)\n", mb(f.size));
            std::printf("  %-34s %9s %12s %8s\n", "", "s", "output B", "peak MB");
            // No --level here, so the engine compresses at its default.
            Contender c{QStringLiteral("vantrel-cli compress"), cli,
                        QStringList{QStringLiteral("compress")} + no_settings +
                            QStringList{QStringLiteral("--to"), out, f.path}};
            // Clears the archives left by the compress measurements, so the check sees only this
            // one.
            fresh_out();
            Run r = run_once(c, measure_file);
            if (const QString wrong = check_archives(unzip, out, one); !wrong.isEmpty())
                throw Failure{wrong};
            const qint64 packed = folder_bytes(out);
            std::printf("  %-34s %9.2f %12lld %8.1f\n", qPrintable(c.name), r.wall_s,
                        static_cast<long long>(packed), r.peak_kb / 1024.0);
            // The list holds whatever archive the engine made in `out` for the one file.
            const QStringList big_archive = archives_in(out);
            Contender t{QStringLiteral("vantrel-cli test"), cli,
                        QStringList{QStringLiteral("test")} + no_settings + big_archive};
            r = run_once(t, measure_file);
            std::printf("  %-34s %9.2f %12s %8.1f\n", qPrintable(t.name), r.wall_s, "",
                        r.peak_kb / 1024.0);
            // Extracted into the temporary folder on disk rather than the RAM-backed one, since
            // the file is 3 GB.
            const QString back = dir.filePath(QStringLiteral("big-out"));
            QDir().mkpath(back);
            Contender x{
                QStringLiteral("vantrel-cli uncompress"), cli,
                QStringList{QStringLiteral("uncompress")} + no_settings +
                    QStringList{QStringLiteral("--to"), back, QStringLiteral("--all-entries")} +
                    big_archive};
            r = run_once(x, measure_file);
            const QString wrong = check_extracted(back, one);
            if (!wrong.isEmpty()) throw Failure{wrong};
            std::printf("  %-34s %9.2f %12lld %8.1f\n", qPrintable(x.name), r.wall_s,
                        static_cast<long long>(folder_bytes(back)), r.peak_kb / 1024.0);
        }
    } catch (const Failure& f) {
        // Every Failure, whether thrown while writing the corpus, during a run or by a check, ends
        // here.
        std::fprintf(stderr, "\nFAILED: %s\n", qPrintable(f.why));
        return 1;
    }
    return 0;
}
