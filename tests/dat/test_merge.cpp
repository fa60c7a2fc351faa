// Families of sets (parents, clones, a BIOS, a device) in each layout collections keep: the sets
// the DAT stage makes, the archives a rebuild writes, and what an audit says of a collection
// laid out one way and audited another. Disks go where their game's disks belong.

#include "dat/audit.h"
#include "common/disk.h"
#include "dat/dat_filters.h"
#include "dat/rebuild.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

QByteArray of(char seed) {
    return rom(1000, seed);
}

// A CHD image as its version 5 header makes it: the SHA-1 the DAT lists at offset 84, and a
// body the copy must carry byte for byte.
QByteArray chd_image(const QByteArray& sha1, char body) {
    QByteArray head(124, '\0');
    head.replace(0, 8, "MComprHD");
    head[11] = 124;
    head[15] = 5;
    head.replace(84, 20, sha1);
    return head + QByteArray(5000, body);
}

const QByteArray kDiskSha1 = QCryptographicHash::hash("game disk", QCryptographicHash::Sha1);

// A BIOS, a device, a parent that needs both and has a disk, a clone sharing a ROM and the disk
// with it and holding a ROM of its own under the parent's other ROM's name, and a second clone.
std::vector<DatGameSpec> family() {
    DatRomSpec bios_rom{"bios.bin", of('b')};
    DatRomSpec shared_bios = bios_rom;
    shared_bios.merge = "bios.bin";
    DatRomSpec disk{"gdisk", {}, nullptr, true, QString::fromLatin1(kDiskSha1.toHex())};
    DatRomSpec clone_disk = disk;
    clone_disk.merge = "gdisk";
    DatRomSpec p1{"p1.bin", of('p')};
    DatRomSpec p1_shared = p1;
    p1_shared.merge = "p1.bin";

    DatGameSpec bios{"neobios", {bios_rom}};
    bios.isbios = true;
    DatGameSpec device{"dev", {{"dev.bin", of('d')}}};
    device.isdevice = true;
    DatGameSpec parent{"game", {p1, {"p2.bin", of('q')}, shared_bios, disk}};
    parent.romof = "neobios";
    parent.device_refs = {"dev"};
    DatGameSpec clone_a{"gamea", {p1_shared, {"c1.bin", of('r')}, {"p2.bin", of('s')}, shared_bios,
                                  clone_disk}};
    clone_a.cloneof = clone_a.romof = "game";
    clone_a.device_refs = {"dev"};
    DatGameSpec clone_b{"gameb", {p1_shared, {"c2.bin", of('t')}, shared_bios}};
    clone_b.cloneof = clone_b.romof = "game";
    clone_b.device_refs = {"dev"};
    return {bios, device, parent, clone_a, clone_b};
}

// Each set's ROM names, sorted, disks as "disk:<name>".
QMap<QString, QStringList> sets_of(const Dat& dat) {
    QMap<QString, QStringList> out;
    for (const DatGame& g : dat.games) {
        QStringList names;
        for (const DatRom& r : g.roms)
            names << (r.disk ? "disk:" + r.name : r.name);
        names.sort();
        out.insert(g.name, names);
    }
    return out;
}

// What a rebuild leaves in `out`: each archive's entries, sorted, and each disk image as
// "<folder>/<name>".
QMap<QString, QStringList> laid_out(const QString& out) {
    QMap<QString, QStringList> found;
    for (const QFileInfo& f : QDir(out).entryInfoList(QDir::Files)) {
        QStringList names = entry_names(f.filePath());
        names.sort();
        found.insert(f.completeBaseName(), names);
    }
    for (const QFileInfo& d : QDir(out).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& image : QDir(d.filePath()).entryList(QDir::Files))
            found[d.fileName()] << "disk:" + image;
    return found;
}

using Sets = QMap<QString, QStringList>;

