// The rebuild's plan at collection scale, in memory: how its time grows with the games and the
// items it plans over, beside a reference that finds each game's archive by scanning every item
// (games × items, the shape a plan must not have).
//
// Made once per size, with a fixed seed: N games of one or two ROMs each (about 1.5 N ROMs),
// and the items over them — a third of the games already correct in their own archive, a third
// with their ROMs loose, a sixth in archives of several games, a sixth missing — plus N/4 files
// no game wants: about 1.5 N items. Sizes: N = 5,000, 10,000, 20,000 (over 30,000 items, the collection the plan is
// measured on), 40,000.
//
// Measured, per size: matching (the matcher's index and match_items) and plan_rebuild, each
// median of `rounds` runs after a warm-up, the plan and the reference taking turns. Checked
// every run: the plan's count of games already correct, to build and missing is the one the
// collection was made with, and the reference's count of correct games agrees. Prints the
// medians, time per game, the ratio of each size's time to the one before (2.0 is linear for a
// doubling), and the peak resident memory of the process.
//
// Usage: bench_plan [rounds, 7] [--no-reference]

#include "dat/match.h"
#include "dat/plan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace vt;

namespace {

const QString kTo = QStringLiteral("/collection/out");

struct Corpus {
    std::vector<Dat> dats;
    std::vector<AuditItem> items;
    int correct = 0, build = 0, missing = 0;
};

Corpus make(int games, quint32 seed) {
    QRandomGenerator random(seed);
    Corpus c;
    Dat dat;
    dat.name = QStringLiteral("Bench");
    quint32 next_crc = 1;
    QString shared_archive;
    int in_shared = 0;
    for (int g = 0; g < games; ++g) {
        DatGame game;
        game.name = QStringLiteral("Game %1 (World)").arg(g);
        const int roms = 1 + int(random.bounded(2));
        for (int r = 0; r < roms; ++r) {
            DatRom rom;
            rom.name = QStringLiteral("game%1-%2.bin").arg(g).arg(r);
            rom.size = 1024 + qint64(random.bounded(1 << 20));
            rom.crc = next_crc++ * 2654435761u;
            game.roms.push_back(rom);
        }
        const int kind = g % 6; // 0,1 correct; 2,3 loose; 4 shared archive; 5 missing
        for (const DatRom& rom : game.roms) {
            AuditItem item;
            item.size = rom.size;
            item.crc = rom.crc;
            item.name = rom.name;
            if (kind <= 1) {
                item.archive = kTo + u'/' + game.name + QStringLiteral(".zip");
            } else if (kind <= 3) {
                item.location = QStringLiteral("/collection/loose/") + rom.name;
            } else if (kind == 4) {
                if (in_shared++ % 8 == 0)
                    shared_archive = QStringLiteral("/collection/packs/pack%1.zip").arg(g);
                item.archive = shared_archive;
            } else {
                continue;
            }
            if (!item.archive.isEmpty()) item.location = item.archive + u'/' + item.name;
            c.items.push_back(item);
        }
        if (kind <= 1)
            ++c.correct;
        else if (kind <= 4)
            ++c.build;
        else
            ++c.missing;
        dat.games.push_back(std::move(game));
    }
    for (int u = 0; u < games / 4; ++u) {
        AuditItem item;
        item.name = QStringLiteral("unknown%1.bin").arg(u);
        item.location = QStringLiteral("/collection/misc/") + item.name;
        item.size = 77;
        item.crc = 0xFFFFFFFFu - quint32(u);
        c.items.push_back(item);
    }
    c.dats.push_back(std::move(dat));
    return c;
}

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each game's own archive looked for in every item: games × items.
int reference_correct(const std::vector<DatAudit>& results, const std::vector<AuditItem>& items) {
    int correct = 0;
    for (const DatAudit& d : results)
        for (const GameAudit& g : d.games) {
            const QString target = kTo + u'/' + file_name_for(g.game->name) +
                                   QStringLiteral(".zip");
            QHash<QString, const AuditItem*> held;
            for (const AuditItem& item : items)
                if (item.archive == target) held.insert(item.name, &item);
            if (held.isEmpty() || held.size() != qsizetype(g.game->roms.size())) continue;
            bool all = true;
            for (const DatRom& rom : g.game->roms) {
                const AuditItem* item = held.value(rom.name);
                all = all && item && item_holds(*item, rom);
            }
            correct += all ? 1 : 0;
        }
    return correct;
}

long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

[[noreturn]] void fail(const char* what, int games) {
    std::fprintf(stderr, "bench_plan: check failed at %d games: %s\n", games, what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 7;
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--no-reference"))
            reference = false;
        else
            rounds = std::max(1, arg.toInt());
    }
    std::printf("%8s %8s %10s %10s %9s %7s %12s %9s\n", "games", "items", "match ms", "plan ms",
                "plan/game", "ratio", "reference ms", "ref ratio");
    double previous = 0, previous_reference = 0;
    for (const int games : {5000, 10000, 20000, 40000}) {
        const Corpus c = make(games, 2026);
        std::vector<double> match_times, plan_times, reference_times;
        // The reference grows as games × items: past 20,000 games it is left out.
        const bool with_reference = reference && games <= 20000;
        for (int round = -1; round < rounds; ++round) { // round -1 warms up
            QElapsedTimer t;
            t.start();
            const ItemIndex index(c.items);
            const Matched matched = match_items(c.dats, c.items, index);
            const double matching = ms(t);
            t.restart();
            const std::vector<GamePlan> plans =
                plan_rebuild(matched.results, c.items, index, kTo, false);
            const double planning = ms(t);
            int correct = 0, build = 0, missing = 0;
            for (const GamePlan& p : plans) {
                correct += p.action == GamePlan::Action::Correct;
                build += p.action == GamePlan::Action::Build;
                missing += p.action == GamePlan::Action::Missing;
            }
            if (correct != c.correct || build != c.build || missing != c.missing)
                fail("the plan's actions are not the collection's", games);
            if (with_reference) {
                t.restart();
                const int ref = reference_correct(matched.results, c.items);
                const double referencing = ms(t);
                if (ref != c.correct) fail("the reference's count of correct games", games);
                if (round >= 0) reference_times.push_back(referencing);
            }
            if (round >= 0) {
                match_times.push_back(matching);
                plan_times.push_back(planning);
            }
        }
        const double plan = median(plan_times);
        const double ref = with_reference ? median(reference_times) : 0;
        std::printf("%8d %8zu %10.1f %10.1f %7.2f us %7s %12s %9s\n", games, c.items.size(),
                    median(match_times), plan, plan * 1000.0 / games,
                    previous > 0 ? qPrintable(QString::number(plan / previous, 'f', 2)) : "-",
                    with_reference ? qPrintable(QString::number(ref, 'f', 1)) : "-",
                    with_reference && previous_reference > 0
                        ? qPrintable(QString::number(ref / previous_reference, 'f', 2))
                        : "-");
        previous = plan;
        previous_reference = ref;
    }
    std::printf("peak resident memory: %ld MB\n", peak_kb() / 1024);
    return 0;
}
