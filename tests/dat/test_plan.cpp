// The matcher's rule and index, and the rebuild's plan, on DATs and items made in memory: no
// file is read or written.

#include "dat/audit_report.h"
#include "dat/match.h"
#include "dat/plan.h"
#include "dat/verify.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace vt;

namespace {

// zlib's CRC-32 seeded with 0 over the whole buffer, the same value the tests store in both
// DatRom::crc and AuditItem::crc, so the two sides compare equal for the same data.
std::uint32_t crc_of(const QByteArray& data) {
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// The raw digest bytes, not hex text, as DatRom::sha1 and AuditItem::sha1 are compared here.
QByteArray sha1_of(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// A ROM listed with size, CRC and SHA-1 all known; the tests then clear or reset single fields to
// build partial listings.
DatRom rom_of(const QString& name, const QByteArray& data) {
    DatRom r;
    r.name = name;
    r.size = data.size();
    r.crc = crc_of(data);
    r.sha1 = sha1_of(data);
    return r;
}

// An item holding `data`: an entry of `archive`, or (archive "") the file `path`.
AuditItem item_of(const QString& archive, const QString& name, const QByteArray& data,
                  bool with_sha1 = false) {
    AuditItem i;
    i.archive = archive;
    i.name = name;
    // Entries are located as archive + "/" + name, which is what the holder checks compare
    // against, e.g. kTo + "/Loose.zip/l1.bin".
    i.location = archive.isEmpty() ? name : archive + u'/' + name;
    i.size = data.size();
    i.crc = crc_of(data);
    // By default the item's SHA-1 stays unknown; the "SHA-1 unknown to the item" cases depend on
    // that.
    if (with_sha1) i.sha1 = sha1_of(data);
    return i;
}

// Games are appended in call order, and the bad-dump test reads the audit's games back by that
// same order.
void add_game(Dat& dat, const char* name, std::vector<DatRom> roms) {
    DatGame g;
    g.name = name;
    g.roms = std::move(roms);
    dat.games.push_back(std::move(g));
}

// The first byte is set to the size, so data('b', 100) differs from data('b') in its bytes as well
// as its length.
QByteArray data(char seed, int size = 64) {
    QByteArray out(size, seed);
    out[0] = char(size);
    return out;
}

// The folder rebuilt into: an item whose archive is kTo + "/<game>.zip" is that game's own copy,
// which is how "Correct" ends up Correct.
const QString kTo = QStringLiteral("/c/out");

// A DAT, the items, and the plan of them.
struct Planned {
    std::vector<Dat> dats;
    std::vector<AuditItem> items;
    // Rebuilt from items on every plan(), so items pushed or changed after a first plan are seen.
    ItemIndex index;
    Matched matched;
    std::vector<GamePlan> plans;

    // Index, match, then plan, in that order, since plan_rebuild takes the match results and the
    // same index; calling it again after editing dats or items redoes all three steps.
    void plan(bool incomplete = false, bool folder_per_dat = false) {
        index = ItemIndex(items);
        matched = match_items(dats, items, index);
        plans = plan_rebuild(matched.results, items, index, kTo, incomplete, folder_per_dat);
    }
    // A linear search by name. On a miss it records a non-fatal failure and returns the first plan
    // so the test goes on; plans must not be empty.
    const GamePlan& of(const char* game) const {
        for (const GamePlan& p : plans)
            if (p.game->name == QLatin1String(game)) return p;
        ADD_FAILURE() << "no plan for " << game;
        return plans.front();
    }
};

} // namespace

TEST(Match, TheOneRuleOfWhenAnItemHoldsARom) {
    const QByteArray a = data('a'), b = data('b');
    DatRom crc_only = rom_of("r", a);
    // With the SHA-1 cleared, only size and CRC are left to compare.
    crc_only.sha1.clear();
    DatRom no_size = rom_of("r", a);
    // A size of -1 is how these tests list a ROM with no size; only its CRC is then compared.
    no_size.size = -1;
    DatRom sha1_only = rom_of("r", a);
    // crc is optional, so reset() leaves the ROM with size and SHA-1 only.
    sha1_only.crc.reset();
    DatRom md5_only;
    md5_only.name = "r";
    md5_only.size = a.size();
    md5_only.md5 = QCryptographicHash::hash(a, QCryptographicHash::Md5);
    // A name and a size but no checksum; by the cases below no item holds it.
    DatRom nothing;
    nothing.name = "r";
    nothing.size = a.size();
    // A disk is listed by its SHA-1 alone and, by the cases below, only a CHD item holds it.
    DatRom disk;
    disk.name = "d";
    disk.disk = true;
    disk.sha1 = sha1_of(a);

    AuditItem plain = item_of("", "x", a);
    AuditItem hashed = item_of("", "x", a, true);
    // Same size and CRC as hashed but another SHA-1: when both sides know a SHA-1 and they
    // disagree, the CRC match does not count.
    AuditItem same_crc_other_sha1 = hashed;
    same_crc_other_sha1.sha1 = sha1_of(b);
    AuditItem damaged = hashed;
    damaged.damaged = true;
    AuditItem wrong_size = plain;
    wrong_size.size += 1;
    AuditItem with_md5 = plain;
    with_md5.md5 = md5_only.md5;
    AuditItem chd;
    chd.chd = true;
    chd.sha1 = sha1_of(a);

    struct Case {
        const char* what;
        // The cases hold references, so the items and ROMs above must outlive the table, which
        // they do as locals of the test.
        const AuditItem& item;
        const DatRom& rom;
        bool holds;
    };
    const DatRom full = rom_of("r", a);
    const Case cases[] = {
        {"size and CRC, SHA-1 unknown to the item", plain, full, true},
        {"size, CRC and SHA-1", hashed, full, true},
        {"the SHA-1 both sides know differs", same_crc_other_sha1, full, false},
        {"a damaged item holds nothing", damaged, full, false},
        {"another size", wrong_size, full, false},
        {"a ROM without a size: its CRC", plain, no_size, true},
        {"a ROM with a CRC only", plain, crc_only, true},
        {"a ROM with a SHA-1 only, the item's unknown", plain, sha1_only, false},
        {"a ROM with a SHA-1 only, the item's known", hashed, sha1_only, true},
        {"a ROM with an MD5 only", with_md5, md5_only, true},
        {"a ROM with no checksum is held by nothing", hashed, nothing, false},
        {"a disk by its CHD's SHA-1", chd, disk, true},
        {"a disk is no file's", hashed, disk, false},
        {"a CHD is no ROM's", chd, full, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(item_holds(c.item, c.rom), c.holds) << c.what;

    // Data read back holds a ROM only when what the ROM asks for was computed.
    Hashes h;
    h.size = a.size();
    h.crc = crc_of(a);
    EXPECT_FALSE(data_holds(h, full)) << "its SHA-1 was asked for and is not there";
    h.sha1 = sha1_of(a);
    EXPECT_TRUE(data_holds(h, full));
    h.sha1 = sha1_of(b);
    EXPECT_FALSE(data_holds(h, full));
}

TEST(Match, TheIndexFindsByEveryKeyAndByArchive) {
    const QByteArray a = data('a'), b = data('b', 100);
    std::vector<AuditItem> items = {
        item_of("/c/x.zip", "a.bin", a, true),
        item_of("", "/c/b.bin", b),
        item_of("/c/x.zip", "bad.bin", b),
    };
    items[2].damaged = true;
    const ItemIndex index(items);
    // The lookup returns a range, copied into a vector to compare; only item 0 holds a.
    EXPECT_EQ(std::vector<int>(index.by_size_and_crc(a.size(), crc_of(a)).begin(),
                               index.by_size_and_crc(a.size(), crc_of(a)).end()),
              std::vector<int>{0});
    // Items 1 and 2 both hold b, but item 2 is damaged, so only one is found.
    EXPECT_EQ(index.by_crc(crc_of(b)).size(), 1u) << "the damaged copy is left out";
    EXPECT_EQ(index.by_sha1(sha1_of(a)).size(), 1u);
    // Item 1 was made without a SHA-1, so b is not found by SHA-1 even though an undamaged item
    // holds it.
    EXPECT_TRUE(index.by_sha1(sha1_of(b)).empty());
    EXPECT_EQ(index.in_archive("/c/x.zip").size(), 2u) << "an archive's damaged entries too";
    // A loose file has an empty archive, so its own path names no archive.
    EXPECT_TRUE(index.in_archive("/c/b.bin").empty());
}

TEST(Plan, EachGameGetsOneActionFromWhatTheIndexHolds) {
    const QByteArray c1 = data('c'), l1 = data('l'), l2 = data('m'), p1 = data('p'),
                     p2 = data('q'), x1 = data('x'), e1 = data('e'), d1 = data('d'),
                     w1 = data('w');
    Dat dat;
    dat.name = "Set";
    // The lambda appends to dat by reference; the DAT is copied into t.dats only after every game
    // is added.
    const auto game = [&](const char* name, std::vector<DatRom> roms) {
        add_game(dat, name, std::move(roms));
    };
    DatRom nodump;
    nodump.name = "never.bin";
    nodump.status = DatRom::Status::NoDump;
    game("Correct", {rom_of("c.bin", c1)});
    game("Loose", {rom_of("l1.bin", l1), rom_of("l2.bin", l2)});
    game("Partly", {rom_of("p1.bin", p1), rom_of("p2.bin", p2)});
    game("Gone", {rom_of("g.bin", data('g'))});
    game("Nothing", {nodump});
    game("Extra", {rom_of("x.bin", x1)});
    game("Damaged", {rom_of("e.bin", e1)});
    game("Wrong", {rom_of("w.bin", w1)});
    game("Bad:Name?", {rom_of("d.bin", d1)});

    Planned t;
    t.dats.push_back(dat);
    // The order matters for Loose's l1.bin: the archive copy is scanned first (index 2), then the
    // loose file (3), then the copy in place (4), and the holders come back in the reverse of that
    // order.
    t.items = {
        item_of(kTo + "/Correct.zip", "c.bin", c1),
        item_of("", "/c/src/l2.bin", l2),
        item_of("/c/src/any.zip", "l1.bin", l1),
        item_of("", "/c/src/l1.bin", l1),
        item_of(kTo + "/Loose.zip", "l1.bin", l1),
        item_of("", "/c/src/p1.bin", p1),
        item_of(kTo + "/Extra.zip", "x.bin", x1),
        item_of(kTo + "/Extra.zip", "notes.txt", "a note"),
        item_of(kTo + "/Damaged.zip", "e.bin", e1),
        item_of("", "/c/src/e.bin", e1),
        item_of(kTo + "/Wrong.zip", "w.bin", data('z')),
        item_of("", "/c/src/w.bin", w1),
        item_of("", "/c/src/d.bin", d1),
    };
    // Item 8 is the e.bin inside Damaged.zip; once damaged, the loose /c/src/e.bin is the game's
    // only holder.
    t.items[8].damaged = true;
    t.plan();
    using Action = GamePlan::Action;
    struct Case {
        const char* game;
        Action action;
        int found, of;
    };
    // Partly has 1 of 2 found and is Incomplete, not built, because incomplete is false here;
    // Nothing lists only a no-dump ROM, so it has 0 to find.
    const Case cases[] = {
        {"Correct", Action::Correct, 1, 1},   {"Loose", Action::Build, 2, 2},
        {"Partly", Action::Incomplete, 1, 2}, {"Gone", Action::Missing, 0, 1},
        {"Nothing", Action::NothingToLookFor, 0, 0},
        {"Extra", Action::Build, 1, 1},   // its archive holds a note too
        {"Damaged", Action::Build, 1, 1}, // its own copy fails its check
        {"Wrong", Action::Build, 1, 1},   // its archive holds other data under the name
        {"Bad:Name?", Action::Build, 1, 1},
    };
    for (const Case& c : cases) {
        const GamePlan& p = t.of(c.game);
        EXPECT_EQ(p.action, c.action) << c.game;
        EXPECT_EQ(p.found(), c.found) << c.game;
        EXPECT_EQ(p.of, c.of) << c.game;
        // With folder_per_dat false, every target is kTo joined with the game's file name.
        EXPECT_EQ(p.target, kTo + u'/' + p.file) << c.game;
    }
    // ':' and '?' each become '_', so the file differs from the game's name and renamed() is true.
    EXPECT_TRUE(t.of("Bad:Name?").renamed());
    EXPECT_EQ(t.of("Bad:Name?").file, "Bad_Name_.zip");
    EXPECT_FALSE(t.of("Loose").renamed());

    // The copy in place first, then loose files, then other archives, each in the scan's order.
    const RomPlan& l1_plan = t.of("Loose").wanted[0];
    ASSERT_EQ(l1_plan.rom->name, "l1.bin");
    ASSERT_EQ(l1_plan.holders.size(), 3u);
    EXPECT_EQ(l1_plan.holders[0]->location, kTo + "/Loose.zip/l1.bin");
    EXPECT_EQ(l1_plan.holders[1]->location, "/c/src/l1.bin");
    EXPECT_EQ(l1_plan.holders[2]->location, "/c/src/any.zip/l1.bin");
    // The damaged copy inside Damaged.zip is left out of the holders, leaving only the loose file.
    EXPECT_EQ(t.of("Damaged").wanted[0].holders.size(), 1u) << "the damaged copy holds nothing";

    // Building incomplete games on request: a game with some ROMs found is built.
    t.plan(true);
    EXPECT_EQ(t.of("Partly").action, Action::Build);
    EXPECT_EQ(t.of("Partly").found(), 1);
    EXPECT_EQ(t.of("Gone").action, Action::Missing);
}

// MAME lists a ROM loaded into two memory regions twice: one entry, looked for once.
TEST(Plan, TheSameRomListedTwiceInAGameIsOneEntry) {
    // sm1.sm1 is listed twice with the same data, yet of is 2, and wanted keeps the order of first
    // listing.
    const QByteArray a = data('a'), b = data('b');
    Dat dat;
    dat.name = "Arcade";
    dat.games = {DatGame{"neogeo", {}, {}, {rom_of("sm1.sm1", a), rom_of("sp1.sp1", b),
                                             rom_of("sm1.sm1", a)}}};
    Planned t;
    t.dats = {dat};
    t.items = {item_of("", "/c/a", a), item_of("", "/c/b", b)};
    t.plan();
    const GamePlan& p = t.of("neogeo");
    // The refusal is printed so a failure shows why the game was not built.
    EXPECT_EQ(p.action, GamePlan::Action::Build) << p.refusal.toStdString();
    EXPECT_EQ(p.of, 2);
    ASSERT_EQ(p.wanted.size(), 2u);
    EXPECT_EQ(p.wanted[0].rom->name, "sm1.sm1");
    EXPECT_EQ(p.wanted[1].rom->name, "sp1.sp1");
}

TEST(Plan, GamesThatCannotBeWrittenSafelyAreRefusedWithTheReason) {
    const QByteArray a = data('a'), b = data('b'), c = data('c'), d = data('d');
    Dat first, second;
    first.name = "First";
    second.name = "Second";
    // An entry name that climbs out of the archive with "../".
    DatGame unsafe{"Unsafe", {}, {}, {rom_of("../up.bin", a)}};
    // One name listed for two different contents (b and c).
    DatGame twice{"Twice", {}, {}, {rom_of("t.bin", b), rom_of("t.bin", c)}};
    DatGame unsafe_disk{"Unsafe disk", {}, {}, {rom_of("l.bin", c)}};
    unsafe_disk.roms.push_back(rom_of("../disk", c));
    unsafe_disk.roms.back().disk = true;
    // Games of two DATs whose names both become Meet_A.zip in the same folder; each refusal names
    // the other game and its DAT.
    DatGame meet_a{"Meet/A", {}, {}, {rom_of("m.bin", d)}};
    DatGame meet_b{"Meet?A", {}, {}, {rom_of("m.bin", d)}};
    first.games = {unsafe, twice, unsafe_disk, meet_a};
    second.games = {meet_b};
    Planned t;
    t.dats = {first, second};
    t.items = {item_of("", "/c/a", a), item_of("", "/c/b", b), item_of("", "/c/c", c),
               item_of("", "/c/d", d)};
    t.plan();
    // Every game of both DATs is refused, so nothing is built on this run.
    for (const GamePlan& p : t.plans)
        EXPECT_EQ(p.action, GamePlan::Action::Refused) << p.game->name.toStdString();
    EXPECT_EQ(t.of("Unsafe").refusal, "\"../up.bin\" is no safe entry name");
    EXPECT_TRUE(t.of("Twice").refusal.startsWith("it names the ROM \"t.bin\" twice, for "))
        << t.of("Twice").refusal.toStdString();
    EXPECT_EQ(t.of("Unsafe disk").refusal, "\"../disk\" is no safe disk name");
    EXPECT_EQ(t.of("Meet/A").refusal, "Meet_A.zip is the file of Meet?A of Second too")
        << "games of two DATs meet under one file";
    EXPECT_EQ(t.of("Meet?A").refusal, "Meet_A.zip is the file of Meet/A of First too");

    // Each DAT in a folder of its own (the DAT's folder below the DATs' folder, then its name,
    // both made valid names): the two no longer meet.
    t.dats[0].folder = "nes/./sub";
    t.dats[1].name = "Se:cond";
    t.plan(false, true);
    EXPECT_EQ(t.of("Meet/A").target, kTo + "/nes/sub/First/Meet_A.zip");
    EXPECT_EQ(t.of("Meet/A").shown, "nes/sub/First/Meet_A.zip");
    EXPECT_EQ(t.of("Meet?A").target, kTo + "/Se_cond/Meet_A.zip");
    EXPECT_EQ(t.of("Meet?A").action, GamePlan::Action::Build);
    EXPECT_EQ(t.of("Meet/A").action, GamePlan::Action::Build);
}

TEST(Match, BadDumpsAreLookedForAndGamesWithNothingToFindStandApart) {
    const QByteArray bad = data('b'), sizeless = data('s'), good = data('g');
    Dat dat;
    dat.name = "Set";
    const auto game = [&](const char* name, std::vector<DatRom> roms) {
        add_game(dat, name, std::move(roms));
    };
    // A bad dump is still looked for: found in its own archive it makes OnlyBad Complete.
    DatRom bad_dump = rom_of("bad.bin", bad);
    bad_dump.status = DatRom::Status::BadDump;
    // Not found anywhere, a bad dump makes its game Missing rather than having nothing to find.
    DatRom bad_gone = rom_of("gone.bin", data('x'));
    bad_gone.status = DatRom::Status::BadDump;
    DatRom never;
    never.name = "never.bin";
    never.status = DatRom::Status::NoDump;
    DatRom unsized = rom_of("s.bin", sizeless);
    unsized.size = -1;
    DatRom unhashed; // listed with a size and nothing to tell it by
    unhashed.name = "u.bin";
    unhashed.size = 10;
    game("OnlyBad", {bad_dump});
    game("BadGone", {bad_gone});
    game("Never", {never});
    game("NoRoms", {});
    game("Unhashed", {unhashed});
    game("Sizeless", {unsized});
    // The no-dump ROM is not counted, so Mixed is complete with 1 of 1.
    game("Mixed", {rom_of("g.bin", good), never});
    const QByteArray hashed = data('h');
    DatRom sha1_only = rom_of("h.bin", hashed); // no size, no CRC: its SHA-1 alone
    sha1_only.size = -1;
    sha1_only.crc.reset();
    game("Sha1Only", {sha1_only});
    const std::vector<AuditItem> items = {
        item_of(kTo + "/OnlyBad.zip", "bad.bin", bad),
        item_of(kTo + "/Sizeless.zip", "s.bin", sizeless),
        item_of(kTo + "/Mixed.zip", "g.bin", good),
        item_of(kTo + "/Sha1Only.zip", "h.bin", hashed, true),
    };
    const std::vector<Dat> dats{dat};
    // A ROM listed with its SHA-1 alone may be any entry of any size: every entry's SHA-1 is
    // needed to find it.
    EXPECT_TRUE(MatchNeeds(dats).sha1(12345, 0x01020304u));
    const ItemIndex index(items);
    const Matched m = match_items(dats, items, index);
    // One DAT gives one audit result.
    ASSERT_EQ(m.results.size(), 1u);
    const DatAudit& d = m.results[0];
    const struct {
        const char* game;
        GameStatus status;
        int found, of;
    } want[] = {
        {"OnlyBad", GameStatus::Complete, 1, 1},       {"BadGone", GameStatus::Missing, 0, 1},
        {"Never", GameStatus::NothingToFind, 0, 0},    {"NoRoms", GameStatus::NothingToFind, 0, 0},
        {"Unhashed", GameStatus::NothingToFind, 0, 0}, {"Sizeless", GameStatus::Complete, 1, 1},
        {"Mixed", GameStatus::Complete, 1, 1},         {"Sha1Only", GameStatus::Complete, 1, 1},
    };
    // Games come back in the order the DAT lists them, the same order as the want table.
    ASSERT_EQ(d.games.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].game);
        EXPECT_EQ(d.games[i].game->name, QLatin1String(want[i].game));
        EXPECT_EQ(d.games[i].status, want[i].status);
        EXPECT_EQ(d.games[i].found, want[i].found);
        EXPECT_EQ(d.games[i].of, want[i].of);
    }
    // Complete counts OnlyBad, Sizeless, Mixed and Sha1Only; missing counts BadGone; nothing
    // counts Never, NoRoms and Unhashed. The summary's "of 5" leaves those three out of the 8
    // games.
    EXPECT_EQ(d.complete, 4);
    EXPECT_EQ(d.missing, 1);
    EXPECT_EQ(d.nothing, 3);
    EXPECT_EQ(audit_summary(d), QStringLiteral("Set: 4 of 5 games complete, 0 partial, 1 missing; "
                                               "0 unknown, 0 damaged; 3 games have nothing to "
                                               "find"));
}
