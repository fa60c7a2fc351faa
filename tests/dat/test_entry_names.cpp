// Entries of one archive whose names read alike once decoded (a UTF-8 name and a CP437 one that
// show as the same text) are two entries wherever an audit or a rebuild takes or checks one:
// each is told by its place in the archive and the bytes of its name.

#include "archive/backend.h"
#include "common/archive_kind.h"
#include "dat/audit.h"
#include "dat/rebuild.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>

using namespace vt;
using namespace vt::test;

namespace {

// "ré.bin" as UTF-8 (marked so) and as CP437 (unmarked): libzip shows both as "ré.bin".
const QByteArray kUtf8Name("r\xc3\xa9.bin");
const QByteArray kCp437Name("r\x82.bin");
const QString kShown = QStringLiteral("r\u00e9.bin");

QByteArray first_data() {
    return rom(3000, 'u');
}
QByteArray second_data() {
    return rom(3000, 'c');
}

// The C library's locale, set for a scope (nullptr: left as it is).
class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale) {
        if (!locale) return;
        m_old = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, locale);
    }
    ~ScopedLocale() {
        if (!m_old.empty()) std::setlocale(LC_ALL, m_old.c_str());
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string m_old;
};

bool alike_zip(const QString& path, bool deflated) {
    return hand_zip(path, {{kUtf8Name, first_data(), 0x800, deflated},
                           {kCp437Name, second_data(), 0, deflated}});
}

// Every entry of an archive, by the bytes of its name, with its data (names met twice under
// one key are listed as "<name>#2").
std::map<QByteArray, QByteArray> entries_of(const QString& archive) {
    std::map<QByteArray, QByteArray> out;
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(archive), {});
    QByteArray current, data;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.raw_name;
        data.clear();
        return true;
    };
    sink.data = [&](const char* d, std::size_t n) { data.append(d, qsizetype(n)); };
    sink.done = [&](const Result& r) {
        EXPECT_TRUE(r.ok()) << r.why.toStdString();
        QByteArray key = current;
        while (out.count(key))
            key += "#2";
        out[key] = data;
    };
    const Result r = backend->read_entries(archive, {}, sink, {});
    EXPECT_TRUE(r.ok()) << r.why.toStdString();
    return out;
}

const GameAudit* game_of(const Audit& audit, const QString& name) {
    for (const DatAudit& d : audit.results())
        for (const GameAudit& g : d.games)
            if (g.game->name == name) return &g;
    ADD_FAILURE() << "no game " << name.toStdString();
    return nullptr;
}

Result rebuild(Audit& audit, DatRebuildRequest request, const QString& to, QStringList* lines) {
    request.to = to;
    DatRebuildEvents events;
    events.event = [&](const RebuildEvent& e) { *lines << rebuild_line(e); };
    DatRebuildSummary summary;
    return rebuild_to_dat(audit, request, events, &summary);
}

} // namespace

