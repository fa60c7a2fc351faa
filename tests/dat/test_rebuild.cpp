// The rebuild on a finished audit: the DATs read once, nothing lost whatever it deletes, the
// audit brought up to date afterwards, and a stop that reaches the refresh.

#include "archive/backend.h"
#include "archive/results.h"
#include "archive/zip/torrentzip.h"
#include "common/archive_kind.h"
#include "dat/audit.h"
#include "dat/rebuild.h"
#include "dat/verify.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vt;
using namespace vt::test;

namespace {

QByteArray of(char seed) {
    return rom(2000, seed);
}

const std::vector<DatGameSpec>& games() {
    static const std::vector<DatGameSpec> all = {
        {"Alpha", {{"a1.bin", of('a')}, {"a2.bin", of('b')}}},
        {"Beta", {{"b.bin", of('c')}}},
        {"Gamma", {{"g.bin", of('d')}}},
        {"Correct", {{"c.bin", of('e')}}},
        {"Lost", {{"l.bin", of('f')}}},
    };
    return all;
}

struct Collection {
    TempDir dir;
    AuditRequest request;
    Collection() {
        dir.write("set.dat", logiqx_dat("Set", games()).toUtf8());
        dir.write("src/loose/first.rom", of('a'));
        EXPECT_TRUE(raw_archive(dir.file("src/several.zip"),
                                {{"a2.bin", of('b')}, {"b.bin", of('c')}, {"junk.txt", "keep me"}}));
        EXPECT_TRUE(raw_archive(dir.file("src/wrong.zip"), {{"not-g.bin", of('d')}}));
        EXPECT_TRUE(raw_archive(dir.file("out/Correct.zip"), {{"c.bin", of('e')}}));
        dir.write("out/stray.txt", "not a ROM of the set");
        request.dats = {dir.file("set.dat")};
        request.paths = {dir.file("src")};
        request.cache_path = dir.file("cache.sqlite");
    }
    QString out() const { return dir.file("out"); }
};

// A rebuild of `audit` into `to` as `request` asks: its lines as the log shows them.
Result rebuild_into(Audit& audit, DatRebuildRequest request, const QString& to,
                    DatRebuildSummary* summary, QStringList* lines) {
    request.to = to;
    DatRebuildEvents events;
    events.event = [&](const RebuildEvent& e) { *lines << rebuild_line(e); };
    return rebuild_to_dat(audit, request, events, summary);
}

// The same with --move.
Result move_into(Audit& audit, const QString& to, DatRebuildSummary* summary, QStringList* lines) {
    DatRebuildRequest request;
    request.move = true;
    return rebuild_into(audit, request, to, summary, lines);
}

// The audit of <dir>/src against <dir>/set.dat, its cache in the folder.
AuditRequest set_and_sources(const TempDir& dir) {
    AuditRequest request;
    request.dats = {dir.file("set.dat")};
    request.paths = {dir.file("src")};
    request.cache_path = dir.file("cache.sqlite");
    return request;
}

GameStatus status_of(const Audit& audit, const char* game) {
    for (const GameAudit& g : audit.results().front().games)
        if (g.game->name == QLatin1String(game)) return g.status;
    ADD_FAILURE() << "no game " << game;
    return GameStatus::Missing;
}

} // namespace

TEST(Rebuild, AFinishedAuditIsRebuiltWithoutReadingTheDatAgainAndNothingIsLost) {
    Collection c;
    const QSet<QByteArray> before = every_byte_sequence(c.dir.path());
    const int reads = dat_files_read();
    Audit audit;
    ASSERT_TRUE(audit.run(c.request).ok());
    EXPECT_EQ(status_of(audit, "Alpha"), GameStatus::CompleteElsewhere);

    DatRebuildSummary summary;
    QStringList lines;
    ASSERT_TRUE(move_into(audit, c.out(), &summary, &lines).ok());
    EXPECT_EQ(dat_files_read() - reads, 1) << "the audit read the DAT; the rebuild did not";

    for (const char* line : {"Built Alpha.zip (2 ROMs)", "Built Beta.zip (1 ROM)",
                             "Built Gamma.zip (1 ROM)", "Already correct: Correct"})
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Moved from " + c.dir.file("src/wrong.zip")));
    EXPECT_TRUE(lines.contains("Moved from " + c.dir.file("src/loose/first.rom")));
    EXPECT_TRUE(lines.contains("Kept " + c.dir.file("src/several.zip") + ": \"junk.txt\" not used"));
    EXPECT_TRUE(lines.contains("Unwanted: " + c.dir.file("out/stray.txt")));
    EXPECT_FALSE(QFileInfo::exists(c.dir.file("src/wrong.zip")));
    EXPECT_EQ(entry_names(c.out() + "/Alpha.zip"), (QStringList{"a1.bin", "a2.bin"}));
    EXPECT_EQ(summary.audit_lines,
              QStringList{"Set: 4 of 5 games complete, 0 partial, 1 missing; 1 unknown, 0 damaged"});

    // Every file and every entry that was there before is there still, somewhere.
    const QSet<QByteArray> after = every_byte_sequence(c.dir.path());
    for (const QByteArray& sha1 : before)
        EXPECT_TRUE(after.contains(sha1)) << "lost: " << sha1.toHex().toStdString();

    // The audit shows the collection as it is now: the built games in place, the deleted
    // sources gone from it.
    EXPECT_EQ(status_of(audit, "Alpha"), GameStatus::Complete);
    EXPECT_EQ(status_of(audit, "Gamma"), GameStatus::Complete);
    for (const AuditItem& item : audit.items())
        EXPECT_TRUE(QFileInfo::exists(container_of(item))) << item.location.toStdString();
}

