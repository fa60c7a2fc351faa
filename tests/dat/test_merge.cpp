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

TEST(MergeModes, AMergeIsSharedOnlyWhereTheRomItNamesHoldsTheSameData) {
    // P's a.bin and s.bin; its clones name both as merges, C2 and C3 with other data under
    // a.bin, and C3 names a ROM P does not list.
    DatRomSpec same{"s.bin", of('s')};
    same.merge = "s.bin";
    DatRomSpec other{"a.bin", of('x')};
    other.merge = "a.bin";
    DatRomSpec ghost{"g.bin", of('g')};
    ghost.merge = "ghost.bin";
    DatGameSpec p{"P", {{"a.bin", of('a')}, {"s.bin", of('s')}}};
    DatGameSpec c2{"C2", {same, other}}, c3{"C3", {other, ghost}};
    c2.cloneof = c2.romof = c3.cloneof = c3.romof = "P";
    TempDir dir;
    Dat dat;
    ASSERT_TRUE(read_dat(dir.write("f.dat", logiqx_dat("F", {p, c2, c3}).toUtf8()), &dat).ok());
    const Sets want[] = {
        {{"P", {"a.bin", "s.bin"}}, {"C2", {"a.bin", "s.bin"}}, {"C3", {"a.bin", "g.bin"}}},
        {{"P", {"a.bin", "s.bin"}}, {"C2", {"a.bin", "s.bin"}}, {"C3", {"a.bin", "g.bin"}}},
        {{"P", {"a.bin", "s.bin"}}, {"C2", {"a.bin"}}, {"C3", {"a.bin", "g.bin"}}},
        {{"P", {"C2/a.bin", "C3/a.bin", "a.bin", "g.bin", "s.bin"}}},
    };
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
        SCOPED_TRACE(merge_mode_name(kModes[m]));
        QStringList warnings;
        const Dat sets = merge_sets(dat, kModes[m], nullptr, &warnings);
        EXPECT_EQ(sets_of(sets), want[m]);
        // The clone's own a.bin is its data, not the parent's.
        for (const DatGame& g : sets.games)
            for (const DatRom& r : g.roms)
                if (r.name == "a.bin" && g.name != "P") {
                    EXPECT_EQ(r.crc, dat.games[1].roms[1].crc);
                }
        // Said once per DAT, where the layout shares.
        if (kModes[m] == MergeMode::FullNonMerged) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(warnings, (QStringList{"F: 2 ROMs name a merge whose ROM has other data; kept "
                                         "with their own sets (first: C2/a.bin)",
                                         "F: the ROM C3/g.bin names a merge that is not listed; "
                                         "kept with its own set"}));
    }

    // A split collection of them is complete, and the audit says why the clones hold a.bin.
    ASSERT_TRUE(raw_archive(dir.file("roms/P.zip"), {{"a.bin", of('a')}, {"s.bin", of('s')}}));
    ASSERT_TRUE(raw_archive(dir.file("roms/C2.zip"), {{"a.bin", of('x')}}));
    ASSERT_TRUE(raw_archive(dir.file("roms/C3.zip"), {{"a.bin", of('x')}, {"g.bin", of('g')}}));
    AuditRequest request;
    request.dats = {dir.file("f.dat")};
    request.paths = {dir.file("roms")};
    request.filters.merge = MergeMode::Split;
    request.use_cache = false;
    Audit audit;
    ASSERT_TRUE(audit.run(request).ok());
    for (const GameAudit& g : audit.results().front().games) {
        EXPECT_EQ(g.status, GameStatus::Complete) << g.game->name.toStdString();
        EXPECT_EQ(g.found, g.game->name == "C2" ? 1 : 2) << g.game->name.toStdString();
    }
    EXPECT_TRUE(audit.warnings().contains(
        "F: 2 ROMs name a merge whose ROM has other data; kept with their own sets (first: "
        "C2/a.bin)"))
        << audit.warnings().join('\n').toStdString();
}

