/*
 * Tests the disk layer against real files, pipes, FIFOs and links. It covers the loops that read
 * and write whole buffers, driven by a full disk (FileSizeLimit), a slow pipe and calls that are
 * cut short or interrupted (ShortTransfers). It then covers open_regular, file stamps, hidden
 * temporary files made beside a target, link resolution and path identity. The Replacement tests
 * call begin(), write through fd() or path(), then commit() with a check. They assert that each
 * refusal or failure leaves the target and its folder exactly as they were.
 */
#include "common/disk.h"
#include "common/errors.h"
#include "common/leftovers.h"
#include "common/short_transfers.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace vt;
using test::FileSizeLimit;
using test::NoWriteAccess;
using test::ShortTransfers;
using test::TempDir;
using test::UseFileSystem;

namespace {

// Gives "<unreadable>" when the file can't be opened, so a missing file never compares equal to
// any expected bytes, the empty array included.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Bytes that differ from place to place, so a piece read twice or skipped shows.
QByteArray pattern(qsizetype size, unsigned seed = 1) {
    // Left uninitialised because the loop below sets every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t x = seed;
    // Each step advances a 32-bit state that wraps on overflow and keeps its top eight bits;
    // different seeds give different streams, so an old and a new content in one test never match
    // by chance.
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// The hidden entries of a folder: where a temporary file left behind would be.
QStringList hidden_entries(const QString& folder) {
    QStringList out;
    // NoDotAndDotDot keeps "." and ".." from counting as hidden entries; System makes broken links
    // and FIFOs show up too.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(u'.')) out << name;
    return out;
}

QStringList all_entries(const QString& folder) {
    // The same listing without the dot filter, used to prove a folder holds exactly the expected
    // names and no leftover.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

mode_t mode_of(const QString& path) {
    struct stat st {};
    // Masks to permission bits plus set-id and sticky bits, dropping the file type; a failed stat
    // gives 0, which no expected mode in these tests equals.
    return ::stat(native_path(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A link at `at` that leads to `to` (as written, so relative to the link's folder).
bool make_link(const char* to, const QString& at) {
    return ::symlink(to, native_path(at).constData()) == 0;
}

bool set_mtime(const QString& path, std::int64_t seconds, long nanoseconds) {
    // Access and modification times get the same value, and flags 0 means a link is followed to
    // its file.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, native_path(path).constData(), times, 0) == 0;
}

// Overwrites a file in place (same file, same inode).
bool overwrite(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Truncating and writing through the same file keeps its inode, so a stamp can only tell the
    // change by size or time.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs `open` on a FIFO, which must come back at once. Should it block instead, the test fails
// and a writer lets it go, so the run still ends.
template <class Open> auto on_fifo(const QString& fifo, Open open) {
    // Runs on its own thread, so an open that blocks can't hang the test thread.
    auto opening = std::async(std::launch::async, open);
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening a FIFO blocked";
        // Opening the write end gives a blocked reader its partner, so its open returns; the
        // descriptor stays open until after the wait and is then closed by UniqueFd.
        UniqueFd unblock(::open(native_path(fifo).constData(), O_WRONLY | O_NONBLOCK));
        opening.wait();
    }
    return opening.get();
}

Result read_back(const QString& fresh, const QByteArray& expected) {
    // Shaped as a commit check: an empty Result means the new file holds exactly the expected
    // bytes.
    if (contents(fresh) != expected) return {kDeviceIoError, QStringLiteral("read back wrong"), {}};
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading and writing whole

TEST(Disk, WriteFullOnAFullDiskSaysSo) {
    TempDir dir;
    const QString path = dir.file("out.bin");
    UniqueFd fd(::open(native_path(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    const QByteArray bytes = pattern(64 * 1024);
    Result r;
    {
        // The limit holds only inside this block, so the checks below run without it.
        FileSizeLimit full(4096);
        r = write_full(fd.get(), bytes.constData(), std::size_t(bytes.size()));
    }
    EXPECT_EQ(r.code, kDiskFull);
    EXPECT_EQ(r.why, QStringLiteral("the disk is full"));
    // ENOSPC, EFBIG and EDQUOT all read as a full disk; EIO must read as something else.
    EXPECT_EQ(write_failure_text(ENOSPC), QStringLiteral("the disk is full"));
    EXPECT_EQ(write_failure_text(EFBIG), QStringLiteral("the disk is full"));
    EXPECT_EQ(write_failure_text(EDQUOT), QStringLiteral("the disk is full"));
    EXPECT_NE(write_failure_text(EIO), QStringLiteral("the disk is full"));
    // system_failure turns an errno into a Result whose code and text come from that errno.
    EXPECT_EQ(system_failure(ENOENT).code, kFileNotFound);
    EXPECT_FALSE(system_failure(ENOENT).why.isEmpty());
}

TEST(Disk, ReadFullGathersWhatAPipeDeliversInSmallPieces) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd in(ends[0]);
    UniqueFd out(ends[1]);
    const QByteArray sent = pattern(10000);
    // 10000 bytes go out in 700-byte pieces with pauses, fourteen full ones and a last of 200, so
    // one read sees only what has arrived and read_full has to keep reading.
    std::thread writer([&] {
        for (qsizetype at = 0; at < sent.size(); at += 700) {
            const qsizetype n = std::min<qsizetype>(700, sent.size() - at);
            if (::write(out.get(), sent.constData() + at, std::size_t(n)) != n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Closing the write end is what lets the second read_full stop at end of stream instead of
        // waiting for more.
        out.reset(); // the end of the stream
    });
    QByteArray got(6000, '\0');
    EXPECT_EQ(read_full(in.get(), got.data(), 6000), 6000) << "short reads are gone on with";
    EXPECT_EQ(got, sent.left(6000));
    QByteArray rest(8000, '\0');
    // 10000 sent less the 6000 already read leaves 4000; a short count is expected only once the
    // stream has ended.
    EXPECT_EQ(read_full(in.get(), rest.data(), 8000), 4000) << "fewer only at the end";
    EXPECT_EQ(rest.left(4000), sent.mid(6000));
    writer.join();
}

// Every loop over the system's calls, against calls that are cut short and interrupted.
TEST(Disk, ShortAndInterruptedCallsAreGoneOnWith) {
    TempDir dir;
    const QByteArray bytes = pattern(50000);
    const QString path = dir.write("data.bin", bytes);

    UniqueFd fd(::open(native_path(path).constData(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    {
        // On this descriptor every other call fails with EINTR and the rest move at most 333
        // bytes, so 40000 bytes take at least 121 successful reads.
        ShortTransfers cut(fd.get(), 333);
        QByteArray got(40000, '\0');
        EXPECT_EQ(read_full(fd.get(), got.data(), 40000), 40000);
        EXPECT_EQ(got, bytes.left(40000));
        QByteArray rest(20000, '\0');
        // Only 10000 of the 50000 bytes remain after the first read, so a request for 20000 gets
        // 10000.
        EXPECT_EQ(read_full(fd.get(), rest.data(), 20000), 10000);
        EXPECT_EQ(rest.left(10000), bytes.mid(40000));
        // 50000 / 333 is 150 in integer division; more calls than that shows the reads really
        // passed through the cutter.
        EXPECT_GT(cut.calls(), 50000 / 333) << "the reads went through the cutter";
    }
    {
        // Moves the file position to 5 first, so the test can show that pread_full reads at its
        // own offset and never moves the position.
        ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
        ShortTransfers cut(fd.get(), 333);
        QByteArray got(20000, '\0');
        EXPECT_EQ(pread_full(fd.get(), got.data(), 20000, 12345), 20000);
        EXPECT_EQ(got, bytes.mid(12345, 20000));
        // 45000 + 20000 runs past the 50000-byte end, so only 5000 bytes come back.
        EXPECT_EQ(pread_full(fd.get(), got.data(), 20000, 45000), 5000) << "fewer at the end";
        EXPECT_EQ(got.left(5000), bytes.mid(45000));
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 5) << "the file position is left alone";
        EXPECT_GT(cut.calls(), 25000 / 333) << "the reads went through the cutter";
    }

    const QString written = dir.file("written.bin");
    UniqueFd wfd(::open(native_path(written).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(wfd.valid());
    {
        ShortTransfers cut(wfd.get(), 333);
        EXPECT_TRUE(write_full(wfd.get(), bytes.constData(), std::size_t(bytes.size())).ok());
        EXPECT_GT(cut.calls(), 50000 / 333) << "the writes went through the cutter";
    }
    // Closed explicitly so the Result of closing is checked before the contents are compared.
    EXPECT_TRUE(wfd.close().ok());
    EXPECT_EQ(contents(written), bytes);
}

TEST(Disk, OpenRegularRefusesWhatIsNoFileWithoutBlocking) {
    TempDir dir;
    const QString fifo = dir.file("game.nes");
    ASSERT_EQ(::mkfifo(native_path(fifo).constData(), 0644), 0);
    Result why;
    // A FIFO opened for reading with no writer would block, so on_fifo bounds the wait;
    // open_regular must refuse it as not a regular file.
    EXPECT_FALSE(on_fifo(fifo, [&] { return open_regular(fifo, &why); }).valid());
    EXPECT_EQ(why.code, kPathFileAccessError);
    EXPECT_EQ(why.why, QStringLiteral("not a regular file"));

    why = {};
    // A folder is refused with the same text.
    EXPECT_FALSE(open_regular(dir.path(), &why).valid());
    EXPECT_EQ(why.why, QStringLiteral("not a regular file"));

    why = {};
    EXPECT_FALSE(open_regular(dir.file("missing"), &why).valid());
    EXPECT_EQ(why.code, kFileNotFound);

    const QString file = dir.write("rom.bin", "abcdef");
    FileStamp stamp;
    why = {};
    // The optional stamp argument is filled for the file that was opened and must equal what
    // stamp_of reports for its path.
    UniqueFd fd = open_regular(file, &why, &stamp);
    ASSERT_TRUE(fd.valid()) << why.why.toStdString();
    EXPECT_EQ(stamp, *stamp_of(file));
    // The returned descriptor must not carry O_NONBLOCK, so later reads block as ordinary file
    // reads do.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "a file reads as files do";
    char got[6];
    EXPECT_EQ(read_full(fd.get(), got, 6), 6);
    EXPECT_EQ(QByteArray(got, 6), QByteArray("abcdef"));
}

// ---------------------------------------------------------------------------------------------
// Stamps

TEST(Disk, StampsTellARewriteAndAnotherFileApart) {
    TempDir dir;
    const QString path = dir.write("game.nes", "AAAA");
    // A whole second, so the rewrite below can differ only by its 500000000 nanoseconds.
    ASSERT_TRUE(set_mtime(path, 1'000'000'000, 0));
    const FileStamp before = *stamp_of(path);
    EXPECT_EQ(before.size, 4);
    EXPECT_EQ(stamp_of(path), before) << "nothing happened";

    // The same size, rewritten within the same second.
    ASSERT_TRUE(overwrite(path, "BBBB"));
    ASSERT_TRUE(set_mtime(path, 1'000'000'000, 500'000'000));
    const FileStamp rewritten = *stamp_of(path);
    EXPECT_NE(rewritten, before);
    EXPECT_TRUE(rewritten.same_file(before));

    // Another file with the same contents and time, put in its place.
    const QString other = dir.write("other.nes", "BBBB");
    ASSERT_TRUE(set_mtime(other, 1'000'000'000, 500'000'000));
    // rename puts a different inode at the path with the same size and time, so the stamps can
    // differ only in which file they describe.
    ASSERT_EQ(::rename(native_path(other).constData(), native_path(path).constData()), 0);
    const FileStamp replaced = *stamp_of(path);
    EXPECT_EQ(replaced.size, rewritten.size);
    EXPECT_EQ(replaced.mtime_ns, rewritten.mtime_ns);
    EXPECT_NE(replaced, rewritten);
    EXPECT_FALSE(replaced.same_file(rewritten));

    UniqueFd fd(::open(native_path(path).constData(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    // A stamp taken from an open descriptor equals one taken from the path.
    EXPECT_EQ(stamp_of_fd(fd.get()), replaced);
    EXPECT_FALSE(stamp_of(dir.file("missing")).has_value());

    // Through a link, or the link itself.
    const QString link = dir.file("link.nes");
    ASSERT_TRUE(make_link("game.nes", link));
    // stamp_of follows the link to game.nes; stamp_of_entry describes the link itself, which is
    // another file.
    EXPECT_EQ(stamp_of(link), replaced);
    ASSERT_TRUE(stamp_of_entry(link).has_value());
    EXPECT_FALSE(stamp_of_entry(link)->same_file(replaced));
    const QString broken = dir.file("broken.nes");
    ASSERT_TRUE(make_link("nowhere", broken));
    EXPECT_FALSE(stamp_of(broken).has_value());
    // A broken link has no file behind it, yet the entry itself still has a stamp.
    EXPECT_TRUE(stamp_of_entry(broken).has_value()) << "a link that leads nowhere is there";
}

// ---------------------------------------------------------------------------------------------
// Places

TEST(Disk, CreateBesideMakesFreshHiddenFilesAndNeverReusesOne) {
    TempDir dir;
    const QString target = dir.write("game.zip", "original");
    QString first;
    Result why;
    // The tag passed in ends up in the name, after a leading dot that hides the file and the
    // target's own name.
    UniqueFd fd = create_beside(target, QStringLiteral("vt"), &first, &why);
    ASSERT_TRUE(fd.valid()) << why.why.toStdString();
    EXPECT_TRUE(first.startsWith(dir.path() + QStringLiteral("/.game.zip.vantrel-vt-")))
        << first.toStdString();
    // The name says who owns it: this process, still running.
    const auto owner = temp_owner(QFileInfo(first).fileName());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->tag, QStringLiteral("vt"));
    EXPECT_EQ(owner->pid, qint64(::getpid()));
    EXPECT_FALSE(owner_gone(*owner));
    ASSERT_TRUE(write_full(fd.get(), "mine", 4).ok());
    ASSERT_TRUE(fd.close().ok());

    std::set<QString> seen{first};
    std::vector<UniqueFd> open;
    // A hundred more, all held open at once: every name must be new and every file empty.
    for (int i = 0; i < 100; ++i) {
        QString path;
        open.push_back(create_beside(target, QStringLiteral("vt"), &path, &why));
        ASSERT_TRUE(open.back().valid());
        EXPECT_TRUE(seen.insert(path).second) << "handed out twice: " << path.toStdString();
        EXPECT_EQ(QFile(path).size(), 0);
    }
    // The first file, already closed and holding "mine", is never opened again, and the target is
    // never touched.
    EXPECT_EQ(contents(first), QByteArray("mine")) << "an existing file is never taken over";
    EXPECT_EQ(contents(target), QByteArray("original"));

    // A name as long as the system allows still gets a temporary file beside it.
    const QString long_name = dir.write(QString(125, u'é') + QStringLiteral(".zip"));
    QString path;
    UniqueFd long_fd = create_beside(long_name, QStringLiteral("vt"), &path, &why);
    EXPECT_TRUE(long_fd.valid()) << why.why.toStdString();
    EXPECT_EQ(QFileInfo(path).path(), dir.path());

    // When the folder is missing, the error names that folder followed by ": ".
    UniqueFd nowhere =
        create_beside(dir.file("no/such/game.zip"), QStringLiteral("vt"), &path, &why);
    EXPECT_FALSE(nowhere.valid());
    EXPECT_EQ(why.code, kFileNotFound);
    EXPECT_TRUE(why.why.startsWith(dir.file("no/such") + QStringLiteral(": ")))
        << why.why.toStdString();
}

TEST(Disk, BehindLinks) {
    TempDir dir;
    const QString file = dir.write("sub/game.zip");
    const QString real = QFileInfo(file).canonicalFilePath();
    ASSERT_TRUE(make_link("sub/game.zip", dir.file("link.zip")));
    ASSERT_TRUE(make_link("link.zip", dir.file("chain.zip")));
    ASSERT_TRUE(make_link("sub/gone.zip", dir.file("broken.zip")));
    // A chain of two links resolves to the real file, a broken link gives an empty string, and a
    // plain or missing path comes back unchanged.
    const struct {
        QString path;
        QString behind;
    } cases[] = {
        {dir.file("link.zip"), real},
        {dir.file("chain.zip"), real},
        {dir.file("broken.zip"), QString()},
        {file, file},
        {dir.file("sub/missing.zip"), dir.file("sub/missing.zip")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(behind_links(c.path), c.behind) << c.path.toStdString();
}

TEST(Disk, OneFileHoweverItIsSpelledAndWhatLiesWithinAFolder) {
    TempDir dir;
    dir.write("set/game.zip");
    dir.write("set/sub/deep.bin");
    dir.write("settings/game.zip"); // a sibling whose name begins as the folder's does
    ASSERT_TRUE(make_link("set", dir.file("view")));
    ASSERT_TRUE(make_link("set/game.zip", dir.file("game link.zip")));
    // An absolute link inside set that leads out to settings, used by the case where a path passes
    // through the folder yet ends outside it.
    ASSERT_TRUE(QFile::link(dir.file("settings"), dir.file("set/out")));
    // A second hard link: another name for the very same file.
    ASSERT_EQ(::link(QFile::encodeName(dir.file("set/game.zip")).constData(),
                     QFile::encodeName(dir.file("hard.zip")).constData()),
              0);
    const auto at = [&](const char* relative) { return dir.file(relative); };
    const struct {
        const char* what;
        QString a, b;
        bool same, within;
    } cases[] = {
        {"a name and itself", at("set/game.zip"), at("set/game.zip"), true, true},
        {"through a link to the folder", at("view/game.zip"), at("set/game.zip"), true, true},
        {"with dot steps", at("set/./sub/../game.zip"), at("set/game.zip"), true, true},
        {"a link to the file", at("game link.zip"), at("set/game.zip"), true, true},
        {"a second hard link", at("hard.zip"), at("set/game.zip"), true, true},
        {"a new file through the link", at("view/new.dat"), at("set/new.dat"), true, true},
        {"a new file and one that is there", at("set/new.dat"), at("set/game.zip"), false, false},
        {"two files of one name in two folders", at("settings/game.zip"), at("set/game.zip"),
         false, false},
        {"a file a folder deeper", at("view/sub/deep.bin"), at("set"), false, true},
        {"a new file in the folder", at("view/sub/new.bin"), at("set"), false, true},
        {"a sibling folder's file", at("settings/game.zip"), at("set"), false, false},
        {"out through a link below the folder", at("set/out/game.zip"), at("set"), false, false},
        {"the folder above", at("set"), at("set/sub"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // same_file is checked both ways round, so it must not depend on argument order.
        EXPECT_EQ(same_file(c.a, c.b), c.same);
        EXPECT_EQ(same_file(c.b, c.a), c.same);
        EXPECT_EQ(lies_within(c.a, c.b), c.within);
    }
    // view resolves to set and "sub/.." drops out, so a name that doesn't exist yet resolves to
    // set's canonical path plus "/new.dat".
    EXPECT_EQ(real_path(at("view/sub/../new.dat")), QFileInfo(at("set")).canonicalFilePath() +
                                                        "/new.dat");
}

TEST(Disk, CheckRewritable) {
    TempDir dir;
    const QString file = dir.write("locked/game.zip");
    EXPECT_TRUE(check_rewritable(file).ok());
    EXPECT_EQ(check_rewritable(dir.file("locked/missing.zip")).code, kFileNotFound);

    const QString read_only = dir.write("read_only.zip");
    // A 0444 file is refused with an access error, while a missing one gives file not found.
    ASSERT_EQ(::chmod(native_path(read_only).constData(), 0444), 0);
    EXPECT_EQ(check_rewritable(read_only).code, kPathFileAccessError);

    // The file stays writable but its folder doesn't, and the error names the folder and not the
    // file.
    NoWriteAccess locked(dir.file("locked"));
    UseFileSystem use(&locked);
    const Result r = check_rewritable(file);
    EXPECT_EQ(r.code, kPathFileAccessError);
    EXPECT_EQ(r.why, dir.file("locked") + QStringLiteral(": Permission denied"));
}

// ---------------------------------------------------------------------------------------------
// Replacement

TEST(Replacement, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const QString target = dir.write("game.zip", "old contents");
    ASSERT_EQ(::chmod(native_path(target).constData(), 0640), 0);
    const FileStamp old_stamp = *stamp_of(target);
    const QByteArray fresh = pattern(300000);

    // begin() makes the hidden file beside the target and records the target's stamp, which
    // original() returns.
    Replacement rep(target, QStringLiteral("vt"));
    ASSERT_TRUE(rep.begin().ok());
    EXPECT_EQ(rep.target(), target);
    EXPECT_EQ(rep.original(), old_stamp);
    EXPECT_TRUE(QFileInfo::exists(rep.path()));
    EXPECT_EQ(contents(target), QByteArray("old contents")) << "untouched until commit";
    ASSERT_TRUE(write_full(rep.fd(), fresh.constData(), std::size_t(fresh.size())).ok());

    QString checked;
    // commit() passes the new file's path to the check before moving it in place; the recorded
    // path shows the check really ran.
    const Result r = rep.commit([&](const QString& path) {
        checked = path;
        return read_back(path, fresh);
    });
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_FALSE(checked.isEmpty()) << "the new file was read back before it went in place";
    EXPECT_EQ(contents(target), fresh);
    EXPECT_EQ(mode_of(target), mode_t(0640));
    // The target is now a different file, and no hidden file is left beside it.
    EXPECT_FALSE(stamp_of(target)->same_file(old_stamp)) << "a new file, put in place";
    EXPECT_EQ(hidden_entries(dir.path()), QStringList());
}

// Root rewriting a user's collection must not leave root's files behind; the owner is given
// back before the permissions, since a change of owner clears the set-group-id bit.
TEST(Replacement, KeepsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    const QString target = dir.write("game.zip", "old");
    // Ids that need not belong to any user; only root can give a file to them.
    ASSERT_EQ(::chown(native_path(target).constData(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(native_path(target).constData(), 02750), 0);
    Replacement rep(target, QStringLiteral("vt"));
    ASSERT_TRUE(rep.begin().ok());
    ASSERT_TRUE(write_full(rep.fd(), "new", 3).ok());
    const Result r = rep.commit([](const QString& path) { return read_back(path, "new"); });
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    // No warnings means owner, group and mode were all given back without trouble.
    EXPECT_TRUE(r.warnings.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(native_path(target).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(4321));
    EXPECT_EQ(st.st_gid, gid_t(4321));
    EXPECT_EQ(st.st_mode & 07777, mode_t(02750));
    EXPECT_EQ(contents(target), QByteArray("new"));
}

// A library that writes the file by its path may put another file there; that one is what is
// flushed, given the permissions, checked and put in place.
TEST(Replacement, TheNewFileMayBeWrittenByItsPath) {
    TempDir dir;
    const QString target = dir.write("game.zip", "old");
    ASSERT_EQ(::chmod(native_path(target).constData(), 0604), 0);
    Replacement rep(target, QStringLiteral("vt"));
    ASSERT_TRUE(rep.begin().ok());
    const QString other = dir.write("staging", "written by path");
    // Replaces the file begin() made with another under the same path, as a library writing by
    // path would.
    ASSERT_EQ(::rename(native_path(other).constData(), native_path(rep.path()).constData()), 0);
    const Result r =
        rep.commit([&](const QString& path) { return read_back(path, "written by path"); });
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_EQ(contents(target), QByteArray("written by path"));
    EXPECT_EQ(mode_of(target), mode_t(0604));
    // Only game.zip remains: the staging file went into place and nothing hidden was left.
    EXPECT_EQ(all_entries(dir.path()), QStringList{"game.zip"});
}

TEST(Replacement, AFailedCheckLeavesTheTargetAsItWas) {
    TempDir dir;
    const QByteArray old = pattern(5000, 7);
    const QString target = dir.write("game.zip", old);
    Replacement rep(target, QStringLiteral("vt"));
    ASSERT_TRUE(rep.begin().ok());
    const QString fresh = rep.path();
    ASSERT_TRUE(write_full(rep.fd(), "new", 3).ok());
    // A failing check's Result comes back from commit as it was, the new file is removed and the
    // target stays.
    const Result r = rep.commit([](const QString&) {
        return Result{kDeviceIoError, QStringLiteral("entry 3 is damaged"), {}};
    });
    EXPECT_EQ(r.code, kDeviceIoError);
    EXPECT_EQ(r.why, QStringLiteral("entry 3 is damaged"));
    EXPECT_EQ(contents(target), old);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(all_entries(dir.path()), QStringList{"game.zip"});
}

TEST(Replacement, ATargetThatChangedMeanwhileIsKept) {
    const struct {
        const char* what;
        bool another_file; // replaced by another file, or rewritten in place
    } cases[] = {{"rewritten in place", false}, {"replaced by another file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString target = dir.write("game.zip", "AAAA");
        // A whole second, so the in-place rewrite below differs by one nanosecond only, and the
        // other file matches in size and time and differs only as a file.
        ASSERT_TRUE(set_mtime(target, 1'000'000'000, 0));
        Replacement rep(target, QStringLiteral("vt"));
        ASSERT_TRUE(rep.begin().ok());
        const QString fresh = rep.path();
        ASSERT_TRUE(write_full(rep.fd(), "new contents", 12).ok());

        if (c.another_file) {
            const QString other = dir.write("other", "BBBB");
            ASSERT_TRUE(set_mtime(other, 1'000'000'000, 0));
            ASSERT_EQ(::rename(native_path(other).constData(), native_path(target).constData()), 0);
        } else {
            ASSERT_TRUE(overwrite(target, "BBBB"));
            ASSERT_TRUE(set_mtime(target, 1'000'000'000, 1));
        }
        // The check always passes here, so refusal can come only from comparing the target with
        // the stamp begin() took.
        const Result r = rep.commit([](const QString&) { return Result{}; });
        EXPECT_EQ(r.code, kPathFileAccessError);
        EXPECT_EQ(r.why, QStringLiteral("it changed while it was being rewritten"));
        EXPECT_EQ(contents(target), QByteArray("BBBB"));
        EXPECT_FALSE(QFileInfo::exists(fresh));
        // The new file is removed; only the changed target is left.
        EXPECT_EQ(all_entries(dir.path()), QStringList{"game.zip"});
    }
}

TEST(Replacement, BeginRefusesWhatMayNotBeRewritten) {
    TempDir dir;
    const QString read_only = dir.write("read_only.zip");
    ASSERT_EQ(::chmod(native_path(read_only).constData(), 0444), 0);
    dir.mkdir("folder.zip");
    ASSERT_TRUE(make_link("gone.zip", dir.file("broken.zip")));
    const struct {
        QString path;
        int code;
    } cases[] = {
        {dir.file("missing.zip"), kFileNotFound},
        {dir.file("broken.zip"), kFileNotFound},
        {read_only, kPathFileAccessError},
        {dir.file("folder.zip"), kPathFileAccessError},
    };
    const QStringList before = all_entries(dir.path());
    for (const auto& c : cases) {
        Replacement rep(c.path, QStringLiteral("vt"));
        const Result r = rep.begin();
        EXPECT_EQ(r.code, c.code) << c.path.toStdString();
        EXPECT_FALSE(r.why.isEmpty());
        // After a refused begin() no new file exists and path() is empty.
        EXPECT_TRUE(rep.path().isEmpty());
        EXPECT_EQ(all_entries(dir.path()), before) << "nothing was made";
    }

    const QString target = dir.write("locked/game.zip", "old");
    NoWriteAccess locked(dir.file("locked"));
    UseFileSystem use(&locked);
    Replacement rep(target, QStringLiteral("vt"));
    const Result r = rep.begin();
    EXPECT_EQ(r.code, kPathFileAccessError);
    // The new file can't be made in the locked folder, so begin() fails and the error names that
    // folder.
    EXPECT_TRUE(r.why.startsWith(dir.file("locked") + QStringLiteral(": "))) << r.why.toStdString();
    EXPECT_EQ(all_entries(dir.file("locked")), QStringList{"game.zip"});
}

TEST(Replacement, AFullDiskWhileWritingLeavesTheTarget) {
    TempDir dir;
    const QByteArray old = pattern(2000, 3);
    const QString target = dir.write("game.zip", old);
    const QByteArray fresh = pattern(100000, 4);
    {
        Replacement rep(target, QStringLiteral("vt"));
        ASSERT_TRUE(rep.begin().ok());
        Result r;
        {
            // Writes past 8192 bytes fail, so the 100000-byte write can't finish.
            FileSizeLimit full(8192);
            r = write_full(rep.fd(), fresh.constData(), std::size_t(fresh.size()));
        }
        EXPECT_EQ(r.code, kDiskFull);
        EXPECT_EQ(r.why, QStringLiteral("the disk is full"));
        // While the write fails, exactly one hidden file exists beside the target.
        EXPECT_EQ(hidden_entries(dir.path()).size(), 1);
        // The caller gives up: the replacement goes without a commit.
    }
    // Destroyed without a commit, the replacement removed its file and left the target as it was.
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(all_entries(dir.path()), QStringList{"game.zip"});
}

TEST(Replacement, ALinkStaysALinkToTheRewrittenFile) {
    TempDir dir;
    const QString real = dir.write("roms/game.zip", "old");
    const QString link = dir.file("game.zip");
    ASSERT_TRUE(make_link("roms/game.zip", link));
    Replacement rep(link, QStringLiteral("vt"));
    ASSERT_TRUE(rep.begin().ok());
    // target() is the real file behind the link, and the new file is made in that real folder.
    EXPECT_EQ(rep.target(), QFileInfo(real).canonicalFilePath());
    EXPECT_EQ(QFileInfo(rep.path()).path(), QFileInfo(real).canonicalPath())
        << "the new file is made beside the real one, so the rename stays on its disk";
    ASSERT_TRUE(write_full(rep.fd(), "new", 3).ok());
    const Result r = rep.commit([](const QString& path) { return read_back(path, "new"); });
    ASSERT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The link is still a link and still leads to the real file, which now holds the new bytes.
    EXPECT_EQ(QFile::symLinkTarget(link), QFileInfo(real).canonicalFilePath());
    EXPECT_EQ(contents(real), QByteArray("new"));
    EXPECT_EQ(all_entries(dir.path()), (QStringList{"game.zip", "roms"}));
    EXPECT_EQ(all_entries(dir.file("roms")), QStringList{"game.zip"});
}

// ---------------------------------------------------------------------------------------------
// Checksums

TEST(Disk, FileCrcMatchesZlib) {
    TempDir dir;
    // 3 MiB plus 17 bytes, an odd length that leaves a short tail after the whole mebibytes.
    const QByteArray big = pattern((3 << 20) + 17, 9);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"check.bin", "123456789"},
        {"empty.bin", ""},
        {"big.bin", big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.write(QString::fromLatin1(c.name), c.bytes);
        // Preset to values no result would give, so each case shows file_crc set both, the empty
        // file included.
        std::uint32_t crc = 1;
        std::int64_t size = -1;
        const Result r = file_crc(path, &crc, &size);
        ASSERT_TRUE(r.ok()) << r.why.toStdString();
        const auto expected = std::uint32_t(
            ::crc32(0L, reinterpret_cast<const Bytef*>(c.bytes.constData()), uInt(c.bytes.size())));
        EXPECT_EQ(crc, expected);
        EXPECT_EQ(size, c.bytes.size());
    }
    std::uint32_t crc = 0;
    std::int64_t size = 0;
    // A Result read as a bool is true on success and false on failure.
    ASSERT_TRUE(file_crc(dir.file("check.bin"), &crc, &size));
    EXPECT_EQ(crc, 0xCBF43926u);

    // In pieces, as the archive code feeds it.
    std::uint32_t pieces = 0;
    // 3145745 bytes fed in 100000-byte pieces, 31 full ones and a last of 45745, must give the
    // same CRC as the whole file.
    for (qsizetype at = 0; at < big.size(); at += 100000)
        pieces = crc32_update(pieces, big.constData() + at,
                              std::size_t(std::min<qsizetype>(100000, big.size() - at)));
    std::uint32_t whole = 0;
    ASSERT_TRUE(file_crc(dir.file("big.bin"), &whole, &size));
    EXPECT_EQ(pieces, whole);

    EXPECT_FALSE(file_crc(dir.file("missing.bin"), &crc, &size)) << "read as a bool, it failed";
    EXPECT_EQ(file_crc(dir.file("missing.bin"), &crc, &size).code, kFileNotFound);
    const QString fifo = dir.file("fifo.bin");
    ASSERT_EQ(::mkfifo(native_path(fifo).constData(), 0644), 0);
    // file_crc must refuse the FIFO as not a regular file instead of blocking on it.
    const Result r = on_fifo(fifo, [&] { return file_crc(fifo, &crc, &size); });
    EXPECT_EQ(r.why, QStringLiteral("not a regular file"));
}
