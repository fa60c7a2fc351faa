// The audit of a collection the tests lay out themselves against DATs they write: every status,
// a CRC collision told apart by SHA-1, damage, disks, the cache, and what vantrel-cli prints and
// writes.

#include "dat/audit.h"
#include "dat/audit_report.h"
#include "dat/dat_file.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <zlib.h>

using namespace vt;
using namespace vt::test;

namespace {

// The standard CRC-32 of the whole buffer, as zlib computes it from an initial value of 0.
std::uint32_t crc_of(const QByteArray& data) {
    return std::uint32_t(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// `data` with four bytes appended that give the whole the CRC-32 `target`. CRC-32 is affine
// over GF(2): each appended bit flips a fixed pattern of the result, so the four bytes come
// from solving 32 linear equations.
QByteArray with_crc(const QByteArray& data, std::uint32_t target) {
    // Appends x least significant byte first, so bit b of x lands in appended byte b / 8; for
    // example x = 0x00000100 appends 00 01 00 00.
    const auto crc_with = [&](std::uint32_t x) {
        QByteArray d = data;
        for (int i = 0; i < 4; ++i)
            d.append(char((x >> (8 * i)) & 0xFF));
        return crc_of(d);
    };
    // With the length fixed, crc_with(x) equals base XOR the column of every set bit of x, which
    // is what makes the system linear.
    const std::uint32_t base = crc_with(0);
    std::uint32_t column[32];
    // column[b] is the flip that setting appended bit b alone causes in the CRC; column[0], for
    // instance, compares four zero bytes against 01 00 00 00.
    for (int b = 0; b < 32; ++b)
        column[b] = crc_with(1u << b) ^ base;
    // Gaussian elimination: rows are result bits, unknowns the 32 appended bits.
    std::uint64_t rows[32]; // low 32 bits: coefficients; bit 32: the right-hand side
    // The flips the solution must produce in total; if target already equals base, want is 0 and x
    // comes out 0.
    const std::uint32_t want = target ^ base;
    // Row r holds bit r of every column, so the XOR of the coefficients x selects must equal bit r
    // of want.
    for (int r = 0; r < 32; ++r) {
        std::uint64_t row = 0;
        for (int b = 0; b < 32; ++b)
            if (column[b] >> r & 1) row |= std::uint64_t(1) << b;
        rows[r] = row | (std::uint64_t(want >> r & 1) << 32);
    }
    int pivot_row[32];
    int r = 0;
    // Gauss-Jordan over GF(2), where XOR is addition: find a row with bit b set, swap it to
    // position r and XOR it into every other row with bit b, the right-hand side riding along in
    // bit 32. A bit with no such row is skipped.
    for (int b = 0; b < 32 && r < 32; ++b) {
        int p = r;
        while (p < 32 && !(rows[p] >> b & 1))
            ++p;
        if (p == 32) continue;
        std::swap(rows[p], rows[r]);
        for (int i = 0; i < 32; ++i)
            if (i != r && (rows[i] >> b & 1)) rows[i] ^= rows[r];
        // pivot_row[b] remembers which row now holds unknown b alone among the pivots.
        pivot_row[b] = r++;
    }
    // Fully reduced, each pivot row reads "bit b equals the right-hand side", so bit 32 of that
    // row is the value of appended bit b.
    std::uint32_t x = 0;
    for (int b = 0; b < 32; ++b)
        if (rows[pivot_row[b]] >> 32 & 1) x |= 1u << b;
    // The four bytes go on in the same order crc_with used, so the CRC of out is target.
    QByteArray out = data;
    for (int i = 0; i < 4; ++i)
        out.append(char((x >> (8 * i)) & 0xFF));
    return out;
}

using Rom = DatRomSpec;
using Game = DatGameSpec;

QString logiqx(const QString& name, const std::vector<Game>& games) {
    return logiqx_dat(name, games);
}

// A collection with one of everything, and its DAT.
struct Collection {
    TempDir dir;
    QString roms, dat, cache;
    // Kept so tests can refer to the colliding pair and to the ROM no DAT lists.
    QByteArray collide_a, collide_b, stray;

    Collection() {
        roms = dir.mkdir("roms");
        cache = dir.file("cache/hashes.sqlite");
        // Two ROMs of equal size and CRC-32 that differ: only SHA-1 tells them apart.
        collide_a = rom(3000, 'c');
        // rom(2996) plus the four appended bytes gives 3000 bytes, so size and CRC-32 both equal
        // collide_a's while the fill byte differs.
        collide_b = with_crc(rom(2996, 'd'), crc_of(collide_a));
        stray = rom(777, 's');
        // Nine games; within each, the ROM index in the results follows this order, which the
        // checks on roms[0] and roms[1] below rely on.
        const std::vector<Game> games = {
            {"Alpha", {{"alpha.bin", rom(4000, 'a')}, {"alpha.txt", "alpha readme"}}},
            {"Beta", {{"beta.bin", rom(5000, 'b')}}},
            {"Gamma", {{"gamma1.bin", rom(1500, 'g')}, {"gamma2.bin", rom(1600, 'h')}}},
            {"Delta", {{"delta1.bin", rom(1700, 'i')}, {"delta2.bin", rom(1800, 'j')}}},
            {"Epsilon", {{"epsilon.bin", rom(1900, 'k')}}},
            {"Zeta", {{"zeta.bin", rom(2100, 'l')}, {"zeta-bad.bin", rom(2200, 'm'), "baddump"}}},
            {"Eta A", {{"eta.bin", collide_a}}},
            {"Eta B", {{"eta.bin", collide_b}}},
            {"Theta", {{"theta1.bin", rom(2300, 'n')}, {"theta2.bin", rom(2400, 'o')}}},
        };
        dat = dir.write("set.dat", logiqx("Test Set", games).toUtf8());
        // Looks up a game's i-th ROM bytes by name, returning an empty array for a name not in the
        // list.
        const auto data = [&](const char* game, int i) {
            for (const Game& g : games)
                if (g.name == QLatin1String(game)) return g.roms[std::size_t(i)].data;
            return QByteArray();
        };
        // Alpha: both ROMs in an archive named after the game, under their own names, so it is
        // complete.
        EXPECT_TRUE(raw_archive(roms + "/Alpha.zip", {{"alpha.bin", data("Alpha", 0)},
                                                      {"alpha.txt", data("Alpha", 1)}}));
        // Beta: its ROM loose at the top, under its own name.
        dir.write("roms/beta.bin", data("Beta", 0));
        // Eta B's data in an archive of another name: its directory's CRC is Eta A's too.
        EXPECT_TRUE(raw_archive(roms + "/misc.zip",
                                {{"other name.bin", data("Gamma", 0)}, {"eta.bin", collide_b}}));
        // Gamma: gamma2 in a folder named after the game, gamma1 only inside misc.zip under
        // another name, giving CompleteElsewhere with gamma1 Misnamed.
        dir.write("roms/Gamma/gamma2.bin", data("Gamma", 1));
        // Delta: its archive lacks delta2, so 1 of 2.
        EXPECT_TRUE(raw_archive(roms + "/Delta.zip", {{"delta1.bin", data("Delta", 0)}}));
        // Zeta: only the good ROM is here; the bad dump is absent, so Partial.
        dir.write("roms/Zeta/zeta.bin", data("Zeta", 0));
        // Theta's ROMs loose beside each other: one under its own name, one under another.
        dir.write("roms/loose/theta1.bin", data("Theta", 0));
        dir.write("roms/loose/t2.bin", data("Theta", 1));
        // Matches no ROM of the DAT, so the audit lists it as unknown.
        dir.write("roms/stray.bin", stray);
        // Starts with the ZIP local-header signature but holds nothing more; the audit lists it as
        // damaged, not unknown.
        dir.write("roms/Broken.zip", "PK\x03\x04 this is no archive at all");
    }
    // verify and use_cache keep AuditRequest's defaults; each test sets what it needs.
    AuditRequest request() const {
        AuditRequest r;
        r.dats = {dat};
        r.paths = {roms};
        r.cache_path = cache;
        return r;
    }
};

// Looks only in the first DAT's results; nullptr when no game has that name, which the callers
// assert against.
const GameAudit* game_of(const Audit& audit, const QString& name) {
    for (const GameAudit& g : audit.results().front().games)
        if (g.game->name == name) return &g;
    return nullptr;
}

// Paths relative to root, sorted and joined with '|', so the comparison ignores the order the
// audit lists items in.
QString locations(const std::vector<const AuditItem*>& items, const QString& root) {
    QStringList out;
    for (const AuditItem* i : items)
        out << QDir(root).relativeFilePath(i->location);
    out.sort();
    return out.join(u'|');
}

} // namespace

TEST(Audit, EveryStatusOfAGameAndARom) {
    Collection c;
    // Both modes must reach the same verdicts; use_cache is off so each pass reads every file
    // itself.
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "quick");
        AuditRequest request = c.request();
        request.verify = verify;
        request.use_cache = false;
        Audit audit;
        ASSERT_TRUE(audit.run(request).ok());
        ASSERT_EQ(audit.results().size(), 1u);
        // found and of are the ROMs located and the ROMs the DAT lists for the game.
        const struct {
            const char* game;
            GameStatus status;
            int found, of;
        } games[] = {
            {"Alpha", GameStatus::Complete, 2, 2},
            {"Beta", GameStatus::Complete, 1, 1},
            {"Gamma", GameStatus::CompleteElsewhere, 2, 2},
            {"Delta", GameStatus::Partial, 1, 2},
            {"Epsilon", GameStatus::Missing, 0, 1},
            {"Zeta", GameStatus::Partial, 1, 2}, // its bad dump is looked for, and not there
            {"Eta A", GameStatus::Missing, 0, 1},
            {"Eta B", GameStatus::CompleteElsewhere, 1, 1},
            {"Theta", GameStatus::CompleteElsewhere, 2, 2},
        };
        for (const auto& g : games) {
            SCOPED_TRACE(g.game);
            const GameAudit* got = game_of(audit, g.game);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->status, g.status) << game_status_name(got->status);
            EXPECT_EQ(got->found, g.found);
            EXPECT_EQ(got->of, g.of);
        }
        const GameAudit* gamma = game_of(audit, "Gamma");
        // roms follow the DAT's order: index 0 is gamma1.bin, found only as misc.zip's "other
        // name.bin".
        EXPECT_EQ(gamma->roms[0].status, RomStatus::Misnamed);
        EXPECT_EQ(gamma->roms[0].where->location, c.roms + "/misc.zip/other name.bin");
        EXPECT_EQ(gamma->roms[1].status, RomStatus::Found) << "a folder named after the game";
        EXPECT_TRUE(game_of(audit, "Zeta")->roms[1].expected) << "a bad dump is looked for";
        const GameAudit* theta = game_of(audit, "Theta");
        EXPECT_EQ(theta->roms[0].status, RomStatus::Loose) << "named right, not in its archive";
        EXPECT_EQ(theta->roms[1].status, RomStatus::Misnamed);
        const QStringList log = audit_log_lines(audit);
        EXPECT_TRUE(log.contains("Loose: " + c.roms +
                                 "/loose/theta1.bin is Theta/theta1.bin, not in its game's archive"))
            << log.join('\n').toStdString();
        EXPECT_TRUE(log.contains("Misnamed: " + c.roms + "/loose/t2.bin is Theta/theta2.bin"));
        // Both of misc.zip's entries match DAT ROMs and Broken.zip goes to damaged, leaving
        // stray.bin the one unknown.
        EXPECT_EQ(locations(audit.unknown(), c.roms), "stray.bin");
        EXPECT_EQ(locations(audit.damaged(), c.roms), "Broken.zip");
        const DatAudit& d = audit.results().front();
        // Complete counts Alpha, Beta and Gamma, whose gamma2 sits in its folder; partial counts
        // Delta and Zeta; missing counts Epsilon, Eta A, Eta B and Theta, the last two also found
        // elsewhere.
        EXPECT_EQ(audit_summary(d),
                  "Test Set: 3 of 9 games complete, 2 partial, 4 missing (2 found elsewhere); 1 "
                  "unknown, 1 damaged")
            << "Eta B and Theta have nothing where the DAT puts them";
        EXPECT_FALSE(audit.all_well());
    }
}