// What each layout holds, set by set.
Sets expected_sets(MergeMode mode) {
    const QStringList bios{"bios.bin"}, dev{"dev.bin"};
    switch (mode) {
    case MergeMode::FullNonMerged:
        return {{"neobios", bios},
                {"dev", dev},
                {"game", {"bios.bin", "dev.bin", "disk:gdisk", "p1.bin", "p2.bin"}},
                {"gamea", {"bios.bin", "c1.bin", "dev.bin", "disk:gdisk", "p1.bin", "p2.bin"}},
                {"gameb", {"bios.bin", "c2.bin", "dev.bin", "p1.bin"}}};
    case MergeMode::NonMerged:
        return {{"neobios", bios},
                {"dev", dev},
                {"game", {"disk:gdisk", "p1.bin", "p2.bin"}},
                {"gamea", {"c1.bin", "disk:gdisk", "p1.bin", "p2.bin"}},
                {"gameb", {"c2.bin", "p1.bin"}}};
    case MergeMode::Split:
        return {{"neobios", bios},
                {"dev", dev},
                {"game", {"disk:gdisk", "p1.bin", "p2.bin"}},
                {"gamea", {"c1.bin", "p2.bin"}},
                {"gameb", {"c2.bin"}}};
    case MergeMode::Merged:
        break;
    }
    return {{"neobios", bios},
            {"dev", dev},
            {"game", {"c1.bin", "c2.bin", "disk:gdisk", "gamea/p2.bin", "p1.bin", "p2.bin"}}};
}

const MergeMode kModes[] = {MergeMode::FullNonMerged, MergeMode::NonMerged, MergeMode::Split,
                            MergeMode::Merged};

struct Family {
    TempDir dir;
    QString dat;
    Family() {
        dat = dir.write("family.dat", logiqx_dat("Family", family()).toUtf8());
        // Every ROM once, loose and under other names; the disk image under another name.
        int n = 0;
        for (const char seed : {'b', 'd', 'p', 'q', 'r', 's', 't'})
            dir.write(QStringLiteral("src/file%1.rom").arg(++n), of(seed));
        dir.write("src/image.chd", chd_image(kDiskSha1, 'x'));
    }
    AuditRequest request(const QStringList& paths, std::optional<MergeMode> mode) const {
        AuditRequest r;
        r.dats = {dat};
        r.paths = paths;
        r.filters.merge = mode;
        r.cache_path = dir.file("cache.sqlite");
        return r;
    }
};

QMap<QString, GameStatus> statuses(const Audit& audit) {
    QMap<QString, GameStatus> out;
    for (const GameAudit& g : audit.results().front().games)
        out.insert(g.game->name, g.status);
    return out;
}

// A rebuild of `audit` into `to` (with `move`, sources used up deleted): its lines as the log
// shows them.
QStringList rebuilt(Audit& audit, const QString& to, bool move, DatRebuildSummary* summary) {
    DatRebuildRequest request;
    request.to = to;
    request.move = move;
    QStringList lines;
    DatRebuildEvents events;
    events.event = [&](const RebuildEvent& e) { lines << rebuild_line(e); };
    const Result r = rebuild_to_dat(audit, request, events, summary);
    EXPECT_TRUE(r.ok()) << r.why.toStdString();
    return lines;
}

} // namespace

TEST(MergeModes, EachLayoutMakesTheSetsItsCollectionsKeep) {
    TempDir dir;
    Dat dat;
    ASSERT_TRUE(read_dat(dir.write("f.dat", logiqx_dat("Family", family()).toUtf8()), &dat).ok());
    for (const MergeMode mode : kModes) {
        SCOPED_TRACE(merge_mode_name(mode));
        const Dat sets = merge_sets(dat, mode);
        EXPECT_EQ(sets_of(sets), expected_sets(mode));
        for (const DatGame& g : sets.games)
            for (const DatRom& r : g.roms) {
                EXPECT_TRUE(r.merge.isEmpty()) << r.name.toStdString();
                // Only a merged set carries clones' ROMs, each saying whose it is.
                const bool clones =
                    mode == MergeMode::Merged && QStringList{"c1.bin", "c2.bin", "gamea/p2.bin"}
                                                     .contains(r.name);
                EXPECT_EQ(r.from.isEmpty(), !clones) << r.name.toStdString();
            }
    }
}

