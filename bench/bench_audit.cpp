// Audit a collection against a DAT at collection scale: the engine against the tool people
// already use for checksums, and against what the machine can do at best, in one run.
//
// Made once per run in a temporary folder:
//   loose files: ROM-like (as bench_archive makes them: random stretches, 00/FF padding, blocks
//                repeated, tables), 100 KB to 16 MB each, 1 GB in all;
//   ZIPs:        5,000 small archives made with libzip, one or two ROM-like entries of 1 to
//                8 KB each, and a folder holding copies of the first fifth of them (1,000);
// and a Logiqx DAT for each (and one for the loose files and the 5,000 ZIPs together) listing
// every file's size, CRC-32 and SHA-1 as computed here with zlib and QCryptographicHash, code
// the audit does not use, so that every audit must find every game complete.
//
// Measured (every process whole, under /usr/bin/time, each with its own XDG_CACHE_HOME):
//   1. loose files, CRC-32 + SHA-1 of every byte:
//        vantrel-cli audit --no-cache (every core)  against  rhash --crc32 --sha1 -r (one core),
//        and the machine's one-pass limit: the same bytes, already in memory, through vt::Hasher
//        (libdeflate CRC-32 and OpenSSL SHA-1 in one pass, as the audit hashes), one file per
//        task on hardware_concurrency() threads (and, for scale, on one thread).
//   2. quick audit of the ZIPs, directories only (nothing of the data is read):
//        vantrel-cli audit --no-cache over the 5,000 and over the 1,000 archives: archives per
//        second and peak memory, which should not grow with the number of archives beyond
//        their results.
//   3. the hash cache: an audit with a fresh cache (cold cache, warm files), then another with
//        what that one left, over the loose files, over the ZIPs, and over both together.
// Every file is in the page cache before anything is timed (written, synced, read once, and
// each contender runs once as a warm-up): the disk is not what is measured. Then the contenders
// of a measurement take turns for several rounds, each round starting one further along.
//
// Every run is checked and a failed check stops the benchmark: an audit must end with status 0
// and print "<DAT>: N of N games complete, 0 partial, 0 missing; 0 unknown, 0 damaged"; rhash
// must list every file once with its CRC-32 and SHA-1; the in-memory hashes must be the
// expected ones; after each audit with a fresh cache, that cache must hold every file (and
// every archive entry) with its hashes. Prints a table of the median wall times, ratios against
// the targets, throughput, median CPU time and peak memory (/usr/bin/time -f %M: the largest
// resident size of the process).
//
// Usage: bench_audit [MB of loose files, 1024] [rounds, 3] [archives, 5000] [--corpus-only DIR]
// --corpus-only writes the corpora and their DATs into DIR and stops (for profiling by hand).

#include "bench_corpus.h"
#include "common/disk.h"
#include "dat/hash_cache.h"
#include "dat/hashing.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using bench::mb;
using bench::median;
using bench::rom_like;

struct Failure {
    QString why;
};

struct Rom {
    QString name;
    qint64 size = 0;
    quint32 crc = 0;
    QByteArray sha1; // raw
};

// A game of a DAT and where the collection keeps it: a loose file of one ROM, or an archive.
struct Game {
    QString name;
    QString path;
    std::vector<Rom> roms;
};

// The checksums the audit is checked against, computed with other code than the audit's.
Rom expected_rom(const QString& name, const QByteArray& data) {
    Rom r;
    r.name = name;
    r.size = data.size();
    r.crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    r.sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    return r;
}

void write_file(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush())
        throw Failure{path + QStringLiteral(": cannot be written")};
}