TEST(Audit, DataThatFailsItsChecksumIsDamagedWhenReadThrough) {
    TempDir dir;
    const QByteArray data = rom(6000, 'x');
    const QString dat =
        dir.write("one.dat", logiqx("One", {{"Game", {{"game.bin", data}}}}).toUtf8());
    const QString archive = dir.file("roms/Game.zip");
    ASSERT_TRUE(raw_archive(archive, {{"game.bin", data}}, {true}));
    QByteArray bytes = read_all(archive);
    // 30 + 8 covers the ZIP local header's fixed part and the name "game.bin"; the entry's data
    // follows them.
    bytes[30 + 8 + 100] = char(bytes[30 + 8 + 100] ^ 0x40); // in the stored data
    ASSERT_TRUE(write_all(archive, bytes));
    AuditRequest request;
    request.dats = {dat};
    request.paths = {dir.file("roms")};
    request.use_cache = false;
    Audit quick;
    ASSERT_TRUE(quick.run(request).ok());
    EXPECT_EQ(game_of(quick, "Game")->status, GameStatus::Complete)
        << "the directory alone says nothing of the data";
    // Verify reads the data, finds its CRC off and so drops the only copy: the game becomes
    // Missing and the entry damaged.
    request.verify = true;
    Audit verified;
    ASSERT_TRUE(verified.run(request).ok());
    EXPECT_EQ(game_of(verified, "Game")->status, GameStatus::Missing);
    ASSERT_EQ(verified.damaged().size(), 1u);
    EXPECT_EQ(verified.damaged().front()->location, archive + "/game.bin");
    EXPECT_FALSE(verified.damaged().front()->why.isEmpty());
}

