// The rebuild's one promise, held over a messy collection: every byte sequence that existed before
// a run (each file, each archive entry) still exists somewhere afterwards — whether the run moves
// or not, writes TorrentZip or not, fixes a folder in place or builds another, and whether it ends
// or is killed at any of the points where it writes, keeps aside or deletes.

#include "cli/cli_run.h"
#include "archive/backend.h"
#include "common/archive_kind.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

QByteArray data(char seed, int size = 2500) {
    return rom(size, seed);
}

QByteArray sha1(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// The SHA-1 of every byte sequence under `root`: each file that is no archive; each entry of an
// archive that reads back whole; and an archive that cannot be listed, or has an entry that does
// not read back, whole, as a file (it must stay as it is). Links are not followed; the hash cache
// and the DAT are the tests' own.
QSet<QByteArray> sequences(const QString& root) {
    QSet<QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/cache/") || path.endsWith("set.dat")) continue;
        const QByteArray whole = read_all(path);
        const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(path), {});
        if (!backend) {
            out.insert(sha1(whole));
            continue;
        }
        QSet<QByteArray> entries;
        QByteArray entry;
        bool whole_only = false;
        EntrySink sink;
        sink.wants = [&](const ArchiveEntry& e) {
            entry.clear();
            return !e.folder || e.link; // a link's data is where it leads
        };
        sink.data = [&](const char* d, std::size_t n) { entry.append(d, qsizetype(n)); };
        sink.done = [&](const Result& r) {
            if (r.ok())
                entries.insert(sha1(entry));
            else
                whole_only = true;
        };
        if (!backend->read_entries(path, {}, sink, {}).ok() || whole_only)
            out.insert(sha1(whole));
        else
            out.unite(entries);
        // A ZIP's bytes outside its entries: what comes before its first entry (a
        // self-extractor), and its comment.
        if (archive_kind(path) == ArchiveKind::Zip) {
            const qsizetype first = whole.indexOf("PK\x03\x04");
            if (first > 0) out.insert(sha1(whole.left(first)));
            const qsizetype end = whole.lastIndexOf("PK\x05\x06");
            if (end >= 0 && end + 22 < whole.size()) out.insert(sha1(whole.mid(end + 22)));
        }
    }
    return out;
}

// Games, and a collection that holds their ROMs every way collections do.
struct Messy {
    TempDir dir;
    bool in_place = false;