TEST(MergeModes, WithoutAChoiceTheDatHeaderDecidesThenFullNonMerged) {
    struct Case {
        const char* forcemerging;
        std::optional<MergeMode> asked;
        MergeMode taken;
    };
    const Case cases[] = {
        {"", std::nullopt, MergeMode::FullNonMerged},
        {"none", std::nullopt, MergeMode::NonMerged},
        {"split", std::nullopt, MergeMode::Split},
        {"full", std::nullopt, MergeMode::Merged}, // the header's word for merged
        {"full", MergeMode::Split, MergeMode::Split},
        {"", MergeMode::Merged, MergeMode::Merged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forcemerging);
        TempDir dir;
        Dat dat;
        ASSERT_TRUE(read_dat(dir.write("f.dat", logiqx_dat("Family", family(), c.forcemerging)
                                                    .toUtf8()),
                             &dat)
                        .ok());
        EXPECT_EQ(dat.forcemerging, c.forcemerging);
        EXPECT_EQ(merge_mode_for(dat, c.asked), c.taken);
        // The audit's DAT stage takes the same layout.
        DatFilters filters;
        filters.merge = c.asked;
        EXPECT_EQ(sets_of(filter_dats({dat}, filters).front()), expected_sets(c.taken));
    }
    for (const char* name : {"fullnonmerged", "nonmerged", "split", "merged"})
        EXPECT_EQ(merge_mode_name(*merge_mode_named(name)), std::string(name));
    EXPECT_FALSE(merge_mode_named("full"));
}

TEST(MergeModes, ARebuildLaysEachModeOutAndItsAuditIsCompleteWhereAnotherModeIsNot) {
    for (const MergeMode mode : kModes) {
        SCOPED_TRACE(merge_mode_name(mode));
        Family f;
        const QString out = f.dir.file("out");
        Audit audit;
        ASSERT_TRUE(audit.run(f.request({f.dir.file("src")}, mode)).ok());
        DatRebuildSummary summary;
        QStringList lines = rebuilt(audit, out, false, &summary);
        EXPECT_TRUE(summary.all_done) << lines.join('\n').toStdString();
        // Disks are placed as "<game>/<disk>.chd", the image copied byte for byte.
        Sets want = expected_sets(mode);
        for (auto it = want.begin(); it != want.end(); ++it)
            for (QString& name : *it)
                if (name.startsWith("disk:")) name += ".chd";
        Sets got = laid_out(out);
        for (const QString& set : want.keys())
            if (want[set].contains("disk:gdisk.chd")) {
                EXPECT_EQ(read_all(out + "/" + set + "/gdisk.chd"), chd_image(kDiskSha1, 'x'));
                got[set].sort();
            }
        EXPECT_EQ(got, want) << lines.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(f.dir.file("src/image.chd"))) << "copied, not moved";

        // Audited in its own layout the collection is complete; in the self-contained layout
        // a split or merged collection is not, and says where each ROM is instead.
        Audit again;
        ASSERT_TRUE(again.run(f.request({out}, mode)).ok());
        for (const GameStatus s : statuses(again))
            EXPECT_EQ(s, GameStatus::Complete);
        EXPECT_TRUE(again.unknown().empty());
        if (mode == MergeMode::FullNonMerged) continue;
        Audit other;
        ASSERT_TRUE(other.run(f.request({out}, MergeMode::FullNonMerged)).ok());
        const GameAudit* clone = nullptr;
        for (const GameAudit& g : other.results().front().games)
            if (g.game->name == "gameb") clone = &g;
        ASSERT_TRUE(clone);
        if (mode == MergeMode::Merged) {
            EXPECT_EQ(clone->status, GameStatus::CompleteElsewhere);
        } else {
            EXPECT_EQ(clone->status, GameStatus::CompleteElsewhere);
            for (const RomAudit& r : clone->roms)
                if (r.rom->name == "bios.bin") {
                    EXPECT_EQ(r.status, RomStatus::Misnamed);
                    EXPECT_EQ(r.where->location, out + "/neobios.zip/bios.bin");
                }
        }
    }
}