TEST(Audit, ADiskIsMatchedByTheSha1ItsHeaderStores) {
    TempDir dir;
    const QString chd = dir.file("roms/Disc Game/disc.chd");
    QDir().mkpath(QFileInfo(chd).path());
    QString sha1;
    // With chdman on the PATH a real image is made; without it a header is written by hand, so the
    // test runs either way.
    const QString chdman = QStandardPaths::findExecutable("chdman");
    if (!chdman.isEmpty()) {
        // A real image: a small hard disk made from raw data.
        const QString raw = dir.write("raw.img", QByteArray(64 * 1024, '\x5a'));
        QProcess make;
        make.start(chdman, {"createhd", "-i", raw, "-o", chd, "-chs", "1,2,64", "-ss", "512"});
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
        QProcess info;
        info.start(chdman, {"info", "-v", "-i", chd});
        ASSERT_TRUE(info.waitForFinished(60000));
        // The disk's SHA-1 is taken from the line chdman info prints starting with "SHA1:".
        for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split('\n'))
            if (line.startsWith("SHA1:")) sha1 = line.mid(5).trimmed();
    } else {
        // A version 5 header written by hand, its SHA-1 at offset 84.
        QByteArray head(124, '\0');
        head.replace(0, 8, "MComprHD");
        head[11] = 124;
        head[15] = 5;
        // The header's SHA-1 and the DAT's disk_sha1 come from one digest, so they agree.
        const QByteArray digest = QCryptographicHash::hash("disc", QCryptographicHash::Sha1);
        head.replace(84, 20, digest);
        ASSERT_TRUE(write_all(chd, head));
        sha1 = QString::fromLatin1(digest.toHex());
    }
    // Either branch must leave 40 hex digits, the length of a SHA-1.
    ASSERT_EQ(sha1.size(), 40);
    // An older header: said to be unknown, with the reason.
    QByteArray v4(108, '\0');
    v4.replace(0, 8, "MComprHD");
    v4[11] = 108;
    v4[15] = 4;
    // old.chd sits at the top, outside any game's folder, and is expected among the unknown items.
    ASSERT_TRUE(write_all(dir.file("roms/old.chd"), v4));
    // A disk entry has no data of its own; it is known only by disk_sha1.
    Rom disk{"disc", {}};
    disk.disk = true;
    disk.disk_sha1 = sha1;
    const QString dat = dir.write("disc.dat", logiqx("Discs", {{"Disc Game", {disk}}}).toUtf8());
    AuditRequest request;
    request.dats = {dat};
    request.paths = {dir.file("roms")};
    request.use_cache = false;
    Audit audit;
    ASSERT_TRUE(audit.run(request).ok());
    // In its game's folder as <disk>.chd: where a disk belongs, not misnamed.
    EXPECT_EQ(game_of(audit, "Disc Game")->status, GameStatus::Complete);
    EXPECT_EQ(game_of(audit, "Disc Game")->roms[0].status, RomStatus::Found);
    // Only old.chd is unknown: disc.chd was matched by its header's SHA-1.
    ASSERT_EQ(audit.unknown().size(), 1u);
    EXPECT_TRUE(audit.unknown().front()->why.contains("version 4"))
        << audit.unknown().front()->why.toStdString();
}