    explicit Messy(bool place, bool crc_only_dat = false)
        : in_place(place) {
        const QByteArray nes_header = QByteArray("NES\x1A\x02\x01", 6) + QByteArray(10, '\0');
        QString dat =
                  logiqx_dat("Messy", {{"Loose", {{"l1.bin", data('a')}, {"l2.bin", data('b')}}},
                                       {"Packed One", {{"p1.bin", data('c')}}},
                                       {"Packed Two", {{"p2.bin", data('d')}}},
                                       {"Shared", {{"s.bin", data('e')}}},
                                       {"Misnamed", {{"m.bin", data('f')}}},
                                       {"Damaged", {{"d.bin", data('g')}}},
                                       {"Correct", {{"c.bin", data('h')}}},
                                       {"Holder", {{"h.bin", data('i')}}},
                                       {"Linked", {{"k.bin", data('j')}}},
                                       {"Unread", {{"u.bin", data('k')}}},
                                       {"Self Extracting", {{"x.bin", data('l')}}},
                                       // One file: wanted whole by one game, without its
                                       // header by another.
                                       {"Headered", {{"game.nes", nes_header + data('m')}}},
                                       {"Bare", {{"game.nes", data('m')}}},
                                       {"Bare Only", {{"bare.nes", data('n')}}}});
        dat.replace("</header>", "<clrmamepro header=\"No-Intro_NES.xml\"/></header>");
        // As ClrMamePro DATs often are: no SHA-1.
        if (crc_only_dat) dat.remove(QRegularExpression(" sha1=\"[0-9a-f]+\""));
        dir.write("set.dat", dat.toUtf8());
        const QString src = in_place ? "out/incoming/" : "src/";
        // Other data that shares only its size and CRC with a ROM: among the sources, and in an
        // archive of the folder that is replaced.
        dir.write(src + "loose/twin of first.bin", crc_twin(data('a')));
        dir.write(src + "game.nes", nes_header + data('m'));
        dir.write(src + "bare.nes", nes_header + data('n'));
        // A self-extractor: a prefix before the first entry, and a comment.
        {
            const QString plain = dir.file("sfx-plain.zip");
            EXPECT_TRUE(raw_archive(plain, {{"x.bin", data('l')}}));
            const QByteArray zip = read_all(plain);
            QFile::remove(plain);
            EXPECT_TRUE(write_all(dir.file(src + "sfx.zip"),
                                  with_prefix_and_comment(zip, QByteArray("MZ") + rom(4000, 'z'),
                                                          "a self-extractor's own words")));
        }
        dir.write(src + "loose/first.rom", data('a'));
        dir.write(src + "loose/second.bin", data('b'));
        dir.write(src + "loose/dup of first.bin", data('a'));
        EXPECT_TRUE(raw_archive(dir.file(src + "pack.zip"), {{"p1.bin", data('c')},
                                                             {"p2.bin", data('d')},
                                                             {"junk.txt", "nobody wants me"}}));
        EXPECT_TRUE(raw_archive(dir.file(src + "shared-a.zip"), {{"s.bin", data('e')}}));
        EXPECT_TRUE(raw_archive(dir.file(src + "shared-b.zip"), {{"also s.bin", data('e')}}));
        EXPECT_TRUE(raw_archive(dir.file(src + "wrong.zip"), {{"not-m.bin", data('f')}}));
        EXPECT_TRUE(raw_archive(dir.file(src + "damaged.zip"), {{"d.bin", data('g')}}, {true}));
        QByteArray bytes = read_all(dir.file(src + "damaged.zip"));
        bytes[30 + 5 + 100] = char(bytes[30 + 5 + 100] ^ 0x5A);
        EXPECT_TRUE(write_all(dir.file(src + "damaged.zip"), bytes));
        EXPECT_TRUE(raw_archive(dir.file(src + "linked.zip"),
                                {{"k.bin", data('j')}, {"k-link", "k.bin"}},
                                {false, nullptr, true}));
        dir.write(src + "u.bin", data('k'));
        dir.write("outside/precious.bin", "outside the collection");
        EXPECT_TRUE(QFile::link(dir.file("outside/precious.bin"), dir.file(src + "link.bin")));
        // The folder rebuilt into: a correct game, an archive holding another game's only copy
        // and a note, one that cannot be read, a link to a file outside, a stray file.
        EXPECT_TRUE(raw_archive(dir.file("out/Correct.zip"), {{"c.bin", data('h')}}));
        EXPECT_TRUE(raw_archive(dir.file("out/Shared.zip"),
                                {{"s.bin", data('e')},
                                 {"h.bin", data('i')},
                                 {"notes.txt", "mine"},
                                 {"twin.bin", crc_twin(data('i'))}}));
        // A link to a folder outside, below the folder rebuilt into.
        dir.write("outside/folder/kept.bin", data('h'));
        EXPECT_TRUE(QFile::link(dir.file("outside/folder"), dir.file("out/Link Folder")));
        dir.write("out/Unread.zip", "plain bytes, no archive");
        EXPECT_TRUE(raw_archive(dir.file("outside/linked target.zip"), {{"x", "outside"}}));
        EXPECT_TRUE(QFile::link(dir.file("outside/linked target.zip"), dir.file("out/Linked.zip")));
        dir.write("out/stray.txt", "not a ROM of the set");
    }

    CliResult rebuild(const QStringList& flags, const QByteArray& crash = {}) const {
        QProcessEnvironment env;
        env.insert("XDG_CACHE_HOME", dir.file("cache"));
        if (!crash.isEmpty()) env.insert("VANTREL_CRASH_AT", QString::fromLatin1(crash));
        const QString path = in_place ? dir.file("out") : dir.file("src");
        return cli(dir,
                   QStringList{"rebuild", "--dat", dir.file("set.dat"), "--to", dir.file("out")} +
                       flags + QStringList{path},
                   {}, {}, env);
    }
};