TEST(MergeModes, AMergedSetFindsAClonesRomByItsChecksumsUnderAnyName) {
    Family f;
    // A merged archive from another tool: the clone's clashing ROM kept at the top under a name
    // of its own, and the second clone's in a folder.
    ASSERT_TRUE(raw_archive(f.dir.file("merged/game.zip"),
                            {{"p1.bin", of('p')},
                             {"p2.bin", of('q')},
                             {"c1.bin", of('r')},
                             {"p2-alt.bin", of('s')},
                             {"gameb/c2.bin", of('t')}}));
    ASSERT_TRUE(raw_archive(f.dir.file("merged/neobios.zip"), {{"bios.bin", of('b')}}));
    ASSERT_TRUE(raw_archive(f.dir.file("merged/dev.zip"), {{"dev.bin", of('d')}}));
    f.dir.write("merged/game/gdisk.chd", chd_image(kDiskSha1, 'x'));
    Audit audit;
    ASSERT_TRUE(audit.run(f.request({f.dir.file("merged")}, MergeMode::Merged)).ok());
    const QMap<QString, GameStatus> got = statuses(audit);
    EXPECT_EQ(got.value("game"), GameStatus::Complete);
    EXPECT_EQ(got.value("neobios"), GameStatus::Complete);
    EXPECT_EQ(got.value("dev"), GameStatus::Complete);
    EXPECT_EQ(got.size(), 3);
    // The parent's own ROM is still looked for under its own name.
    ASSERT_TRUE(raw_archive(f.dir.file("renamed/game.zip"),
                            {{"p1-other.bin", of('p')}, {"p2.bin", of('q')}}));
    Audit renamed;
    ASSERT_TRUE(renamed.run(f.request({f.dir.file("renamed")}, MergeMode::Merged)).ok());
    for (const RomAudit& r : renamed.results().front().games[2].roms)
        if (r.rom->name == "p1.bin") {
            EXPECT_EQ(r.status, RomStatus::Misnamed);
        }
}

TEST(MergeModes, AMachineWithoutItsDevicesRomIsNotComplete) {
    Family f;
    ASSERT_TRUE(QFile::remove(f.dir.file("src/file2.rom"))); // dev.bin
    Audit audit;
    ASSERT_TRUE(audit.run(f.request({f.dir.file("src")}, MergeMode::FullNonMerged)).ok());
    const QMap<QString, GameStatus> got = statuses(audit);
    EXPECT_EQ(got.value("dev"), GameStatus::Missing);
    EXPECT_EQ(got.value("game"), GameStatus::Partial);
    // Split, the device's ROM is the device set's alone.
    Audit split;
    ASSERT_TRUE(split.run(f.request({f.dir.file("src")}, MergeMode::Split)).ok());
    EXPECT_EQ(statuses(split).value("game"), GameStatus::CompleteElsewhere);
}