TEST(Audit, UnderVerifyADiskIsCheckedBeyondItsHeader) {
    TempDir dir;
    // Version 5 headers written by hand, with nothing behind them: one of a compressed image
    // (its map header would follow), one of an uncompressed 1 MiB image (its map: 256 hunks of
    // 4 KiB, four bytes each).
    const auto header = [](bool compressed, const char* name) {
        // Only the header is written; the file ends at 124 bytes, so anything the header points to
        // lies beyond the end.
        QByteArray head(124, '\0');
        head.replace(0, 8, "MComprHD");
        head[11] = 124;
        head[15] = 5;
        // Bytes 16 to 19 name the compressor; they stay zero for the uncompressed case.
        if (compressed) head.replace(16, 4, "zlib");
        head[37] = 0x10; // logical size 0x100000
        head[47] = 124;  // the map right after the header
        head[58] = 0x10; // hunks of 0x1000 bytes
        // Each header's SHA-1 is the digest of its game's name, so the two hand-written disks
        // differ.
        head.replace(84, 20, QCryptographicHash::hash(name, QCryptographicHash::Sha1));
        return head;
    };
    struct Case {
        QString game, file, why;
        QByteArray sha1;
    };
    std::vector<Case> cases;
    for (const bool compressed : {true, false}) {
        const char* name = compressed ? "compressed" : "plain";
        const QByteArray head = header(compressed, name);
        const QString file = dir.file(QStringLiteral("roms/%1/disc.chd").arg(name));
        QDir().mkpath(QFileInfo(file).path());
        ASSERT_TRUE(write_all(file, head));
        // The reason expected under verify: the map offset 124 equals the file's length, so it
        // points past the end.
        cases.push_back({name, file, "map (at offset 124) lies outside the file (124 bytes)",
                         head.mid(84, 20).toHex()});
    }
    const QString chdman = QStandardPaths::findExecutable("chdman");
    if (!chdman.isEmpty()) {
        // A real image passes; the same with a byte of its compressed data changed fails
        // chdman verify.
        quint32 seed = 7;
        for (const char* name : {"real", "changed"}) {
            const QString raw =
                dir.write(QStringLiteral("%1.img").arg(name), varied(64 * 1024, ++seed));
            const QString file = dir.file(QStringLiteral("roms/%1/disc.chd").arg(name));
            QDir().mkpath(QFileInfo(file).path());
            QProcess make;
            make.start(chdman, {"createhd", "-i", raw, "-o", file, "-chs", "1,2,64", "-ss", "512"});
            ASSERT_TRUE(make.waitForFinished(60000));
            ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
            QByteArray bytes = read_all(file);
            const QByteArray sha1 = bytes.mid(84, 20).toHex();
            // The SHA-1 was read before the change, so the DAT still lists the header's value and
            // only the check of the data can fail.
            if (QByteArray(name) == "changed") {
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
                ASSERT_TRUE(write_all(file, bytes));
            }
            // An empty why marks a case that must pass even under verify.
            cases.push_back(
                {name, file, QByteArray(name) == "changed" ? "fails chdman verify" : "", sha1});
        }
    }
    std::vector<Game> games;
    for (const Case& c : cases) {
        Rom disk{"disc", {}};
        disk.disk = true;
        disk.disk_sha1 = QString::fromLatin1(c.sha1);
        games.push_back({c.game, {disk}});
    }
    const QString dat = dir.write("disc.dat", logiqx("Discs", games).toUtf8());
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "quick");
        AuditRequest request;
        request.dats = {dat};
        request.paths = {dir.file("roms")};
        request.verify = verify;
        request.cache_path = dir.file("cache.sqlite"); // the quick run's rows must not answer
        Audit audit;
        ASSERT_TRUE(audit.run(request).ok());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.game.toStdString());
            // A quick audit goes by the header alone, so every case is complete; under verify only
            // the cases with no expected reason are.
            const bool sound = !verify || c.why.isEmpty();
            EXPECT_EQ(game_of(audit, c.game)->status,
                      sound ? GameStatus::Complete : GameStatus::Missing);
            const auto damaged = audit.damaged();
            const auto it = std::find_if(damaged.begin(), damaged.end(),
                                         [&](const AuditItem* i) { return i->location == c.file; });
            // A case is listed as damaged exactly when it is not sound.
            EXPECT_EQ(it != damaged.end(), !sound);
            if (it != damaged.end()) {
                EXPECT_TRUE((*it)->why.contains(c.why)) << (*it)->why.toStdString();
            }
        }
    }
}

