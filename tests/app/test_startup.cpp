#include "common/disk.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/scoped_env.h"
#include "support/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace vt;
using namespace vt::test;

TEST(Startup, FirstRunWithAnEmptyStoreShowsTheDesign) {
    WindowFixture fx;
    auto w = fx.open();
    // Only opening, no close: every value the other tests find in the store appears after a close,
    // never at start.
    EXPECT_EQ(fx.settings.size(), 0u) << "start-up writes nothing";

    EXPECT_EQ(w->windowTitle(), QStringLiteral("Vantrel 1.35 Beta 2"));
    // Size is checked in twips within one pixel's worth, so rounding the design's 8790 × 5940
    // twips to whole pixels passes, e.g. at 15 twips a pixel 8790 gives 586 px.
    EXPECT_NEAR(w->width() * w->twips_per_pixel(), 8790, w->twips_per_pixel());
    EXPECT_NEAR(w->height() * w->twips_per_pixel(), 5940, w->twips_per_pixel());

    // Every value below comes from the design, since the store is empty.
    EXPECT_TRUE(child<QRadioButton>(*w, "radMultipleZIPs")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(*w, "radOneZIP")->isChecked());
    EXPECT_EQ(child<QSlider>(*w, "sliCompression")->value(), 6);
    EXPECT_EQ(child<QLabel>(*w, "lblCompression")->text(), QStringLiteral("6"));
    EXPECT_EQ(child<QComboBox>(*w, "cmbCompressionType")->currentText(), QStringLiteral("ZIP"));
    for (const char* name : {"cmbFileCase", "cmbUnzipCase"}) {
        EXPECT_EQ(items(child<QComboBox>(*w, name)),
                  (QStringList{"Use Lower Case", "Use Upper Case", "Use Original Case"}));
        EXPECT_EQ(child<QComboBox>(*w, name)->currentIndex(), 0);
    }
    EXPECT_EQ(items(child<QComboBox>(*w, "txtFilter")), QStringList{"*"});
    EXPECT_EQ(child<QComboBox>(*w, "txtFilter")->currentText(), QStringLiteral("*"));
    EXPECT_EQ(items(child<QComboBox>(*w, "cmbFavorites")),
              QStringList{"-- Jump to Favorite Folder --"});
    EXPECT_TRUE(child<QCheckBox>(*w, "chkExtractROMs")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(*w, "chkIgnoreFolders")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(*w, "chkSound")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(*w, "chkOriginalArchive")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(*w, "chkAlwaysOnTop")->isChecked());
    // Each of these text boxes starts disabled because its check box starts unchecked.
    for (const char* name : {"txtInfoFile", "txtZIPPassword", "txtUnzipPassword"})
        EXPECT_FALSE(child<QLineEdit>(*w, name)->isEnabled()) << name;
    EXPECT_FALSE(child<QToolButton>(*w, "cmdInfoFile")->isEnabled());
    // The four trailing spaces are part of the expected text, so a change in padding fails here.
    EXPECT_EQ(w->selection_text(), QStringLiteral("0 Files Selected (0 Kb)    "));
    EXPECT_EQ(w->status_text(), QStringLiteral("Ready"));
    // Only the trailing separator is checked; the folder itself depends on the environment.
    EXPECT_TRUE(w->temp_path().endsWith(u'/'));
}

