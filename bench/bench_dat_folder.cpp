// Many DATs, one collection: a folder of DATs as a collector keeps them (a daily pack of a few
// hundred) audited against a collection, timed against the same games read as one DAT.
//
// Made once per run in a temporary folder:
//   DATs:       N (300) Logiqx DATs in 10 sub folders, G (1,000) games each of one ROM with its
//               size, CRC-32 (zlib) and SHA-1 (QCryptographicHash), names in the No-Intro style;
//               and one DAT holding every game of them (the same bytes, less N headers);
//   collection: F (30,000) loose files, 1 to 4 KB each, the first F/N games of every DAT;
//   empty:      an empty folder, for timing the reading of the DATs alone.
// Measured (vantrel-cli as users run it, under /usr/bin/time: wall, CPU, peak resident size; each
// contender with its own XDG_CACHE_HOME, after a warm-up run each, then in turns for R rounds):
//   1. reading: `audit --dat FOLDER EMPTY` against `audit --dat ONE.dat EMPTY` (the target: the
//      folder within 1.5 times the one DAT);
//   2. the audit with a cold cache (`--no-cache`) and with a warm one over the collection.
// Every run is checked: the exit status (1: most games are missing), and the summary lines:
// each DAT "F/N of G games complete", the one DAT "F of N*G". Prints the medians, the ratio and
// the peak memory (target: under 1 GB).
//
// Usage: bench_dat_folder [DATs, 300] [games per DAT, 1000] [files, 30000] [rounds, 3]

#include "bench_corpus.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>
#include <functional>

namespace {

// Writes a file whole (its folder made); false when any step fails.
bool write_file(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush() &&
           (f.close(), f.error() == QFileDevice::NoError);
}

struct Measured {
    QString name;
    QStringList args;
    QString cache;
    std::function<QString(const QByteArray& out)> check; // "" when right
    std::vector<double> walls{}, cpus{};
    qint64 peak_kb = 0;
};

// One run: exit status 0 or 1 (games missing) both count; anything else stops the benchmark.
QString run(const QString& cli, Measured& m, const QString& measure, bool timed) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m.cache);
    const bench::TimedRun r = bench::run_timed(m.name, cli, m.args, env, measure, 1);
    if (!r.failure.isEmpty()) return r.failure;
    if (const QString wrong = m.check(r.out); !wrong.isEmpty()) return m.name + ": " + wrong;
    if (timed) {
        m.walls.push_back(r.wall_s);
        m.cpus.push_back(r.cpu_s);
    }
    m.peak_kb = std::max(m.peak_kb, r.peak_kb);
    return {};
}