TEST(Audit, ASecondRunReadsNoDataAndAChangedFileIsReadAgain) {
    Collection c;
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "quick");
        AuditRequest request = c.request();
        request.verify = verify;
        Audit first;
        ASSERT_TRUE(first.run(request).ok());
        // In the verify pass the cache already holds the quick pass's rows, yet the first audit
        // still has data to read.
        EXPECT_GT(first.bytes_read(), 0);
        Audit second;
        ASSERT_TRUE(second.run(request).ok());
        EXPECT_EQ(second.bytes_read(), 0) << "every file answered from the cache";
        // Answers from the cache give the same log as a run that read the files.
        EXPECT_EQ(audit_log_lines(second), audit_log_lines(first));
    }
    // A file that changed is read again, and only it.
    const QString beta = c.roms + "/beta.bin";
    const QByteArray data = read_all(beta);
    ASSERT_TRUE(write_all(beta, data)); // same bytes, a new modification time
    // Sets the modification time to 12345 seconds after the epoch and leaves the access time as it
    // is (UTIME_OMIT), so the time differs from the cached one even if the rewrite kept it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(beta).constData(), times, 0), 0);
    Audit third;
    ASSERT_TRUE(third.run(c.request()).ok());
    // Exactly beta.bin's bytes are read: every other file still matches its cached key.
    EXPECT_EQ(third.bytes_read(), data.size());
    // --no-cache reads everything again.
    AuditRequest uncached = c.request();
    uncached.use_cache = false;
    Audit fourth;
    ASSERT_TRUE(fourth.run(uncached).ok());
    EXPECT_GT(fourth.bytes_read(), data.size());
}