void write_dat(const QString& path, const QString& name, const std::vector<const Game*>& games) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw Failure{path + QStringLiteral(": cannot write")};
    QXmlStreamWriter x(&file);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    x.writeStartElement(QStringLiteral("datafile"));
    x.writeStartElement(QStringLiteral("header"));
    x.writeTextElement(QStringLiteral("name"), name);
    x.writeTextElement(QStringLiteral("description"), name);
    x.writeEndElement();
    for (const Game* g : games) {
        x.writeStartElement(QStringLiteral("game"));
        x.writeAttribute(QStringLiteral("name"), g->name);
        x.writeTextElement(QStringLiteral("description"), g->name);
        for (const Rom& r : g->roms) {
            x.writeEmptyElement(QStringLiteral("rom"));
            x.writeAttribute(QStringLiteral("name"), r.name);
            x.writeAttribute(QStringLiteral("size"), QString::number(r.size));
            x.writeAttribute(QStringLiteral("crc"),
                             QStringLiteral("%1").arg(r.crc, 8, 16, QChar(u'0')));
            x.writeAttribute(QStringLiteral("sha1"), QString::fromLatin1(r.sha1.toHex()));
        }
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndDocument();
    if (x.hasError() || !file.flush()) throw Failure{path + QStringLiteral(": cannot write")};
}

// One archive of libzip's making, its entries deflated at libzip's default level.
void write_zip(const QString& path, const std::vector<QByteArray>& data, const Game& game) {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw Failure{path + QStringLiteral(": libzip cannot make it")};
    for (std::size_t i = 0; i < data.size(); ++i) {
        zip_source_t* s =
            zip_source_buffer(z, data[i].constData(), zip_uint64_t(data[i].size()), 0);
        if (!s ||
            zip_file_add(z, game.roms[i].name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8) < 0) {
            if (s) zip_source_free(s);
            zip_discard(z);
            throw Failure{path + QStringLiteral(": libzip cannot add an entry")};
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw Failure{path + QStringLiteral(": libzip cannot write it")};
    }
}

double process_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double wall_s = 0;
    double cpu_s = 0;
    qint64 peak_kb = -1; // -1: measured in this process, no peak of its own
    QByteArray out, err;
};

// A process run as a whole (or, with `in_process`, work timed inside this one). `prepare` runs
// before each run and `check` after it, neither timed; `check` throws when the run is wrong.
struct Contender {
    QString measurement;
    QString name;
    QString program;
    QStringList args;
    QString cache_home; // XDG_CACHE_HOME of its runs
    std::function<void()> in_process;
    std::function<void()> prepare;
    std::function<void(const Run&)> check;
    std::vector<Run> runs;
    qint64 peak_kb = -1;

    std::vector<double> walls() const {
        std::vector<double> v;
        for (const Run& r : runs)
            v.push_back(r.wall_s);
        return v;
    }
    double wall() const { return median(walls()); }
    double cpu() const {
        std::vector<double> v;
        for (const Run& r : runs)
            v.push_back(r.cpu_s);
        return median(v);
    }
};

const QString kTime = QStringLiteral("/usr/bin/time");

Run run_once(Contender& c, const QString& measure_file) {
    Run run;
    if (c.in_process) {
        const double cpu = process_cpu_s();
        QElapsedTimer t;
        t.start();
        c.in_process();
        run.wall_s = t.nsecsElapsed() / 1e9;
        run.cpu_s = process_cpu_s() - cpu;
        return run;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VANTREL_WORKERS")); // every core
    if (!c.cache_home.isEmpty()) env.insert(QStringLiteral("XDG_CACHE_HOME"), c.cache_home);
    const bench::TimedRun timed = bench::run_timed(c.name, c.program, c.args, env, measure_file);
    if (!timed.failure.isEmpty()) throw Failure{timed.failure};
    run.wall_s = timed.wall_s;
    run.cpu_s = timed.cpu_s;
    run.peak_kb = timed.peak_kb;
    run.out = timed.out;
    run.err = timed.err;
    c.peak_kb = std::max(c.peak_kb, run.peak_kb);
    return run;
}

// A warm-up run each, then the rounds in turns.
void measure(const QString& title, const std::vector<Contender*>& cs, int rounds,
             const QString& measure_file) {
    std::printf("\n%s\n", qPrintable(title));
    std::fflush(stdout);
    auto one = [&](Contender& c, bool timed) {
        if (c.prepare) c.prepare();
        Run r = run_once(c, measure_file);
        if (c.check) c.check(r);
        r.out.clear();
        r.err.clear();
        if (timed) c.runs.push_back(std::move(r));
    };
    for (Contender* c : cs)
        one(*c, false);
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < cs.size(); ++k)
            one(*cs[(size_t(r) + k) % cs.size()], true);
    for (const Contender* c : cs) {
        const std::vector<double> w = c->walls();
        std::printf("  %-44s median %8.3f s (%.3f-%.3f)\n", qPrintable(c->name), c->wall(),
                    *std::min_element(w.begin(), w.end()), *std::max_element(w.begin(), w.end()));
    }
    std::fflush(stdout);
}