TEST(MergeModes, AMovedDiskIsRenamedIntoPlaceAndWhatWasThereGoesToToSort) {
    Family f;
    const QString out = f.dir.file("out");
    // Other data under the disk's name where it goes: kept, in ToSort.
    f.dir.write("out/game/gdisk.chd", "not the disk");
    const FileStamp before = *stamp_of_entry(f.dir.file("src/image.chd"));
    Audit audit;
    ASSERT_TRUE(audit.run(f.request({f.dir.file("src")}, MergeMode::Split)).ok());
    DatRebuildSummary summary;
    QStringList lines = rebuilt(audit, out, true, &summary);
    const QString all = lines.join('\n');
    EXPECT_TRUE(lines.contains("Placed game/gdisk.chd (moved from " + f.dir.file("src/image.chd") +
                               ")"))
        << all.toStdString();
    EXPECT_TRUE(lines.contains("Moved to ToSort: " + out + "/game/gdisk.chd, as " + out +
                               "/ToSort/gdisk.chd"))
        << all.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.dir.file("src/image.chd")));
    EXPECT_EQ(read_all(out + "/game/gdisk.chd"), chd_image(kDiskSha1, 'x'));
    EXPECT_EQ(stamp_of_entry(out + "/game/gdisk.chd")->inode, before.inode) << "renamed, not copied";
    EXPECT_EQ(read_all(out + "/ToSort/gdisk.chd"), "not the disk");
    EXPECT_TRUE(summary.all_done) << all.toStdString();
    // A second run finds everything in place.
    lines = rebuilt(audit, out, true, &summary);
    EXPECT_TRUE(lines.contains("Already correct: game")) << lines.join('\n').toStdString();
    EXPECT_EQ(summary.built, 0);
}

