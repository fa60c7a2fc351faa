/*
 * Tests HashCache, a SQLite file that maps a file's stamp (device, inode, size, modification
 * time), plus an optional archive entry name and index, to the hashes, header split, detector bits
 * and damage state found for it. The helpers build keys and values that differ with one number,
 * fill a cache as an earlier run would leave it, and change the database through a separate Qt SQL
 * connection. Most tests store, flush or let the object go out of scope, then reopen and find.
 * Others check that a spoiled, misplaced or unmakeable cache is rebuilt with a warning or stays
 * off.
 */
#include "dat/hash_cache.h"

#include "common/disk.h"
#include "support/archive_fixtures.h"
#include "support/fifo_watch.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vt;
using test::TempDir;

namespace vt {
// GoogleTest looks this overload up in the namespace of CachedHashes, so it must sit in vt. It
// prints the CRC in hex and then switches the stream back to decimal; header, bare hashes and
// detectors are left out of the text.
void PrintTo(const CachedHashes& v, std::ostream* os) {
    *os << "{size " << v.hashes.size << ", crc " << std::hex << v.hashes.crc << std::dec
        << ", sha1 " << v.hashes.sha1.toHex().constData() << ", md5 "
        << v.hashes.md5.toHex().constData() << ", checked " << v.data_checked << ", damaged "
        << v.damaged << " " << v.damage.toStdString() << "}";
}
} // namespace vt