// The audit's own verdict: status 0 (run_once) and the summary line of a DAT whose every game
// is complete.
std::function<void(const Run&)> audit_check(const QString& dat_name, int games) {
    const QString wanted =
        QStringLiteral("%1: %2 of %2 games complete, 0 partial, 0 missing; 0 unknown, 0 damaged")
            .arg(dat_name)
            .arg(games);
    return [wanted](const Run& r) {
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n');
        if (!lines.contains(wanted))
            throw Failure{QStringLiteral("the audit did not say \"%1\"; it said:\n").arg(wanted) +
                          QString::fromUtf8(r.out.right(1500) + r.err.right(500))};
    };
}

// rhash lists every loose file once, with the right CRC-32 and SHA-1.
void check_rhash(const Run& r, const std::vector<Game>& loose) {
    QHash<QString, const Rom*> wanted;
    for (const Game& g : loose)
        wanted.insert(g.path, &g.roms.front());
    static const QRegularExpression line(
        QStringLiteral(R"(^(.+?)\s+([0-9A-Fa-f]{8})\s+([0-9A-Fa-f]{40})\s*$)"));
    QSet<QString> seen;
    for (const QString& l : QString::fromLocal8Bit(r.out).split(u'\n')) {
        if (l.isEmpty() || l.startsWith(u';')) continue;
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch()) throw Failure{QStringLiteral("rhash: odd line ") + l};
        const Rom* rom = wanted.value(m.captured(1));
        if (!rom) throw Failure{QStringLiteral("rhash: unexpected file ") + m.captured(1)};
        if (m.captured(2).toUInt(nullptr, 16) != rom->crc ||
            QByteArray::fromHex(m.captured(3).toLatin1()) != rom->sha1)
            throw Failure{QStringLiteral("rhash: wrong hashes for ") + m.captured(1)};
        if (seen.contains(m.captured(1)))
            throw Failure{QStringLiteral("rhash: listed twice: ") + m.captured(1)};
        seen.insert(m.captured(1));
    }
    if (seen.size() != qsizetype(loose.size()))
        throw Failure{
            QStringLiteral("rhash listed %1 of %2 files").arg(seen.size()).arg(loose.size())};
}

