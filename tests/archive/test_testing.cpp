/*
 * Tests for the archive-testing operation (kTestArchives), run through OperationRun, which records
 * log lines, messages and the outcome. Helpers build sound and damaged archives by writing them
 * with raw_archive or the engine and then editing their bytes at fixed ZIP header offsets. The
 * rule under test is that only damage makes an archive bad: a damaged archive is logged and
 * renamed with ".bad" appended. An archive that cannot be tested, one that is sound, and any file
 * that is not a Zip keep their names and bytes, though each untested archive still counts as a
 * failure.
 */
#include "archive/ops/testing.h"
#include "archive/results.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <gtest/gtest.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

QStringList files_in(const QString& folder) {
    // Hidden and System are included so that dot files and dangling symlinks such as the link in
    // the "gone.zip" case still show up in the before-and-after listings.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A sound archive of one ROM.
QString sound_archive(const TempDir& dir, const QString& name, char seed = 'g') {
    const QString path = dir.file(name);
    // The seed varies the ROM bytes so that archives made by separate calls do not hold the same
    // data.
    EXPECT_TRUE(raw_archive(path, {{"game.nes", rom(3000, seed)}, {"readme.txt", "hello"}}));
    return path;
}

// An archive cut short: its end record and directory are gone.
QString truncated_archive(const TempDir& dir, const QString& name) {
    const QString path = sound_archive(dir, name);
    // Keeping only the first 1500 bytes cuts off the tail of the file, where the central directory
    // and end record lie.
    EXPECT_TRUE(write_all(path, read_all(path).left(1500)));
    return path;
}

// An archive whose first entry's stored data no longer matches its checksum.
QString bad_crc_archive(const TempDir& dir, const QString& name) {
    const QString path = dir.file(name);
    EXPECT_TRUE(raw_archive(path, {{"game.nes", rom(3000, 'c')}}, {true}));
    QByteArray bytes = read_all(path);
    // Offset 30 + 8 + 1000 skips the 30-byte fixed local header and the 8-byte name "game.nes",
    // then lands 1000 bytes into the stored data. Flipping one bit there breaks the checksum but
    // leaves every header readable.
    bytes[30 + 8 + 1000] = char(bytes[30 + 8 + 1000] ^ 0x01);
    EXPECT_TRUE(write_all(path, bytes));
    return path;
}

// An archive encrypted the traditional way, made by the engine.
QString traditional_archive(const TempDir& dir, const QString& name, const QString& password) {
    // The engine encrypts with the given password; the source ROM is written under src/ and named
    // after the archive, so several calls in one folder do not collide.
    vt::test::ZipCall z;
    z.archive_path = dir.file(name);
    z.password = password;
    EXPECT_EQ(z.compress_files({{dir.write("src/" + name + ".nes", rom(2000, 't')), "game.nes"}}),
              kArchiveOk);
    return z.archive_path;
}

// A sound archive whose entry is flagged as "strong encryption", which nothing here reads.
QString strong_encryption_archive(const TempDir& dir, const QString& name) {
    const QString path = dir.file(name);
    EXPECT_TRUE(raw_archive(path, {{"a.nes", "data"}}, {true}));
    QByteArray bytes = read_all(path);
    // 0x41 sets bits 0 and 6 of the general-purpose flags, which mean encrypted and strong
    // encryption. Offset 6 holds the flags in the local header and offset 8 holds them in the
    // central header, counted from its signature.
    bytes[6] = char(0x41);
    bytes[bytes.indexOf("PK\x01\x02") + 8] = char(0x41);
    EXPECT_TRUE(write_all(path, bytes));
    return path;
}

// The file system with renames refused, as in a folder without write access.
class RenameRefused : public FileSystem {
public:
    // Only rename is refused; the message returned here is the text that appears in brackets in
    // the log line of the second block of the rename test.
    FsResult rename(const QString&, const QString&) override {
        return {kPathFileAccessError, QStringLiteral("Permission denied")};
    }
};

} // namespace

