// The door every operation reaches archives through, under input that would hold or fool a
// reader: files that are not regular files, and names the file system sees as one.

#include "archive/backend.h"
#include "archive/results.h"
#include "support/archive_fixtures.h"
#include "support/fifo_watch.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt;
using namespace vt::test;

TEST(Door, AnArchiveThatIsNoRegularFileIsRefusedAtOnceByEveryStep) {
    TempDir dir;
    for (const char* name : {"fifo.zip", "fifo.rar", "fifo.7z"}) {
        SCOPED_TRACE(name);
        const QString fifo = dir.file(QString::fromLatin1(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        const auto backend = backend_for(archive_kind(fifo), {});
        ExtractRequest out;
        out.archive = fifo;
        out.target = dir.file("out");
        RebuildRequest rebuild;
        rebuild.archive = fifo;
        rebuild.work_folder = dir.file("work");
        CompressRequest add;
        add.archive = fifo;
        add.files = {{dir.write("a.nes", "a"), "a.nes"}};
        std::vector<Result> results;
        EXPECT_TRUE(returns_without_a_writer(fifo, [&] {
            results.push_back(backend->list(fifo, {}, [](const ArchiveEntry&) { return true; }));
            results.push_back(backend->test(fifo, {}, {}));
            results.push_back(backend->extract(out, {}));
            results.push_back(backend->compress(add, {}));
            results.push_back(backend->remove_entries(fifo, {{"*"}, {}}, {}));
            results.push_back(backend->set_attributes(fifo, 1, {}));
            results.push_back(backend->rebuild(rebuild, {}));
        })) << "a step waited on the FIFO";
        for (const Result& r : results)
            EXPECT_FALSE(r.ok());
        EXPECT_EQ(results[1].code, kArchiveUnreadable) << "never damage: Test must not mark it";
        EXPECT_FALSE(QFile::exists(dir.file("out")));
    }
}

namespace {

// The entries of an archive read through the door: name → data.
std::map<QString, QByteArray> read_through(const QString& archive, ArchiveKind kind) {
    std::map<QString, QByteArray> out;
    QString current;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        current = e.name;
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) {
        out[current].append(data, qsizetype(size));
    };
    sink.done = [&](const Result& r) { EXPECT_TRUE(r.ok()) << current.toStdString(); };
    EXPECT_TRUE(backend_for(kind, {})->read_entries(archive, {}, sink, {}).ok());
    return out;
}

// A new archive of `entries` written through `zip` into a fresh file at `path`, as a caller
// makes one (named as temporary files are: the kind is the request's).
Result write_new_archive(ArchiveBackend& zip, const QString& path, ArchiveLayout layout,
                         std::vector<NewEntry> entries) {
    NewArchiveRequest request;
    request.path = path;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    request.fd = fd;
    request.entries = std::move(entries);
    request.layout = layout;
    const Result r = zip.write_new(request, {});
    ::close(fd);
    return r;
}

} // namespace

TEST(Door, ANewArchiveIsWrittenFromFilesAndStoredCopiesInTheLayoutAsked) {
    TempDir dir;
    const auto zip = backend_for(ArchiveKind::Zip, {});
    const QByteArray loose(5000, 'l'), packed(7000, 'p');
    const QString file = dir.write("loose.bin", loose);
    CompressRequest source;
    source.archive = dir.file("source.zip");
    source.files = {{dir.write("in.bin", packed), "in.bin"}};
    ASSERT_TRUE(zip->compress(source, {}).ok());

    const auto write = [&](const char* name, ArchiveLayout layout, std::vector<NewEntry> entries) {
        return write_new_archive(*zip, dir.file(QString::fromLatin1(name)), layout,
                                 std::move(entries));
    };
    const NewEntry from_file{"dir/a.bin", file, {}, {}};
    const NewEntry copied{"b.bin", {}, source.archive, "in.bin"};

    ASSERT_TRUE(write("standard.tmp", ArchiveLayout::Standard, {from_file, copied}).ok());
    const std::map<QString, QByteArray> standard =
        read_through(dir.file("standard.tmp"), ArchiveKind::Zip);
    EXPECT_EQ(standard, (std::map<QString, QByteArray>{{"dir/a.bin", loose}, {"b.bin", packed}}));

    ASSERT_TRUE(write("torrent.zip", ArchiveLayout::TorrentZip, {from_file}).ok());
    EXPECT_EQ(read_through(dir.file("torrent.zip"), ArchiveKind::Zip),
              (std::map<QString, QByteArray>{{"dir/a.bin", loose}}));

    // TorrentZip inflates a copy and deflates it its own way: the archive is the one its files
    // on disk make, byte for byte. A copy of an entry the archive does not have is refused.
    ASSERT_TRUE(write("mixed.zip", ArchiveLayout::TorrentZip, {from_file, copied}).ok());
    const NewEntry unpacked{"b.bin", dir.write("b.bin", packed), {}, {}};
    ASSERT_TRUE(write("files.zip", ArchiveLayout::TorrentZip, {from_file, unpacked}).ok());
    EXPECT_EQ(read_all(dir.file("mixed.zip")), read_all(dir.file("files.zip")));
    EXPECT_TRUE(check_archive_layout(dir.file("mixed.zip"), ArchiveLayout::TorrentZip).ok());
    const Result missing = write("missing.tmp", ArchiveLayout::TorrentZip,
                                 {from_file, NewEntry{"c.bin", {}, source.archive, "gone.bin"}});
    EXPECT_EQ(missing.code, kArchiveUnreadable);
    EXPECT_TRUE(missing.why.contains("no entry \"gone.bin\"")) << missing.why.toStdString();

    // The layout check and the quick look, through the door.
    EXPECT_TRUE(check_archive_layout(dir.file("torrent.zip"), ArchiveLayout::TorrentZip).ok());
    EXPECT_TRUE(archive_looks_laid_out(dir.file("torrent.zip"), ArchiveLayout::TorrentZip));
    EXPECT_TRUE(check_archive_layout(source.archive, ArchiveLayout::Standard).ok());
    const Result not_torrentzip = check_archive_layout(source.archive, ArchiveLayout::TorrentZip);
    EXPECT_FALSE(not_torrentzip.ok());
    EXPECT_TRUE(not_torrentzip.why.startsWith("not TorrentZip: ")) << not_torrentzip.why.toStdString();
    EXPECT_FALSE(archive_looks_laid_out(source.archive, ArchiveLayout::TorrentZip));
    const QString seven = dir.write("other.7z", "7z");
    EXPECT_EQ(check_archive_layout(seven, ArchiveLayout::TorrentZip).why,
              "not TorrentZip: it is not a ZIP archive");
}

// One writer taking copies from an archive that is written again between two of its archives
// (a rebuild replaces the archives it takes from, or another program mends it in place): each
// archive holds the entry as the source holds it when that archive is written, whatever order
// or data the source had before.
TEST(Door, ATorrentZipCopyIsTakenFromTheSourceAsItIsWhenItsArchiveIsWritten) {
    TempDir dir;
    const auto zip = backend_for(ArchiveKind::Zip, {});
    const QString source = dir.file("source.zip");
    const auto write = [&](const char* name, const QString& entry) {
        return write_new_archive(*zip, dir.file(QString::fromLatin1(name)),
                                 ArchiveLayout::TorrentZip, {NewEntry{"rom.bin", {}, source, entry}});
    };
    struct Source {
        std::vector<std::pair<QByteArray, QByteArray>> entries;
        RawArchiveOptions options;
        // Written over where it is, its size and time kept (an archive mended in place by
        // another program), rather than a new file put in the old one's place.
        bool in_place = false;
    };
    RawArchiveOptions stored;
    stored.store = true;
    const QByteArray a1(6000, 'a'), b1(6000, 'b'), a2(6000, 'A'), b2(7000, 'B');
    const QByteArray a3(6000, 'c'), b3(7000, 'd');
    const std::vector<Source> versions = {
        {{{"a.bin", a1}, {"b.bin", b1}}, {}},
        {{{"b.bin", b2}, {"a.bin", a2}}, stored}, // the other order, other data
        {{{"a.bin", a3}, {"b.bin", b3}}, stored, true},
        {{{"a.bin", a1}}, {}},
    };
    int n = 0;
    for (const Source& v : versions) {
        SCOPED_TRACE(n);
        const QString next = dir.file("next.zip");
        ASSERT_TRUE(raw_archive(next, v.entries, v.options));
        const QByteArray path = QFile::encodeName(source);
        if (v.in_place) {
            struct stat was {};
            ASSERT_EQ(::stat(path.constData(), &was), 0);
            ASSERT_EQ(QFileInfo(next).size(), was.st_size);
            ASSERT_TRUE(write_all(source, read_all(next)));
            const struct timespec times[2] = {was.st_atim, was.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        } else { // as a rebuild replaces an archive
            ASSERT_EQ(::rename(QFile::encodeName(next).constData(), path.constData()), 0);
        }
        for (const auto& [name, data] : v.entries) {
            const QByteArray out =
                QStringLiteral("out-%1-%2").arg(n).arg(QString::fromUtf8(name)).toUtf8();
            ASSERT_TRUE(write(out.constData(), QString::fromUtf8(name)).ok()) << name.toStdString();
            EXPECT_EQ(read_through(dir.file(QString::fromUtf8(out)), ArchiveKind::Zip),
                      (std::map<QString, QByteArray>{{"rom.bin", data}}))
                << name.toStdString();
        }
        if (v.entries.size() == 1) {
            EXPECT_EQ(write("gone.tmp", "b.bin").code, kArchiveUnreadable);
        }
        ++n;
    }
}