TEST(Startup, MissingArchiverIsReportedAtEveryStart) {
    WindowFixture fx;
    // PATH holds only a new empty folder and nothing is installed beside the program yet, so rar
    // cannot be found anywhere.
    const ScopedEnv path("PATH", QFile::encodeName(fx.dir.mkdir("empty-bin")));
    // Two starts, two warnings: the missing archiver is reported again each time, not remembered.
    for (int run = 1; run <= 2; ++run) {
        auto w = fx.open();
        EXPECT_EQ(w->rar_path(), QString());
        w->close();
    }
    ASSERT_EQ(fx.dialogs.messages.size(), 2u);
    const ShownMessage& m = fx.dialogs.messages[0];
    // The text uses a carriage return as its line break and is compared character for character.
    EXPECT_EQ(m.text, QStringLiteral("rar was not found! You must play it in the 'tools' "
                                     "subfolder or on the PATH.\rRAR archives cannot be "
                                     "created; they can still be uncompressed."));
    EXPECT_EQ(m.title, QStringLiteral("File not found!"));
    EXPECT_EQ(m.icon, MsgIcon::Exclamation);
    EXPECT_EQ(m.buttons, MsgButtons::Ok);

    // An archiver installed on the PATH is found there; one beside the program comes first.
    const QString on_path = fx.dir.write("bin/rar", "#!/bin/sh\n");
    // Marked executable by its owner, so the script looks like a program on the PATH.
    ASSERT_TRUE(QFile::setPermissions(on_path, QFile::ReadOwner | QFile::ExeOwner));
    {
        const ScopedEnv path("PATH", QFile::encodeName(fx.dir.file("bin")));
        auto w = fx.open();
        EXPECT_EQ(w->rar_path(), on_path);
        // The count stays at the two earlier warnings: finding rar on the PATH adds none.
        EXPECT_EQ(fx.dialogs.messages.size(), 2u) << "no warning when rar is on the PATH";
        w->close();
        // Now rar is also under program/tools while PATH still holds bin, so the copy beside the
        // program must win.
        fx.install_rar();
        auto w2 = fx.open();
        EXPECT_EQ(w2->rar_path(), fx.dir.file("program/tools/rar"));
        EXPECT_EQ(fx.dialogs.messages.size(), 2u);
    }
}

// A copy of the program whose folder cannot be written (installed under /usr, say) keeps the
// favourites in the configuration folder: read from beside the program the first time, then
// from the configuration folder, and never written beside the program.
TEST(Startup, FavouritesRoundTripWithAProgramFolderThatCannotBeWritten) {
    WindowFixture fx;
    fx.install_rar();
    // Written before the folder is made unwritable, so the list exists and can be read; lines end
    // in CR LF.
    const QString beside = fx.dir.write("program/favorites.txt", "/roms/snes\r\n");
    // From here to the end of the test, writes under the program folder are refused through the
    // file system UseFileSystem installs.
    NoWriteAccess read_only(fx.dir.file("program"));
    const UseFileSystem use(&read_only);
    {
        auto w = fx.open();
        EXPECT_EQ(items(child<QComboBox>(*w, "cmbFavorites")),
                  (QStringList{"-- Jump to Favorite Folder --", "/roms/snes"}));
        // Adding straight to the combo box is enough: the close saves the items the box holds.
        child<QComboBox>(*w, "cmbFavorites")->addItem("/roms/nes");
        w->close();
    }
    EXPECT_EQ(read_all(beside), QByteArray("/roms/snes\r\n")) << "left as it was";
    // Both entries, in the order the box held them, each ended by CR LF.
    EXPECT_EQ(read_all(fx.dir.file("config/favorites.txt")),
              QByteArray("/roms/snes\r\n/roms/nes\r\n"));
    // This start reads the configuration copy and shows it sorted after the placeholder, so
    // /roms/nes comes before /roms/snes though it was saved second.
    auto w = fx.open();
    EXPECT_EQ(items(child<QComboBox>(*w, "cmbFavorites")),
              (QStringList{"-- Jump to Favorite Folder --", "/roms/nes", "/roms/snes"}))
        << "the newer list, from the configuration folder";
    w->close();
    // No message at all: an unwritable program folder is not an error while the configuration
    // folder takes the list.
    EXPECT_TRUE(fx.dialogs.messages.empty());
}

// Without a list beside the program the list lives in the configuration folder (made when
// missing); a list that cannot be saved anywhere is said, not lost in silence.
TEST(Startup, FavouritesLiveInTheConfigurationFolderAndAFailureToSaveThemIsSaid) {
    WindowFixture fx;
    fx.install_rar();
    {
        auto w = fx.open();
        child<QComboBox>(*w, "cmbFavorites")->addItem("/roms/gb");
        w->close();
    }
    // No list existed beside the program, so none is made there.
    EXPECT_FALSE(QFile::exists(fx.dir.file("program/favorites.txt")));
    EXPECT_EQ(read_all(fx.dir.file("config/favorites.txt")), QByteArray("/roms/gb\r\n"));
    EXPECT_TRUE(fx.dialogs.messages.empty());

    // Now the configuration folder refuses writes, while the list already in it can still be read.
    NoWriteAccess read_only(fx.dir.file("config"));
    const UseFileSystem use(&read_only);
    auto w = fx.open();
    child<QComboBox>(*w, "cmbFavorites")->addItem("/roms/gba");
    w->close();
    // Exactly one message, at the close that could not save.
    ASSERT_EQ(fx.dialogs.messages.size(), 1u);
    EXPECT_TRUE(fx.dialogs.messages[0].text.startsWith(
        QStringLiteral("Your favourite folders could not be saved:")));
    EXPECT_EQ(read_all(fx.dir.file("config/favorites.txt")), QByteArray("/roms/gb\r\n"))
        << "the saved list stays as it was";
}