TEST(TestArchives, DamagedArchivesAreMarkedBadKeepingTheirCase) {
    TempDir dir;
    const QString truncated = truncated_archive(dir, "A.ZIP");
    const QString crc = bad_crc_archive(dir, "crc.zip");
    const QString good = sound_archive(dir, "good.Zip");
    const QByteArray truncated_bytes = read_all(truncated), crc_bytes = read_all(crc),
                     good_bytes = read_all(good);
    // Making the damaged archive read-only lets the test check that marking it also restores its
    // write permission.
    ASSERT_TRUE(QFile::setPermissions(crc, QFile::ReadOwner | QFile::ReadGroup));
    OperationRun r;
    // The rar and txt files sit between the Zip archives to show they are skipped. The Zip names
    // differ in case ("A.ZIP", "good.Zip") to show the extension is matched whatever its case and
    // the name's case is kept when ".bad" is added.
    r.job.files = {dir.write("other.rar", "rar"), truncated, dir.write("notes.txt"), crc, good};
    r.go(kTestArchives);

    EXPECT_EQ(r.report.lines, (QStringList{"A.ZIP is bad!", "crc.zip is bad!"}));
    EXPECT_EQ(files_in(dir.path()),
              (QStringList{"A.ZIP.bad", "crc.zip.bad", "good.Zip", "notes.txt", "other.rar"}));
    EXPECT_EQ(read_all(dir.file("A.ZIP.bad")), truncated_bytes) << "renamed, not changed";
    EXPECT_EQ(read_all(dir.file("crc.zip.bad")), crc_bytes);
    EXPECT_EQ(read_all(good), good_bytes);
    EXPECT_TRUE(QFileInfo(dir.file("crc.zip.bad")).permissions() & QFile::WriteOwner)
        << "a marked archive's attributes are set to normal";
    EXPECT_EQ(r.outcome.failures, 2);
    EXPECT_FALSE(r.outcome.refused);
    EXPECT_TRUE(r.texts().isEmpty());
    // One run means one busy-on, one busy-off and one beep, however many archives it marks.
    EXPECT_EQ(r.report.busy_on, 1);
    EXPECT_EQ(r.report.busy_off, 1);
    EXPECT_EQ(r.report.beeps, 1);
}