TEST(EntryNames, TwoEntriesWhoseNamesReadAlikeAreEachASource) {
    struct Case {
        const char* what;
        bool deflated;
        bool torrentzip;
        bool move;
        bool cached;   // the audit answered by the hash cache
        bool c_locale; // names read where the locale knows no character past ASCII
    } cases[] = {
        {"deflated, copied as stored", true, false, false, false, false},
        {"stored", false, false, false, false, false},
        {"deflated, TorrentZip", true, true, false, false, false},
        {"deflated, --move", true, false, true, false, false},
        {"stored, TorrentZip, --move", false, true, true, false, false},
        {"deflated, --move, from the cache", true, false, true, true, false},
        {"deflated, TorrentZip, from the cache", true, true, false, true, false},
        {"deflated, TorrentZip, --move, C locale", true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedLocale locale(c.c_locale ? "C" : nullptr);
        TempDir dir;
        ASSERT_TRUE(alike_zip(dir.file("src/alike.zip"), c.deflated));
        dir.write("set.dat", logiqx_dat("Set", {{"First", {{kShown, first_data()}}},
                                                {"Second", {{kShown, second_data()}}}})
                                 .toUtf8());
        AuditRequest request;
        request.dats = {dir.file("set.dat")};
        request.paths = {dir.file("src")};
        request.cache_path = dir.file("cache.sqlite");
        if (c.cached) {
            ASSERT_TRUE(Audit().run(request).ok());
        }
        Audit audit;
        ASSERT_TRUE(audit.run(request).ok());
        EXPECT_EQ(audit.cached_files(), c.cached ? 1 : 0);
        ASSERT_EQ(audit.items().size(), 2u);
        EXPECT_EQ(game_of(audit, "First")->roms[0].where, &audit.items()[0]);
        EXPECT_EQ(game_of(audit, "Second")->roms[0].where, &audit.items()[1]);

        DatRebuildRequest rebuild_request;
        rebuild_request.torrentzip = c.torrentzip;
        rebuild_request.move = c.move;
        QStringList lines;
        ASSERT_TRUE(rebuild(audit, rebuild_request, dir.file("out"), &lines).ok());
        const QString log = lines.join('\n');
        EXPECT_TRUE(lines.contains("Built First.zip (1 ROM)")) << log.toStdString();
        EXPECT_TRUE(lines.contains("Built Second.zip (1 ROM)")) << log.toStdString();
        EXPECT_FALSE(log.contains("damaged")) << log.toStdString();
        const auto first = entries_of(dir.file("out/First.zip"));
        const auto second = entries_of(dir.file("out/Second.zip"));
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(first.begin()->second, first_data());
        EXPECT_EQ(second.begin()->second, second_data());
        // Both entries went into archives read back: the source goes with --move.
        EXPECT_EQ(QFileInfo::exists(dir.file("src/alike.zip")), !c.move) << log.toStdString();

        // Run again, from the folder as it is now: nothing to do.
        Audit again;
        AuditRequest out_request = request;
        out_request.paths = {dir.file("out")};
        ASSERT_TRUE(again.run(out_request).ok());
        EXPECT_EQ(game_of(again, "First")->status, GameStatus::Complete);
        EXPECT_EQ(game_of(again, "Second")->status, GameStatus::Complete);
    }
}

TEST(EntryNames, AGameArchiveHoldingTwoAlikeNamesIsRebuiltAndTheOtherKeptInToSort) {
    for (const bool deflated : {true, false}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        TempDir dir;
        // The game's own archive holds its ROM under the CP437 name, and data no DAT lists
        // under the UTF-8 name that reads the same.
        ASSERT_TRUE(alike_zip(dir.file("out/Game.zip"), deflated));
        dir.write("set.dat", logiqx_dat("Set", {{"Game", {{kShown, second_data()}}}}).toUtf8());
        const QSet<QByteArray> before = every_byte_sequence(dir.path());
        AuditRequest request;
        request.dats = {dir.file("set.dat")};
        request.paths = {dir.file("out")};
        request.cache_path = dir.file("cache.sqlite");
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "second run");
            Audit audit;
            ASSERT_TRUE(audit.run(request).ok());
            EXPECT_EQ(game_of(audit, "Game")->status, GameStatus::Complete);
            DatRebuildRequest rebuild_request;
            rebuild_request.move = true;
            QStringList lines;
            ASSERT_TRUE(rebuild(audit, rebuild_request, dir.file("out"), &lines).ok());
            const QString log = lines.join('\n');
            EXPECT_FALSE(log.contains("Failed")) << log.toStdString();
            EXPECT_TRUE(
                lines.contains(run == 0 ? "Built Game.zip (1 ROM)" : "Already correct: Game"))
                << log.toStdString();
            const auto held = entries_of(dir.file("out/Game.zip"));
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held.begin()->second, second_data());
        }
        // What the archive held besides its ROM is in ToSort, under its own name's bytes.
        const auto kept = entries_of(dir.file("out/ToSort/Game.zip"));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.begin()->first, kUtf8Name);
        EXPECT_EQ(kept.begin()->second, first_data());
        const QSet<QByteArray> after = every_byte_sequence(dir.path());
        for (const QByteArray& sha1 : before)
            EXPECT_TRUE(after.contains(sha1)) << "lost: " << sha1.toHex().toStdString();
    }
}