// Each change below lands in a different stored form: radio buttons as True or False, indexes and
// the slider as numbers, check boxes as 1 or 0, the info file as its text.
TEST(Startup, OptionsRoundTripWithTheirKeysAndForms) {
    WindowFixture fx;
    fx.install_rar();
    {
        auto w = fx.open();
        child<QRadioButton>(*w, "radOneZIP")->setChecked(true);
        child<QComboBox>(*w, "cmbUnzipCase")->setCurrentIndex(2);
        child<QComboBox>(*w, "cmbCompressionType")->setCurrentIndex(1);
        child<QSlider>(*w, "sliCompression")->setValue(9);
        child<QCheckBox>(*w, "chkZIPsToFolders")->setChecked(true);
        child<QCheckBox>(*w, "chkSound")->setChecked(false);
        child<QCheckBox>(*w, "chkInfoFile")->setChecked(true);
        child<QLineEdit>(*w, "txtInfoFile")->setText("/roms/info.nfo");
        child<QCheckBox>(*w, "chkZIPPassword")->setChecked(true);
        child<QLineEdit>(*w, "txtZIPPassword")->setText("zip-secret");
        child<QCheckBox>(*w, "chkUnzipPassword")->setChecked(true);
        child<QLineEdit>(*w, "txtUnzipPassword")->setText("unzip-secret");
        w->close();
    }
    const auto value = [&](const char* section, const char* key) {
        return fx.settings.value(section, key).value_or("<absent>");
    };
    EXPECT_EQ(value("zip settings", "radOneZIP"), QStringLiteral("True"));
    EXPECT_EQ(value("zip settings", "radMultipleZIPs"), QStringLiteral("False"));
    EXPECT_EQ(value("zip settings", "sliCompression"), QStringLiteral("9"));
    EXPECT_EQ(value("zip settings", "cmbCompressionType"), QStringLiteral("1"));
    // Stored as 1 though never touched: values are written at close whether or not they were
    // changed, and this box starts checked.
    EXPECT_EQ(value("zip settings", "chkOriginalArchive"), QStringLiteral("1"));
    EXPECT_EQ(value("unzip settings", "cmbUnzipCase"), QStringLiteral("2"));
    // The check box is chkZIPsToFolders but its key is chkZipsToFolders; the store tells the two
    // spellings apart, so both are asserted.
    EXPECT_EQ(value("unzip settings", "chkZipsToFolders"), QStringLiteral("1"));
    EXPECT_EQ(value("unzip settings", "chkZIPsToFolders"), QStringLiteral("<absent>"));
    EXPECT_EQ(value("other settings", "chkSound"), QStringLiteral("0"));
    EXPECT_EQ(value("zip settings", "txtInfoFile"), QStringLiteral("/roms/info.nfo"));
    // Neither password is in the settings store; the uncompress one is in the credential store.
    EXPECT_EQ(value("zip settings", "txtZIPPassword"), QStringLiteral("<absent>"));
    EXPECT_EQ(value("unzip settings", "txtUnzipPassword"), QStringLiteral("<absent>"));
    EXPECT_EQ(fx.keychain.values.at("txtUnzipPassword"), QStringLiteral("unzip-secret"));
    EXPECT_EQ(fx.keychain.values.count("txtZIPPassword"), 0u);

    auto w = fx.open();
    EXPECT_TRUE(child<QRadioButton>(*w, "radOneZIP")->isChecked());
    // radOneZIP loaded as checked disables these two controls just as clicking it does.
    EXPECT_FALSE(child<QCheckBox>(*w, "chkUseOriginalExtensions")->isEnabled())
        << "loading a value runs its interlock";
    EXPECT_FALSE(child<QComboBox>(*w, "cmbFileCase")->isEnabled());
    EXPECT_EQ(child<QLabel>(*w, "lblCompression")->text(), QStringLiteral("9"));
    EXPECT_EQ(child<QComboBox>(*w, "cmbCompressionType")->currentText(), QStringLiteral("RAR"));
    EXPECT_TRUE(child<QCheckBox>(*w, "chkZIPsToFolders")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(*w, "txtInfoFile")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(*w, "chkZIPPassword")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(*w, "txtZIPPassword")->isEnabled());
    // The compress password is never stored, so it comes back empty though its check box was saved
    // checked and its text box is therefore enabled.
    EXPECT_EQ(child<QLineEdit>(*w, "txtZIPPassword")->text(), QString())
        << "the compress password is gone in the next run";
    EXPECT_EQ(child<QLineEdit>(*w, "txtUnzipPassword")->text(), QStringLiteral("unzip-secret"));
    EXPECT_EQ(child<QLineEdit>(*w, "txtZIPPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(*w, "txtUnzipPassword")->echoMode(), QLineEdit::Password);
}

TEST(Startup, WithoutACredentialStoreTheUncompressPasswordIsNotRemembered) {
    WindowFixture fx;
    NoSecretStore none;
    // With no credential store the uncompress password has nowhere to be kept.
    fx.secrets = &none;
    {
        auto w = fx.open();
        child<QLineEdit>(*w, "txtUnzipPassword")->setText("unzip-secret");
        w->close();
    }
    // No section of the settings store may hold either password instead, in any of these four
    // sections.
    for (const char* section : {"zip settings", "unzip settings", "other settings", "form"})
        for (const char* key : {"txtUnzipPassword", "txtZIPPassword"})
            EXPECT_FALSE(fx.settings.value(section, key).has_value()) << section << key;
    auto w = fx.open();
    EXPECT_EQ(child<QLineEdit>(*w, "txtUnzipPassword")->text(), QString());
}

TEST(Startup, StoredOptionButtonsThatDisagreeLetTheLaterOneDecide) {
    WindowFixture fx;
    // Both buttons stored as True: radOneZIP, stored after radMultipleZIPs, ends up checked.
    fx.settings.put("zip settings", "radMultipleZIPs", "True");
    fx.settings.put("zip settings", "radOneZIP", "True");
    // An unreadable number and an index past the three case choices (0 to 2) are both ignored,
    // leaving the design's 6 and 0.
    fx.settings.put("zip settings", "sliCompression", "not a number");
    fx.settings.put("zip settings", "cmbFileCase", "7");
    auto w = fx.open();
    EXPECT_TRUE(child<QRadioButton>(*w, "radOneZIP")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(*w, "radMultipleZIPs")->isChecked());
    EXPECT_EQ(child<QSlider>(*w, "sliCompression")->value(), 6) << "unreadable: design kept";
    EXPECT_EQ(child<QComboBox>(*w, "cmbFileCase")->currentIndex(), 0) << "out of range: kept";
}

TEST(Startup, NameFilterHistoryAndFavouritesRoundTrip) {
    WindowFixture fx;
    // Written unsorted; the window shows them sorted after the placeholder.
    fx.dir.write("program/favorites.txt", "/roms/snes\r\n/roms/Atari\r\n/roms/nes\r\n");
    {
        auto w = fx.open();
        EXPECT_EQ(items(child<QComboBox>(*w, "cmbFavorites")),
                  (QStringList{"-- Jump to Favorite Folder --", "/roms/Atari", "/roms/nes",
                               "/roms/snes"}));
        EXPECT_EQ(child<QComboBox>(*w, "cmbFavorites")->currentIndex(), 0);
        auto* filter = child<QComboBox>(*w, "txtFilter");
        for (const char* p : {"*.smc", "*.nes", "*.gb;*.gbc"})
            filter->addItem(p);
        w->close();
    }
    // "*" at position 0 is not written; the three patterns take keys 1 to 3.
    EXPECT_EQ(fx.settings.value("saved filter", "1"), QStringLiteral("*.smc"));
    EXPECT_EQ(fx.settings.value("saved filter", "2"), QStringLiteral("*.nes"));
    EXPECT_EQ(fx.settings.value("saved filter", "3"), QStringLiteral("*.gb;*.gbc"));
    EXPECT_FALSE(fx.settings.value("saved filter", "4").has_value());
    // The program folder is writable here, so the favourites are rewritten beside the program,
    // sorted, each line ended by CR LF.
    QFile fav(fx.dir.file("program/favorites.txt"));
    ASSERT_TRUE(fav.open(QIODevice::ReadOnly));
    EXPECT_EQ(fav.readAll(), QByteArray("/roms/Atari\r\n/roms/nes\r\n/roms/snes\r\n"));

    auto w = fx.open();
    // "*" stays first; the three saved patterns follow in sorted order, not the order they were
    // added.
    EXPECT_EQ(items(child<QComboBox>(*w, "txtFilter")),
              (QStringList{"*", "*.gb;*.gbc", "*.nes", "*.smc"}))
        << "the history is sorted";
}

TEST(Startup, WindowIconIsTheInstalledIconsPictures) {
    WindowFixture fx;
    auto w = fx.open();
    const QIcon icon = w->windowIcon();
    for (int size : {48, 256}) {
        // For each installed size, the icon is asked for a pixmap of that exact size and compared
        // pixel for pixel.
        const QString file = QStringLiteral(VANTREL_ICON_DIR "/vantrel-%1.png").arg(size);
        const QImage installed(file);
        ASSERT_FALSE(installed.isNull()) << file.toStdString();
        const QImage shown = icon.pixmap(QSize(size, size)).toImage();
        // A pixmap keeps its alpha premultiplied: compare both in that form, or the icon's
        // soft edges differ by rounding alone.
        ASSERT_EQ(shown.size(), installed.size()) << "at " << size << " px";
        EXPECT_TRUE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                    installed.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << "the window's icon differs from the installed one at " << size << " px";
    }
}

TEST(Startup, WhatAKilledRunLeftInTheShownFolderIsClearedAndLogged) {
    WindowFixture fx;
    const QString archive = fx.dir.write("start/game.zip", "an archive");
    // A run that made its temporary file beside the archive and was killed before it could
    // remove it.
    const pid_t child = ::fork();
    if (child == 0) {
        QString path;
        Result why;
        const UniqueFd fd = create_beside(archive, QStringLiteral("rewrite"), &path, &why);
        ::_exit(fd.valid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 only when create_beside handed back a valid descriptor.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The leftover is a hidden file named after the archive, with a suffix that differs per run,
    // hence the wildcard and QDir::Hidden.
    const QStringList left =
        QDir(fx.dir.file("start"))
            .entryList({".game.zip.vantrel-rewrite-*"}, QDir::Hidden | QDir::Files);
    ASSERT_EQ(left.size(), 1);

    // Opening the window clears the leftover and logs its full path, while the archive beside it
    // stays as it was.
    auto w = fx.open();
    EXPECT_FALSE(QFileInfo::exists(fx.dir.file("start/" + left.first())));
    EXPECT_TRUE(w->log_text().contains("Removed leftover " + fx.dir.file("start/" + left.first())))
        << w->log_text().toStdString();
    EXPECT_EQ(read_all(archive), QByteArray("an archive"));
}

// "Open With" hands the window an archive: it shows the archive's folder with the archive
// selected, not the archive as a folder of its own with nothing in it.
TEST(Startup, AFileGivenOpensItsFolderWithTheFileSelected) {
    WindowFixture fx;
    // Names with spaces, square brackets and parentheses, and two neighbours, so the selection
    // must be exactly the one file given.
    fx.dir.mkdir("start/sub [1]");
    fx.dir.write("start/sub [1]/a.zip", "a");
    const QString game = fx.dir.write("start/sub [1]/game (J).zip", "b");
    fx.dir.write("start/sub [1]/z.zip", "c");

    auto w = fx.open(game);
    const QString folder = fx.dir.file("start/sub [1]");
    EXPECT_EQ(w->tree_folder(), folder);
    EXPECT_EQ(w->file_list_path(), folder);
    EXPECT_EQ(w->file_list_selection(), QStringList{game});
    EXPECT_TRUE(w->selection_text().startsWith(QStringLiteral("1 File Selected")))
        << w->selection_text().toStdString();

    // A folder given is still shown as the folder, nothing selected.
    auto v = fx.open(folder);
    EXPECT_EQ(v->file_list_path(), folder);
    EXPECT_TRUE(v->file_list_selection().isEmpty());
}