// Only damage makes an archive bad: one that could not be tested keeps its name and bytes,
// and the log says why it was not tested.
TEST(TestArchives, ArchivesThatCannotBeTestedAreNeverMarked) {
    // Each case makes its archive in a fresh folder, so two cases can share a file name such as
    // "aes.zip".
    const struct {
        const char* what;
        std::function<QString(const TempDir&)> make;
        bool password_checked;
        QString password;
        QString line; // the log line, or its beginning when it ends in the engine's words
    } cases[] = {
        {"AES without a password",
         [](const TempDir& d) {
             const QString p = d.file("aes.zip");
             EXPECT_TRUE(raw_archive(p, {{"game.nes", rom(2000, 'a')}}, {false, "secret"}));
             return p;
         },
         false, "", "aes.zip needs its password"},
        {"AES with a wrong password",
         [](const TempDir& d) {
             const QString p = d.file("aes.zip");
             EXPECT_TRUE(raw_archive(p, {{"game.nes", rom(2000, 'a')}}, {false, "secret"}));
             return p;
         },
         true, "wrong", "aes.zip needs its password: the one given does not open it"},
        {"traditional, the password typed but not checked",
         [](const TempDir& d) { return traditional_archive(d, "old.zip", "secret"); }, false,
         "secret", "old.zip needs its password"},
        {"traditional with a wrong password",
         [](const TempDir& d) { return traditional_archive(d, "old.zip", "secret"); }, true,
         "wrong", "old.zip needs its password: the one given does not open it"},
        {"an encryption this program cannot read",
         [](const TempDir& d) { return strong_encryption_archive(d, "strong.zip"); }, true, "pw",
         "strong.zip cannot be tested here ("},
        {"a link to nothing",
         [](const TempDir& d) {
             const QString p = d.file("gone.zip");
             EXPECT_TRUE(QFile::link(d.file("missing.zip"), p));
             return p;
         },
         false, "", "gone.zip could not be read ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString archive = c.make(dir);
        const QByteArray before = read_all(archive);
        const QStringList listed = files_in(dir.path());
        OperationRun r;
        r.job.files = {archive};
        // With chkUnzipPassword false, the typed password is ignored, so the third case reports
        // the archive as needing its password even though "secret" is the right one.
        r.job.options.chkUnzipPassword = c.password_checked;
        r.job.options.txtUnzipPassword = c.password;
        r.go(kTestArchives);
        ASSERT_EQ(r.report.lines.size(), 1) << r.report.lines.join('|').toStdString();
        EXPECT_TRUE(r.report.lines.first().startsWith(c.line))
            << r.report.lines.first().toStdString();
        // Every case must log exactly one line, and that line must not call the archive bad.
        EXPECT_FALSE(r.report.lines.first().contains("bad"));
        EXPECT_EQ(files_in(dir.path()), listed) << "nothing renamed";
        EXPECT_EQ(read_all(archive), before);
        // The archive is not renamed, yet it still counts as a failure because it was not proven
        // sound.
        EXPECT_EQ(r.outcome.failures, 1) << "not proven sound";
    }
}

TEST(TestArchives, SoundArchivesAreLeftAloneAndOddOnesWarned) {
    TempDir dir;
    const QString plain = sound_archive(dir, "plain.zip");
    const QString aes = dir.file("aes.zip");
    ASSERT_TRUE(raw_archive(aes, {{"game.nes", rom(2000, 'a')}}, {false, "secret"}));
    const QString old = traditional_archive(dir, "old.zip", "secret");
    // Sound data whose local header's date differs from the directory's: libzip's own
    // consistency check refuses it, unzip and 7-Zip accept it.
    const QString odd = sound_archive(dir, "odd.zip");
    QByteArray bytes = read_all(odd);
    // Offsets 10 to 13 of the first local header hold its time and date. Only the local copy
    // changes, so it disagrees with the central directory while the data stays sound.
    ASSERT_TRUE(write_all(odd, bytes.replace(10, 4, QByteArray("\x21\x43\x65\x57", 4))));
    const QStringList listed = files_in(dir.path());
    std::vector<QByteArray> before;
    for (const QString& f : {plain, aes, old, odd})
        before.push_back(read_all(f));

    OperationRun r;
    r.job.files = {plain, aes, old, odd};
    r.job.options.chkUnzipPassword = true;
    r.job.options.txtUnzipPassword = "secret";
    r.go(kTestArchives);
    // With the right password given and checked, the AES and traditional archives test without a
    // word; only the odd one earns a line, and that line is a warning.
    ASSERT_EQ(r.report.lines.size(), 1) << r.report.lines.join('|').toStdString();
    EXPECT_TRUE(r.report.lines.first().startsWith("Warning: odd.zip: "))
        << r.report.lines.first().toStdString();
    EXPECT_EQ(files_in(dir.path()), listed);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_all(r.job.files[i]), before[std::size_t(i)]) << i;
    EXPECT_EQ(r.outcome.failures, 0);
    EXPECT_TRUE(r.outcome.succeeded());
}

TEST(TestArchives, ATakenBadNameOrAFailedRenameLeavesTheArchiveWhereItIs) {
    {
        TempDir dir;
        const QString damaged = truncated_archive(dir, "d.zip");
        // The ".bad" name is already taken by another file, which must be left with its own bytes
        // rather than overwritten.
        const QString taken = dir.write("d.zip.bad", "someone else's");
        const QByteArray before = read_all(damaged);
        OperationRun r;
        r.job.files = {damaged};
        r.go(kTestArchives);
        EXPECT_EQ(r.report.lines,
                  (QStringList{"d.zip is bad!", "d.zip keeps its name: d.zip.bad already exists"}));
        EXPECT_EQ(read_all(damaged), before);
        EXPECT_EQ(read_all(taken), QByteArray("someone else's"));
        EXPECT_EQ(r.outcome.failures, 1);
    }
    {
        TempDir dir;
        const QString damaged = bad_crc_archive(dir, "e.zip");
        RenameRefused refusing;
        // UseFileSystem routes the operation's file-system calls to RenameRefused, so the damaged
        // archive is found but the rename fails.
        UseFileSystem use(&refusing);
        OperationRun r;
        r.job.files = {damaged};
        r.go(kTestArchives);
        EXPECT_EQ(r.report.lines,
                  (QStringList{"e.zip is bad!", "e.zip could not be renamed to e.zip.bad "
                                                "(Permission denied)"}));
        EXPECT_EQ(files_in(dir.path()), QStringList{"e.zip"});
        EXPECT_EQ(r.outcome.failures, 1);
    }
}

