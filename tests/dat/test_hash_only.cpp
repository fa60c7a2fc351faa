// ROMs and disks a DAT knows by a hash alone: a ROM listed with only an MD5 or a SHA-1 (no size,
// no CRC) is found by that hash and never makes every archive a possible ROM of any size; a disk
// listed with only an MD5 is looked for by it.

#include "archive/zip/torrentzip.h"
#include "common/disk.h"
#include "dat/audit.h"
#include "dat/rebuild.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

QString hex(const QByteArray& data, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

const GameAudit* game_of(const Audit& audit, const QString& name) {
    for (const DatAudit& d : audit.results())
        for (const GameAudit& g : d.games)
            if (g.game->name == name) return &g;
    ADD_FAILURE() << "no game " << name.toStdString();
    return nullptr;
}

QStringList unknown_of(const Audit& audit) {
    QStringList out;
    for (const AuditItem* item : audit.unknown())
        out << item->location;
    return out;
}

// A ROM of `size` bytes that no file holds: makes archives of that size worth hashing whole.
QString rom_of_size(qint64 size, const QString& crc, const QString& sha1 = QString(40, u'0')) {
    return QStringLiteral("<rom name=\"filler.bin\" size=\"%1\" crc=\"%2\" sha1=\"%3\"/>")
        .arg(size)
        .arg(crc, sha1);
}

QString logiqx(const QString& name, const QString& games) {
    return "<?xml version=\"1.0\"?>\n<datafile><header><name>" + name + "</name></header>\n" +
           games + "</datafile>\n";
}

} // namespace

TEST(HashOnly, AnArchiveWhoseEntriesMatchedIsNeverUnknownWhateverTheOtherDatsList) {
    const QByteArray game_rom = rom(3000, 'g'), listed_elsewhere = rom(700, 'e');
    TempDir dir;
    ASSERT_TRUE(raw_archive(dir.file("roms/Game.zip"), {{"g.bin", game_rom}}));
    const QByteArray zip = read_all(dir.file("roms/Game.zip"));
    const QString zip_crc = crc32_hex(zip);
    dir.write("dats/set.dat", logiqx_dat("Set", {{"Game", {{"g.bin", game_rom}}}}).toUtf8());
    struct Case {
        const char* what;
        QString other;      // the other DAT of the run
        bool whole_matched; // the archive as a whole is a ROM of it
    } cases[] = {
        {"a ROM listed by MD5 alone",
         logiqx("System", "<game name=\"Bios\"><rom name=\"bios.bin\" md5=\"" +
                              hex(listed_elsewhere, QCryptographicHash::Md5) +
                              "\"/></game>\n<game name=\"Filler\">" +
                              rom_of_size(zip.size(), "01234567") + "</game>\n"),
         false},
        {"a ROM listed by SHA-1 alone, in ClrMamePro text",
         "clrmamepro ( name \"System\" )\ngame ( name \"Bios\" rom ( name bios.bin sha1 " +
             hex(listed_elsewhere, QCryptographicHash::Sha1) +
             " ) )\ngame ( name \"Filler\" rom ( name filler.bin size " +
             QString::number(zip.size()) + " crc 01234567 ) )\n",
         false},
        // The archive's own size and CRC listed, with a SHA-1 of other data.
        {"a ROM of the archive's size and CRC, other data",
         logiqx("Lookalike",
                "<game name=\"Filler\">" + rom_of_size(zip.size(), zip_crc) + "</game>\n"),
         false},
        // Found by its hash as the archive whole, which was hashed for another ROM of its size.
        {"the archive itself, listed by MD5 alone",
         logiqx("System", "<game name=\"Whole\"><rom name=\"Game.zip\" md5=\"" +
                              hex(zip, QCryptographicHash::Md5) +
                              "\"/></game>\n<game name=\"Filler\">" +
                              rom_of_size(zip.size(), "01234567") + "</game>\n"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("dats/other.dat", c.other.toUtf8());
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "from the cache" : "read");
            AuditRequest request;
            request.dats = {dir.file("dats")};
            request.paths = {dir.file("roms")};
            request.cache_path = dir.file(QStringLiteral("cache %1.sqlite").arg(c.what));
            Audit audit;
            ASSERT_TRUE(audit.run(request).ok());
            EXPECT_EQ(game_of(audit, "Game")->status, GameStatus::Complete);
            EXPECT_EQ(unknown_of(audit), QStringList()) << c.what;
            for (const DatAudit& d : audit.results())
                EXPECT_EQ(d.unknown, 0) << d.dat->name.toStdString();
            if (c.whole_matched) {
                EXPECT_EQ(game_of(audit, "Whole")->status, GameStatus::Complete);
            }
        }
    }
}

