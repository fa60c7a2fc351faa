// Where the plan of a rebuild puts games and DATs: names that fit a file system's limit, a DAT
// that would land in the folder's ToSort, names told apart only by their case. Made in memory:
// no file is read or written.

#include "dat/match.h"
#include "dat/plan.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace vt;

namespace {

using Action = GamePlan::Action;

std::uint32_t crc_of(const QByteArray& data) {
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

DatRom rom_of(const QString& name, const QByteArray& data, bool disk = false) {
    DatRom r;
    r.name = name;
    r.sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    r.disk = disk;
    if (!disk) {
        r.size = data.size();
        r.crc = crc_of(data);
    }
    return r;
}

// An item holding `data`: an entry of `archive`, or (archive "") the file `path`; a CHD image
// of the disk whose data it is with `chd`.
AuditItem item_of(const QString& archive, const QString& name, const QByteArray& data,
                  bool chd = false) {
    AuditItem i;
    i.archive = archive;
    i.name = name;
    i.location = archive.isEmpty() ? name : archive + u'/' + name;
    i.size = data.size();
    i.crc = crc_of(data);
    i.sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    i.chd = chd;
    return i;
}

QByteArray data(char seed) {
    return QByteArray(64, seed);
}

const QString kTo = QStringLiteral("/c/out");

struct Planned {
    std::vector<Dat> dats;
    std::vector<AuditItem> items;
    ItemIndex index;
    Matched matched;
    std::vector<GamePlan> plans;

    void plan(bool folder_per_dat, bool ignores_case = true) {
        index = ItemIndex(items);
        matched = match_items(dats, items, index);
        plans = plan_rebuild(matched.results, items, index, kTo, false, folder_per_dat,
                             ignores_case);
    }
    const GamePlan& of(const QString& game) const {
        for (const GamePlan& p : plans)
            if (p.game->name == game) return p;
        ADD_FAILURE() << "no plan for " << game.toStdString();
        return plans.front();
    }
};

Dat dat_of(const QString& name, std::vector<DatGame> games, const QString& folder = {}) {
    Dat d;
    d.name = name;
    d.folder = folder;
    d.games = std::move(games);
    return d;
}

} // namespace

TEST(PlanNames, ADatThatWouldBeTheFoldersToSortHasAFolderOfItsOwn) {
    const QByteArray a = data('a');
    const struct {
        const char* dat;
        const char* folder; // below the DATs' folder
        const char* place;  // below the folder rebuilt into
    } cases[] = {
        {"ToSort", "", "ToSort (DAT)"},
        {"tosort", "", "tosort (DAT)"}, // one folder where case is not told apart
        {"Set", "ToSort/sub", "ToSort (DAT)/sub/Set"},
        {"Set", "toSORT", "toSORT (DAT)/Set"},
        {"ToSort", "nes", "nes/ToSort"}, // deeper down it is no ToSort
        {"ToSorted", "", "ToSorted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.dat);
        Planned t;
        t.dats = {dat_of(c.dat, {{"G", {}, {}, {rom_of("g.bin", a)}}}, c.folder),
                  dat_of("Other", {})};
        t.items = {item_of("", "/c/src/g.bin", a)};
        t.plan(true);
        EXPECT_EQ(dat_place(t.dats[0]), QString(c.place));
        EXPECT_EQ(t.of("G").target, kTo + u'/' + c.place + "/G.zip");
        EXPECT_EQ(t.of("G").action, Action::Build);
    }
}

TEST(PlanNames, NamesPastTheFileSystemsLimitAreShortenedAndStayApart) {
    const QByteArray a = data('a'), b = data('b'), c = data('c');
    // 300 bytes: alike in their first 299.
    const QString long_a = QString(299, u'L') + u'a', long_b = QString(299, u'L') + u'b';
    // Two-byte characters: a cut must not split one.
    const QString accents = QString(150, QChar(0xe9)) + QStringLiteral("!");
    Planned t;
    t.dats = {dat_of(QString(300, u'D'), {{long_a, {}, {}, {rom_of("a.bin", a)}},
                                          {long_b, {}, {}, {rom_of("b.bin", b)}},
                                          {accents, {}, {}, {rom_of("c.bin", c)}}},
                     QString(280, u'F')),
              dat_of("Other", {})};
    t.items = {item_of("", "/c/src/a.bin", a), item_of("", "/c/src/b.bin", b),
               item_of("", "/c/src/c.bin", c)};
    t.plan(true);
    QSet<QString> files;
    for (const GamePlan& p : t.plans) {
        SCOPED_TRACE(p.game->name.left(20).toStdString());
        EXPECT_EQ(p.action, Action::Build) << p.refusal.toStdString();
        EXPECT_TRUE(p.renamed());
        // Every part of its path fits, whole characters each.
        for (const QString& part : p.target.split(u'/')) {
            EXPECT_LE(part.toUtf8().size(), 255) << part.toStdString();
            EXPECT_EQ(QString::fromUtf8(part.toUtf8()), part);
        }
        EXPECT_TRUE(p.file.endsWith(u".zip"));
        files.insert(p.file);
    }
    EXPECT_EQ(files.size(), 3) << "two long names alike at first are two files";
    // The first bytes kept, then "~" and 8 hex digits; as long as fits.
    const QString file_a = t.of(long_a).file;
    EXPECT_TRUE(file_a.startsWith(QString(200, u'L'))) << file_a.toStdString();
    EXPECT_EQ(file_a.toUtf8().size(), 255);
    EXPECT_TRUE(QRegularExpression("~[0-9a-f]{8}\\.zip$").match(file_a).hasMatch())
        << file_a.toStdString();
    EXPECT_TRUE(t.of(accents).file.startsWith(QString(100, QChar(0xe9))));
    // The same name gives the same file every run; the DAT's folder is shortened too.
    EXPECT_EQ(file_name_for(long_a), file_name_for(long_a));
    const QStringList place = dat_place(t.dats[0]).split(u'/');
    ASSERT_EQ(place.size(), 2);
    EXPECT_EQ(place[0], QString(280, u'F').left(246) + place[0].right(9));
    EXPECT_EQ(place[1].toUtf8().size(), 255);
    // Names that fit are left as they are.
    EXPECT_EQ(file_name_for(QString(251, u'x')), QString(251, u'x'));
    EXPECT_EQ(file_name_for(QString(255, u'x'), kNameBytes), QString(255, u'x'));

    // The matcher knows a shortened archive as the game's own: in place, nothing to build.
    t.items.push_back(item_of(kTo + u'/' + dat_place(t.dats[0]) + u'/' + file_a, "a.bin", a));
    t.plan(true);
    EXPECT_EQ(t.of(long_a).action, Action::Correct);
    const GameAudit* audited = nullptr;
    for (const GameAudit& g : t.matched.results[0].games)
        if (g.game->name == long_a) audited = &g;
    ASSERT_NE(audited, nullptr);
    EXPECT_EQ(audited->status, GameStatus::Complete);
}

TEST(PlanNames, GamesWhoseNamesDifferOnlyInCaseMeetOnlyWhereTheFolderIgnoresCase) {
    const QByteArray a = data('a'), b = data('b'), c = data('c'), d = data('d');
    Planned t;
    t.dats = {dat_of("Set", {{"Klax", {}, {}, {rom_of("k.bin", a)}},
                             {"klax", {}, {}, {rom_of("k.bin", b)}},
                             {"KLAX", {}, {}, {rom_of("k.bin", c)}},
                             // Two names that are one file name on any file system: both stay.
                             {"Meet:A", {}, {}, {rom_of("m.bin", d)}},
                             {"Meet?A", {}, {}, {rom_of("m.bin", d)}}})};
    t.items = {item_of("", "/c/a", a), item_of("", "/c/b", b), item_of("", "/c/c", c),
               item_of("", "/c/d", d)};

    t.plan(false, false);
    for (const char* game : {"Klax", "klax", "KLAX"}) {
        EXPECT_EQ(t.of(game).action, Action::Build) << game;
        EXPECT_EQ(t.of(game).target, kTo + u'/' + game + ".zip");
    }
    EXPECT_EQ(t.of("Meet:A").refusal, "Meet_A.zip is the file of Meet?A too");
    EXPECT_EQ(t.of("Meet?A").refusal, "Meet_A.zip is the file of Meet:A too");

    t.plan(false, true);
    EXPECT_EQ(t.of("Klax").action, Action::Build);
    EXPECT_EQ(t.of("klax").action, Action::Refused);
    EXPECT_EQ(t.of("klax").refusal, "klax.zip is the file of Klax too (the folder ignores case)");
    EXPECT_EQ(t.of("KLAX").refusal, "KLAX.zip is the file of Klax too (the folder ignores case)");
    EXPECT_EQ(t.of("Meet:A").action, Action::Refused);
    EXPECT_EQ(t.of("Meet?A").action, Action::Refused);

    // In folders of their own, games of two DATs never meet.
    t.dats.push_back(dat_of("Other", {{"klax", {}, {}, {rom_of("k.bin", a)}}}));
    t.plan(true, true);
    EXPECT_EQ(t.plans.back().target, kTo + "/Other/klax.zip");
    EXPECT_EQ(t.plans.back().action, Action::Build);
}

TEST(PlanNames, DisksOfAGameWhoseNamesDifferOnlyInCaseRefuseIt) {
    const QByteArray d1 = data('1'), d2 = data('2'), r = data('r');
    Planned t;
    t.dats = {dat_of("Set", {{"Game", {}, {}, {rom_of("g.bin", r), rom_of("disc", d1, true),
                                               rom_of("DISC", d2, true)}},
                             {"Fine", {}, {}, {rom_of("disc", d1, true), rom_of("disc2", d2, true)}}})};
    t.items = {item_of("", "/c/src/g.bin", r), item_of("", "/c/src/one.chd", d1, true),
               item_of("", "/c/src/two.chd", d2, true)};
    for (const bool ignores_case : {false, true}) {
        SCOPED_TRACE(ignores_case ? "a folder that ignores case" : "a folder that keeps it");
        t.plan(false, ignores_case);
        EXPECT_EQ(t.of("Game").action, Action::Refused);
        EXPECT_EQ(t.of("Game").refusal, "its disks \"disc\" and \"DISC\" differ only in case");
        EXPECT_EQ(t.of("Fine").action, Action::Build);
    }
}