TEST(Audit, ARenamedFileIsReadAsItsNewNameSaysNotAsTheCacheKnewIt) {
    // A rename keeps the device, inode, size and time the cache is keyed by: what the cache
    // knew of the file read one way must not answer for it read another.
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"beta.bin", "beta.chd"},   // a plain file's hashes are no disk's header
        {"beta.bin", "beta.zip"},   // nor an archive's listing
        {"Alpha.zip", "alpha.bin"}, // an archive's marker is no plain file's hashes
    };
    // A fresh Collection per case, so one rename's cache rows never meet another's.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.to);
        Collection c;
        Audit first;
        ASSERT_TRUE(first.run(c.request()).ok());
        // The file stays in the roms folder; only its name, and so the way it is read, changes.
        ASSERT_TRUE(QFile::rename(c.roms + u'/' + k.from, c.roms + u'/' + k.to));
        Audit cached;
        ASSERT_TRUE(cached.run(c.request()).ok());
        AuditRequest uncached_request = c.request();
        uncached_request.use_cache = false;
        Audit uncached;
        ASSERT_TRUE(uncached.run(uncached_request).ok());
        // The cached run must report exactly what a run that reads every file reports.
        EXPECT_EQ(audit_log_lines(cached), audit_log_lines(uncached));
        EXPECT_EQ(locations(cached.unknown(), c.roms), locations(uncached.unknown(), c.roms));
        EXPECT_EQ(locations(cached.damaged(), c.roms), locations(uncached.damaged(), c.roms));
    }
}

TEST(Audit, ADamagedCacheIsMadeAnew) {
    Collection c;
    Audit first;
    ASSERT_TRUE(first.run(c.request()).ok());
    // 5000 bytes of 'g' replace the SQLite cache, leaving a file that is no database.
    ASSERT_TRUE(write_all(c.cache, QByteArray(5000, 'g')));
    // The -wal and -shm files SQLite keeps beside a database in WAL mode go too, so nothing of the
    // old cache is left.
    for (const char* suffix : {"-wal", "-shm"})
        QFile::remove(c.cache + suffix);
    Audit second;
    ASSERT_TRUE(second.run(c.request()).ok());
    // The damaged cache neither fails the run nor changes its findings.
    EXPECT_EQ(audit_log_lines(second), audit_log_lines(first));
    Audit third;
    ASSERT_TRUE(third.run(c.request()).ok());
    EXPECT_EQ(third.bytes_read(), 0) << "the new cache works";
}

TEST(Audit, AMalformedDatAuditsNothing) {
    Collection c;
    // The fourth line of this text closes <game> with </gme>; the failure must name the file and
    // that line.
    const QString bad = c.dir.write("bad.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<game "
                                               "name=\"x\">\n<rom name=\"a\" size=\"1\" "
                                               "crc=\"00000000\"/></gme>\n</datafile>\n");
    AuditRequest request = c.request();
    request.dats = {c.dat, bad};
    Audit audit;
    const Result r = audit.run(request);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.why.contains("bad.dat")) << r.why.toStdString();
    EXPECT_TRUE(r.why.contains("line 4")) << r.why.toStdString();
    // One unreadable DAT stops the whole audit: the readable one is not audited either.
    EXPECT_TRUE(audit.items().empty());

    // Asked to, the audit says why and goes on with the DATs it could read.
    request.skip_unreadable_dats = true;
    Audit skipping;
    ASSERT_TRUE(skipping.run(request).ok());
    // The failure is recorded with the file's name and the run still succeeds.
    ASSERT_EQ(skipping.dat_failures().size(), 1);
    EXPECT_TRUE(skipping.dat_failures()[0].contains("bad.dat")) << r.why.toStdString();
    ASSERT_EQ(skipping.results().size(), 1u);
    EXPECT_FALSE(skipping.items().empty());
    EXPECT_FALSE(skipping.all_well());
}