// What a cache left by an audit holds: every loose file with its CRC-32 and SHA-1, every
// archive's entries with their CRC-32s and the mark that the archive is all there.
void check_cache(const QString& cache_home, const std::vector<const Game*>& games) {
    const QString path = cache_home + QStringLiteral("/vantrel/hashes.sqlite");
    if (!QFileInfo(path).isFile()) throw Failure{QStringLiteral("no cache was made at ") + path};
    const vt::HashCache cache(path);
    if (!cache.enabled())
        throw Failure{QStringLiteral("the cache cannot be read: ") + cache.warning()};
    for (const Game* g : games) {
        const std::optional<vt::FileStamp> stamp = vt::stamp_of(g->path);
        if (!stamp) throw Failure{g->path + QStringLiteral(": gone")};
        const auto rows = cache.rows(*stamp);
        const bool archive = g->path.endsWith(QStringLiteral(".zip"));
        const std::size_t want = archive ? g->roms.size() + 1 : 1;
        if (rows.size() != want)
            throw Failure{QStringLiteral("the cache holds %1 rows of %2, not %3")
                              .arg(rows.size())
                              .arg(g->path)
                              .arg(want)};
        for (const auto& [key, value] : rows) {
            if (key.index < 0 && archive) continue; // the archive's mark
            const QString name = archive ? QString::fromUtf8(key.entry) : g->roms.front().name;
            const auto rom = std::find_if(g->roms.begin(), g->roms.end(),
                                          [&](const Rom& r) { return r.name == name; });
            if (rom == g->roms.end() || value.hashes.crc != rom->crc ||
                value.hashes.size != rom->size || (!archive && value.hashes.sha1 != rom->sha1))
                throw Failure{QStringLiteral("the cache holds wrong hashes for ") + g->path};
        }
    }
}

