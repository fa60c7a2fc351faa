// The games a collector keeps: what a name's tags say, the filters that leave games out, and the
// choice of one game per family, with why the others were not kept.

#include "dat/audit.h"
#include "dat/audit_report.h"
#include "dat/dat_filters.h"
#include "dat/game_names.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

// Tests which games of a DAT are kept: what name_tags reads from the tags in a game's name, the
// filters that leave games out, and the choice of one game per family with the reason given for
// each other game. Each test builds a Logiqx DAT through dat_of from DatGameSpec values made by
// game, runs filter_dats with a DatFilters, and compares the kept names, read in DAT order by
// names, and the FamilyChoice entries in DatChoices with its expected values. Tables of cases run
// in a loop under SCOPED_TRACE, so a failure names the case it came from.
Dat dat_of(const std::vector<DatGameSpec>& games, const QString& forcemerging = {}) {
    // The TempDir holds the DAT file only while read_dat reads it. A failed read is an EXPECT
    // failure rather than an abort, so the test goes on with the Dat as it then stands.
    TempDir dir;
    Dat dat;
    EXPECT_TRUE(
        read_dat(dir.write("f.dat", logiqx_dat("F", games, forcemerging).toUtf8()), &dat).ok());
    return dat;
}

DatGameSpec game(const char* name, char seed, const char* cloneof = "") {
    // Each game gets one ROM named after its seed, with data built from that seed, so games given
    // different seeds have different ROM names and data.
    DatGameSpec g{QString::fromUtf8(name), {{QStringLiteral("%1.bin").arg(seed), rom(300, seed)}}};
    // An empty cloneof gives a game with no parent.
    g.cloneof = QString::fromUtf8(cloneof);
    return g;
}

QStringList names(const Dat& dat) {
    // The list keeps the DAT's order, so comparing it with a QStringList checks order as well as
    // membership.
    QStringList out;
    for (const DatGame& g : dat.games)
        out << g.name;
    return out;
}

// A family of regional variants, revisions and releases, without parent/clone data.
std::vector<DatGameSpec> variants() {
    // Stripped of tags, five of these names share the title "Game" and two share "Other". No
    // cloneof is set, so any family must come from the titles.
    return {game("Game (Japan)", 'j'),        game("Game (Europe) (En,Fr,De)", 'e'),
            game("Game (USA)", 'u'),          game("Game (USA) (Rev 1)", 'r'),
            game("Game (USA) (Beta)", 'b'),   game("Other (USA) (Unl)", 'o'),
            game("Other (Japan) [b]", 'x')};
}

} // namespace

TEST(GameNames, TagsSayRegionsLanguagesRevisionsAndReleases) {
    struct Case {
        const char* name;
        const char* title;
        QStringList regions, languages;
        std::vector<int> revision;
        const char* prerelease;
        bool unlicensed, verified, bad;
    };
    // Languages not written in the name come from the region, as with USA giving En and Japan
    // giving Ja. "Rev A" reads as revision {1} and "v1.10" as {1, 10}. [!] sets verified and [b1]
    // sets bad.
    const Case cases[] = {
        {"Game (USA, Europe)", "Game", {"USA", "Europe"}, {"En"}, {}, "", false, false, false},
        {"Game (Japan) (Rev 2)", "Game", {"Japan"}, {"Ja"}, {2}, "", false, false, false},
        {"Game (Europe) (En,Fr,De) (Rev A)", "Game", {"Europe"}, {"En", "Fr", "De"}, {1}, "",
         false, false, false},
        {"Game (USA) (v1.10)", "Game", {"USA"}, {"En"}, {1, 10}, "", false, false, false},
        {"Game (USA) (Beta 2)", "Game", {"USA"}, {"En"}, {}, "Beta", false, false, false},
        {"Game (Germany) (Proto)", "Game", {"Germany"}, {"De"}, {}, "Proto", false, false, false},
        {"Game (Asia) (Unl)", "Game", {"Asia"}, {"En"}, {}, "", true, false, false},
        {"Game (1994)(Maker)[!]", "Game", {}, {}, {}, "", false, true, false},
        {"Game [b1]", "Game", {}, {}, {}, "", false, false, true},
        // Words that look like tags but are not: no region, no revision.
        {"Revenge (Eur) (Rev)", "Revenge", {}, {}, {}, "", false, false, false},
        {"Half (open", "Half (open", {}, {}, {}, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NameTags t = name_tags(QString::fromUtf8(c.name));
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.regions, c.regions);
        EXPECT_EQ(t.languages, c.languages);
        EXPECT_EQ(t.revision, c.revision);
        EXPECT_EQ(t.prerelease, c.prerelease);
        EXPECT_EQ(t.unlicensed, c.unlicensed);
        EXPECT_EQ(t.verified, c.verified);
        EXPECT_EQ(t.bad, c.bad);
    }
    // region_named matches regardless of case and returns the full region name. A name it does not
    // know gives a value that tests false.
    EXPECT_EQ(region_named("eur"), "Europe");
    EXPECT_EQ(region_named("USA"), "USA");
    EXPECT_FALSE(region_named("Atlantis"));
    EXPECT_EQ(language_named("fr"), "Fr");
}