namespace {

// The TorrentZip archive of one entry `name` holding `data`, as a rebuild writes it.
QByteArray torrentzip_of(const TempDir& dir, const QString& name, const QByteArray& data) {
    const QString file = dir.write("expected/" + name, data);
    const QString archive = dir.file("expected/archive.zip");
    QFile::remove(archive);
    Result why;
    UniqueFd fd = create_new(archive, &why);
    EXPECT_TRUE(fd.valid()) << why.why.toStdString();
    EXPECT_TRUE(write_torrentzip(fd.get(), {{name, file}}, dir.file("expected"), {}, {}).ok());
    EXPECT_TRUE(fd.close().ok());
    return read_all(archive);
}

} // namespace

TEST(HashOnly, ARebuildsOwnArchivesAreNotUnknownBesideARomListedByItsHashAlone) {
    const QByteArray game_rom = rom(3000, 'g');
    TempDir dir;
    // What the rebuild will write for Game: its size is a ROM's size in the other DAT.
    const qint64 written = torrentzip_of(dir, "g.bin", game_rom).size();
    ASSERT_GT(written, 0);
    dir.write("dats/set.dat", logiqx_dat("Set", {{"Game", {{"g.bin", game_rom}}}}).toUtf8());
    dir.write("dats/system.dat",
              logiqx("System", "<game name=\"Bios\"><rom name=\"bios.bin\" md5=\"" +
                                   hex(rom(100, 'b'), QCryptographicHash::Md5) +
                                   "\"/></game>\n<game name=\"Filler\">" +
                                   rom_of_size(written, "01234567") + "</game>\n")
                  .toUtf8());
    dir.write("src/g.bin", game_rom);
    AuditRequest request;
    request.dats = {dir.file("dats")};
    request.paths = {dir.file("src")};
    request.cache_path = dir.file("cache.sqlite");
    Audit audit;
    ASSERT_TRUE(audit.run(request).ok());
    DatRebuildRequest rebuild;
    rebuild.to = dir.file("out");
    rebuild.torrentzip = true;
    DatRebuildSummary summary;
    ASSERT_TRUE(rebuild_to_dat(audit, rebuild, {}, &summary).ok());
    ASSERT_EQ(QFileInfo(dir.file("out/Set/Game.zip")).size(), written);
    EXPECT_EQ(unknown_of(audit), QStringList());
    for (const QString& line : summary.audit_lines)
        EXPECT_TRUE(line.contains("; 0 unknown")) << line.toStdString();
}

namespace {

// A CHD header of `version` (1 to 3: the MD5 of the disk's data at offset 44; 5: SHA-1s only).
QByteArray chd_header(int version, const QByteArray& md5, const QByteArray& sha1 = {}) {
    const int length = version == 1 ? 76 : version == 2 ? 80 : version == 3 ? 120 : 124;
    QByteArray head(length, '\0');
    head.replace(0, 8, "MComprHD");
    head[11] = char(length);
    head[15] = char(version);
    if (version <= 3) head.replace(44, 16, md5);
    if (version == 5) head.replace(84, 20, sha1);
    return head;
}

} // namespace

TEST(HashOnly, ADiskListedByItsMd5AloneIsLookedForByIt) {
    const QByteArray data = "the disk's data";
    const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    const QByteArray sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    const QString dat = logiqx("Discs", "<game name=\"Disc Game\"><disk name=\"disc\" md5=\"" +
                                            QString::fromLatin1(md5.toHex()) + "\"/></game>\n");
    struct Case {
        const char* what;
        QByteArray image; // roms/Disc Game/disc.chd ("" for none)
        GameStatus status;
        bool unknown; // the image is a file no DAT wants
    } cases[] = {
        {"no image", {}, GameStatus::Missing, false},
        {"a version 3 image holding that MD5", chd_header(3, md5), GameStatus::Complete, false},
        {"a version 2 image holding that MD5", chd_header(2, md5), GameStatus::Complete, false},
        {"a version 3 image of other data",
         chd_header(3, QCryptographicHash::hash("other", QCryptographicHash::Md5)),
         GameStatus::Missing, true},
        // Its header stores no MD5: it cannot be told to be that disk.
        {"a version 5 image", chd_header(5, {}, sha1), GameStatus::Missing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("discs.dat", dat.toUtf8());
        QDir().mkpath(dir.file("roms"));
        if (!c.image.isEmpty()) dir.write("roms/Disc Game/disc.chd", c.image);
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "from the cache" : "read");
            AuditRequest request;
            request.dats = {dir.file("discs.dat")};
            request.paths = {dir.file("roms")};
            request.cache_path = dir.file("cache.sqlite");
            Audit audit;
            ASSERT_TRUE(audit.run(request).ok());
            const GameAudit* game = game_of(audit, "Disc Game");
            ASSERT_NE(game, nullptr);
            EXPECT_EQ(game->status, c.status);
            EXPECT_EQ(game->of, 1);
            const DatAudit& d = audit.results().front();
            EXPECT_EQ(d.missing, c.status == GameStatus::Missing ? 1 : 0);
            EXPECT_EQ(d.nothing, 0);
            EXPECT_EQ(audit.all_well(), c.status == GameStatus::Complete);
            EXPECT_EQ(audit.unknown().size(), c.unknown ? 1u : 0u);
        }
    }
}
