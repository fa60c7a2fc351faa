/*
 * Tests the path helpers and wildcard matching. The kParts table feeds Windows-style backslash
 * paths, Linux paths and mixed separators through the same splitting functions; in that table only
 * the zip and Rar extensions count as archives. The other tests cover appending a separator,
 * cutting at a NUL, stripping characters not allowed in names, and path_exists on a real temporary
 * folder. They also cover temp_folder with its error message through ScriptedDialogs, and
 * wildcard_match against a table of patterns.
 */
#include "common/paths.h"
#include "common/wildcard.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vt;

// One row gives an input path, what file_part, extension_part and base_name must return for it,
// and whether is_archive holds.
struct PartCase {
    const char* path;
    const char* file;
    const char* extension;
    const char* base;
    bool archive;
};

// Backslash paths as the user of a Windows-born collection writes them, and Linux paths.
static const PartCase kParts[] = {
    {R"(C:\ROMS\game.zip)", "game.zip", "zip", "game", true},
    {R"(C:\ROMS\game.tar.zip)", "game.tar.zip", "zip", "game.tar", true},
    {R"(C:\ROM.SET\game)", "game", "", "game", false},
    {R"(C:\ROMS\)", "", "", "", false},
    {"game.Rar", "game.Rar", "Rar", "game", true},
    {"/roms/game.zip.bad", "game.zip.bad", "bad", "game.zip", false},
    {"/roms/set.zip/game", "game", "", "game", false},
    {"/roms/name.", "name.", "", "name", false},
    {"/roms/.zip", ".zip", "zip", "", true},
    {"/roms\\mixed/sep\\x.nes", "x.nes", "nes", "x", false},
    {"", "", "", "", false},
};

TEST(Paths, TakesPathsApart) {
    for (const PartCase& c : kParts) {
        SCOPED_TRACE(c.path);
        const QString p = QString::fromUtf8(c.path);
        // For example, /roms/game.zip.bad gives the file game.zip.bad, the extension bad and the
        // base game.zip. It is no archive, because only the last extension counts.
        EXPECT_EQ(file_part(p), QString::fromUtf8(c.file));
        EXPECT_EQ(extension_part(p), QString::fromUtf8(c.extension));
        // A trailing dot yields an empty extension and is dropped from the base (name. gives
        // name). .zip has an empty base and still counts as an archive.
        EXPECT_EQ(base_name(p), QString::fromUtf8(c.base));
        EXPECT_EQ(is_archive(p), c.archive);
    }
}

TEST(Paths, WithBackslashAppendsThePlatformSeparatorOnce) {
    // A path already ending in a slash or a backslash comes back unchanged, and an empty path
    // becomes just the separator.
    const QString sep(kSeparator);
    EXPECT_EQ(with_backslash(R"(C:\ROMS)"), QStringLiteral(R"(C:\ROMS)") + sep);
    EXPECT_EQ(with_backslash(R"(C:\ROMS\)"), QStringLiteral(R"(C:\ROMS\)"));
    EXPECT_EQ(with_backslash("/roms/"), QStringLiteral("/roms/"));
    EXPECT_EQ(with_backslash("/roms"), QStringLiteral("/roms") + sep);
    EXPECT_EQ(with_backslash(""), sep);
    EXPECT_EQ(folder_part("/roms/a.nes"), QStringLiteral("/roms/"));
    // A name with no folder gives an empty QString.
    EXPECT_EQ(folder_part("a.nes"), QString());
}

TEST(Paths, TrimAtNulAndStripInvalidChars) {
    EXPECT_EQ(trim_at_nul("plain"), QStringLiteral("plain"));
    // Everything from the first NUL on is dropped, so a leading NUL leaves an empty string.
    EXPECT_EQ(trim_at_nul(QString(QChar(0)) + "rest"), QString());
    EXPECT_EQ(trim_at_nul(QString("ab") + QChar(0) + "cd"), QStringLiteral("ab"));

    const struct {
        const char* in;
        const char* out;
    } strip[] = {{"a?b:c", "abc"},
                 {R"(\/:*?<>|")", ""},
                 {"Game (USA) [!].nes", "Game (USA) [!].nes"},
                 {"a<b>c|d\"e/f\\g*h", "abcdefgh"}};
    for (const auto& c : strip) {
        QString name = QString::fromUtf8(c.in);
        strip_invalid_chars(name);
        EXPECT_EQ(name, QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(Paths, PathExistsSkipsHiddenEntriesAndMatchesWildcards) {
    test::TempDir dir;
    dir.write("Game.NES");
    dir.write(".hidden");
    dir.mkdir("sub");
    dir.mkdir("empty");

    EXPECT_TRUE(path_exists(dir.file("Game.NES")));
    EXPECT_TRUE(path_exists(dir.file("sub")));
    // Names starting with a dot are passed over, whether given exactly or matched by a wildcard.
    EXPECT_FALSE(path_exists(dir.file(".hidden"))) << "hidden files are passed over";
    EXPECT_FALSE(path_exists(dir.file("missing.nes")));
    EXPECT_FALSE(path_exists(""));
    EXPECT_TRUE(path_exists(dir.file("*.nes"))) << "wildcards match without regard to case";
    EXPECT_TRUE(path_exists(dir.file("*")));
    // A wildcard in an empty folder matches nothing.
    EXPECT_FALSE(path_exists(dir.file("empty/*")));
    EXPECT_FALSE(path_exists(dir.file(".hid*")));
}

TEST(Paths, ShortPathAndTempFolder) {
    // A path that does not exist comes back unchanged.
    EXPECT_EQ(short_path("/no/such/file"), QStringLiteral("/no/such/file"));

    test::ScriptedDialogs dialogs;
    const QString tmp = temp_folder(dialogs);
    EXPECT_TRUE(tmp.endsWith(kSeparator));
    EXPECT_TRUE(QDir(tmp).exists());
    EXPECT_TRUE(dialogs.messages.empty());

    const QByteArray saved = qgetenv("TMPDIR");
    // With TMPDIR pointing at a folder that cannot exist, temp_folder returns an empty string and
    // shows one message. The old value is put back afterwards, or the variable removed if it was
    // unset or empty.
    qputenv("TMPDIR", "/no/such/folder/anywhere");
    EXPECT_EQ(temp_folder(dialogs), QString());
    qputenv("TMPDIR", saved);
    if (saved.isEmpty()) qunsetenv("TMPDIR");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Unable to create temporary file!"));
    EXPECT_EQ(dialogs.messages[0].title, QString()) << "shown under the program's title";
    EXPECT_EQ(dialogs.messages[0].icon, MsgIcon::None);
    EXPECT_EQ(dialogs.messages[0].buttons, MsgButtons::Ok);
}

TEST(Wildcard, MatchesLikeAFileSystemSearch) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything.bin", true},
        {"*.nes", "GAME.NES", true},
        {"*.nes", "game.nes.zip", false},
        {"g?me.*", "game.smc", true},
        {"[BIOS]*", "[BIOS] sys.zip", true},
        {"*[!]*", "Game [!].nes", true},
        {"*[!]*", "Game.nes", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"", "", true},
        {"", "x", false},
        {"***", "", true},
    };
    // Matching ignores case, and * may match nothing, so *** matches the empty name. Brackets are
    // literal characters, not sets.
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(QString::fromUtf8(c.pattern), QString::fromUtf8(c.name)), c.match)
            << c.pattern << " ~ " << c.name;
}