TEST(OneGamePerFamily, TheChoiceFollowsThePreferencesThenTheReleaseAndSaysWhy) {
    struct Case {
        const char* what;
        QStringList regions, languages;
        const char* kept;
        std::vector<std::pair<QString, QString>> others;
    };
    // First case traced: USA and then Europe are preferred, so Japan and Europe lose on region. Of
    // the two USA games, Rev 1 beats the plain release as the newer revision, and Beta is dropped
    // as not retail. With Korea, no preference matches and the rest of the order decides, which
    // gives the same game.
    const Case cases[] = {
        {"USA first: the newest revision of it",
         {"USA", "Europe"},
         {},
         "Game (USA) (Rev 1)",
         {{"Game (Japan)", "region Japan less preferred"},
          {"Game (Europe) (En,Fr,De)", "region Europe less preferred"},
          {"Game (USA)", "an older revision"},
          {"Game (USA) (Beta)", "not retail (Beta)"}}},
        {"Europe first", {"Europe", "USA"}, {}, "Game (Europe) (En,Fr,De)", {}},
        {"a language before the rest", {}, {"Fr"}, "Game (Europe) (En,Fr,De)", {}},
        {"no preference met: the rest of the order", {"Korea"}, {}, "Game (USA) (Rev 1)", {}},
    };
    const Dat dat = dat_of(variants());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DatFilters f;
        f.one_per_family = true;
        f.prefer_regions = c.regions;
        f.prefer_languages = c.languages;
        DatChoices choices;
        const std::vector<Dat> out = filter_dats({dat}, f, &choices);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(names(out.front()).front(), c.kept);
        // The checks below take the first family listed to be "Game".
        ASSERT_FALSE(choices.families.empty());
        const FamilyChoice& game = choices.families.front();
        EXPECT_EQ(game.family, "Game");
        EXPECT_EQ(game.kept, c.kept);
        // The Game family has five members and one is kept, so four others are listed whatever the
        // preferences.
        EXPECT_EQ(game.others.size(), 4u);
        // Cases with an empty others list check only the kept game and the count.
        if (!c.others.empty()) {
            EXPECT_EQ(game.others, c.others);
        }
        // The same choice every time, whatever order the DAT lists the family in.
        std::vector<DatGameSpec> reversed = variants();
        // The reversed list is read as a new DAT. Only containment is checked, because Other's
        // family also leaves a game in the output.
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(names(filter_dats({dat_of(reversed)}, f).front()).contains(c.kept), true);
    }
}

TEST(OneGamePerFamily, FamiliesComeFromParentsWhereTheDatHasThem) {
    // Names alike but not one family, and a family whose names differ.
    const Dat dat = dat_of({game("Alpha (USA)", 'a'), game("Alpha (Japan)", 'b'),
                            game("Alpha Zwei (Japan)", 'c', "Alpha (USA)"),
                            game("Beta (Japan)", 'd')});
    DatFilters f;
    f.one_per_family = true;
    f.prefer_regions = {"Japan"};
    DatChoices choices;
    EXPECT_EQ(names(filter_dats({dat}, f, &choices).front()),
              (QStringList{"Alpha (Japan)", "Alpha Zwei (Japan)", "Beta (Japan)"}));
    // Only one family has more than one member, and games alone in their family add no
    // FamilyChoice, so exactly one is listed.
    ASSERT_EQ(choices.families.size(), 1u);
    // The line reads "Family <family>: kept <kept>;" followed by "<other>: <why>" for each game
    // left out. The family takes its parent's name.
    EXPECT_EQ(family_line(choices.families.front()),
              "Family Alpha (USA): kept Alpha Zwei (Japan); Alpha (USA): region USA less "
              "preferred");
}

