// Rebuilding into TorrentZip on every core: a DAT of one-ROM games rebuilt from loose files,
// with the machine's cores against one worker, in one run.
//
// Made once per run in a temporary folder: G (150) games of one ROM-like file (bench::rom_like)
// of M (5) MB each, loose in a source folder, and a Logiqx DAT of them (size, CRC-32, SHA-1).
// Measured (vantrel-cli as users run it, under /usr/bin/time: wall, CPU, peak resident size):
//   `rebuild --no-cache --torrentzip --dat DAT --to OUT SOURCE` with VANTREL_WORKERS unset (every
//   core) and with VANTREL_WORKERS=1; a warm-up run each, then in turns for R rounds, the first
//   of a round alternating; OUT emptied and the disk synced before each run, untimed.
// Every run is checked and a failed check stops the benchmark with status 1: exit status 0; one
// archive per game and nothing else; every archive the same bytes (SHA-1) as the first run's
// archive of that game, in every run of both; the first run's archives pass check_torrentzip.
// Prints the medians, the ratio every core / one worker (target: at most 0.55 on two cores) and
// the peak memory. The one-worker run is no one-core run: the thread that writes the archives
// deflates too while it waits for a file. Given another build's vantrel-cli (REFERENCE), it runs
// as a third contender on every core, its archives checked the same way, and the ratio to it is
// printed too.
//
// With --from-zips, each game's ROM lies deflated (level 6) in a ZIP archive of its own rather
// than loose: the entries are read and inflated as they are deflated again. With --ordinary the
// archives are ordinary ZIP archives (no --torrentzip; the same bytes every run all the same).
// The size of a ROM is in MB, or in KB with a trailing "k" ("4k": tiny games).
//
// Usage: bench_rebuild [--from-zips] [--ordinary] [games, 150] [MB per ROM, 5] [rounds, 3]
//                      [REFERENCE]

#include "archive/backend.h"
#include "archive/zip/torrentzip.h"
#include "bench_corpus.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <zlib.h>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

bool write_file(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush() &&
           (f.close(), f.error() == QFileDevice::NoError);
}

struct Contender {
    QString name;
    QString workers; // "" for every core
    QString program;
    std::vector<double> walls{}, cpus{};
    qint64 peak_kb = 0;
};