TEST(Audit, ANameCannotForgeALogLineAndALinkIsNeverFollowed) {
    Collection c;
    // An entry name holding a newline followed by text shaped like a log line.
    ASSERT_TRUE(raw_archive(c.roms + "/evil.zip", {{"x\nHave: Epsilon", "not a rom"}}));
    // Same bytes as Epsilon's only ROM, reachable only through the two links made below.
    const QString outside = c.dir.write("outside/precious.bin", rom(1900, 'k')); // Epsilon's ROM
    ASSERT_TRUE(QFile::link(c.dir.file("outside"), c.roms + "/linked"));
    ASSERT_TRUE(QFile::link(outside, c.dir.file("link.bin")));
    AuditRequest request = c.request();
    // The file link is also named directly as a path to audit.
    request.paths << c.dir.file("link.bin");
    request.use_cache = false;
    Audit audit;
    ASSERT_TRUE(audit.run(request).ok());
    const QStringList lines = audit_log_lines(audit);
    // The newline is written as a backslash and an n, keeping the name on one log line.
    EXPECT_TRUE(lines.contains("Unknown: " + c.roms + "/evil.zip/x\\nHave: Epsilon"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains("Have: Epsilon"));
    // Epsilon's data is reachable only through links, so its staying Missing shows that neither
    // link is followed.
    EXPECT_EQ(game_of(audit, "Epsilon")->status, GameStatus::Missing)
        << "neither a link in a folder nor a link named is followed";
    EXPECT_TRUE(
        lines.contains("Cannot read: " + c.dir.file("link.bin") + ": a link, not followed"));
}

// An audit of one folder against one DAT, without the cache.
AuditRequest uncached(const QString& dat, const QString& folder) {
    AuditRequest request;
    request.dats = {dat};
    request.paths = {folder};
    request.use_cache = false;
    return request;
}

TEST(AuditReport, ACellASpreadsheetWouldTakeForAFormulaIsWrittenAsText) {
    TempDir dir;
    const QString dat =
        dir.write("set.dat", test::logiqx_dat("=HYPERLINK(\"x\")",
                                              {{"+Game", {{"@rom.bin", test::rom(10, 'r')}}},
                                               {"-Other", {{"-r.bin", test::rom(11, 's')}}}})
                                 .toUtf8());
    dir.mkdir("roms");
    Audit audit;
    ASSERT_TRUE(audit.run(uncached(dat, dir.file("roms"))).ok());
    ASSERT_TRUE(write_audit_csv(dir.file("report.csv"), audit).ok());
    const QString csv = QString::fromUtf8(test::read_all(dir.file("report.csv")));
    // Each such cell gets a leading apostrophe; the DAT name, holding quotes, is also wrapped in
    // quotes with its own quotes doubled.
    EXPECT_TRUE(csv.contains("\"'=HYPERLINK(\"\"x\"\")\",'+Game,missing,'@rom.bin,10,"))
        << csv.toStdString();
    EXPECT_TRUE(csv.contains(",'-Other,missing,'-r.bin,11,")) << csv.toStdString();
}

TEST(AuditReport, NamesHoldingPercentSignsAreTextNotPlacesForNumbers) {
    TempDir dir;
    const QByteArray a = test::rom(10, 'a'), b = test::rom(12, 'b');
    // %1, %2 and %3 are QString::arg placeholders; a name used as a format for arg would have them
    // replaced.
    const QString dat = dir.write(
        "set.dat", test::logiqx_dat("D%1%2", {{"G %2 %3", {{"a.bin", a}, {"b.bin", b}}}}).toUtf8());
    // Only a.bin is present, so the game is partial, 1 of 2.
    dir.write("roms/a.bin", a);
    Audit audit;
    ASSERT_TRUE(audit.run(uncached(dat, dir.file("roms"))).ok());
    const QStringList lines = audit_log_lines(audit);
    EXPECT_TRUE(lines.contains("Partial: G %2 %3 (1 of 2)")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("D%1%2: 0 of 1 game complete, 1 partial, 0 missing; 0 unknown, "
                               "0 damaged"))
        << lines.join('\n').toStdString();
}

// A fixdat says which day it was made in its header's version, whether written alone or one
// per DAT, so that two fixdats of one collection are told apart; the day is the one given, not
// the DAT's own version.
TEST(AuditReport, AFixdatCarriesTheDayItWasMadeAsItsVersion) {
    TempDir dir;
    QString text = test::logiqx_dat("Set", {{"G", {{"g.bin", test::rom(10, 'g')}}}});
    // Gives the DAT a version of its own, 1.0, which the fixdat must not carry over.
    text.replace("<description>Set</description>",
                 "<description>Set</description><version>1.0</version>");
    const QString dat = dir.write("set.dat", text.toUtf8());
    dir.mkdir("roms");
    Audit audit;
    ASSERT_TRUE(audit.run(uncached(dat, dir.file("roms"))).ok());
    ASSERT_EQ(audit.results().size(), 1u);
    ASSERT_EQ(audit.results().front().dat->version, "1.0") << "the DAT read carries its own";
    // The day is passed in rather than taken from the clock, so the expected version is fixed.
    const QDate day(2026, 3, 4);
    ASSERT_TRUE(write_fixdat(dir.file("fix.dat"), audit, day).ok());
    ASSERT_TRUE(write_fixdats(dir.file("fixes"), audit, nullptr, day).ok());
    // The single fixdat and the per-DAT one, named after the DAT with " (fixdat)" added, are both
    // checked.
    for (const QString& path : {dir.file("fix.dat"), dir.file("fixes/Set (fixdat).dat")}) {
        SCOPED_TRACE(path.toStdString());
        Dat fix;
        ASSERT_TRUE(read_dat(path, &fix).ok());
        // The version is the day as eight digits: year, month and day.
        EXPECT_EQ(fix.version, "20260304");
        EXPECT_TRUE(test::read_all(path).contains("<version>20260304</version>"));
        // The empty roms folder leaves G missing, and the fixdat holds that one game.
        ASSERT_EQ(fix.games.size(), 1u);
    }
}

TEST(Audit, AHashListsFilesAreFoundByTheirChecksumsAlone) {
    // Three files listed, two of them in the collection (one under another name, one in an
    // archive); the lists give no sizes.
    const QByteArray one = rom(1300, 'p'), two = rom(1400, 'q'), three = rom(1500, 'r');
    const auto md5_hex = [](const QByteArray& data) {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    };
    const auto sha256_hex = [](const QByteArray& data) {
        return QString::fromLatin1(
            QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    };
    const std::pair<QString, QByteArray> files[] = {
        {"One (USA).bin", one}, {"sub dir/Two.bin", two}, {"Three.bin", three}};
    // Builds a list file with one line per entry of files, each ended by a newline.
    const auto lines = [&](const std::function<QString(const QString&, const QByteArray&)>& line) {
        QString text;
        for (const auto& [name, data] : files)
            text += line(name, data) + "\n";
        return text.toUtf8();
    };
    struct Case {
        const char* file;
        QByteArray list;
    };
    // Four list formats: SFV gives name then CRC; the MD5 and SHA-1 lists put the hash first,
    // SHA-1 with " *" before the name; SMDB gives SHA-256, name, SHA-1, MD5 and CRC separated by
    // tabs.
    const Case cases[] = {
        {"list.sfv", lines([&](const QString& n, const QByteArray& d) {
             return n + " " + crc32_hex(d);
         })},
        {"list.md5", lines([&](const QString& n, const QByteArray& d) {
             return md5_hex(d) + "  " + n;
         })},
        {"list.sha1", lines([&](const QString& n, const QByteArray& d) {
             return sha1_hex(d) + " *" + n;
         })},
        {"list.smdb", lines([&](const QString& n, const QByteArray& d) {
             return sha256_hex(d) + "\t" + n + "\t" + sha1_hex(d) + "\t" + md5_hex(d) + "\t" +
                    crc32_hex(d);
         })},
    };
    TempDir dir;
    // One (USA).bin is present only as renamed.bin, and sub dir/Two.bin only as Two.bin inside
    // Two.zip; Three.bin is absent.
    dir.write("roms/renamed.bin", one);
    ASSERT_TRUE(raw_archive(dir.file("roms/Two.zip"), {{"Two.bin", two}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AuditRequest request;
        request.dats = {dir.write(QString::fromLatin1(c.file), c.list)};
        request.paths = {dir.file("roms")};
        request.use_cache = false;
        Audit audit;
        const Result r = audit.run(request);
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        ASSERT_EQ(audit.results().size(), 1u);
        const DatAudit& d = audit.results()[0];
        // Found, but neither under its name nor in its folder: to be rebuilt.
        EXPECT_EQ(d.complete, 0);
        EXPECT_EQ(d.missing, 3);
        EXPECT_EQ(d.found_elsewhere, 2);
        EXPECT_EQ(d.unknown, 0);
        std::map<QString, GameStatus> status;
        for (const GameAudit& g : d.games)
            status[g.game->name] = g.status;
        EXPECT_EQ(status["Three"], GameStatus::Missing);
        // Games are named after the listed path without its extension, folder part included.
        EXPECT_NE(status["sub dir/Two"], GameStatus::Missing);
        EXPECT_NE(status["One (USA)"], GameStatus::Missing);
    }
}
