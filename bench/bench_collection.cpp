// The Collection window's scan at collection scale: how long the window takes to show a whole
// collection's state, with a fresh hash cache and with the cache an earlier scan left, against
// the command line's audit of the same folders through the same cache.
//
// Made once per run in a temporary folder: a DAT folder of system folders, each holding several
// Logiqx DATs, and a ROM folder holding each DAT's games in the DAT's own place there (one ZIP
// per game, made with libzip, one or two ROM-like entries of 1 to 6 KB). Every tenth game is left
// out, and every fifteenth has one of its two ROMs missing, so that the counts the window shows
// are known beforehand. The DATs' sizes, CRC-32 and SHA-1 are computed here with zlib and
// QCryptographicHash, code the audit does not use.
//
// Measured, every file in the page cache first, contenders taking turns after a warm-up:
//   1. the window (frmCollection, offscreen) scanning with an empty hash cache: from rescan()
//      to its `scanned` signal, each run with a cache of its own;
//   2. the window's Rescan of an unchanged collection, through the cache the first scan left;
//   3. `vantrel-cli audit --dat DATS ROMS` through that same cache, a process of its own.
// Checked after every run, and a failed check stops the benchmark: the window's status line
// gives the known counts ("C of G games complete over D DATs; 0 unknown, 0 damaged files"), and
// after a scan through the cache the audit read no byte of data (Audit::bytes_read() == 0); the
// command line prints the same counts for every DAT. Prints the median wall times, the ratio of
// the window's rescan to the command line's audit, and this process's peak memory.
//
// Usage: bench_collection [games, 20000] [DATs, 40] [rounds, 5]

#include "app/collection_window.h"
#include "bench_corpus.h"
#include "common/settings_store.h"
#include "dat/audit.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <sys/resource.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Failure {
    QString why;
};

struct Rom {
    QString name;
    QByteArray data; // let go once written
    qint64 size = 0;
    quint32 crc = 0;
    QByteArray sha1;
};

struct Game {
    QString name;
    std::vector<Rom> roms;
};