namespace {

// A DAT built in memory (no file read): a game per name, with one ROM of its own where given.
DatGame set_named(const QString& name, bool with_rom) {
    DatGame g;
    g.name = name;
    if (with_rom) {
        DatRom r;
        r.name = name + ".bin";
        r.size = 16;
        r.crc = std::uint32_t(qHash(name));
        g.roms.push_back(r);
    }
    return g;
}

QStringList rom_names(const DatGame& g) {
    QStringList out;
    for (const DatRom& r : g.roms)
        out << r.name;
    return out;
}

} // namespace

TEST(DatStages, A60000DeviceChainGivesEachSetTheDevicesOf64StepsDownAndSaysSo) {
    constexpr int kDevices = 60000;
    Dat dat;
    dat.name = "F";
    DatGame machine = set_named("m", true);
    machine.device_refs = {"d1"};
    dat.games.push_back(machine);
    for (int i = 1; i <= kDevices; ++i) {
        DatGame d = set_named(QStringLiteral("d%1").arg(i), i <= 70);
        d.isdevice = true;
        if (i < kDevices) d.device_refs = {QStringLiteral("d%1").arg(i + 1)};
        dat.games.push_back(std::move(d));
    }
    DatChoices choices;
    const std::vector<Dat> out = filter_dats({dat}, DatFilters{}, &choices);
    ASSERT_EQ(out.front().games.size(), std::size_t(kDevices + 1));
    QStringList want{"m.bin"};
    for (int i = 1; i <= 64; ++i)
        want << QStringLiteral("d%1.bin").arg(i);
    EXPECT_EQ(rom_names(out.front().games[0]), want);
    want.removeFirst();
    want << "d65.bin";
    EXPECT_EQ(rom_names(out.front().games[1]), want) << "d1: its own, then 64 devices down";
    EXPECT_EQ(rom_names(out.front().games[kDevices]), QStringList{}) << "the last device";
    // m and d1 … d59935 each reach a device past the 64th step.
    EXPECT_EQ(choices.warnings,
              QStringList{"F: 59936 sets reach devices more than 64 device_refs down; those are "
                          "left out of their sets (first: m → d1 → … → d65)"});
}

TEST(DatStages, CloneChainsAreFollowedTo64SetsAndLoopsAreCutAndSaid) {
    // A chain of 200 clones: c1 a clone of c0, c2 of c1, …
    Dat chain;
    chain.name = "F";
    for (int i = 0; i < 200; ++i) {
        DatGame g = set_named(QStringLiteral("c%1").arg(i), true);
        if (i > 0) g.cloneof = QStringLiteral("c%1").arg(i - 1);
        chain.games.push_back(std::move(g));
    }
    QStringList warnings;
    const Dat merged = merge_sets(chain, MergeMode::Merged, nullptr, &warnings);
    // Each clone 65 sets down starts a merged set of its own: c0 holds c0 … c64.
    QStringList sets;
    for (const DatGame& g : merged.games)
        sets << g.name;
    EXPECT_EQ(sets, (QStringList{"c0", "c65", "c130", "c195"}));
    EXPECT_EQ(merged.games[0].roms.size(), 65u);
    EXPECT_EQ(merged.games[0].roms.back().name, "c64.bin");
    EXPECT_EQ(merged.games[3].roms.size(), 5u);
    EXPECT_EQ(warnings, QStringList{"F: 3 clone chains are more than 64 sets deep; the clone 65 "
                                    "sets down each is taken as a parent of its own (first: c65 "
                                    "→ c64 → … → c0)"});
    // A DAT's name is text, never a place for the numbers that follow it.
    chain.name = "F %2 %3";
    warnings.clear();
    (void)merge_sets(chain, MergeMode::Merged, nullptr, &warnings);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().startsWith("F %2 %3: 3 clone chains are more than 64 sets deep"))
        << warnings.front().toStdString();

    // Clones of each other, and devices that name each other: followed once, and said.
    Dat loops;
    loops.name = "F";
    for (const char* name : {"x", "a", "b", "d1", "d2", "m"})
        loops.games.push_back(set_named(QString::fromLatin1(name), true));
    loops.games[0].cloneof = "a"; // x hangs below the loop
    loops.games[1].cloneof = "b";
    loops.games[2].cloneof = "a";
    loops.games[3].device_refs = {"d2"};
    loops.games[4].device_refs = {"d1"};
    loops.games[5].device_refs = {"d1"};
    warnings.clear();
    const Dat looped = merge_sets(loops, MergeMode::Merged, nullptr, &warnings);
    ASSERT_EQ(looped.games.size(), 4u);
    EXPECT_EQ(looped.games[0].name, "a") << "the first of the loop in the DAT is its top";
    EXPECT_EQ(rom_names(looped.games[0]), (QStringList{"a.bin", "x.bin", "b.bin"}));
    EXPECT_EQ(warnings, QStringList{"F: the clone chain a → b → a loops; a is taken as a parent "
                                    "of its own"});
    warnings.clear();
    const Dat full = merge_sets(loops, MergeMode::FullNonMerged, nullptr, &warnings);
    EXPECT_EQ(rom_names(full.games[5]), (QStringList{"m.bin", "d1.bin", "d2.bin"}));
    EXPECT_EQ(rom_names(full.games[3]), (QStringList{"d1.bin", "d2.bin"}));
    EXPECT_EQ(warnings, (QStringList{"F: the clone chain a → b → a loops; a is taken as a parent "
                                     "of its own",
                                     "F: the devices d1 → d2 → d1 name each other in a loop; "
                                     "each is taken once"}));
    // One game per family: the loop is one family.
    DatFilters one;
    one.one_per_family = true;
    DatChoices choices;
    EXPECT_EQ(filter_dats({loops}, one, &choices).front().games.size(), 4u);
}

