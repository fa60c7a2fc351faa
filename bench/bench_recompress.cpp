// ReCompress into TorrentZip, streamed: the entries of an archive inflated and deflated again on
// every core, against a plain writer that deflates the same files one after the other on one
// thread, in one run.
//
// Made once per run in a temporary folder: four ROM-like files (bench::rom_like) of M (40) MB
// each, and one of 2M MB; from them, with Info-ZIP's `zip -1`, the archive of the four and the
// archive of the one.
// Contenders, each one whole process under /usr/bin/time (wall, CPU, peak resident size), for
// each archive:
//   `vantrel-cli recompress -q --torrentzip COPY`, with every core and with VANTREL_WORKERS=1,
//       COPY a fresh copy of the archive (made and synced before each run, untimed);
//   the one-core writer: this program run as `--one-core-writer OUT FILE...`: each file, in
//       name order, read whole, deflated by classic zlib in one call (deflateInit2 level 9, raw,
//       15-bit window, memLevel 8, default strategy) and laid out by
//       vt::torrentzip_local_header and vt::torrentzip_directory_and_end.
// A warm-up run each, then in turns for R rounds. Every run is checked and a failed check stops
// the benchmark with status 1: exit status 0, and the archive the same bytes as the one-core
// writer's. Prints the medians and the ratios to the one-core writer (targets: the four-entry
// archive at most 0.60 on two cores, whose ceiling is 0.5; the one-entry archive at most 1.05).
//
// Then the ordinary ReCompress (`recompress -q --level 9 --no-settings COPY`) of the same two
// archives, every entry read straight from the archive, with every core and with
// VANTREL_WORKERS=1, and, when REFERENCE names another build's vantrel-cli (an earlier one that
// unpacked every entry into a work folder first), that one. Checked: exit status 0, and every
// entry of the result deflated and holding what the source's held (name, size, CRC-32).
//
// Usage: bench_recompress [MB per entry, 40] [rounds, 3] [REFERENCE]

#include "archive/zip/torrentzip.h"
#include "bench_corpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Writes one TorrentZip archive of `files` (plain ASCII names: their order is the names') with
// nothing but zlib on this thread.
int one_core_writer(const QString& out, QStringList files) {
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName().toLower() < QFileInfo(b).fileName().toLower();
    });
    QFile archive(out);
    if (!archive.open(QIODevice::WriteOnly)) return 1;
    std::vector<vt::TorrentZipLaid> laid;
    std::uint64_t at = 0;
    for (const QString& path : files) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) return 1;
        const QByteArray data = in.readAll();
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
        QByteArray packed(qsizetype(deflateBound(&z, uLong(data.size())) + 64), Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = uInt(packed.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 1;
        packed.resize(qsizetype(z.total_out));
        deflateEnd(&z);
        vt::TorrentZipLaid e;
        e.name = vt::torrentzip_name(QFileInfo(path).fileName(), &e.utf8);
        e.crc = std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        e.size = std::uint64_t(data.size());
        e.packed = std::uint64_t(packed.size());
        e.offset = at;
        const QByteArray header = vt::torrentzip_local_header(e);
        if (archive.write(header) != header.size() || archive.write(packed) != packed.size())
            return 1;
        at += std::uint64_t(header.size() + packed.size());
        laid.push_back(e);
    }
    const QByteArray end = vt::torrentzip_directory_and_end(laid, at);
    return archive.write(end) == end.size() && archive.flush() ? 0 : 1;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// Each entry of an archive as "name size crc method", in the directory's order; empty when
// libzip cannot read it.
QStringList entries_of(const QString& archive) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) return {};
    QStringList out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) return {};
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(QString::fromUtf8(st.name))
                   .arg(st.size)
                   .arg(st.crc, 8, 16, QChar(u'0'))
                   .arg(st.comp_method);
    }
    zip_discard(za);
    return out;
}