namespace {

// Every key shares one device and modification time, and the size follows the inode, so key(3) has
// size 4099. The default empty entry with index -1 is how the tests name the archive or file
// itself.
CacheKey key(std::uint64_t inode, const QByteArray& entry = {}, std::int64_t index = -1) {
    CacheKey k;
    k.device = 0xFD01'0000'0000'0002ull; // past the signed range: stored as the same 64 bits
    k.inode = inode;
    k.size = 4096 + std::int64_t(inode);
    k.mtime_ns = 1'700'000'000'123'456'789LL;
    k.entry = entry;
    k.index = index;
    return k;
}

// Hashes that differ with `n`, in every field the cache keeps.
CachedHashes value(int n, bool digests = true) {
    // Worked case value(3): size 1003, crc 0xF0000003, digests of "3", not checked because 3 is
    // odd, header 19 with bare size 984 and bare crc 0xE0000003, detectors 0, and damaged because
    // 3 is a multiple of 3.
    CachedHashes v;
    v.hashes.size = 1000 + n;
    v.hashes.crc = 0xF0000000u + std::uint32_t(n);
    if (digests) {
        const QByteArray seed = QByteArray::number(n);
        v.hashes.sha1 = QCryptographicHash::hash(seed, QCryptographicHash::Sha1);
        v.hashes.md5 = QCryptographicHash::hash(seed, QCryptographicHash::Md5);
    }
    // Only even numbers count as checked, so detector bits are set only for even n; odd n instead
    // get a header and bare hashes.
    v.data_checked = n % 2 == 0;
    if (digests && n % 2 == 1) {
        // Data behind a header: the ROM after it hashed too.
        const QByteArray seed = "bare " + QByteArray::number(n);
        v.header = 16 + n;
        v.bare.size = v.hashes.size - v.header;
        v.bare.crc = 0xE0000000u + std::uint32_t(n);
        v.bare.sha1 = QCryptographicHash::hash(seed, QCryptographicHash::Sha1);
        v.bare.md5 = QCryptographicHash::hash(seed, QCryptographicHash::Md5);
    }
    v.detectors = v.data_checked ? 0x5EED0000u + std::uint32_t(n) : 0;
    v.damaged = n % 3 == 0;
    // The reason holds non-ASCII letters, so a round trip through the file must keep the text
    // intact.
    if (v.damaged) v.damage = QStringLiteral("CRC-Fehler in Eintrag %1 – ß").arg(n);
    return v;
}

// Runs SQL on a cache file behind the cache's back, through a connection of the test's own.
bool raw_sql(const QString& path, const QStringList& statements, QString* why = nullptr) {
    // One fixed connection name is used. The inner block destroys the database handle and queries
    // before removeDatabase runs, so the connection is no longer in use when it is removed.
    const QString name = QStringLiteral("test-raw-sql");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        if (!ok && why) *why = db.lastError().text();
        // Statements stop at the first failure, and *why then holds that statement with the
        // driver's error.
        for (const QString& statement : statements) {
            if (!ok) break;
            QSqlQuery q(db);
            ok = q.exec(statement);
            if (!ok && why) *why = statement + QStringLiteral(": ") + q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// `count` rows, flushed and closed: the cache as an earlier run left it.
void fill(const QString& path, int count) {
    // Rows are keyed by inode 0 to count-1, each holding value(i). An ASSERT failing here returns
    // only from this helper, not from the calling test.
    HashCache cache(path);
    ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
    for (int i = 0; i < count; ++i)
        cache.store(key(std::uint64_t(i)), value(i));
    const Result r = cache.flush();
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
}

// A cache that works: what is stored is found, here and after reopening.
void expect_usable(const QString& path) {
    // This inode lies outside every range fill uses, so a hit can only come from the store below.
    const CacheKey k = key(777'777, "fresh.bin", 3);
    {
        HashCache cache(path);
        ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
        cache.store(k, value(42));
        EXPECT_EQ(cache.find(k), value(42));
        EXPECT_TRUE(cache.flush().ok());
    }
    HashCache again(path);
    EXPECT_TRUE(again.warning().isEmpty()) << again.warning().toStdString();
    EXPECT_EQ(again.find(k), value(42));
}

} // namespace

TEST(HashCache, WhatIsStoredIsFoundAfterReopening) {
    TempDir dir;
    const QString path = dir.file("cache/hashes.sqlite");
    // Rows cover a CRC-only value, a damaged one, two entries under inode 4 told apart by name and
    // index, and an entry name that is not valid UTF-8.
    const std::vector<std::pair<CacheKey, CachedHashes>> rows = {
        {key(1), value(1)},
        {key(2), value(2, false)}, // CRC only: no digests come back
        {key(3), value(3)},        // damaged, with a reason
        {key(4, "game.nes", 0), value(4)},
        {key(4, "\xff\x01odd name", 1), value(6)},
    };
    {
        HashCache cache(path);
        ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
        EXPECT_EQ(cache.path(), path);
        EXPECT_TRUE(cache.warning().isEmpty());
        for (const auto& [k, v] : rows)
            cache.store(k, v);
        for (const auto& [k, v] : rows)
            EXPECT_EQ(cache.find(k), v) << "before it is written";
        const Result r = cache.flush();
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        // Stored after the last flush: the cache's going writes it.
        cache.store(key(5), value(5));
    }
    // The object above went out of scope without a second flush, so key(5) is here only if
    // destruction wrote it.
    HashCache reopened(path);
    ASSERT_TRUE(reopened.enabled()) << reopened.warning().toStdString();
    EXPECT_TRUE(reopened.warning().isEmpty()) << reopened.warning().toStdString();
    for (const auto& [k, v] : rows)
        EXPECT_EQ(reopened.find(k), v);
    EXPECT_EQ(reopened.find(key(5)), value(5));

    // Two caches open on one file at once (two runs): each sees what the other wrote.
    HashCache other(path);
    ASSERT_TRUE(other.enabled()) << other.warning().toStdString();
    other.store(key(9), value(9));
    ASSERT_TRUE(other.flush().ok());
    // reopened was opened before other wrote, so find must read the file and not only what it held
    // when opened.
    EXPECT_EQ(reopened.find(key(9)), value(9));
}

TEST(HashCache, DefaultLocationIsUnderTheUsersCacheFolder) {
    TempDir dir;
    // ScopedEnv sets XDG_CACHE_HOME for this test's scope, so the default location lands inside
    // the temporary folder.
    test::ScopedEnv xdg("XDG_CACHE_HOME", QFile::encodeName(dir.file("xdg")));
    {
        HashCache cache;
        ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
        EXPECT_EQ(cache.path(), dir.file("xdg/vantrel/hashes.sqlite"));
        cache.store(key(1), value(1));
    }
    // flush was never called; the file and its row come from the cache's destruction.
    EXPECT_TRUE(QFileInfo(dir.file("xdg/vantrel/hashes.sqlite")).isFile());
    EXPECT_EQ(HashCache(dir.file("xdg/vantrel/hashes.sqlite")).find(key(1)), value(1));
}

TEST(HashCache, AKeyOfAnotherStampOrEntryMisses) {
    TempDir dir;
    const QString path = dir.file("hashes.sqlite");
    const CacheKey stored = key(10, "game.nes", 2);

    struct Case {
        const char* what;
        std::function<void(CacheKey&)> change;
    };
    // Each case changes exactly one part of the stored key, and every one must miss.
    const Case cases[] = {
        {"a newer modification time", [](CacheKey& k) { k.mtime_ns += 1; }},
        {"another size", [](CacheKey& k) { k.size -= 1; }},
        {"another file", [](CacheKey& k) { k.inode += 1; }},
        {"another device", [](CacheKey& k) { k.device ^= 1; }},
        {"another entry", [](CacheKey& k) { k.entry = "game.NES"; }},
        {"another index", [](CacheKey& k) { k.index = 1; }},
        {"the archive itself",
         [](CacheKey& k) {
             k.entry = {};
             k.index = -1;
         }},
    };
    // Held in memory, then written and read back by another object: both must miss alike.
    for (const bool written : {false, true}) {
        HashCache cache(path);
        ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
        if (!written) cache.store(stored, value(1));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (written ? ", written" : ", held"));
            CacheKey other = stored;
            c.change(other);
            EXPECT_EQ(cache.find(other), std::nullopt);
        }
        EXPECT_EQ(cache.find(stored), value(1));
    }

    // A store for the file as it is now replaces the row of what it was.
    CacheKey changed = stored;
    // Same device, inode, entry and index, but a new time and size, as after the file was
    // rewritten.
    changed.mtime_ns += 1'000'000;
    changed.size += 10;
    {
        HashCache cache(path);
        cache.store(changed, value(2));
    }
    HashCache cache(path);
    EXPECT_EQ(cache.find(changed), value(2));
    // Had the new store added a row beside the old one, the old stamp would still hit; the miss
    // shows it was replaced.
    EXPECT_EQ(cache.find(stored), std::nullopt);
}

TEST(HashCache, EntriesOfOneArchiveAreKeyedByNameAndIndex) {
    TempDir dir;
    const QString path = dir.file("hashes.sqlite");
    // The same name twice, names that differ only in bytes no text could hold (both would read
    // as one replacement character), an entry with an empty name and the archive file itself.
    const std::vector<std::pair<CacheKey, CachedHashes>> rows = {
        {key(20), value(0)},
        {key(20, "a.bin", 0), value(1)},
        {key(20, "a.bin", 1), value(2)},
        {key(20, "\xff.bin", 2), value(3)},
        {key(20, "\xfe.bin", 3), value(4)},
        {key(20, "", 4), value(5)},
    };
    {
        HashCache cache(path);
        ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
        for (const auto& [k, v] : rows)
            cache.store(k, v);
    }
    HashCache cache(path);
    for (const auto& [k, v] : rows) {
        // The entry is printed in hex because some names are not text.
        SCOPED_TRACE(testing::Message() << k.entry.toHex().constData() << " #" << k.index);
        EXPECT_EQ(cache.find(k), v);
    }
}

TEST(HashCache, ForgetDropsEveryEntryOfThatFileOnly) {
    TempDir dir;
    const QString path = dir.file("hashes.sqlite");
    // Stored values follow the inode: rows of inode 30 get value(30), those of inode 31 get
    // value(31).
    const CacheKey archive = key(30), first = key(30, "one.nes", 0), second = key(30, "two.nes", 1);
    const CacheKey other = key(31), other_entry = key(31, "one.nes", 0);
    {
        HashCache cache(path);
        for (const CacheKey& k : {archive, first, second, other, other_entry})
            cache.store(k, value(int(k.inode)));
        ASSERT_TRUE(cache.flush().ok());
        cache.store(second, value(99)); // held, not yet written: forgotten as well

        // Forgetting takes only a device and an inode, and drops the archive row and every entry
        // row of that file, held or written.
        cache.forget(archive.device, archive.inode);
        for (const CacheKey& k : {archive, first, second})
            EXPECT_EQ(cache.find(k), std::nullopt) << k.entry.constData();
        EXPECT_EQ(cache.find(other), value(31));
        EXPECT_EQ(cache.find(other_entry), value(31));

        // The file as it is now, stored after the forgetting, stays.
        cache.store(first, value(7));
        EXPECT_EQ(cache.find(first), value(7));
        ASSERT_TRUE(cache.flush().ok());
    }
    HashCache cache(path);
    EXPECT_EQ(cache.find(archive), std::nullopt);
    EXPECT_EQ(cache.find(second), std::nullopt);
    // Only the store made after the forget survives reopening; the held value(99) for second was
    // dropped with the rest.
    EXPECT_EQ(cache.find(first), value(7));
    EXPECT_EQ(cache.find(other), value(31));
    EXPECT_EQ(cache.find(other_entry), value(31));
}

TEST(HashCache, AnUnusableCacheIsMadeAnewAndNeverAnswersWrong) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const QString&)> spoil;
        bool warned; // whether opening it says it was made anew
    };
    // An ASSERT inside this lambda leaves only the lambda, and GoogleTest records the failure.
    const auto overwrite = [](const QString& path, qint64 from, qint64 length) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(from));
        const QByteArray garbage = test::varied(int(length), 99);
        ASSERT_EQ(f.write(garbage), garbage.size());
    };
    const Case cases[] = {
        {"garbage over the whole file",
         [&](const TempDir&, const QString& p) { overwrite(p, 0, QFileInfo(p).size()); }, true},
        {"garbage past the first page",
         [&](const TempDir&, const QString& p) { overwrite(p, 4096, 3 * 4096); }, true},
        // Pages of rows only, which opening the cache does not read on its way.
        {"garbage over the last pages",
         [&](const TempDir&, const QString& p) {
             // Covers the last three 4096-byte blocks of the filled file.
             overwrite(p, QFileInfo(p).size() - 3 * 4096, 3 * 4096);
         },
         true},
        {"a text file",
         [](const TempDir&, const QString& p) { ASSERT_TRUE(test::write_all(p, "not SQL\n")); },
         true},
        // SQLite takes an empty file for an empty database.
        {"an empty file",
         [](const TempDir&, const QString& p) { ASSERT_TRUE(test::write_all(p, {})); }, false},
        {"another layout",
         [](const TempDir&, const QString& p) {
             QString why;
             // The meta table's layout row is set to a number the cache does not know, which must
             // cause a rebuild.
             ASSERT_TRUE(raw_sql(p, {"UPDATE meta SET value = 999 WHERE key = 'layout'"}, &why))
                 << why.toStdString();
         },
         true},
        {"tables of another program",
         [](const TempDir&, const QString& p) {
             QString why;
             ASSERT_TRUE(QFile::remove(p));
             // The file is removed first, so the new database holds only this foreign hashes table
             // with other columns.
             ASSERT_TRUE(raw_sql(p, {"CREATE TABLE hashes (name TEXT, crc TEXT)"}, &why))
                 << why.toStdString();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file("hashes.sqlite");
        // Many rows, so damage to some pages can leave other rows readable, and every row that is
        // found is checked against what was stored.
        constexpr int kRows = 2000;
        fill(path, kRows);
        c.spoil(dir, path);
        {
            HashCache cache(path);
            ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
            EXPECT_EQ(!cache.warning().isEmpty(), c.warned) << cache.warning().toStdString();
            // A warning about a rebuilt cache must name the file's path.
            EXPECT_TRUE(!c.warned || cache.warning().contains(path)) << "names the file";
            // What an earlier run stored is found as it was, or not at all.
            int found = 0;
            for (int i = 0; i < kRows; ++i) {
                const std::optional<CachedHashes> v = cache.find(key(std::uint64_t(i)));
                if (!v) continue;
                ++found;
                EXPECT_EQ(*v, value(i)) << "row " << i;
            }
            // Unwarned cases require no count, only that every row found is right.
            if (c.warned) {
                EXPECT_EQ(found, 0) << "a cache made anew holds nothing";
            }
        }
        expect_usable(path);
    }
}

TEST(HashCache, WhatIsNoFileWhereTheCacheBelongsIsMovedAside) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const QString&)> make;
    };
    const Case cases[] = {
        {"a folder",
         [](const TempDir& dir, const QString&) {
             ASSERT_FALSE(dir.write("hashes.sqlite/keep.txt", "mine").isEmpty());
         }},
        {"a FIFO",
         [](const TempDir&, const QString& p) {
             // native_path gives the encoded path mkfifo needs; mode 0644 is read and write for
             // the owner.
             ASSERT_EQ(::mkfifo(native_path(p).constData(), 0644), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file("hashes.sqlite");
        c.make(dir, path);
        // Opening a FIFO for reading blocks until a writer appears, so the cache is built under a
        // helper that reports whether it returned with no writer.
        EXPECT_TRUE(test::returns_without_a_writer(path, [&] {
            HashCache cache(path);
            EXPECT_TRUE(cache.enabled()) << cache.warning().toStdString();
            EXPECT_TRUE(cache.warning().contains(QStringLiteral("not a file")))
                << cache.warning().toStdString();
        }));
        // The thing in the way is renamed with the suffix .unusable-1, and a new cache is made at
        // the path.
        const QString aside = path + QStringLiteral(".unusable-1");
        // The same check holds for the folder and the FIFO alike.
        EXPECT_EQ(path_kind(aside), PathKind::Other) << "what was there is kept";
        if (QFileInfo(aside).isDir()) {
            // A moved folder keeps its contents.
            EXPECT_EQ(test::read_all(aside + QStringLiteral("/keep.txt")), "mine");
        }
        expect_usable(path);
    }
}

TEST(HashCache, ARowAlteredBehindItsBackIsAMiss) {
    TempDir dir;
    const QString path = dir.file("hashes.sqlite");
    fill(path, 3);
    QString why;
    // (crc | 1) - (crc & 1) flips the lowest bit: value(1)'s crc 0xF0000001 becomes 0xF0000000,
    // while an even crc would gain 1.
    ASSERT_TRUE(raw_sql(
        path, {QStringLiteral("UPDATE hashes SET crc = (crc | 1) - (crc & 1) WHERE inode = 1")},
        &why))
        << why.toStdString();
    // A one-byte SHA-1 cannot be a real digest.
    ASSERT_TRUE(
        raw_sql(path, {QStringLiteral("UPDATE hashes SET sha1 = X'00' WHERE inode = 2")}, &why))
        << why.toStdString();
    HashCache cache(path);
    ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
    // The untouched row still hits, so only the altered rows are refused.
    EXPECT_EQ(cache.find(key(0)), value(0));
    EXPECT_EQ(cache.find(key(1)), std::nullopt);
    EXPECT_EQ(cache.find(key(2)), std::nullopt);
    // The next store mends it.
    cache.store(key(1), value(1));
    ASSERT_TRUE(cache.flush().ok());
    EXPECT_EQ(HashCache(path).find(key(1)), value(1));
}

TEST(HashCache, ACacheThatCannotBeMadeIsOffAndHarmless) {
    TempDir dir;
    struct Case {
        const char* what;
        QString path;
    };
    std::vector<Case> cases;
    // Its folder would have to be made inside a file.
    ASSERT_FALSE(dir.write("plain-file", "x").isEmpty());
    cases.push_back({"a file in the way", dir.file("plain-file/vantrel/hashes.sqlite")});
    // Permission bits do not hold the superuser back.
    if (::geteuid() != 0) {
        const QString locked = dir.mkdir("locked");
        // 0555 removes write permission from the folder for everyone, so the cache file cannot be
        // created there.
        ASSERT_EQ(::chmod(native_path(locked).constData(), 0555), 0);
        cases.push_back({"a read-only folder", locked + QStringLiteral("/hashes.sqlite")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HashCache cache(c.path);
        EXPECT_FALSE(cache.enabled());
        EXPECT_TRUE(cache.warning().contains(QStringLiteral("off")))
            << cache.warning().toStdString();
        // The warning names the folder, taken from the absolute path of the cache file's
        // directory.
        EXPECT_TRUE(cache.warning().contains(QFileInfo(c.path).absolutePath()))
            << cache.warning().toStdString();
        // With the cache off, store, find, forget and flush must all succeed as no-ops and leave
        // no file behind.
        cache.store(key(1), value(1));
        EXPECT_EQ(cache.find(key(1)), std::nullopt);
        cache.forget(key(1).device, 1);
        EXPECT_TRUE(cache.flush().ok());
        EXPECT_FALSE(QFileInfo::exists(c.path));
    }
}

TEST(HashCache, AHundredThousandStoresAreAllKept) {
    TempDir dir;
    const QString path = dir.file("hashes.sqlite");
    constexpr int kCount = 100'000;
    const auto entry = [](int i) { return QByteArray("rom-") + QByteArray::number(i) + ".bin"; };
    {
        HashCache cache(path);
        ASSERT_TRUE(cache.enabled()) << cache.warning().toStdString();
        // A thousand archives of a hundred entries each.
        for (int i = 0; i < kCount; ++i)
            cache.store(key(std::uint64_t(i / 100), entry(i), i % 100), value(i, i % 10 == 0));
        // Most of them are written before the flush, as they come: a run killed now keeps them.
        EXPECT_EQ(HashCache(path).find(key(0, entry(0), 0)), value(0));
        const Result r = cache.flush();
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        EXPECT_TRUE(cache.warning().isEmpty()) << cache.warning().toStdString();
    }
    HashCache cache(path);
    int wrong = 0;
    for (int i = 0; i < kCount; ++i)
        if (cache.find(key(std::uint64_t(i / 100), entry(i), i % 100)) != value(i, i % 10 == 0))
            ++wrong;
    EXPECT_EQ(wrong, 0);
}

// Read at once for many files, the rows answer exactly as each file's own lookup does: the same
// hashes, the same misses for another stamp, a damaged row left out.
TEST(HashCache, RowsReadAtOnceAnswerAsLookupsDo) {
    // Each of 300 files gets an archive row and an a.nes entry at index 0, with values i and i +
    // 1000.
    TempDir dir;
    const QString path = dir.file("hashes.sqlite");
    {
        HashCache cache(path);
        for (int i = 0; i < 300; ++i) {
            cache.store(key(std::uint64_t(i)), value(i));
            cache.store(key(std::uint64_t(i), "a.nes", 0), value(i + 1000));
        }
        ASSERT_TRUE(cache.flush().ok());
    }
    QString why;
    ASSERT_TRUE(
        raw_sql(path, {"UPDATE hashes SET crc = (crc | 1) - (crc & 1) WHERE inode = 7"}, &why))
        << why.toStdString();
    std::vector<FileStamp> stamps;
    for (int i = 0; i < 300; ++i) {
        FileStamp s;
        const CacheKey k = key(std::uint64_t(i));
        // The stamps copy the key fields into FileStamp's system types, so cache_key(s) builds the
        // same key for every file but 5.
        s.device = dev_t(k.device);
        s.inode = ino_t(k.inode);
        s.size = k.size;
        s.mtime_ns = k.mtime_ns + (i == 5 ? 1 : 0); // file 5 changed since
        stamps.push_back(s);
    }
    HashCache one_by_one(path), at_once(path);
    // Only at_once reads rows for all stamps ahead of time; one_by_one answers each lookup by
    // itself, and the loop requires identical answers.
    at_once.preload(stamps);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const auto& s = stamps[std::size_t(i)];
        EXPECT_EQ(at_once.rows(s), one_by_one.rows(s));
        EXPECT_EQ(at_once.find(cache_key(s)), one_by_one.find(cache_key(s)));
        EXPECT_EQ(at_once.find(cache_key(s, "a.nes", 0)),
                  one_by_one.find(cache_key(s, "a.nes", 0)));
    }
    // File 1 is unchanged and unaltered, so both its rows, archive and entry, come back.
    EXPECT_EQ(at_once.rows(stamps[1]).size(), 2u);
    EXPECT_TRUE(at_once.rows(stamps[5]).empty()) << "a changed file has no rows";
    // Both rows of file 7 were altered, so neither is returned.
    EXPECT_EQ(at_once.rows(stamps[7]).size(), 0u) << "neither damaged row of file 7 is taken";
}