TEST(DatStages, ADevicesRomsComeInTheOrderTheDatNamesThemEachOnce) {
    // m needs a and b; a needs c; b needs c again, e and f; e and f hold the same ROM. c and b
    // name their ROMs alike with other data: c, reached first through a, keeps the name.
    Dat dat;
    dat.name = "F";
    const auto rom_of = [](const char* name, std::uint32_t crc) {
        DatRom r;
        r.name = QString::fromLatin1(name);
        r.size = 16;
        r.crc = crc;
        return r;
    };
    const auto game = [&](const char* name, std::vector<DatRom> roms, QStringList refs) {
        DatGame g;
        g.name = QString::fromLatin1(name);
        g.roms = std::move(roms);
        g.device_refs = std::move(refs);
        g.isdevice = g.name != "m";
        return g;
    };
    dat.games = {game("m", {rom_of("m.bin", 1)}, {"a", "b", "nowhere"}),
                 game("a", {}, {"c"}),
                 game("b", {rom_of("z.bin", 2), rom_of("m.bin", 9)}, {"c", "e", "f"}),
                 game("c", {rom_of("z.bin", 3)}, {}),
                 game("e", {rom_of("w.bin", 4)}, {}),
                 game("f", {rom_of("w.bin", 4), rom_of("b/z.bin", 5)}, {})};
    QStringList warnings;
    const Dat sets = merge_sets(dat, MergeMode::FullNonMerged, nullptr, &warnings);
    EXPECT_EQ(rom_names(sets.games[0]),
              (QStringList{"m.bin", "z.bin", "b/z.bin", "b/m.bin", "w.bin", "f/b/z.bin"}));
    EXPECT_EQ(sets.games[0].roms[1].crc, 3u) << "c's, reached first";
    EXPECT_EQ(sets.games[0].roms[2].crc, 2u);
    EXPECT_EQ(rom_names(sets.games[2]), (QStringList{"z.bin", "m.bin", "c/z.bin", "w.bin",
                                                     "b/z.bin"}));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    for (const MergeMode mode : {MergeMode::NonMerged, MergeMode::Split, MergeMode::Merged})
        EXPECT_EQ(rom_names(merge_sets(dat, mode).games[0]), QStringList{"m.bin"});
}