TEST(DatFilters, FiltersLeaveGamesOutBeforeTheChoiceAndSayWhy) {
    DatGameSpec bad_dump = game("Third (USA)", 'z');
    // The name carries no [b] tag, so the no_bad filter can drop this game only through the ROM's
    // status.
    bad_dump.roms.front().status = "baddump";
    std::vector<DatGameSpec> games = variants();
    games.push_back(bad_dump);
    DatGameSpec bios{"bios", {{"bios.bin", rom(100, 'q')}}};
    bios.isbios = true;
    games.push_back(bios);
    const Dat dat = dat_of(games);
    struct Case {
        const char* what;
        DatFilters filters;
        QStringList kept;
    };
    // Traced for all: retail drops the Beta, and no_bad drops "Other (Japan) [b]" and "Third
    // (USA)". Of the four Game variants left, Japan is preferred. Other keeps its only remaining
    // game, and the bios stays.
    DatFilters retail, unlicensed, usa, french, bad, no_bios, all;
    retail.only_retail = true;
    unlicensed.no_unlicensed = true;
    usa.only_regions = {"USA"};
    french.only_languages = {"Fr"};
    bad.no_bad = true;
    no_bios.no_bios = true;
    all = retail;
    all.no_bad = true;
    all.one_per_family = true;
    all.prefer_regions = {"Japan"};
    // The kept lists follow DAT order. The USA and French cases keep the bios even though its name
    // has no region or language.
    const Case cases[] = {
        {"retail", retail,
         {"Game (Japan)", "Game (Europe) (En,Fr,De)", "Game (USA)", "Game (USA) (Rev 1)",
          "Other (USA) (Unl)", "Other (Japan) [b]", "Third (USA)", "bios"}},
        {"licensed", unlicensed,
         {"Game (Japan)", "Game (Europe) (En,Fr,De)", "Game (USA)", "Game (USA) (Rev 1)",
          "Game (USA) (Beta)", "Other (Japan) [b]", "Third (USA)", "bios"}},
        {"USA (a BIOS stays: others need it)", usa,
         {"Game (USA)", "Game (USA) (Rev 1)", "Game (USA) (Beta)", "Other (USA) (Unl)",
          "Third (USA)", "bios"}},
        {"French", french, {"Game (Europe) (En,Fr,De)", "bios"}},
        {"no bad dumps", bad,
         {"Game (Japan)", "Game (Europe) (En,Fr,De)", "Game (USA)", "Game (USA) (Rev 1)",
          "Game (USA) (Beta)", "Other (USA) (Unl)", "bios"}},
        {"no BIOS", no_bios,
         {"Game (Japan)", "Game (Europe) (En,Fr,De)", "Game (USA)", "Game (USA) (Rev 1)",
          "Game (USA) (Beta)", "Other (USA) (Unl)", "Other (Japan) [b]", "Third (USA)"}},
        {"filters, then the choice", all,
         {"Game (Japan)", "Other (USA) (Unl)", "bios"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DatChoices choices;
        EXPECT_EQ(names(filter_dats({dat}, c.filters, &choices).front()), c.kept);
        // Every game left out is said, with why.
        qsizetype said = 0;
        // Games dropped by a filter are listed in choices.families too, not only those that lost a
        // family choice.
        for (const FamilyChoice& f : choices.families)
            for (const auto& [name, why] : f.others) {
                EXPECT_FALSE(c.kept.contains(name)) << name.toStdString();
                EXPECT_FALSE(why.isEmpty()) << name.toStdString();
                ++said;
            }
        // games holds nine: the seven variants, the bad dump and the bios.
        EXPECT_EQ(said, qsizetype(games.size()) - c.kept.size());
    }
}

TEST(DatFilters, OneGamePerFamilyKeepsSelfContainedSetsOnly) {
    DatFilters f;
    f.one_per_family = true;
    // filters_conflict gives an empty value when the filters can run together. One game per family
    // with the default merge mode is one such case.
    EXPECT_TRUE(filters_conflict(f).isEmpty());
    for (const MergeMode mode : {MergeMode::Split, MergeMode::Merged}) {
        f.merge = mode;
        EXPECT_FALSE(filters_conflict(f).isEmpty()) << merge_mode_name(mode);
    }
    DatFilters no_bios;
    no_bios.no_bios = true;
    // Leaving out BIOS sets conflicts with non-merged sets but not with full non-merged ones.
    no_bios.merge = MergeMode::NonMerged;
    EXPECT_FALSE(filters_conflict(no_bios).isEmpty());
    no_bios.merge = MergeMode::FullNonMerged;
    EXPECT_TRUE(filters_conflict(no_bios).isEmpty());

    // A DAT whose header asks for split sets: one game per family keeps full non-merged ones,
    // a clone chosen holding the ROMs it shares with its parent, and says so.
    DatGameSpec parent = game("Game (USA)", 'p');
    DatGameSpec clone = game("Game (Japan)", 'c', "Game (USA)");
    clone.romof = "Game (USA)";
    // The clone gets a copy of its parent's ROM with merge set to that ROM's own name, so the DAT
    // marks it as shared with the parent.
    DatRomSpec shared = parent.roms.front();
    shared.merge = shared.name;
    clone.roms.push_back(shared);
    DatFilters japan;
    japan.one_per_family = true;
    japan.prefer_regions = {"Japan"};
    DatChoices choices;
    // The DAT header asks for split sets. Choosing the clone must keep both of its ROMs and give
    // the Dat the full non-merged layout.
    const std::vector<Dat> out = filter_dats({dat_of({parent, clone}, "split")}, japan, &choices);
    ASSERT_EQ(out.front().games.size(), 1u);
    EXPECT_EQ(out.front().games.front().name, "Game (Japan)");
    EXPECT_EQ(out.front().games.front().roms.size(), 2u);
    EXPECT_EQ(out.front().layout, "fullnonmerged");
    // There is one warning, prefixed with the DAT's name "F".
    ASSERT_EQ(choices.warnings.size(), 1);
    EXPECT_EQ(choices.warnings.front(),
              "F: its header asks for split sets; one game per family keeps full non-merged sets");
}

TEST(OneGamePerFamily, TheNewestRevisionThenTheOriginalReleaseThenVerified) {
    struct Named {
        const char* name;
        bool verified; // the DAT's status="verified"
    };
    struct Case {
        const char* what;
        std::vector<Named> games;
        QStringList regions;
        const char* kept;
        std::vector<std::pair<QString, QString>> others;
    };
    // Traced for Mega Man X: Rev 1 is the newest revision, and both the plain release and the
    // collection are listed as "an older revision", so revision ranks before re-release. In Donkey
    // Kong Country the preferred region wins before the original release is considered. In Contra,
    // World counts for the USA, so the region ties and the re-release loses.
    const Case cases[] = {
        {"the newest revision over a verified older one",
         {{"Street Fighter II Turbo (USA)", true},
          {"Street Fighter II Turbo (USA) (Rev 1)", false}},
         {"USA"},
         "Street Fighter II Turbo (USA) (Rev 1)",
         {{"Street Fighter II Turbo (USA)", "an older revision"}}},
        {"the newest revision over [!]",
         {{"Sonic the Hedgehog (USA, Europe) [!]", false},
          {"Sonic the Hedgehog (USA, Europe) (Rev A)", false}},
         {},
         "Sonic the Hedgehog (USA, Europe) (Rev A)",
         {{"Sonic the Hedgehog (USA, Europe) [!]", "an older revision"}}},
        {"verified breaks a tie after the revision",
         {{"Tetris (World)", false}, {"Tetris (World) [!]", false}},
         {},
         "Tetris (World) [!]",
         {{"Tetris (World)", "not verified"}}},
        {"the cartridge over a verified collection of World, which counts for the USA",
         {{"Contra III - The Alien Wars (USA)", false},
          {"Contra III - The Alien Wars (World) (Contra Anniversary Collection)", true}},
         {"USA"},
         "Contra III - The Alien Wars (USA)",
         {{"Contra III - The Alien Wars (World) (Contra Anniversary Collection)",
           "a re-release (Contra Anniversary Collection)"}}},
        {"the original over the Virtual Console",
         {{"Kirby's Adventure (USA) (Virtual Console)", true}, {"Kirby's Adventure (USA)", false}},
         {},
         "Kirby's Adventure (USA)",
         {{"Kirby's Adventure (USA) (Virtual Console)", "a re-release (Virtual Console)"}}},
        {"the original over Switch Online",
         {{"Kirby's Dream Course (USA) (Switch Online)", true},
          {"Kirby's Dream Course (USA)", false}},
         {"USA"},
         "Kirby's Dream Course (USA)",
         {{"Kirby's Dream Course (USA) (Switch Online)", "a re-release (Switch Online)"}}},
        {"the newest revision before the original",
         {{"Mega Man X (USA)", false},
          {"Mega Man X (USA) (Rev 1)", false},
          {"Mega Man X (World) (Mega Man X Legacy Collection)", true}},
         {"USA"},
         "Mega Man X (USA) (Rev 1)",
         {{"Mega Man X (USA)", "an older revision"},
          {"Mega Man X (World) (Mega Man X Legacy Collection)", "an older revision"}}},
        {"the preferred region before the original",
         {{"Donkey Kong Country (USA)", false},
          {"Donkey Kong Country (Europe) (Wii Virtual Console)", false}},
         {"Europe"},
         "Donkey Kong Country (Europe) (Wii Virtual Console)",
         {{"Donkey Kong Country (USA)", "region USA less preferred"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DatGameSpec> games;
        for (const Named& n : c.games) {
            // Each game's seed is 'a' plus its index, so every game has a distinct ROM. Verified
            // is set through the status of that ROM.
            games.push_back(game(n.name, char('a' + games.size())));
            if (n.verified) games.back().roms.front().status = "verified";
        }
        DatFilters f;
        f.one_per_family = true;
        f.prefer_regions = c.regions;
        DatChoices choices;
        const std::vector<Dat> out = filter_dats({dat_of(games)}, f, &choices);
        EXPECT_EQ(names(out.front()), QStringList{c.kept});
        ASSERT_EQ(choices.families.size(), 1u);
        EXPECT_EQ(choices.families.front().kept, QString::fromUtf8(c.kept));
        EXPECT_EQ(choices.families.front().others, c.others);
    }
    // A collection name in its own parentheses is read as a re-release and taken out of the title.
    // The same word inside the title is not a tag.
    EXPECT_EQ(name_tags("Mega Man X (World) (Mega Man X Legacy Collection)").rerelease,
              "Mega Man X Legacy Collection");
    EXPECT_EQ(name_tags("Mega Man X (World) (Mega Man X Legacy Collection)").title, "Mega Man X");
    EXPECT_EQ(name_tags("Collection of Mana (USA)").rerelease, "") << "a title, not a tag";
}

TEST(OneGamePerFamily, AGamePresentIsPreferredWhereAsked) {
    const Dat dat = dat_of({game("Game (USA)", 'u'), game("Game (Europe)", 'e'),
                            game("Game (Japan)", 'j'), game("Other (Japan)", 'o')});
    struct Case {
        const char* what;
        bool prefer_present;
        QStringList present;
        const char* kept;
        std::vector<std::pair<QString, QString>> others;
    };
    // Second case traced: Europe and Japan are present, so USA is dropped as not present. Of the
    // two left, Japan comes first in prefer_regions. When no game of the family is present, the
    // usual choice of USA is made.
    const Case cases[] = {
        {"only the third is present",
         true,
         {"Game (Europe)"},
         "Game (Europe)",
         {{"Game (USA)", "preferred, but not present"},
          {"Game (Japan)", "preferred, but not present"}}},
        {"among those present the usual order",
         true,
         {"Game (Europe)", "Game (Japan)"},
         "Game (Japan)",
         {{"Game (USA)", "preferred, but not present"},
          {"Game (Europe)", "region Europe less preferred"}}},
        {"none present: the usual choice",
         true,
         {"Other (Japan)"},
         "Game (USA)",
         {{"Game (Europe)", "region Europe less preferred"},
          {"Game (Japan)", "region Japan less preferred"}}},
        {"not asked",
         false,
         {"Game (Europe)"},
         "Game (USA)",
         {{"Game (Europe)", "region Europe less preferred"},
          {"Game (Japan)", "region Japan less preferred"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DatFilters f;
        f.one_per_family = true;
        f.prefer_present = c.prefer_present;
        f.prefer_regions = {"USA", "Japan"};
        // present holds one set of game names for each DAT passed to filter_dats, in the same
        // order.
        const std::vector<QSet<QString>> present{QSet<QString>(c.present.begin(), c.present.end())};
        DatChoices choices;
        const std::vector<Dat> out = filter_dats({dat}, f, &choices, &present);
        // Other (Japan) is alone in its family, so it is kept in every case.
        EXPECT_EQ(names(out.front()), (QStringList{c.kept, "Other (Japan)"}));
        ASSERT_EQ(choices.families.size(), 1u);
        EXPECT_EQ(choices.families.front().others, c.others);
    }
    // What the choice is made from: every game of each family.
    DatFilters f;
    // family_candidates takes no present set. It gives every game of each family, which here is
    // every game of the DAT.
    f.one_per_family = true;
    f.prefer_present = true;
    EXPECT_EQ(names(family_candidates({dat}, f).front()), names(dat));
}
