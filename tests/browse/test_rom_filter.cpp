/*
 * Tests the ROM extension helpers: cleaning a typed extension, converting between a list of
 * extensions and a '*.EXT;...' string, deciding whether a path is a ROM, and building and writing
 * the exclude list that shuts out every other extension.
 */
#include "common/rom_filter.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vt;

TEST(RomFilter, EntryBoxKeepsDigitsAndUpperCaseLettersOnly) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {{"n64", "N64"}, {"a.b", "AB"}, {"nes1", "NES"}, {"*.?", ""},
                 {"é-z", "Z"},   {"", ""},      {"smc", "SMC"}};
    // Lower case is raised, other characters are dropped, and at most three are kept, so 'nes1'
    // gives 'NES'.
    for (const auto& c : cases)
        EXPECT_EQ(clean_rom_entry(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept))
            << c.typed;
}

TEST(RomFilter, StringAndEntriesRoundTrip) {
    EXPECT_EQ(rom_filter_string({"GB", "NES", "SMC"}), QStringLiteral("*.GB;*.NES;*.SMC"));
    EXPECT_EQ(rom_filter_string({}), QString());
    EXPECT_EQ(rom_filter_entries("*.GB;*.NES"), (QStringList{"GB", "NES"}));
    EXPECT_EQ(rom_filter_entries("*.GB;;*.NES"), (QStringList{"GB", "", "NES"}))
        << "two ';' in a row give an empty entry";
    EXPECT_EQ(rom_filter_entries(""), QStringList());
    // Duplicate entries are kept as they are.
    EXPECT_EQ(rom_filter_entries("*.NES;*.NES"), (QStringList{"NES", "NES"}));
}

TEST(RomFilter, RomTestMatchesWholeEntriesOnly) {
    const QString filter = QStringLiteral("*.NES;*.SMC");
    const struct {
        const char* path;
        bool rom;
    } cases[] = {{"a.nes", true}, {"/roms/b.SMC", true}, {"c.ne", false},    {"d.es", false},
                 {"e", false},    {"f.nes.bak", false},  {"/x.nes/g", false}};
    // Only the last extension counts, and it must equal a whole entry, ignoring case; a dot in a
    // folder name does not count.
    for (const auto& c : cases)
        EXPECT_EQ(is_rom(c.path, filter), c.rom) << c.path;
    EXPECT_FALSE(is_rom("noext", "*.GB;;*.NES")) << "an empty entry makes no ROM of a bare name";
    // An empty filter makes nothing a ROM.
    EXPECT_FALSE(is_rom("a.nes", ""));
}

TEST(RomFilter, ExcludeListCutsEveryNonRomBranchWithOneWildcard) {
    const QStringList empty = exclude_filter_lines("");
    // Each line excludes every extension that starts with one character, and 43 such lines cover
    // the empty filter.
    ASSERT_EQ(empty.size(), 43);
    EXPECT_EQ(empty.first(), QStringLiteral("*.0*"));
    EXPECT_EQ(empty.mid(10, 7),
              (QStringList{"*.=*", "*.@*", "*.[*", "*.]*", "*.^*", "*._*", "*.`*"}));
    EXPECT_EQ(empty.last(), QStringLiteral("*.z*"));

    const QStringList nes = exclude_filter_lines("*.NES");
    ASSERT_EQ(nes.size(), 171);
    const auto at = [&](const char* line) { return nes.indexOf(QString::fromLatin1(line)); };
    // For NES, the 'n' branch is split into '*.n' alone plus one line per second character, and
    // 'e' is split again in the same way, so only 'nes' escapes.
    EXPECT_EQ(at("*.n"), at("*.m*") + 1);
    EXPECT_EQ(at("*.n0*"), at("*.n") + 1);
    EXPECT_EQ(at("*.ne"), at("*.nd*") + 1);
    EXPECT_EQ(at("*.nes"), -1) << "the ROM extension itself is never excluded";
    EXPECT_EQ(at("*.nes0*"), at("*.ner*") + 1);
    EXPECT_EQ(at("*.net*"), at("*.nesz*") + 1);
    EXPECT_EQ(at("*.net*") - at("*.ner*"), 44) << "43 lines for nes followed by a character";
    EXPECT_EQ(nes.last(), QStringLiteral("*.z*"));

    EXPECT_EQ(exclude_filter_lines("*.N64;*.NES").size(), 256);
}

TEST(RomFilter, ExcludeFileIsWrittenWithCrLf) {
    test::TempDir dir;
    const QString file = dir.file("exclude.txt");
    ASSERT_TRUE(write_exclude_filter(file, "*.NES").ok());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("*.0*\r\n*.1*\r\n"));
    // Each of the 171 lines ends in CR LF, the last line too.
    EXPECT_EQ(bytes.count("\r\n"), 171);
    // A target inside a missing folder makes the write fail.
    EXPECT_FALSE(write_exclude_filter(dir.file("no/such/folder/exclude.txt"), "").ok());
}