// Every archive below `out` by its name, as its SHA-1; other files named in `stray`.
std::map<QString, QByteArray> archives_in(const QString& out, QStringList* stray) {
    std::map<QString, QByteArray> found;
    QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (!f.endsWith(QStringLiteral(".zip"))) {
            *stray << f;
            continue;
        }
        QFile file(f);
        QCryptographicHash h(QCryptographicHash::Sha1);
        if (file.open(QIODevice::ReadOnly) && h.addData(&file))
            found[QFileInfo(f).fileName()] = h.result();
        else
            *stray << f + QStringLiteral(" (unreadable)");
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList a = app.arguments();
    const bool from_zips = a.removeAll(QStringLiteral("--from-zips")) > 0;
    const bool ordinary = a.removeAll(QStringLiteral("--ordinary")) > 0;
    const QString size_arg = a.value(2, "5");
    const bool in_kb = size_arg.endsWith(u'k');
    const int games = a.value(1, "150").toInt(),
              megabytes = (in_kb ? size_arg.chopped(1) : size_arg).toInt(),
              rounds = a.value(3, "3").toInt();
    const qsizetype rom_bytes = qsizetype(megabytes) << (in_kb ? 10 : 20);
    const QString kind = ordinary ? QStringLiteral("rebuild") : QStringLiteral("rebuild --torrentzip");
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    const QString reference = a.value(4);
    if (games < 1 || megabytes < 1 || rounds < 1 || !QFile::exists(cli) ||
        !QFile::exists(QStringLiteral("/usr/bin/time")) ||
        (!reference.isEmpty() && !QFile::exists(reference))) {
        std::fprintf(stderr, "usage: bench_rebuild [--from-zips] [--ordinary] [games] [MB per ROM, or KB with k] [rounds]; needs "
                             "vantrel-cli beside it and /usr/bin/time\n");
        return 2;
    }
    QTemporaryDir root;
    const QString source = root.filePath("source"), dat = root.filePath("set.dat"),
                  out = root.filePath("out"), measure = root.filePath("measure");
    QRandomGenerator rng(20261214);
    QByteArray body;
    for (int g = 0; g < games; ++g) {
        QByteArray data;
        bench::rom_like(data, rom_bytes, rng);
        const QString name = QStringLiteral("Game %1 (USA)").arg(g, 4, 10, QLatin1Char('0'));
        const quint32 crc =
            quint32(::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        body += QStringLiteral("\t<game name=\"%1\">\n\t\t<description>%1</description>\n\t\t<rom "
                               "name=\"%1.bin\" size=\"%2\" crc=\"%3\" sha1=\"%4\"/>\n\t</game>\n")
                    .arg(name)
                    .arg(data.size())
                    .arg(crc, 8, 16, QLatin1Char('0'))
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()))
                    .toUtf8();
        const QString file = source + QStringLiteral("/%1.bin").arg(name);
        if (!write_file(file, data)) {
            std::fprintf(stderr, "cannot write the source files\n");
            return 1;
        }
        if (from_zips) {
            vt::CompressRequest zip;
            zip.archive = source + QStringLiteral("/%1.zip").arg(name);
            zip.files.emplace_back(file, name + QStringLiteral(".bin"));
            if (!vt::backend_for(vt::ArchiveKind::Zip, {})->compress(zip, {}).ok() ||
                !QFile::remove(file)) {
                std::fprintf(stderr, "cannot write the source archives\n");
                return 1;
            }
        }
    }
    if (!write_file(dat, "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Set</name>"
                         "\n\t</header>\n" + body + "</datafile>\n")) {
        std::fprintf(stderr, "cannot write the DAT\n");
        return 1;
    }
    ::sync();
    if (const QString unread = bench::read_through(root.path()); !unread.isEmpty()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(unread));
        return 1;
    }
    std::printf("%d games of one %d %s ROM, %s, %s, %d cores\n", games, megabytes,
                in_kb ? "KB" : "MB", from_zips ? "each in a ZIP archive" : "loose",
                ordinary ? "ordinary archives" : "TorrentZip", QThread::idealThreadCount());

    std::map<QString, QByteArray> first;
    const auto run = [&](Contender& c, bool timed) -> QString {
        bench::empty_folder(out);
        ::sync();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VANTREL_WORKERS"));
        if (!c.workers.isEmpty()) env.insert(QStringLiteral("VANTREL_WORKERS"), c.workers);
        QStringList args{"rebuild", "--no-cache", "--dat", dat, "--to", out, source};
        if (!ordinary) args.insert(2, QStringLiteral("--torrentzip"));
        const bench::TimedRun r = bench::run_timed(c.name, c.program, args, env, measure);
        if (!r.failure.isEmpty()) return r.failure;
        QStringList stray;
        const std::map<QString, QByteArray> made = archives_in(out, &stray);
        if (!stray.isEmpty()) return c.name + ": not an archive of the set: " + stray.front();
        if (int(made.size()) != games)
            return c.name + QStringLiteral(": %1 archives, not %2").arg(made.size()).arg(games);
        if (first.empty()) {
            for (const auto& [name, sha1] : made) {
                if (ordinary) break;
                if (const vt::Result ok = vt::check_torrentzip(out + u'/' + name); !ok.ok())
                    return c.name + ": " + ok.why;
            }
            first = made;
        } else if (made != first) {
            return c.name + ": the archives are not the same bytes as the first run's";
        }
        if (timed) {
            c.walls.push_back(r.wall_s);
            c.cpus.push_back(r.cpu_s);
        }
        c.peak_kb = std::max(c.peak_kb, r.peak_kb);
        return {};
    };
    Contender every{kind + QStringLiteral(", every core"), {}, cli};
    Contender one{kind + QStringLiteral(", one worker"), QStringLiteral("1"), cli};
    Contender earlier{"the reference build, every core", {}, reference};
    std::vector<Contender*> all{&every, &one};
    if (!reference.isEmpty()) all.push_back(&earlier);
    for (Contender* c : all)
        if (const QString failure = run(*c, false); !failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            return 1;
        }
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < all.size(); ++k)
            if (const QString failure = run(*all[(std::size_t(r) + k) % all.size()], true);
                !failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                return 1;
            }
    std::printf("\n%-36s %10s %10s %10s\n", "", "wall (s)", "CPU (s)", "peak (MB)");
    for (const Contender* c : all)
        std::printf("%-36s %10.2f %10.2f %10.0f\n", qPrintable(c->name), bench::median(c->walls),
                    bench::median(c->cpus), c->peak_kb / 1024.0);
    std::printf("\nevery core / one worker: %.2f (target: at most 0.55 on two cores)\n",
                bench::median(every.walls) / bench::median(one.walls));
    if (!reference.isEmpty())
        std::printf("every core / the reference build: %.2f\n",
                    bench::median(every.walls) / bench::median(earlier.walls));
    std::printf("outputs: %d archives, the same bytes in all %d runs\n", games,
                int(all.size()) * (rounds + 1));
    return 0;
}