TEST(TestArchives, WithoutAZipArchiveTheUserIsToldAfterTheWalk) {
    // A list holding no Zip archive gets the same message as an empty list; the file named just
    // "zip" has no extension and does not count.
    for (const QStringList& names : {QStringList{"a.rar", "b.txt", "zip"}, QStringList{}}) {
        TempDir dir;
        OperationRun r;
        for (const QString& n : names)
            r.job.files << dir.write(n);
        r.go(kTestArchives);
        ASSERT_EQ(r.ask.messages.size(), 1u);
        EXPECT_EQ(r.ask.messages[0].text, "You didn't select any Zip files to test!");
        EXPECT_EQ(r.ask.messages[0].title, "Whoops!");
        EXPECT_EQ(r.ask.messages[0].icon, MsgIcon::Exclamation);
        EXPECT_TRUE(r.report.lines.isEmpty());
        EXPECT_EQ(r.report.busy_off, 1) << "the end steps follow the message";
        EXPECT_EQ(r.report.beeps, 1);
    }
}

TEST(TestArchives, StopTakesEffectAfterTheArchiveAtHand) {
    TempDir dir;
    OperationRun r;
    r.job.files = {truncated_archive(dir, "a.zip"), truncated_archive(dir, "b.zip"),
                   truncated_archive(dir, "c.zip")};
    // The first log line, "a.zip is bad!", sets the stop request. a.zip is still renamed, and
    // b.zip and c.zip are never tested.
    r.report.on_log = [&](const QString&) { r.stop = true; };
    r.go(kTestArchives);
    EXPECT_EQ(files_in(dir.path()), (QStringList{"a.zip.bad", "b.zip", "c.zip"}));
    EXPECT_TRUE(r.outcome.stopped);
    EXPECT_FALSE(r.stop) << "the stop request is dropped at the end";
}

TEST(TestArchives, ADryRunSaysWhatWouldBeMarkedAndRenamesNothing) {
    TempDir dir;
    const QString damaged = truncated_archive(dir, "A.ZIP");
    const QString good = sound_archive(dir, "good.zip");
    const QStringList listed = files_in(dir.path());
    OperationRun r;
    r.job.dry_run = true;
    r.job.files = {damaged, good};
    r.go(kTestArchives);
    EXPECT_EQ(r.report.lines, (QStringList{"A.ZIP is bad!",
                                           "Would rename " + damaged + " to " + damaged + ".bad"}));
    EXPECT_EQ(files_in(dir.path()), listed);
    EXPECT_EQ(r.outcome.failures, 1);
}