QString game_name(int dat, int game) {
    static const char* const regions[] = {"USA", "Europe", "Japan", "World"};
    return QStringLiteral("Game %1-%2 (%3)").arg(dat).arg(game).arg(regions[game % 4]);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const int dats = a.value(1, "300").toInt(), games = a.value(2, "1000").toInt(),
              files = a.value(3, "30000").toInt(), rounds = a.value(4, "3").toInt();
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    if (dats < 1 || games < 1 || files < dats || rounds < 1 || !QFile::exists(cli) ||
        !QFile::exists(QStringLiteral("/usr/bin/time"))) {
        std::fprintf(stderr, "usage: bench_dat_folder [DATs] [games per DAT] [files] [rounds]; "
                             "needs vantrel-cli beside it and /usr/bin/time\n");
        return 2;
    }
    const int per_dat = files / dats;
    QTemporaryDir root;
    const QString dat_folder = root.filePath("dats"), one = root.filePath("one.dat"),
                  collection = root.filePath("collection"), empty = root.filePath("empty");
    QDir().mkpath(empty);
    QDir().mkpath(collection);
    QRandomGenerator rng(20261214);
    QByteArray all_games;
    qint64 dat_bytes = 0;
    for (int d = 0; d < dats; ++d) {
        QByteArray body;
        for (int g = 0; g < games; ++g) {
            QByteArray data(qsizetype(1024 + rng.bounded(3072)), Qt::Uninitialized);
            for (char& c : data)
                c = char(rng.bounded(256));
            const QString name = game_name(d, g);
            const quint32 crc =
                quint32(::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
            const QByteArray sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
            body += QStringLiteral("\t<game name=\"%1\">\n\t\t<description>%1</description>\n\t\t<rom "
                                   "name=\"%1.bin\" size=\"%2\" crc=\"%3\" sha1=\"%4\"/>\n\t</game>\n")
                        .arg(name)
                        .arg(data.size())
                        .arg(crc, 8, 16, QLatin1Char('0'))
                        .arg(QString::fromLatin1(sha1))
                        .toUtf8();
            if (g < per_dat &&
                !write_file(collection + QStringLiteral("/%1/%2.bin").arg(d).arg(name), data)) {
                std::fprintf(stderr, "cannot write the collection\n");
                return 1;
            }
        }
        const QByteArray head = QStringLiteral("<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>"
                                               "System %1</name>\n\t\t<description>System %1"
                                               "</description>\n\t</header>\n")
                                    .arg(d)
                                    .toUtf8();
        const QByteArray dat = head + body + "</datafile>\n";
        dat_bytes += dat.size();
        if (!write_file(dat_folder + QStringLiteral("/group %1/System %2.dat").arg(d % 10).arg(d),
                               dat)) {
            std::fprintf(stderr, "cannot write the DATs\n");
            return 1;
        }
        all_games += body;
    }
    if (!write_file(one, "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>All"
                                "</name>\n\t</header>\n" +
                                    all_games + "</datafile>\n")) {
        std::fprintf(stderr, "cannot write the one DAT\n");
        return 1;
    }
    all_games.clear();
    if (const QString unread = bench::read_through(root.path()); !unread.isEmpty()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(unread));
        return 1;
    }
    std::printf("%d DATs of %d games (%.1f MB), one DAT of %d games, %d files in the collection\n",
                dats, games, bench::mb(dat_bytes), dats * games, per_dat * dats);

    const auto each_dat_says = [&](int complete) {
        return [=](const QByteArray& out) -> QString {
            const QByteArray line =
                QStringLiteral(": %1 of %2 games complete").arg(complete).arg(games).toUtf8();
            const qsizetype n = out.count(line);
            return n == dats ? QString()
                             : QStringLiteral("%1 DAT summaries say \"%2\", not %3")
                                   .arg(n)
                                   .arg(QString::fromUtf8(line))
                                   .arg(dats);
        };
    };
    const auto one_says = [&](int complete) {
        return [=](const QByteArray& out) -> QString {
            const QByteArray line = QStringLiteral("All: %1 of %2 games complete")
                                        .arg(complete)
                                        .arg(dats * games)
                                        .toUtf8();
            return out.contains(line) ? QString() : QStringLiteral("no \"%1\"").arg(QString::fromUtf8(line));
        };
    };
    const QString measure = root.filePath("measure");
    Measured folder{"read: --dat FOLDER (no files)",
                    {"audit", "--no-cache", "-q", "--dat", dat_folder, empty},
                    root.filePath("c1"),
                    [](const QByteArray&) { return QString(); }};
    Measured whole{"read: --dat ONE.dat (no files)",
                   {"audit", "--no-cache", "-q", "--dat", one, empty},
                   root.filePath("c2"),
                   [](const QByteArray&) { return QString(); }};
    Measured cold{"audit: DAT folder, no cache",
                  {"audit", "--no-cache", "--dat", dat_folder, collection},
                  root.filePath("c3"),
                  each_dat_says(per_dat)};
    Measured warm{"audit: DAT folder, cache filled",
                  {"audit", "--dat", dat_folder, collection},
                  root.filePath("c4"),
                  each_dat_says(per_dat)};
    Measured single{"audit: one DAT, no cache",
                    {"audit", "--no-cache", "--dat", one, collection},
                    root.filePath("c5"),
                    one_says(per_dat * dats)};
    std::vector<Measured*> all{&folder, &whole, &cold, &warm, &single};
    for (Measured* m : all)
        if (const QString failure = run(cli, *m, measure, false); !failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            return 1;
        }
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < all.size(); ++k)
            if (const QString failure = run(cli, *all[(std::size_t(r) + k) % all.size()], measure, true);
                !failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                return 1;
            }
    std::printf("\n%-36s %10s %10s %10s\n", "", "wall (s)", "CPU (s)", "peak (MB)");
    for (const Measured* m : all)
        std::printf("%-36s %10.2f %10.2f %10.0f\n", qPrintable(m->name), bench::median(m->walls),
                    bench::median(m->cpus), m->peak_kb / 1024.0);
    const double ratio = bench::median(folder.walls) / bench::median(whole.walls);
    std::printf("\nreading the folder / reading one DAT: %.2f (target: at most 1.5)\n", ratio);
    std::printf("peak memory of the folder's audit: %.0f MB (target: under 1024)\n",
                cold.peak_kb / 1024.0);
    return 0;
}