void expect_nothing_lost(const QSet<QByteArray>& before, const QString& root,
                         const std::string& when) {
    const QSet<QByteArray> after = sequences(root);
    int lost = 0;
    for (const QByteArray& s : before)
        lost += after.contains(s) ? 0 : 1;
    EXPECT_EQ(lost, 0) << when;
}

} // namespace

TEST(RebuildInvariant, EveryByteSequenceSurvivesEveryKindOfRun) {
    for (const bool in_place : {false, true})
        for (const bool move : {false, true})
            for (const bool torrentzip : {false, true}) {
                const std::string what = std::string(in_place ? "in place" : "into another") +
                                         (move ? ", --move" : "") +
                                         (torrentzip ? ", --torrentzip" : "");
                SCOPED_TRACE(what);
                Messy c(in_place);
                const QSet<QByteArray> before = sequences(c.dir.path());
                QStringList flags;
                if (move) flags << "--move";
                if (torrentzip) flags << "--torrentzip";
                const CliResult r = c.rebuild(flags);
                EXPECT_EQ(r.code, 1) << "Damaged, Unread and Linked fail\n" << r.out.toStdString()
                                     << r.err.toStdString();
                expect_nothing_lost(before, c.dir.path(), what + "\n" + r.out.toStdString());
                EXPECT_EQ(read_all(c.dir.file("outside/precious.bin")),
                          QByteArray("outside the collection"));
                EXPECT_TRUE(QFileInfo(c.dir.file("out/Linked.zip")).isSymLink());
                // A second run finds nothing more to do that would lose anything either.
                const CliResult again = c.rebuild(flags);
                expect_nothing_lost(before, c.dir.path(), what + ", run again");
                EXPECT_FALSE(again.out.contains("Built Loose.zip")) << again.out.toStdString();
            }
}

TEST(RebuildInvariant, EveryByteSequenceSurvivesAMoveWithADatOfSizesAndCrcsAlone) {
    for (const bool in_place : {false, true}) {
        const std::string what = in_place ? "in place" : "into another";
        SCOPED_TRACE(what);
        Messy c(in_place, true);
        const QSet<QByteArray> before = sequences(c.dir.path());
        const CliResult r = c.rebuild({"--move"});
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        expect_nothing_lost(before, c.dir.path(), what + "\n" + r.out.toStdString());
        EXPECT_TRUE(r.out.contains("Built Loose.zip")) << r.out.toStdString();
    }
}

TEST(RebuildInvariant, AKillAtAnyPointWhereItWritesOrDeletesLosesNothing) {
    // Each point, at its first pass and (where a run passes it more than once) a later one.
    const std::pair<const char*, int> points[] = {
        {"rebuild-written", 1}, {"rebuild-written", 3}, {"rebuild-tosort", 1},
        {"rebuild-named", 1},   {"rebuild-named", 4},   {"rebuild-deleted", 1},
        {"rebuild-deleted", 2},
    };
    for (const auto& [point, at] : points)
        for (const bool in_place : {false, true}) {
                const std::string what = std::string(point) + ":" + std::to_string(at) +
                                         (in_place ? ", in place" : ", into another");
                SCOPED_TRACE(what);
                Messy c(in_place);
                const QSet<QByteArray> before = sequences(c.dir.path());
                const CliResult killed =
                    c.rebuild({"--move"}, QByteArray(point) + ':' + QByteArray::number(at));
                EXPECT_EQ(killed.code, 86) << "the run reached the point\n"
                                           << killed.out.toStdString();
                expect_nothing_lost(before, c.dir.path(), what + "\n" + killed.out.toStdString());
                // The next run clears what the killed one left and finishes.
                const CliResult next = c.rebuild({"--move"});
                EXPECT_EQ(next.code, 1) << next.out.toStdString() << next.err.toStdString();
                expect_nothing_lost(before, c.dir.path(), what + ", the run after\n" +
                                                              next.out.toStdString());
            }
}