struct Row {
    QString ratio;      // against the reference or the target
    QString throughput; // in the measurement's own unit
    bool met = true;    // the target, where the row has one
    bool has_target = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --corpus-only DIR: writes the corpora and their DATs into DIR and stops (for profiling by
    // hand).
    QString corpus_only;
    if (const qsizetype at = args.indexOf(QStringLiteral("--corpus-only")); at >= 0) {
        corpus_only = args.value(at + 1);
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
    }
    const int size_mb = args.size() > 0 ? args[0].toInt() : 1024;
    const int rounds = args.size() > 1 ? args[1].toInt() : 3;
    const int archive_count = args.size() > 2 ? args[2].toInt() : 5000;
    if (size_mb <= 0 || rounds <= 0 || archive_count <= 0) {
        std::fprintf(stderr, "usage: bench_audit [MB of loose files] [rounds] [archives]\n");
        return 2;
    }
    const int small_count = std::max(1, archive_count / 5);
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    const QString rhash = QStandardPaths::findExecutable(QStringLiteral("rhash"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!QFileInfo(cli).isExecutable() || rhash.isEmpty() || !QFileInfo(kTime).isExecutable()) {
        std::fprintf(stderr, "needs vantrel-cli beside this program, rhash and /usr/bin/time\n");
        return 2;
    }
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QDir dir(corpus_only.isEmpty() ? temporary.path()
                                         : QFileInfo(corpus_only).absoluteFilePath());
    const QString loose_dir = dir.filePath(QStringLiteral("loose")),
                  zips_dir = dir.filePath(QStringLiteral("zips")),
                  small_dir = dir.filePath(QStringLiteral("zips-small")),
                  dats = dir.filePath(QStringLiteral("dats")),
                  caches = dir.filePath(QStringLiteral("caches")),
                  measure_file = dir.filePath(QStringLiteral("measure.txt"));
    for (const QString& d : {loose_dir, zips_dir, small_dir, dats, caches})
        QDir().mkpath(d);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    try {
        // The loose files, kept in memory too for the one-pass limit.
        QRandomGenerator rng(20260114);
        std::vector<Game> loose;
        std::vector<QByteArray> loose_data;
        qint64 loose_bytes = 0;
        while (loose_bytes < qint64(size_mb) * 1048576) {
            const int size = int(rng.bounded(100 * 1024, 16 * 1024 * 1024 + 1));
            QByteArray data;
            rom_like(data, size, rng);
            Game g;
            g.name = QStringLiteral("game%1").arg(loose.size(), 4, 10, QChar(u'0'));
            g.path = loose_dir + u'/' + g.name + QStringLiteral(".bin");
            g.roms.push_back(expected_rom(g.name + QStringLiteral(".bin"), data));
            write_file(g.path, data);
            loose.push_back(std::move(g));
            loose_data.push_back(std::move(data));
            loose_bytes += size;
        }

        // The archives: entries told apart by size and CRC-32 alone, so the quick audit has no
        // reason to read any data.
        std::vector<Game> zips;
        QSet<QPair<qint64, quint32>> keys;
        qint64 zip_bytes = 0, small_bytes = 0;
        for (int i = 0; i < archive_count; ++i) {
            Game g;
            g.name = QStringLiteral("arc%1").arg(i, 5, 10, QChar(u'0'));
            g.path = zips_dir + u'/' + g.name + QStringLiteral(".zip");
            std::vector<QByteArray> data;
            const int entries = rng.bounded(3) == 0 ? 2 : 1;
            while (int(data.size()) < entries) {
                QByteArray d;
                rom_like(d, rng.bounded(1024, 8 * 1024 + 1), rng);
                const QString name =
                    g.name + (data.empty() ? QStringLiteral(".bin") : QStringLiteral("-2.bin"));
                Rom r = expected_rom(name, d);
                if (keys.contains({r.size, r.crc})) continue;
                keys.insert({r.size, r.crc});
                g.roms.push_back(std::move(r));
                data.push_back(std::move(d));
            }
            write_zip(g.path, data, g);
            zip_bytes += QFileInfo(g.path).size();
            if (i < small_count) {
                if (!QFile::copy(g.path, small_dir + u'/' + g.name + QStringLiteral(".zip")))
                    throw Failure{QStringLiteral("cannot copy ") + g.path};
                small_bytes += QFileInfo(g.path).size();
            }
            zips.push_back(std::move(g));
        }
        std::vector<Game> small(zips.begin(), zips.begin() + small_count);
        for (Game& g : small)
            g.path = small_dir + u'/' + g.name + QStringLiteral(".zip");
        if (!unzip.isEmpty()) {
            // The archives themselves are sound, by a reader that is not the audit's.
            QProcess p;
            p.start(unzip, {QStringLiteral("-tqq"), zips_dir + QStringLiteral("/*.zip")});
            p.waitForFinished(-1);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                throw Failure{QStringLiteral("unzip -t fails the archives made")};
        }

        auto pointers = [](const std::vector<Game>& v) {
            std::vector<const Game*> out;
            for (const Game& g : v)
                out.push_back(&g);
            return out;
        };
        const std::vector<const Game*> loose_games = pointers(loose), zip_games = pointers(zips),
                                       small_games = pointers(small);
        std::vector<const Game*> both_games = loose_games;
        both_games.insert(both_games.end(), zip_games.begin(), zip_games.end());
        const QString loose_dat = dats + QStringLiteral("/loose.dat"),
                      zips_dat = dats + QStringLiteral("/zips.dat"),
                      small_dat = dats + QStringLiteral("/zips-small.dat"),
                      both_dat = dats + QStringLiteral("/both.dat");
        write_dat(loose_dat, QStringLiteral("Bench loose"), loose_games);
        write_dat(zips_dat, QStringLiteral("Bench zips"), zip_games);
        write_dat(small_dat, QStringLiteral("Bench zips small"), small_games);
        write_dat(both_dat, QStringLiteral("Bench both"), both_games);

        if (!corpus_only.isEmpty()) {
            std::printf("%zu loose files, %d archives, their DATs in %s\n", loose.size(),
                        archive_count, qPrintable(dir.path()));
            return 0;
        }

        // Written out, then read once: from here on every file is read from the page cache.
        sync();
        if (const QString unreadable = bench::read_through(dir.path()); !unreadable.isEmpty())
            throw Failure{unreadable + QStringLiteral(": unreadable")};

        std::printf("machine: %u cores; rhash: %s\n", cores, qPrintable(rhash));
        std::printf("loose corpus: %zu ROM-like files of 100 KB to 16 MB, %.1f MB (%lld bytes)\n",
                    loose.size(), mb(loose_bytes), static_cast<long long>(loose_bytes));
        std::printf("ZIP corpus: %d archives (one or two entries of 1 to 8 KB), %lld bytes; the "
                    "first %d of them: %lld bytes\n",
                    archive_count, static_cast<long long>(zip_bytes), small_count,
                    static_cast<long long>(small_bytes));
        std::printf("every file is in the page cache (written, synced, read once, a warm-up run "
                    "each): the disk is not measured\n");
        std::printf("%d rounds after one warm-up run each, contenders taking turns; every output "
                    "checked\n",
                    rounds);
        std::fflush(stdout);

        auto audit = [&](const QString& measurement, const QString& name, const QString& dat,
                         const QString& dat_name, int games, const QStringList& paths,
                         const QString& cache_home, bool use_cache) {
            Contender c;
            c.measurement = measurement;
            c.name = name;
            c.program = cli;
            c.args = QStringList{QStringLiteral("audit"), QStringLiteral("--dat"), dat};
            if (!use_cache) c.args << QStringLiteral("--no-cache");
            c.args += paths;
            c.cache_home = cache_home;
            QDir().mkpath(cache_home);
            c.check = audit_check(dat_name, games);
            return c;
        };
        auto own_cache = [&](const QString& tag) { return caches + u'/' + tag; };

        // 1. Loose files: CRC-32 + SHA-1 of every byte.
        const QString m1 = QStringLiteral("1 loose, CRC-32+SHA-1");
        Contender engine = audit(m1, QStringLiteral("vantrel-cli audit --no-cache"), loose_dat,
                                 QStringLiteral("Bench loose"), int(loose.size()), {loose_dir},
                                 own_cache(QStringLiteral("loose-nocache")), false);
        Contender rh;
        rh.measurement = m1;
        rh.name = QStringLiteral("rhash --crc32 --sha1 -r");
        rh.program = rhash;
        rh.args = {QStringLiteral("--crc32"), QStringLiteral("--sha1"), QStringLiteral("-r"),
                   loose_dir};
        rh.cache_home = own_cache(QStringLiteral("rhash"));
        rh.check = [&](const Run& r) { check_rhash(r, loose); };
        std::vector<vt::Hashes> got(loose.size());
        auto limit = [&](unsigned threads) {
            std::atomic<std::size_t> next{0};
            std::vector<std::thread> pool;
            for (unsigned t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    vt::Hasher h(true, false);
                    for (;;) {
                        const std::size_t i = next.fetch_add(1);
                        if (i >= loose_data.size()) break;
                        h.update(loose_data[i].constData(), std::size_t(loose_data[i].size()));
                        got[i] = h.finish();
                    }
                });
            for (std::thread& t : pool)
                t.join();
        };
        auto check_limit = [&](const Run&) {
            for (std::size_t i = 0; i < loose.size(); ++i) {
                const Rom& r = loose[i].roms.front();
                if (got[i].size != r.size || got[i].crc != r.crc || got[i].sha1 != r.sha1)
                    throw Failure{loose[i].path + QStringLiteral(": wrong hashes in memory")};
            }
            got.assign(loose.size(), {});
        };
        Contender lim;
        lim.measurement = m1;
        lim.name = QStringLiteral("one-pass limit, in memory, %1 threads").arg(cores);
        lim.in_process = [&] { limit(cores); };
        lim.check = check_limit;
        Contender lim1;
        lim1.measurement = m1;
        lim1.name = QStringLiteral("one-pass limit, in memory, 1 thread");
        lim1.in_process = [&] { limit(1); };
        lim1.check = check_limit;
        measure(QStringLiteral("1. loose files, CRC-32 + SHA-1 of every byte"),
                {&engine, &rh, &lim, &lim1}, rounds, measure_file);

        // 2. Quick audit of the archives: their directories only.
        const QString m2 = QStringLiteral("2 ZIPs, quick");
        Contender quick =
            audit(m2, QStringLiteral("vantrel-cli audit --no-cache, %1 ZIPs").arg(archive_count),
                  zips_dat, QStringLiteral("Bench zips"), archive_count, {zips_dir},
                  own_cache(QStringLiteral("zips-nocache")), false);
        Contender quick_small =
            audit(m2, QStringLiteral("vantrel-cli audit --no-cache, %1 ZIPs").arg(small_count),
                  small_dat, QStringLiteral("Bench zips small"), small_count, {small_dir},
                  own_cache(QStringLiteral("zips-small-nocache")), false);
        measure(QStringLiteral("2. quick audit of the ZIPs (directories only)"),
                {&quick, &quick_small}, rounds, measure_file);

        // 3. The cache: a fresh one, then the same again.
        const QString m3 = QStringLiteral("3 cache, 2nd run");
        std::vector<Contender> cache_runs;
        struct Pair {
            QString what, dat, dat_name;
            const std::vector<const Game*>* games;
            QStringList paths;
        };
        const std::vector<Pair> pairs{
            {QStringLiteral("loose"),
             loose_dat,
             QStringLiteral("Bench loose"),
             &loose_games,
             {loose_dir}},
            {QStringLiteral("%1 ZIPs").arg(archive_count),
             zips_dat,
             QStringLiteral("Bench zips"),
             &zip_games,
             {zips_dir}},
            {QStringLiteral("loose + %1 ZIPs").arg(archive_count),
             both_dat,
             QStringLiteral("Bench both"),
             &both_games,
             {loose_dir, zips_dir}},
        };
        cache_runs.reserve(pairs.size() * 2);
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const Pair& p = pairs[k];
            const QString home = own_cache(QStringLiteral("pair%1").arg(k));
            Contender cold = audit(m3, p.what + QStringLiteral(", fresh cache"), p.dat, p.dat_name,
                                   int(p.games->size()), p.paths, home, true);
            cold.prepare = [home] {
                QDir(home).removeRecursively();
                QDir().mkpath(home);
            };
            const auto said = cold.check;
            cold.check = [said, home, games = p.games](const Run& r) {
                said(r);
                check_cache(home, *games);
            };
            Contender warm = audit(m3, p.what + QStringLiteral(", 2nd run with it"), p.dat,
                                   p.dat_name, int(p.games->size()), p.paths, home, true);
            warm.prepare = [home] {
                if (!QFileInfo(home + QStringLiteral("/vantrel/hashes.sqlite")).isFile())
                    throw Failure{QStringLiteral("no cache before a second run")};
            };
            cache_runs.push_back(std::move(cold));
            cache_runs.push_back(std::move(warm));
        }
        std::vector<Contender*> cache_ptrs;
        for (Contender& c : cache_runs)
            cache_ptrs.push_back(&c);
        measure(QStringLiteral("3. the hash cache: a fresh one, then a second run with it"),
                cache_ptrs, rounds, measure_file);
        const qint64 cache_bytes =
            QFileInfo(own_cache(QStringLiteral("pair2")) + QStringLiteral("/vantrel/hashes.sqlite"))
                .size();

        // The table.
        std::vector<std::pair<const Contender*, Row>> rows;
        auto mbps = [](qint64 bytes, double s) {
            return QStringLiteral("%1 MB/s").arg(mb(bytes) / s, 0, 'f', 0);
        };
        {
            Row r;
            const double ratio = engine.wall() / rh.wall();
            r.ratio = QStringLiteral("%1 x rhash (<= 0.6)").arg(ratio, 0, 'f', 3);
            r.has_target = true;
            r.met = ratio <= 0.6;
            r.throughput = mbps(loose_bytes, engine.wall());
            rows.push_back({&engine, r});
            rows.push_back({&rh, {QStringLiteral("1 (reference)"), mbps(loose_bytes, rh.wall())}});
            Row l;
            const double share = lim.wall() / engine.wall();
            l.ratio = QStringLiteral("vantrel at %1 % (>= 80 %)").arg(100 * share, 0, 'f', 1);
            l.has_target = true;
            l.met = share >= 0.8;
            l.throughput = mbps(loose_bytes, lim.wall());
            rows.push_back({&lim, l});
            rows.push_back({&lim1,
                            {QStringLiteral("vantrel at %1 %")
                                 .arg(100 * lim1.wall() / engine.wall(), 0, 'f', 1),
                             mbps(loose_bytes, lim1.wall())}});
        }
        {
            Row r;
            const double rate = archive_count / quick.wall();
            r.ratio = QStringLiteral("%1/s (>= 20000/s)").arg(rate, 0, 'f', 0);
            r.has_target = true;
            r.met = rate >= 20000;
            r.throughput = QStringLiteral("%1 archives/s").arg(rate, 0, 'f', 0);
            rows.push_back({&quick, r});
            rows.push_back({&quick_small,
                            {QStringLiteral("%1's peak: %2 x this")
                                 .arg(archive_count)
                                 .arg(double(quick.peak_kb) / quick_small.peak_kb, 0, 'f', 2),
                             QStringLiteral("%1 archives/s")
                                 .arg(small_count / quick_small.wall(), 0, 'f', 0)}});
        }
        for (std::size_t k = 0; k < cache_runs.size(); k += 2) {
            const Contender& cold = cache_runs[k];
            const Contender& warm = cache_runs[k + 1];
            const std::size_t files = pairs[k / 2].games->size();
            rows.push_back({&cold,
                            {QStringLiteral("1 (reference)"),
                             QStringLiteral("%1 files/s").arg(files / cold.wall(), 0, 'f', 0)}});
            Row r;
            const double ratio = warm.wall() / cold.wall();
            r.ratio = QStringLiteral("%1 x fresh (<= 0.1)").arg(ratio, 0, 'f', 3);
            r.has_target = true;
            r.met = ratio <= 0.1;
            r.throughput = QStringLiteral("%1 files/s").arg(files / warm.wall(), 0, 'f', 0);
            rows.push_back({&warm, r});
        }

        std::printf("\n%-22s %-44s %8s %15s %-34s %17s %7s %8s\n", "measurement", "contender",
                    "median s", "min-max s", "ratio (target)", "throughput", "CPU s", "peak MB");
        for (const auto& [c, r] : rows) {
            const std::vector<double> w = c->walls();
            const QString peak =
                c->peak_kb < 0 ? QStringLiteral("-") : QString::number(c->peak_kb / 1024.0, 'f', 1);
            const QString ratio = r.ratio + (r.has_target ? (r.met ? QStringLiteral(" met")
                                                                   : QStringLiteral(" MISSED"))
                                                          : QString());
            std::printf("%-22s %-44s %8.3f %7.3f-%-7.3f %-34s %17s %7.2f %8s\n",
                        qPrintable(c->measurement), qPrintable(c->name), c->wall(),
                        *std::min_element(w.begin(), w.end()),
                        *std::max_element(w.begin(), w.end()), qPrintable(ratio),
                        qPrintable(r.throughput), c->cpu(), qPrintable(peak));
        }
        std::printf("bytes: loose %lld, %d ZIPs %lld, %d ZIPs %lld; the cache of loose + ZIPs "
                    "%lld\n",
                    static_cast<long long>(loose_bytes), archive_count,
                    static_cast<long long>(zip_bytes), small_count,
                    static_cast<long long>(small_bytes), static_cast<long long>(cache_bytes));
        std::printf("limit rows: in this process (no peak of their own), CPU s = this process's\n");
    } catch (const Failure& f) {
        std::fprintf(stderr, "\nFAILED: %s\n", qPrintable(f.why));
        return 1;
    }
    return 0;
}
