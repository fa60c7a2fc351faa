/*
 * Tests Hasher, hash_file and hex against references that do not use the code under test: zlib's
 * CRC-32 and Qt's SHA-1 and MD5. A Hasher takes bytes through update() and gives size, CRC and
 * only the digests asked for from finish(). After finish() the same Hasher takes a new run of
 * data, and status() reports whether it stayed ok. hash_file reads a path with the same choices
 * and refuses folders, FIFOs and missing paths. It returns kStopped when its CancelToken is
 * already set, and leaves the caller's Hashes untouched whenever it fails.
 */
#include "dat/hashing.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/errors.h"
#include "support/archive_fixtures.h"
#include "support/fifo_watch.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace vt;
using test::TempDir;

namespace {

// The references: zlib's CRC-32 and Qt's digests, code independent of what is tested.
std::uint32_t zlib_crc(const QByteArray& data) {
    // crc32(0, nullptr, 0) yields zlib's starting value, so the outer call gives the CRC-32 of
    // `data` alone, with no earlier state.
    return std::uint32_t(crc32(
        crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray digest(const QByteArray& data, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(data, algorithm);
}

// The fields go in the order size, CRC, SHA-1, MD5, so one equality check compares a whole answer.
Hashes reference(const QByteArray& data) {
    return {data.size(), zlib_crc(data), digest(data, QCryptographicHash::Sha1),
            digest(data, QCryptographicHash::Md5)};
}

// Feeds `data` in pieces whose sizes go round `pieces`.
Hashes in_pieces(Hasher& hasher, const QByteArray& data, const std::vector<qsizetype>& pieces) {
    // `pieces` must not be empty, since the index below takes it modulo its size. Empty data skips
    // the loop and still calls finish().
    qsizetype at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        // The last piece is cut to what remains. For example, 10 bytes fed with pieces {4} go in
        // as 4, 4 and 2.
        const qsizetype n = std::min(pieces[i % pieces.size()], data.size() - at);
        hasher.update(data.constData() + at, std::size_t(n));
        at += n;
    }
    return hasher.finish();
}

} // namespace

TEST(Hashing, KnownAnswers) {
    struct Case {
        QByteArray data;
        std::uint32_t crc;
        const char* sha1;
        const char* md5;
    };
    const Case cases[] = {
        {"", 0x00000000u, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", 0x352441c2u, "a9993e364706816aba3e25717850c26c9cd0d89d",
         "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u,
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        // The two flags ask for SHA-1 and MD5, in that order, as the next test shows by turning
        // each on alone.
        Hasher hasher(true, true);
        hasher.update(c.data.constData(), std::size_t(c.data.size()));
        const Hashes h = hasher.finish();
        // The status is read after finish(), so a failure during update() or finish() shows here.
        ASSERT_TRUE(hasher.status().ok()) << hasher.status().why.toStdString();
        EXPECT_EQ(h.size, c.data.size());
        EXPECT_EQ(h.crc, c.crc);
        EXPECT_EQ(hex(h.sha1), QLatin1String(c.sha1));
        EXPECT_EQ(hex(h.md5), QLatin1String(c.md5));
    }
}

TEST(Hashing, OnlyTheDigestsAskedForAreMade) {
    const QByteArray data = "abc";
    struct Case {
        bool sha1, md5;
    };
    // The CRC and the size are made in every case. Only the digests depend on the flags, and a
    // digest not asked for stays an empty QByteArray.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "sha1 " << c.sha1 << " md5 " << c.md5);
        Hasher hasher(c.sha1, c.md5);
        hasher.update(data.constData(), std::size_t(data.size()));
        const Hashes h = hasher.finish();
        EXPECT_EQ(h.crc, 0x352441c2u);
        EXPECT_EQ(h.size, 3);
        EXPECT_EQ(h.sha1, c.sha1 ? digest(data, QCryptographicHash::Sha1) : QByteArray());
        EXPECT_EQ(h.md5, c.md5 ? digest(data, QCryptographicHash::Md5) : QByteArray());
    }
}

TEST(Hashing, PiecesOfAnySizeGiveTheAnswerOfTheWhole) {
    // 3,000,017 bytes is no whole number of any piece size below, so each way ends on a partial
    // piece.
    const QByteArray data = test::varied(3 * 1000 * 1000 + 17, 7);
    const Hashes expected = reference(data);

    Hasher whole(true, true);
    whole.update(data.constData(), std::size_t(data.size()));
    EXPECT_EQ(whole.finish(), expected);

    // Pieces smaller and larger than the slices the checksums are fed in, and across them.
    const std::vector<std::vector<qsizetype>> ways = {
        {1, 7, 16383, 16385, 65537, 3},
        {(1 << 20) + 3},
        {16384},
        {131071, 1},
    };
    Hasher hasher(true, true); // one hasher for every way: finish() readies it for the next
    for (const auto& pieces : ways) {
        SCOPED_TRACE(testing::Message() << "first piece " << pieces.front());
        EXPECT_EQ(in_pieces(hasher, data, pieces), expected);
    }
    EXPECT_TRUE(hasher.status().ok());

    // An empty update between pieces changes nothing.
    hasher.update(data.constData(), 10);
    // A null pointer with zero length must be accepted and leave the running state alone.
    hasher.update(nullptr, 0);
    hasher.update(data.constData() + 10, std::size_t(data.size() - 10));
    EXPECT_EQ(hasher.finish(), expected);
}

TEST(Hashing, FileGivesTheAnswerOfItsBytes) {
    TempDir dir;
    // Empty, small, on the edges of a read, and larger than one read without being a whole
    // number of them.
    for (const int size : {0, 100, 16384, (1 << 20) - 1, 1 << 20, 3 * (1 << 20) + 12345}) {
        SCOPED_TRACE(size);
        const QByteArray data = test::varied(size, quint32(size));
        const QString path = dir.file(QStringLiteral("rom-%1.bin").arg(size));
        ASSERT_TRUE(test::write_all(path, data));

        Hashes h;
        // The two flags ask for SHA-1 and MD5, as in Hasher, and the answer goes into `h` only on
        // success.
        const Result r = hash_file(path, true, true, &h);
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        EXPECT_EQ(h, reference(data));

        Hashes crc_only;
        ASSERT_TRUE(hash_file(path, false, false, &crc_only).ok());
        // With both flags off, only the size and CRC are filled in and the digests stay empty.
        EXPECT_EQ(crc_only, (Hashes{data.size(), zlib_crc(data), {}, {}}));
    }
}

TEST(Hashing, WhatIsNoReadableFileIsRefusedAndLeavesTheAnswerAlone) {
    TempDir dir;
    const QString fifo = dir.file("game.nes");
    // A FIFO with no writer: the checks below expect hash_file to return rather than wait on it.
    ASSERT_EQ(::mkfifo(native_path(fifo).constData(), 0644), 0);
    // These values match no real answer, so any write to `h` on failure would show.
    const Hashes untouched{5, 0x1234, "s", "m"};

    struct Case {
        const char* what;
        QString path;
        int code;
    };
    const Case cases[] = {
        {"a FIFO", fifo, kPathFileAccessError},
        {"a folder", dir.path(), kPathFileAccessError},
        {"nothing", dir.file("missing.nes"), kFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hashes h = untouched;
        Result r;
        EXPECT_TRUE(
            test::returns_without_a_writer(fifo, [&] { r = hash_file(c.path, true, true, &h); }));
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.why.isEmpty());
        EXPECT_EQ(h, untouched);
    }
}

TEST(Hashing, StopRequestedEndsWithStoppedAndNoAnswer) {
    TempDir dir;
    const QString path = dir.file("rom.bin");
    // The token is set before the call. The 3 MiB file cannot be hashed through, and `h` must keep
    // its {1, 2} values.
    ASSERT_TRUE(test::write_all(path, test::rom(3 << 20, 'a')));
    std::atomic<bool> stop{true};
    Hashes h{1, 2, {}, {}};
    const Result r = hash_file(path, true, false, &h, CancelToken(stop));
    EXPECT_EQ(r.code, kStopped);
    EXPECT_EQ(h, (Hashes{1, 2, {}, {}}));
}

TEST(Hashing, HexIsLowerCaseTwoDigitsAByte) {
    // Each byte gives two lower-case digits and keeps its leading zero: 0x00 → "00", 0x0a → "0a",
    // 0xab → "ab", 0xff → "ff".
    EXPECT_EQ(hex(QByteArray("\x00\x0a\xab\xff", 4)), QStringLiteral("000aabff"));
    EXPECT_EQ(hex({}), QString());
}
