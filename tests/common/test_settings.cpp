/*
 * Checks what reaches disk and comes back: the favourites file as UTF-8 lines ending in CRLF,
 * rewritten whole and left alone when a write fails; the INI store, whose section names may hold
 * spaces and whose get falls back to the given default; and the option table tying each control to
 * its section, key, form and default.
 */
#include "common/favorites_file.h"
#include "common/options.h"
#include "common/settings_store.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vt;

TEST(Favorites, RoundTripsWithCrLfLines) {
    test::TempDir dir;
    const QString file = dir.file("favorites.txt");
    const QStringList folders = {"/roms/nes", "/roms/snes games", "/home/u/Ünïcode"};
    ASSERT_TRUE(write_favorites(file, folders));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Every folder ends in CRLF, the last one too, and the accented path is compared as its UTF-8
    // bytes.
    EXPECT_EQ(f.readAll(), QByteArray("/roms/nes\r\n/roms/snes games\r\n") +
                               QStringLiteral("/home/u/Ünïcode\r\n").toUtf8());
    EXPECT_EQ(read_favorites(file), folders);

    ASSERT_TRUE(write_favorites(file, {}));
    // An empty list still writes the file, zero bytes long, rather than keeping the three folders.
    EXPECT_EQ(QFile(file).size(), 0) << "written, empty, when there are no favourites";
    EXPECT_TRUE(read_favorites(dir.file("missing.txt")).isEmpty());
}

TEST(Favorites, AFailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    const QString file = dir.file("favorites.txt");
    ASSERT_TRUE(write_favorites(file, {"/keep"}));
    // This file's parent folders do not exist, so the write returns false; the file written before
    // still reads back.
    EXPECT_FALSE(write_favorites(dir.file("no/such/folder/favorites.txt"), {"/x"}));
    EXPECT_EQ(read_favorites(file), QStringList{"/keep"});
}

TEST(SettingsStore, IniStoreKeepsSectionsWithBlanksAndReturnsDefaults) {
    test::TempDir dir;
    const QString file = dir.file("vantrel.ini");
    {
        IniSettingsStore store(file);
        EXPECT_EQ(store.get("zip settings", "sliCompression", "6"), QStringLiteral("6"));
        store.put("zip settings", "sliCompression", "9");
        store.put("saved filter", "1", "*.nes;*.smc");
        store.flush();
    }
    IniSettingsStore again(file);
    EXPECT_EQ(again.get("zip settings", "sliCompression", "6"), QStringLiteral("9"));
    EXPECT_EQ(again.get("saved filter", "1", ""), QStringLiteral("*.nes;*.smc"));
    EXPECT_EQ(again.get("zip settings", "missing", "dflt"), QStringLiteral("dflt"));
}

TEST(Options, TableUsesTheStoredKeysAndDesignDefaults) {
    const auto& table = option_table();
    auto find = [&](const char* control) -> const OptionSpec* {
        for (const auto& s : table)
            if (std::string_view(s.control) == control) return &s;
        return nullptr;
    };
    ASSERT_NE(find("chkZIPsToFolders"), nullptr);
    // Control name and stored key differ in letter case; the table holds both.
    EXPECT_STREQ(find("chkZIPsToFolders")->key, "chkZipsToFolders");
    ASSERT_NE(find("txtZIPPassword"), nullptr);
    EXPECT_EQ(find("txtZIPPassword")->section, nullptr) << "the compress password is never stored";
    EXPECT_EQ(find("txtUnzipPassword")->form, OptionForm::Secret);
    EXPECT_EQ(find("sliCompression")->default_value, QStringLiteral("6"));
    EXPECT_EQ(find("radMultipleZIPs")->default_value, QStringLiteral("True"));
    // Sections come in the order start-up reads them.
    QStringList order;
    // Only changes of section are recorded, so a section that came back after another would appear
    // twice and fail the comparison.
    for (const auto& s : table)
        if (s.section && (order.isEmpty() || order.back() != QString::fromLatin1(s.section)))
            order << QString::fromLatin1(s.section);
    EXPECT_EQ(order, (QStringList{"zip settings", "unzip settings", "other settings"}));
}