struct Contender {
    QString name;
    std::vector<double> walls{}, cpus{};
    qint64 peak_kb = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == "--one-core-writer") {
        QStringList files;
        for (int i = 3; i < argc; ++i)
            files << QString::fromLocal8Bit(argv[i]);
        return one_core_writer(QString::fromLocal8Bit(argv[2]), files);
    }
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const int megabytes = a.value(1, "40").toInt(), rounds = a.value(2, "3").toInt();
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    if (megabytes < 1 || rounds < 1 || !QFile::exists(cli) ||
        !QFile::exists(QStringLiteral("/usr/bin/time")) || !QFile::exists(QStringLiteral("/usr/bin/zip"))) {
        std::fprintf(stderr, "usage: bench_recompress [MB per entry] [rounds]; needs vantrel-cli "
                             "beside it, /usr/bin/time and Info-ZIP's zip\n");
        return 2;
    }
    QTemporaryDir root;
    QRandomGenerator rng(20261214);
    QStringList four, one;
    for (int i = 1; i <= 4; ++i) {
        QByteArray data;
        bench::rom_like(data, qsizetype(megabytes) << 20, rng);
        four << root.filePath(QStringLiteral("entry%1.bin").arg(i));
        if (!write_file(four.back(), data)) return 1;
    }
    {
        QByteArray data;
        bench::rom_like(data, qsizetype(2 * megabytes) << 20, rng);
        one << root.filePath(QStringLiteral("single.bin"));
        if (!write_file(one.back(), data)) return 1;
    }
    struct Case {
        QString name;
        QStringList files;
        QString source, reference_out, copy;
        double target;
        Contender every{"recompress --torrentzip, every core"};
        Contender single{"recompress --torrentzip, one worker"};
        Contender writer{"the one-core writer"};
    };
    std::vector<Case> cases(2);
    cases[0].name = QStringLiteral("four entries of %1 MB").arg(megabytes);
    cases[0].files = four;
    cases[0].target = 0.60;
    cases[1].name = QStringLiteral("one entry of %1 MB").arg(2 * megabytes);
    cases[1].files = one;
    cases[1].target = 1.05;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Case& c = cases[k];
        c.source = root.filePath(QStringLiteral("source%1.zip").arg(k));
        c.reference_out = root.filePath(QStringLiteral("reference%1.zip").arg(k));
        c.copy = root.filePath(QStringLiteral("copy%1.zip").arg(k));
        int status = -1;
        const QByteArray said = bench::run_tool(
            QStringLiteral("/usr/bin/zip"), QStringList{"-q", "-j", "-1", c.source} + c.files, &status);
        if (status != 0) {
            std::fprintf(stderr, "zip failed: %s\n", said.constData());
            return 1;
        }
    }
    ::sync();
    const QString measure = root.filePath("measure");
    const QString self = QCoreApplication::applicationFilePath();
    const auto run = [&](Case& c, Contender& who, bool timed) -> QString {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VANTREL_WORKERS"));
        QString program = cli, out = c.copy;
        QStringList args;
        if (&who == &c.writer) {
            QFile::remove(c.reference_out);
            program = self;
            out = c.reference_out;
            args = QStringList{"--one-core-writer", c.reference_out} + c.files;
        } else {
            QFile::remove(c.copy);
            if (!QFile::copy(c.source, c.copy)) return QStringLiteral("cannot copy the source");
            if (&who == &c.single) env.insert(QStringLiteral("VANTREL_WORKERS"), QStringLiteral("1"));
            args = {"recompress", "-q", "--torrentzip", c.copy};
        }
        ::sync();
        const bench::TimedRun r = bench::run_timed(who.name, program, args, env, measure);
        if (!r.failure.isEmpty()) return r.failure;
        QFile made(out), expected(c.reference_out);
        if (&who != &c.writer) {
            if (!made.open(QIODevice::ReadOnly) || !expected.open(QIODevice::ReadOnly) ||
                made.readAll() != expected.readAll())
                return who.name + QStringLiteral(": not the one-core writer's bytes");
        }
        if (timed) {
            who.walls.push_back(r.wall_s);
            who.cpus.push_back(r.cpu_s);
        }
        who.peak_kb = std::max(who.peak_kb, r.peak_kb);
        return {};
    };
    std::printf("%d cores; zlib %s\n", QThread::idealThreadCount(), zlibVersion());
    for (Case& c : cases) {
        std::vector<Contender*> all{&c.writer, &c.every, &c.single};
        for (Contender* who : all) // the writer first: the others are checked against it
            if (const QString failure = run(c, *who, false); !failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                return 1;
            }
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < all.size(); ++k)
                if (const QString failure = run(c, *all[(std::size_t(r) + k) % all.size()], true);
                    !failure.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(failure));
                    return 1;
                }
        std::printf("\n%s\n%-40s %10s %10s %10s\n", qPrintable(c.name), "", "wall (s)", "CPU (s)",
                    "peak (MB)");
        for (const Contender* who : all)
            std::printf("%-40s %10.2f %10.2f %10.0f\n", qPrintable(who->name),
                        bench::median(who->walls), bench::median(who->cpus), who->peak_kb / 1024.0);
        std::printf("every core / the one-core writer: %.2f (target: at most %.2f)\n",
                    bench::median(c.every.walls) / bench::median(c.writer.walls), c.target);
        std::printf("one worker / the one-core writer: %.2f\n",
                    bench::median(c.single.walls) / bench::median(c.writer.walls));
    }
    std::printf("\nTorrentZip outputs: every run the one-core writer's bytes\n");

    // The ordinary ReCompress at level 9.
    const QString reference = a.value(3);
    for (Case& c : cases) {
        QStringList wanted = entries_of(c.source);
        for (QString& e : wanted)
            e = e.section(u' ', 0, 2) + QStringLiteral(" 8"); // deflated, whatever it was
        Contender every{"recompress --level 9, every core"};
        Contender single{"recompress --level 9, one worker"};
        Contender earlier{"recompress --level 9, REFERENCE build"};
        std::vector<Contender*> all{&every, &single};
        if (!reference.isEmpty()) all.push_back(&earlier);
        const auto plain = [&](Contender& who, bool timed) -> QString {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("VANTREL_WORKERS"));
            if (&who == &single) env.insert(QStringLiteral("VANTREL_WORKERS"), QStringLiteral("1"));
            QFile::remove(c.copy);
            if (!QFile::copy(c.source, c.copy)) return QStringLiteral("cannot copy the source");
            ::sync();
            const bench::TimedRun r = bench::run_timed(
                who.name, &who == &earlier ? reference : cli,
                {"recompress", "-q", "--no-settings", "--level", "9", c.copy}, env, measure);
            if (!r.failure.isEmpty()) return r.failure;
            if (entries_of(c.copy) != wanted)
                return who.name + QStringLiteral(": the rebuilt archive does not hold what the "
                                                 "source held");
            if (timed) {
                who.walls.push_back(r.wall_s);
                who.cpus.push_back(r.cpu_s);
            }
            who.peak_kb = std::max(who.peak_kb, r.peak_kb);
            return {};
        };
        for (Contender* who : all)
            if (const QString failure = plain(*who, false); !failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                return 1;
            }
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < all.size(); ++k)
                if (const QString failure = plain(*all[(std::size_t(r) + k) % all.size()], true);
                    !failure.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(failure));
                    return 1;
                }
        std::printf("\n%s, ordinary\n%-40s %10s %10s %10s\n", qPrintable(c.name), "", "wall (s)",
                    "CPU (s)", "peak (MB)");
        for (const Contender* who : all)
            std::printf("%-40s %10.2f %10.2f %10.0f\n", qPrintable(who->name),
                        bench::median(who->walls), bench::median(who->cpus), who->peak_kb / 1024.0);
        std::printf("every core / one worker: %.2f\n",
                    bench::median(every.walls) / bench::median(single.walls));
        if (!reference.isEmpty())
            std::printf("every core / REFERENCE build: %.2f\n",
                        bench::median(every.walls) / bench::median(earlier.walls));
    }
    std::printf("\nordinary outputs: every entry's name, size and CRC-32 as in the source\n");
    return 0;
}