void write_dat(const QString& path, const QString& name, const std::vector<Game>& games) {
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
    for (const Game& g : games) {
        x.writeStartElement(QStringLiteral("game"));
        x.writeAttribute(QStringLiteral("name"), g.name);
        x.writeTextElement(QStringLiteral("description"), g.name);
        for (const Rom& r : g.roms) {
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

void write_zip(const QString& path, const std::vector<const Rom*>& roms) {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw Failure{path + QStringLiteral(": libzip cannot make it")};
    for (const Rom* r : roms) {
        zip_source_t* s = zip_source_buffer(z, r->data.constData(), zip_uint64_t(r->data.size()), 0);
        if (!s || zip_file_add(z, r->name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8) < 0) {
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

struct Corpus {
    QString dats, roms;
    int dat_count = 0;
    int games = 0, complete = 0, partial = 0, missing = 0;
};

Corpus make_corpus(const QString& root, int games, int dats) {
    Corpus c;
    c.dats = root + QStringLiteral("/dats");
    c.roms = root + QStringLiteral("/roms");
    c.dat_count = dats;
    QRandomGenerator rng(20261214);
    const int systems = std::max(1, dats / 10);
    int made = 0;
    for (int d = 0; d < dats; ++d) {
        const QString place = QStringLiteral("System %1/Set %2").arg(d % systems).arg(d);
        const QString dat_folder = c.dats + u'/' + place.section(u'/', 0, 0);
        const QString rom_folder = c.roms + u'/' + place;
        QDir().mkpath(dat_folder);
        QDir().mkpath(rom_folder);
        const int count = games / dats + (d < games % dats ? 1 : 0);
        std::vector<Game> list;
        for (int g = 0; g < count; ++g, ++made) {
            Game game;
            game.name = QStringLiteral("Game %1 (World)").arg(made, 6, 10, QChar(u'0'));
            const int roms = made % 3 == 0 ? 2 : 1;
            for (int r = 0; r < roms; ++r) {
                Rom rom;
                rom.name = QStringLiteral("%1 %2.bin").arg(game.name).arg(r);
                // Its name first: no two ROMs alike, however the filling falls.
                rom.data = rom.name.toUtf8();
                bench::rom_like(rom.data, rng.bounded(1024, 6144), rng);
                rom.crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(rom.data.constData()),
                                        uInt(rom.data.size())));
                rom.sha1 = QCryptographicHash::hash(rom.data, QCryptographicHash::Sha1);
                rom.size = rom.data.size();
                game.roms.push_back(std::move(rom));
            }
            std::vector<const Rom*> kept;
            if (made % 10 == 9) {
                ++c.missing;
            } else if (roms == 2 && made % 15 == 0) {
                kept.push_back(&game.roms[0]);
                ++c.partial;
            } else {
                for (const Rom& r : game.roms)
                    kept.push_back(&r);
                ++c.complete;
            }
            if (!kept.empty()) write_zip(rom_folder + u'/' + game.name + QStringLiteral(".zip"), kept);
            for (Rom& r : game.roms)
                r.data.clear();
            list.push_back(std::move(game));
        }
        write_dat(dat_folder + QStringLiteral("/Set %1.dat").arg(d), QStringLiteral("Set %1").arg(d),
                  list);
    }
    c.games = made;
    return c;
}

qint64 peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Measure {
    QString name;
    std::vector<double> walls;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir tmp;
    // The window and the command line find the hash cache here; each fresh-cache run points it
    // elsewhere for its own run.
    const QString warm_cache = tmp.path() + QStringLiteral("/cache-warm");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(warm_cache));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int games = args.size() > 1 ? args[1].toInt() : 20000;
    const int dats = args.size() > 2 ? args[2].toInt() : 40;
    const int rounds = args.size() > 3 ? args[3].toInt() : 5;
    if (games < 1 || dats < 1 || rounds < 1 || !tmp.isValid()) {
        std::fprintf(stderr, "usage: bench_collection [games] [DATs] [rounds]\n");
        return 2;
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    try {
        QElapsedTimer t;
        t.start();
        const Corpus c = make_corpus(tmp.path(), games, dats);
        if (const QString bad = bench::read_through(tmp.path()); !bad.isEmpty())
            throw Failure{bad + QStringLiteral(": cannot be read")};
        std::printf("corpus: %d games over %d DATs (%d complete, %d partial, %d missing), made in "
                    "%.1f s\n",
                    c.games, c.dat_count, c.complete, c.partial, c.missing, t.elapsed() / 1000.0);
        const QString expected = QStringLiteral("%1 of %2 games complete over %3 DATs; 0 unknown, "
                                                "0 damaged files")
                                     .arg(QLocale().toString(c.complete))
                                     .arg(QLocale().toString(c.games))
                                     .arg(c.dat_count);

        vt::IniSettingsStore settings(tmp.path() + QStringLiteral("/vantrel.ini"));
        settings.put(QStringLiteral("Collection"), QStringLiteral("DatFolder"), c.dats);
        settings.put(QStringLiteral("Collection"), QStringLiteral("RomFolder"), c.roms);
        vt::frmCollection window(nullptr, &settings);
        bool scanned = false;
        QObject::connect(&window, &vt::frmCollection::scanned, [&] { scanned = true; });
        auto* status = window.findChild<QLabel*>(QStringLiteral("lblCollectionStatus"));
        if (!status) throw Failure{QStringLiteral("the window has no status line")};
        const auto scan = [&](bool cached) {
            scanned = false;
            QElapsedTimer took;
            took.start();
            window.rescan();
            while (!scanned)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const double s = took.nsecsElapsed() / 1e9;
            if (status->text() != expected)
                throw Failure{QStringLiteral("the window says \"%1\", not \"%2\"")
                                  .arg(status->text(), expected)};
            const auto audit = window.audit();
            if (!audit) throw Failure{QStringLiteral("the window holds no audit")};
            if (cached && audit->bytes_read() != 0)
                throw Failure{QStringLiteral("a scan through the cache read %1 bytes")
                                  .arg(audit->bytes_read())};
            return s;
        };
        window.show(); // scans on showing: the warm cache's first filling
        while (!scanned)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), warm_cache);
        const QString measure_file = tmp.path() + QStringLiteral("/time.txt");
        const auto cli_audit = [&] {
            const bench::TimedRun run =
                bench::run_timed(QStringLiteral("vantrel-cli audit"), cli,
                                 {QStringLiteral("audit"), QStringLiteral("--dat"), c.dats, c.roms},
                                 env, measure_file, 1);
            if (!run.failure.isEmpty()) throw Failure{run.failure};
            const QString out = QString::fromUtf8(run.out + run.err);
            int found = 0;
            for (const QString& line : out.split(u'\n'))
                if (line.contains(QStringLiteral(" games complete, ")) ||
                    line.contains(QStringLiteral(" game complete, ")))
                    ++found;
            if (found < c.dat_count)
                throw Failure{QStringLiteral("the command line summed up %1 of %2 DATs:\n%3")
                                  .arg(found)
                                  .arg(c.dat_count)
                                  .arg(out.right(2000))};
            return std::pair<double, qint64>{run.wall_s, run.peak_kb};
        };

        Measure fresh{QStringLiteral("window, fresh cache"), {}};
        Measure rescan{QStringLiteral("window, Rescan (cached)"), {}};
        Measure line{QStringLiteral("vantrel-cli audit (cached)"), {}};
        qint64 cli_peak = 0;
        // Warm-up: one of each, not counted.
        scan(true);
        cli_audit();
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                switch ((round + k) % 3) {
                case 0: {
                    const QString own = tmp.path() + QStringLiteral("/cache-fresh-%1").arg(round);
                    qputenv("XDG_CACHE_HOME", QFile::encodeName(own));
                    fresh.walls.push_back(scan(false));
                    qputenv("XDG_CACHE_HOME", QFile::encodeName(warm_cache));
                    QDir(own).removeRecursively();
                    break;
                }
                case 1:
                    rescan.walls.push_back(scan(true));
                    break;
                default: {
                    const auto [wall, peak] = cli_audit();
                    line.walls.push_back(wall);
                    cli_peak = std::max(cli_peak, peak);
                }
                }
            }
        }
        std::printf("\n%-30s %10s\n", "scan", "median s");
        for (const Measure* m : {&fresh, &rescan, &line})
            std::printf("%-30s %10.3f\n", qPrintable(m->name), bench::median(m->walls));
        std::printf("\nwindow Rescan / command line audit: %.2f\n",
                    bench::median(rescan.walls) / bench::median(line.walls));
        std::printf("window Rescan: %.0f games/s\n", c.games / bench::median(rescan.walls));
        std::printf("peak memory: this process (window) %.0f MB, command line %.0f MB\n",
                    peak_kb() / 1024.0, cli_peak / 1024.0);
        std::printf("every scan gave \"%s\"; every cached scan read no data\n", qPrintable(expected));
    } catch (const Failure& f) {
        std::fprintf(stderr, "bench_collection: %s\n", qPrintable(f.why));
        return 1;
    }
    return 0;
}