// Only damage is "bad": what the other testers (unzip -t, 7z t) accept is never renamed, and what
// they both reject is.
TEST(TestArchives, OnlyWhatIsDamagedIsCalledBad) {
    TempDir dir;
    QStringList sound, damaged;

    // Encrypted with "pw"; a wrong password that passes the one-byte check fails on the data.
    const QString locked = dir.file("locked.zip");
    {
        ZipCall z;
        z.archive_path = locked;
        z.files = {dir.write("src/game.nes", rom(3000, 'l'))};
        z.password = "pw";
        ASSERT_EQ(z.compress(), kArchiveOk);
    }
    QString passing;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(locked).constData(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    // Traditional encryption checks a password against a single byte, so about one wrong password
    // in 256 gets past it. The loop keeps the first such candidate out of up to 20000, which lets
    // the operation fail on the data itself rather than on the header check.
    for (int i = 0; i < 20000 && passing.isEmpty(); ++i) {
        const QByteArray candidate = "wrong" + QByteArray::number(i);
        // A non-null handle means this candidate passed the check byte.
        if (zip_file_t* f = zip_fopen_index_encrypted(za, 0, 0, candidate.constData())) {
            zip_fclose(f);
            passing = QString::fromLatin1(candidate);
        }
    }
    zip_discard(za);
    ASSERT_FALSE(passing.isEmpty()) << "no wrong password passed the check byte";
    sound << locked;

    // Split in parts (x.zip with x.z01 …): the other parts are simply not read.
    if (const QString zip = QStandardPaths::findExecutable("zip"); !zip.isEmpty()) {
        dir.write("big/big.bin", varied(300000, 4));
        ASSERT_EQ(QProcess::execute(zip, {"-q", "-s", "64k", "-j", dir.file("split.zip"),
                                          dir.file("big/big.bin")}),
                  0);
        ASSERT_TRUE(QFile::exists(dir.file("split.z01")));
        sound << dir.file("split.zip");
    }

    // A name marked UTF-8 whose bytes are not UTF-8: both testers take the bytes as they are.
    {
        const QString odd = dir.file("odd names.zip");
        ASSERT_TRUE(method_archive(odd, "caf\xe9.nes", "hello", 0, "hello"));
        QByteArray bytes = read_all(odd);
        // Bit 11 of the flags, the UTF-8 flag, is 0x08 in the flags' high byte. In the local
        // header that byte is byte 7; in the central header it is byte 9 past the signature.
        bytes[7] = char(bytes[7] | 0x08); // the local header's UTF-8 flag
        const qsizetype central = bytes.indexOf(QByteArray("PK\1\2", 4));
        bytes[central + 9] = char(bytes[central + 9] | 0x08);
        ASSERT_TRUE(write_all(odd, bytes));
        sound << odd;
    }

    // The local header says another checksum, or another method, than the directory; bytes
    // lie between the directory and its end record.
    const QByteArray plain = read_all(sound_archive(dir, "plain.zip"));
    QByteArray crc = plain, method = plain;
    // Offset 14 of the local header holds the CRC-32; changing it leaves the directory's CRC
    // alone.
    crc[14] = char(crc[14] ^ 0x01);
    // Offset 8 holds the compression method; a deflated entry (8) becomes stored (0), and any
    // other method becomes deflated.
    method[8] = char(method[8] == 8 ? 0 : 8);
    const qsizetype end = plain.lastIndexOf(QByteArray("PK\5\6", 4));
    // Eight zero bytes put before the end record leave a gap after the directory, so the offsets
    // in the end record no longer line up with the file.
    const QByteArray gap = plain.left(end) + QByteArray(8, '\0') + plain.mid(end);
    damaged << dir.write("crc.zip", crc) << dir.write("method.zip", method)
            << dir.write("gap.zip", gap);
    QFile::remove(dir.file("plain.zip"));

    OperationRun r;
    r.job.files = sound + damaged;
    r.job.options.chkUnzipPassword = true;
    // The password that passes the check byte goes to every archive, but only locked.zip is
    // encrypted.
    r.job.options.txtUnzipPassword = passing;
    r.go(kTestArchives);
    for (const QString& path : sound) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString() << " was renamed";
        EXPECT_FALSE(r.report.lines.contains(file_part(path) + " is bad!")) << path.toStdString();
    }
    EXPECT_TRUE(r.report.lines.contains("locked.zip needs its password: the one given does not "
                                        "open it"))
        << r.report.lines.join('\n').toStdString();
    // Only split.zip was in the job, so its other part must still sit beside it under its own
    // name.
    EXPECT_TRUE(QFile::exists(dir.file("split.z01"))) << "the parts are never renamed";
    for (const QString& path : damaged) {
        EXPECT_TRUE(QFile::exists(path + ".bad")) << path.toStdString();
        EXPECT_TRUE(r.report.lines.contains(file_part(path) + " is bad!")) << path.toStdString();
    }
}