TEST(MergeModes, ADiskMovedAcrossFileSystemsIsCopiedReadBackThenDeleted) {
    Family f;
    QTemporaryDir other(QStringLiteral("/dev/shm/vantrel-disk-XXXXXX"));
    if (!other.isValid() || stamp_of(other.path())->device == stamp_of(f.dir.path())->device)
        GTEST_SKIP() << "no second file system here";
    const QString image = other.filePath("image.chd");
    ASSERT_TRUE(QFile::rename(f.dir.file("src/image.chd"), image) ||
                (QFile::copy(f.dir.file("src/image.chd"), image) &&
                 QFile::remove(f.dir.file("src/image.chd"))));
    Audit audit;
    ASSERT_TRUE(audit.run(f.request({f.dir.file("src"), other.path()}, MergeMode::Split)).ok());
    DatRebuildSummary summary;
    QStringList lines = rebuilt(audit, f.dir.file("out"), true, &summary);
    EXPECT_TRUE(lines.contains("Placed game/gdisk.chd (moved from " + image + ")"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(read_all(f.dir.file("out/game/gdisk.chd")), chd_image(kDiskSha1, 'x'));
    EXPECT_FALSE(QFileInfo::exists(image));
    EXPECT_TRUE(summary.all_done);
}

TEST(MergeModes, ClonesOfClonesAndDevicesSharingANameKeepEveryRom) {
    // C is a clone of B, a clone of P; C's ROM "b" is B's own. Two devices each call their ROM
    // "mcu", with other data.
    DatRomSpec shared{"b.bin", of('b')};
    shared.merge = "b.bin";
    DatGameSpec p{"P", {{"p.bin", of('p')}}};
    DatGameSpec b{"B", {{"b.bin", of('b')}}};
    b.cloneof = b.romof = "P";
    DatGameSpec c{"C", {shared, {"c.bin", of('c')}}};
    c.cloneof = c.romof = "B";
    DatGameSpec d1{"dev1", {{"mcu", of('1')}}}, d2{"dev2", {{"mcu", of('2')}}};
    d1.isdevice = d2.isdevice = true;
    DatGameSpec m{"M", {{"m.bin", of('m')}}};
    m.device_refs = {"dev1", "dev2"};
    TempDir dir;
    Dat dat;
    ASSERT_TRUE(
        read_dat(dir.write("f.dat", logiqx_dat("F", {p, b, c, d1, d2, m}).toUtf8()), &dat).ok());
    EXPECT_EQ(sets_of(merge_sets(dat, MergeMode::NonMerged)).value("C"),
              (QStringList{"b.bin", "c.bin"}));
    EXPECT_EQ(sets_of(merge_sets(dat, MergeMode::Split)).value("C"), QStringList{"c.bin"});
    EXPECT_EQ(sets_of(merge_sets(dat, MergeMode::FullNonMerged)).value("M"),
              (QStringList{"dev2/mcu", "m.bin", "mcu"}));
}

TEST(MergeModes, AMergedClonesLooseRomIsInPlaceOnlyInItsSetsFolder) {
    Family f;
    for (const char* place : {"loose/game/c1.bin", "loose/game/gameb/c2.bin"})
        f.dir.write(place, of(QByteArray(place).endsWith("c1.bin") ? 'r' : 't'));
    // Under a folder of the set's name, but deeper: not the set's folder.
    f.dir.write("elsewhere/game/deeper/c2.bin", of('t'));
    Audit in_set;
    ASSERT_TRUE(in_set.run(f.request({f.dir.file("loose")}, MergeMode::Merged)).ok());
    Audit deeper;
    ASSERT_TRUE(deeper.run(f.request({f.dir.file("elsewhere")}, MergeMode::Merged)).ok());
    const auto status = [](const Audit& a, const char* rom) {
        for (const GameAudit& g : a.results().front().games)
            for (const RomAudit& r : g.roms)
                if (r.rom->name == QLatin1String(rom)) return r.status;
        return RomStatus::Missing;
    };
    EXPECT_EQ(status(in_set, "c1.bin"), RomStatus::Found);
    EXPECT_EQ(status(in_set, "c2.bin"), RomStatus::Found);
    EXPECT_EQ(status(deeper, "c2.bin"), RomStatus::Loose) << "named right, not in its place";
}

TEST(MergeModes, ADiskInPlaceReachedThroughALinkedFolderStaysWhereItIs) {
    Family f;
    const QString out = f.dir.file("out");
    {
        Audit audit;
        ASSERT_TRUE(audit.run(f.request({f.dir.file("src")}, MergeMode::Split)).ok());
        DatRebuildRequest request;
        request.to = out;
        DatRebuildSummary summary;
        ASSERT_TRUE(rebuild_to_dat(audit, request, {}, &summary).ok());
        ASSERT_TRUE(summary.all_done);
    }
    ASSERT_TRUE(QFile::link(out, f.dir.file("linked")));
    Audit audit;
    ASSERT_TRUE(audit.run(f.request({out}, MergeMode::Split)).ok());
    DatRebuildSummary summary;
    QStringList lines = rebuilt(audit, f.dir.file("linked"), true, &summary);
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("ToSort") || line.startsWith("Failed")) << line.toStdString();
    EXPECT_EQ(read_all(out + "/game/gdisk.chd"), chd_image(kDiskSha1, 'x'));
    EXPECT_FALSE(QFileInfo::exists(out + "/ToSort"));
}

TEST(MergeModes, AMovingRebuildOfAMessyCollectionLosesNothingInAnyLayout) {
    for (const MergeMode mode : kModes) {
        SCOPED_TRACE(merge_mode_name(mode));
        Family f;
        // Beside the loose ROMs: an archive of several games' ROMs and a note, a copy of a ROM
        // under another name, other data where the disk goes, and a stray file in the folder.
        ASSERT_TRUE(raw_archive(f.dir.file("src/mixed.zip"),
                                {{"x.bin", of('p')}, {"y.bin", of('t')}, {"notes.txt", "keep"}}));
        f.dir.write("src/again/copy.rom", of('r'));
        f.dir.write("out/game/gdisk.chd", "other data under the disk's name");
        f.dir.write("out/stray.txt", "not a ROM");
        const QSet<QByteArray> before = every_byte_sequence(f.dir.path());
        Audit audit;
        ASSERT_TRUE(audit.run(f.request({f.dir.file("src")}, mode)).ok());
        DatRebuildSummary summary;
        const QStringList lines = rebuilt(audit, f.dir.file("out"), true, &summary);
        EXPECT_TRUE(summary.all_done) << lines.join('\n').toStdString();
        const QSet<QByteArray> after = every_byte_sequence(f.dir.path());
        for (const QByteArray& sha1 : before)
            EXPECT_TRUE(after.contains(sha1)) << "lost: " << sha1.toHex().toStdString() << "\n"
                                              << lines.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(f.dir.file("src/mixed.zip"))) << "its note was not used";
    }
}