TEST(Rebuild, AStopDuringTheRefreshEndsItAndLeavesTheAuditAsItWas) {
    Collection c;
    Audit audit;
    ASSERT_TRUE(audit.run(c.request).ok());
    std::atomic<bool> stop{false};
    DatRebuildRequest request;
    request.to = c.out();
    DatRebuildEvents events;
    events.cancel = CancelToken(stop);
    bool refreshing = false;
    events.progress = [&](const QString& status) {
        if (status == QLatin1String("Refreshing the audit")) {
            refreshing = true;
            stop = true;
        }
    };
    DatRebuildSummary summary;
    EXPECT_EQ(rebuild_to_dat(audit, request, events, &summary).code, kStopped);
    EXPECT_TRUE(refreshing);
    EXPECT_EQ(summary.built, 3) << "what was built before the stop stays";
    EXPECT_TRUE(QFileInfo::exists(c.out() + "/Alpha.zip"));
    EXPECT_EQ(status_of(audit, "Alpha"), GameStatus::CompleteElsewhere)
        << "the refresh was stopped before it changed the audit";
    // What the run wrote is the next refresh's.
    ASSERT_TRUE(audit.refresh().ok());
    EXPECT_EQ(status_of(audit, "Alpha"), GameStatus::Complete);
}

TEST(Verify, AWrittenArchiveMustHoldEachRomUnderItsNameAndNothingElse) {
    TempDir dir;
    const QByteArray a = of('a'), b = of('b');
    DatRom ra, rb;
    ra.name = "a.bin";
    ra.size = a.size();
    ra.crc = crc32_hex(a).toUInt(nullptr, 16);
    ra.sha1 = QByteArray::fromHex(sha1_hex(a).toLatin1());
    rb = ra;
    rb.name = "b.bin";
    rb.crc = crc32_hex(b).toUInt(nullptr, 16);
    rb.sha1 = QByteArray::fromHex(sha1_hex(b).toLatin1());
    struct Case {
        const char* what;
        std::vector<std::pair<QByteArray, QByteArray>> entries;
        ArchiveLayout layout;
        QString why; // "" when it reads back as it must
    };
    const Case cases[] = {
        {"each ROM under its name", {{"a.bin", a}, {"b.bin", b}}, ArchiveLayout::Standard, ""},
        {"an entry more", {{"a.bin", a}, {"b.bin", b}, {"c.txt", "c"}}, ArchiveLayout::Standard,
         "its entries differ"},
        {"a ROM less", {{"a.bin", a}}, ArchiveLayout::Standard, "its entries differ"},
        {"other data under a name", {{"a.bin", a}, {"b.bin", a}}, ArchiveLayout::Standard,
         "\"b.bin\""},
        {"another layout", {{"a.bin", a}, {"b.bin", b}}, ArchiveLayout::TorrentZip,
         "not TorrentZip: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = dir.file(QStringLiteral("written-%1.tmp").arg(n++));
        ASSERT_TRUE(raw_archive(path, c.entries));
        const Result r = verify_rebuilt(path, ArchiveKind::Zip, {&ra, &rb}, c.layout, {});
        if (c.why.isEmpty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.why.toStdString();
            continue;
        }
        EXPECT_EQ(r.code, kVerifyFailed) << c.what;
        EXPECT_TRUE(r.why.startsWith("it did not read back as the DAT says (" + c.why))
            << c.what << ": " << r.why.toStdString();
    }
}

TEST(Rebuild, WhatChangedSinceTheAuditIsScannedAgainBeforeAnythingIsPlanned) {
    Collection c;
    Audit audit;
    ASSERT_TRUE(audit.run(c.request).ok());
    // After the audit: a source gets an entry more, and a correct archive goes.
    ASSERT_TRUE(raw_archive(c.dir.file("src/wrong.zip"),
                            {{"not-g.bin", of('d')}, {"added later.txt", "only copy"}}));
    ASSERT_TRUE(QFile::remove(c.out() + "/Correct.zip"));
    ASSERT_TRUE(raw_archive(c.dir.file("src/c.zip"), {{"c.bin", of('e')}}));
    audit.mark_stale({c.dir.file("src/c.zip")}); // a file the audit never saw, told of

    DatRebuildSummary summary;
    QStringList lines;
    ASSERT_TRUE(move_into(audit, c.out(), &summary, &lines).ok());
    EXPECT_TRUE(lines.contains("Kept " + c.dir.file("src/wrong.zip") +
                               ": \"added later.txt\" not used"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Built Correct.zip (1 ROM)")) << "it is not there any more";
    EXPECT_EQ(entry_names(c.dir.file("src/wrong.zip")),
              (QStringList{"not-g.bin", "added later.txt"}));
}

TEST(Rebuild, AHeaderedRomIsWrittenWithoutTheHeaderItsDatDoesNotListAndItsSourceKept) {
    TempDir dir;
    const QByteArray header = QByteArray("NES\x1A\x02\x01", 6) + QByteArray(10, '\0');
    const QByteArray loose = rom(8192, 'n'), zipped = rom(4096, 'z');
    // A DAT of the headerless data that names no skipper: nothing says the header is wanted.
    const QString dat = logiqx_dat("Headerless", {{"Loose", {{"Loose.nes", loose}}},
                                                  {"Zipped", {{"Zipped.nes", zipped}}}});
    dir.write("set.dat", dat.toUtf8());
    dir.write("src/Loose.nes", header + loose);
    ASSERT_TRUE(raw_archive(dir.file("src/pack.zip"), {{"Zipped.nes", header + zipped}}));
    const QSet<QByteArray> before = every_byte_sequence(dir.path());
    AuditRequest request;
    request.dats = {dir.file("set.dat")};
    request.paths = {dir.file("src")};
    request.cache_path = dir.file("cache.sqlite");
    Audit audit;
    ASSERT_TRUE(audit.run(request).ok());
    ASSERT_EQ(status_of(audit, "Loose"), GameStatus::Complete); // a file named as its ROM
    ASSERT_EQ(status_of(audit, "Zipped"), GameStatus::CompleteElsewhere);

    DatRebuildSummary summary;
    QStringList lines;
    ASSERT_TRUE(move_into(audit, dir.file("out"), &summary, &lines).ok());
    const QString all = lines.join('\n');
    EXPECT_TRUE(lines.contains("Built Loose.zip (1 ROM)")) << all.toStdString();
    EXPECT_TRUE(lines.contains("Built Zipped.zip (1 ROM)")) << all.toStdString();
    // The header is data the user has and the DAT does not describe: its source stays.
    EXPECT_TRUE(lines.contains("Kept " + dir.file("src/Loose.nes") +
                               ": its 16-byte header is not in the DAT's ROM"))
        << all.toStdString();
    EXPECT_TRUE(lines.contains("Kept " + dir.file("src/pack.zip") +
                               ": the 16-byte header of \"Zipped.nes\" is not in the DAT's ROM"))
        << all.toStdString();

    // What was written is the ROM as the DAT lists it, and an audit finds it as it is.
    const QSet<QByteArray> after = every_byte_sequence(dir.path());
    const auto sha1 = [](const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    };
    EXPECT_TRUE(after.contains(sha1(loose)));
    EXPECT_TRUE(after.contains(sha1(zipped)));
    for (const QByteArray& seq : before)
        EXPECT_TRUE(after.contains(seq)) << "lost: " << seq.toHex().toStdString();
    EXPECT_EQ(summary.audit_lines,
              QStringList{"Headerless: 2 of 2 games complete, 0 partial, 0 missing; 0 unknown, "
                          "0 damaged"});
    Audit again;
    request.paths = {dir.file("out")};
    ASSERT_TRUE(again.run(request).ok());
    for (const GameAudit& g : again.results().front().games) {
        EXPECT_EQ(g.status, GameStatus::Complete) << g.game->name.toStdString();
        EXPECT_FALSE(g.roms.front().header_removed) << g.game->name.toStdString();
    }
}

TEST(Rebuild, AnArchiveHoldingTheHeaderedRomIsRebuiltAndTheHeaderedEntryKept) {
    TempDir dir;
    const QByteArray header = QByteArray("NES\x1A\x02\x01", 6) + QByteArray(10, '\0');
    const QByteArray data = rom(4096, 'k');
    dir.write("set.dat", logiqx_dat("Headerless", {{"Game", {{"Game.nes", data}}}}).toUtf8());
    ASSERT_TRUE(raw_archive(dir.file("out/Game.zip"), {{"Game.nes", header + data}}));
    const QSet<QByteArray> before = every_byte_sequence(dir.path());
    AuditRequest request;
    request.dats = {dir.file("set.dat")};
    request.paths = {dir.file("out")};
    request.use_cache = false;
    Audit audit;
    ASSERT_TRUE(audit.run(request).ok());
    ASSERT_EQ(status_of(audit, "Game"), GameStatus::Complete) << "found as the header removed";
    DatRebuildSummary summary;
    QStringList lines;
    DatRebuildRequest rebuild;
    rebuild.to = dir.file("out");
    DatRebuildEvents events;
    events.event = [&](const RebuildEvent& e) { lines << rebuild_line(e); };
    ASSERT_TRUE(rebuild_to_dat(audit, rebuild, events, &summary).ok());
    EXPECT_TRUE(lines.contains("Built Game.zip (1 ROM)")) << lines.join('\n').toStdString();
    // The headered entry went to ToSort rather than being lost.
    const QSet<QByteArray> after = every_byte_sequence(dir.path());
    for (const QByteArray& seq : before)
        EXPECT_TRUE(after.contains(seq)) << "lost: " << seq.toHex().toStdString();
    EXPECT_TRUE(after.contains(QCryptographicHash::hash(data, QCryptographicHash::Sha1)));
}

// With TorrentZip the loose files of the games to come are deflated ahead on the other cores.
// A file that no longer holds what the scan saw (same size and time, other data) fails its game
// and is let go; the games after it, and two games sharing one file, are still built, each
// archive read back against the DAT.
// Every file below `root` by its path there, with its bytes.
std::map<QString, QByteArray> files_under(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        files[QDir(root).relativeFilePath(f)] = read_all(f);
    }
    return files;
}

// The TorrentZip archive of one entry `name` holding `data`, as the writer makes it from a file.
QByteArray torrentzip_of(const TempDir& dir, const QString& name, const QByteArray& data) {
    const QString file = dir.write("expected/" + name, data);
    const QString archive = dir.file("expected/archive.zip");
    QFile::remove(archive);
    const int fd = ::open(QFile::encodeName(archive).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(write_torrentzip(fd, {{name, file}}, dir.file("expected"), {}, {}).ok());
    ::close(fd);
    return read_all(archive);
}

// Games deflated ahead while earlier ones are written, their ROMs loose or in ZIP archives
// (stored, deflated, two games in one archive): a game whose source changed after the audit
// (size and time kept) fails and lets its data go, the others come out as the writer makes
// them from files, and no source loses a byte.
TEST(Rebuild, TorrentZipDeflatingAheadLetsAFailedGameGoAndBuildsTheRest) {
    enum class Lies { Loose, Stored, Deflated };
    for (const Lies lies : {Lies::Loose, Lies::Stored, Lies::Deflated}) {
        SCOPED_TRACE(int(lies));
        TempDir dir;
        const auto data = [](int i) { return rom(70000 + i, char('a' + i)); };
        std::vector<DatGameSpec> set;
        for (int i = 0; i < 6; ++i)
            set.push_back({QStringLiteral("Game %1").arg(i), {{"g.bin", data(i)}}});
        set.push_back({"Twin", {{"t.bin", data(0)}}}); // Game 0's ROM again
        dir.write("set.dat", logiqx_dat("Set", set).toUtf8());
        RawArchiveOptions options;
        options.store = lies == Lies::Stored;
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("src/%1.bin").arg(i);
            if (lies == Lies::Loose)
                dir.write(name, data(i));
            else
                ASSERT_TRUE(raw_archive(dir.file(QStringLiteral("src/%1.zip").arg(i)),
                                        {{"rom.bin", data(i)}}, options));
        }
        if (lies == Lies::Loose) {
            dir.write("src/4.bin", data(4));
            dir.write("src/5.bin", data(5));
        } else {
            ASSERT_TRUE(raw_archive(dir.file("src/both.zip"),
                                    {{"four.bin", data(4)}, {"five.bin", data(5)}}, options));
        }
        Audit audit;
        ASSERT_TRUE(audit.run(set_and_sources(dir)).ok());
        // Game 2's source written over after the audit, its size and time as they were.
        const QString changed = dir.file(lies == Lies::Loose ? "src/2.bin" : "src/2.zip");
        const QByteArray path = QFile::encodeName(changed);
        struct stat was {};
        ASSERT_EQ(::stat(path.constData(), &was), 0);
        if (lies == Lies::Loose) {
            dir.write("src/2.bin", rom(70002, 'z'));
        } else {
            RawArchiveOptions stored;
            stored.store = true;
            ASSERT_TRUE(raw_archive(dir.file("other.zip"), {{"rom.bin", rom(70002, 'z')}}, stored));
            if (lies == Lies::Stored) {
                ASSERT_TRUE(write_all(changed, read_all(dir.file("other.zip"))));
            } else { // a deflated entry that fails its CRC: its stream cut and patched over
                QByteArray bytes = read_all(changed);
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
                ASSERT_TRUE(write_all(changed, bytes));
            }
        }
        ASSERT_EQ(QFileInfo(changed).size(), was.st_size);
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        const std::map<QString, QByteArray> sources = files_under(dir.file("src"));

        DatRebuildRequest torrentzip;
        torrentzip.torrentzip = true;
        QStringList lines;
        DatRebuildSummary summary;
        ASSERT_TRUE(rebuild_into(audit, torrentzip, dir.file("out"), &summary, &lines).ok());
        EXPECT_EQ(summary.built, 6) << lines.join('\n').toStdString();
        EXPECT_EQ(summary.failed, 1) << lines.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(dir.file("out/Game 2.zip")));
        for (int i : {0, 1, 3, 4, 5})
            EXPECT_EQ(read_all(dir.file(QStringLiteral("out/Game %1.zip").arg(i))),
                      torrentzip_of(dir, "g.bin", data(i)))
                << i;
        EXPECT_EQ(read_all(dir.file("out/Twin.zip")), torrentzip_of(dir, "t.bin", data(0)));
        EXPECT_EQ(files_under(dir.file("src")), sources) << "a source is never lost";
    }
}

// A game not deflated ahead (it shares a source with an earlier game) that names one source
// twice, a source the game after it was given ahead: it takes that work once and deflates the
// second copy itself, and every game is built.
TEST(Rebuild, TorrentZipGameNamingOneSourceTwiceBuildsWhenALaterGameHasItAhead) {
    enum class Lies { Loose, Stored, Deflated };
    for (const Lies lies : {Lies::Loose, Lies::Stored, Lies::Deflated}) {
        SCOPED_TRACE(int(lies));
        TempDir dir;
        const QByteArray a = rom(60000, 'a'), b = rom(60001, 'b');
        dir.write("set.dat",
                  logiqx_dat("Set", {{"Game 1", {{"b.bin", b}}},
                                     {"Game 2", {{"b.bin", b}, {"a.bin", a}, {"a2.bin", a}}},
                                     {"Game 3", {{"a.bin", a}}}})
                      .toUtf8());
        if (lies == Lies::Loose) {
            dir.write("src/a.bin", a);
            dir.write("src/b.bin", b);
        } else {
            RawArchiveOptions options;
            options.store = lies == Lies::Stored;
            ASSERT_TRUE(raw_archive(dir.file("src/a.zip"), {{"a.bin", a}}, options));
            ASSERT_TRUE(raw_archive(dir.file("src/b.zip"), {{"b.bin", b}}, options));
        }
        const std::map<QString, QByteArray> sources = files_under(dir.file("src"));
        Audit audit;
        ASSERT_TRUE(audit.run(set_and_sources(dir)).ok());

        DatRebuildRequest torrentzip;
        torrentzip.torrentzip = true;
        QStringList lines;
        DatRebuildSummary summary;
        ASSERT_TRUE(rebuild_into(audit, torrentzip, dir.file("out"), &summary, &lines).ok());
        EXPECT_EQ(summary.built, 3) << lines.join('\n').toStdString();
        EXPECT_EQ(summary.failed, 0) << lines.join('\n').toStdString();
        const QString two = dir.file("out/Game 2.zip");
        EXPECT_TRUE(check_torrentzip(two).ok());
        EXPECT_EQ(entry_names(two), QStringList({"a.bin", "a2.bin", "b.bin"}));
        EXPECT_EQ(read_all(dir.file("out/Game 3.zip")), torrentzip_of(dir, "a.bin", a));
        EXPECT_EQ(files_under(dir.file("src")), sources) << "a source is never lost";
    }
}
