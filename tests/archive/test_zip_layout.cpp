#include "archive/backend.h"
#include "archive/zip/zip_layout.h"
#include "support/archive_fixtures.h"
#include "support/rar4.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace vt;
using test::read_all;
using test::rom;
using test::TempDir;

namespace {

constexpr char kCentralSignature[] = "PK\x01\x02";
constexpr char kEndSignature[] = "PK\x05\x06";

// check_zip_layout over `bytes` written to a file; `why` receives its explanation.
int check_bytes(const QByteArray& bytes, QString* why) {
    TempDir dir;
    return check_zip_layout(dir.write("a.zip", bytes), why);
}

// Little-endian fields of an archive, read and patched in place.
quint16 get16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 get32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
void put16(QByteArray& b, qsizetype at, quint16 v) {
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray& b, qsizetype at, quint32 v) {
    qToLittleEndian(v, b.data() + at);
}
void put64(QByteArray& b, qsizetype at, quint64 v) {
    qToLittleEndian(v, b.data() + at);
}
template <typename T> void add(QByteArray& b, T v) {
    char raw[sizeof(T)];
    qToLittleEndian(v, raw);
    b.append(raw, sizeof(T));
}

// Where each central directory entry starts (the fixtures' data holds no such signature).
std::vector<qsizetype> central_entries(const QByteArray& b) {
    std::vector<qsizetype> out;
    for (qsizetype at = b.indexOf(kCentralSignature); at >= 0;
         at = b.indexOf(kCentralSignature, at + 1))
        out.push_back(at);
    return out;
}
qsizetype end_record(const QByteArray& b) {
    return b.lastIndexOf(kEndSignature);
}
// Where an entry's data starts, from its local header.
quint32 data_start(const QByteArray& b, qsizetype central) {
    const quint32 local = get32(b, central + 42);
    return local + 30 + get16(b, local + 26) + get16(b, local + 28);
}

// The fields of central entries that the checks patch.
constexpr int kCompressedSize = 20;
constexpr int kLocalOffset = 42;

// ---------------------------------------------------------------------------------------------
// Archives written by libzip.

struct File {
    QByteArray name; // ending in "/" for a folder
    QByteArray data;
    zip_int32_t method = ZIP_CM_DEFLATE;
};

// A source that does not know its size before it is read, as a stream is: libzip then writes
// ZIP64 local headers for entries of any size.
struct Stream {
    QByteArray data;
    qsizetype pos = 0;
};
zip_int64_t stream_source(void* user, void* out, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<Stream*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const qsizetype n = std::min<qsizetype>(qsizetype(len), s->data.size() - s->pos);
        std::memcpy(out, s->data.constData() + s->pos, size_t(n));
        s->pos += n;
        return n;
    }
    case ZIP_SOURCE_STAT:
        zip_stat_init(static_cast<zip_stat_t*>(out));
        return sizeof(zip_stat_t);
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return 0;
    }
}

QByteArray libzip_archive(const std::vector<File>& files, const QByteArray& comment = {},
                          bool streamed = false) {
    TempDir dir;
    const QString path = dir.file("libzip.zip");
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return {};
    std::vector<Stream> streams(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const File& f = files[i];
        if (f.name.endsWith('/')) {
            zip_dir_add(za, f.name.constData(), ZIP_FL_ENC_RAW);
            continue;
        }
        streams[i].data = f.data;
        zip_source_t* src =
            streamed ? zip_source_function(za, stream_source, &streams[i])
                     : zip_source_buffer(za, f.data.constData(), zip_uint64_t(f.data.size()), 0);
        const zip_int64_t index = zip_file_add(za, f.name.constData(), src, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(src);
            zip_discard(za);
            return {};
        }
        zip_set_file_compression(za, zip_uint64_t(index), f.method, 0);
    }
    if ((!comment.isEmpty() &&
         zip_set_archive_comment(za, comment.constData(), zip_uint16_t(comment.size())) != 0) ||
        zip_close(za) != 0) {
        zip_discard(za);
        return {};
    }
    return read_all(path);
}

// `archive`, which has no comment, with `comment`.
QByteArray with_comment(QByteArray archive, const QByteArray& comment) {
    if (archive.isEmpty()) return {};
    put16(archive, end_record(archive) + 20, quint16(comment.size()));
    return archive + comment;
}

// Three deflated entries with their local headers back to back: the base the hostile cases
// patch. `streamed` as in libzip_archive.
QByteArray three_entries(bool streamed = false) {
    return libzip_archive(
        {{"one.bin", rom(3000, 1)}, {"two.bin", rom(2000, 2)}, {"three.bin", rom(1000, 3)}}, {},
        streamed);
}

// ---------------------------------------------------------------------------------------------
// Archives written byte by byte, for layouts no archiver here writes on request: ZIP64 fields for
// small entries, every form of data descriptor, an archive of no entries.

enum class Descriptor { None, Plain, Signed };

// Stored entries. With `zip64` every central size and offset is in a ZIP64 field (and data
// descriptors carry 8-byte sizes), the end record points at a ZIP64 end record.
QByteArray raw_archive(const std::vector<QByteArray>& files, bool zip64, Descriptor descriptor) {
    QByteArray out, central;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QByteArray& data = files[i];
        const QByteArray name = "file" + QByteArray::number(qulonglong(i));
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const quint32 size = quint32(data.size());
        const quint32 offset = quint32(out.size());
        const bool streamed = descriptor != Descriptor::None;

        add<quint32>(out, 0x04034b50);
        add<quint16>(out, 45);
        add<quint16>(out, streamed ? 8 : 0);
        add<quint16>(out, 0);    // stored
        add<quint32>(out, 0x21); // 1980-01-01 00:00
        add<quint32>(out, streamed ? 0 : crc);
        add<quint32>(out, streamed ? 0 : size);
        add<quint32>(out, streamed ? 0 : size);
        add<quint16>(out, quint16(name.size()));
        add<quint16>(out, 0);
        out += name + data;
        if (descriptor == Descriptor::Signed) add<quint32>(out, 0x08074b50);
        if (streamed) {
            add<quint32>(out, crc);
            if (zip64) {
                add<quint64>(out, size);
                add<quint64>(out, size);
            } else {
                add<quint32>(out, size);
                add<quint32>(out, size);
            }
        }

        add<quint32>(central, 0x02014b50);
        add<quint16>(central, 45);
        add<quint16>(central, 45);
        add<quint16>(central, streamed ? 8 : 0);
        add<quint16>(central, 0);
        add<quint32>(central, 0x21);
        add<quint32>(central, crc);
        add<quint32>(central, zip64 ? 0xffffffff : size);
        add<quint32>(central, zip64 ? 0xffffffff : size);
        add<quint16>(central, quint16(name.size()));
        add<quint16>(central, zip64 ? 28 : 0);
        add<quint16>(central, 0); // comment
        add<quint16>(central, 0); // disk
        add<quint16>(central, 0);
        add<quint32>(central, 0);
        add<quint32>(central, zip64 ? 0xffffffff : offset);
        central += name;
        if (zip64) {
            add<quint16>(central, 0x0001);
            add<quint16>(central, 24);
            add<quint64>(central, size); // uncompressed
            add<quint64>(central, size); // compressed
            add<quint64>(central, offset);
        }
    }
    const quint32 directory = quint32(out.size());
    const quint16 count = quint16(files.size());
    out += central;
    if (zip64) {
        const quint32 end64 = quint32(out.size());
        add<quint32>(out, 0x06064b50);
        add<quint64>(out, 44);
        add<quint16>(out, 45);
        add<quint16>(out, 45);
        add<quint32>(out, 0);
        add<quint32>(out, 0);
        add<quint64>(out, count);
        add<quint64>(out, count);
        add<quint64>(out, quint64(central.size()));
        add<quint64>(out, directory);
        add<quint32>(out, 0x07064b50);
        add<quint32>(out, 0);
        add<quint64>(out, end64);
        add<quint32>(out, 1);
    }
    add<quint32>(out, 0x06054b50);
    add<quint32>(out, 0); // disks
    add<quint16>(out, zip64 ? 0xffff : count);
    add<quint16>(out, zip64 ? 0xffff : count);
    add<quint32>(out, zip64 ? 0xffffffff : quint32(central.size()));
    add<quint32>(out, zip64 ? 0xffffffff : directory);
    add<quint16>(out, 0);
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST(ZipLayout, LibzipArchivesPass) {
    // A comment ending in an end record that, taken for the real one, would claim a central
    // directory of one entry at offset 0, where a local header starts. libzip only writes
    // comments of text, so this one is set by hand.
    QByteArray decoy("see ");
    decoy += kEndSignature;
    add<quint16>(decoy, 0);
    add<quint16>(decoy, 0);
    add<quint16>(decoy, 1);
    add<quint16>(decoy, 1);
    add<quint32>(decoy, 46);
    add<quint32>(decoy, 0);
    add<quint16>(decoy, 0);

    const std::vector<File> mixed{{"stored.bin", rom(4000, 4), ZIP_CM_STORE},
                                  {"deflated.bin", rom(6000, 5)},
                                  {"empty.bin", {}},
                                  {"folder/", {}},
                                  {"folder/inside.txt", QByteArray(3000, 'a')}};
    const struct {
        const char* name;
        QByteArray archive;
    } cases[] = {
        {"stored, deflated, empty and folder entries, a comment",
         libzip_archive(mixed, "a comment")},
        {"a comment ending in an end record", with_comment(libzip_archive(mixed), decoy)},
        {"sizes unknown until read (ZIP64 local headers)", libzip_archive(mixed, {}, true)},
        {"bytes after the end record", libzip_archive(mixed) + "trailing bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.archive.isEmpty());
        QString why;
        EXPECT_EQ(check_bytes(c.archive, &why), kArchiveOk) << why.toStdString();
    }
}

TEST(ZipLayout, ADirectoryReadThroughManyWindowsPasses) {
    // Central entries of 46 + 200 bytes: the 4,263rd's header ends inside the first 1 MiB window
    // and its name runs past it, so the name is read into the window anew while the header is
    // still being looked at. Several more windows follow.
    std::vector<File> files;
    for (int i = 0; i < 12000; ++i) {
        QByteArray name = QByteArray::number(i).rightJustified(8, '0');
        name += QByteArray(200 - name.size(), 'n');
        files.push_back({name, {}, ZIP_CM_STORE});
    }
    const QByteArray archive = libzip_archive(files);
    ASSERT_FALSE(archive.isEmpty());
    QString why;
    EXPECT_EQ(check_bytes(archive, &why), kArchiveOk) << why.toStdString();
}

TEST(ZipLayout, HandWrittenLayoutsPass) {
    // Entries back to back, so a data descriptor measured too long would reach into the next
    // local header.
    const std::vector<QByteArray> files{rom(700, 6), {}, rom(300, 7)};
    const struct {
        const char* name;
        QByteArray archive;
    } cases[] = {
        {"no entries: the end record alone", raw_archive({}, false, Descriptor::None)},
        {"ZIP64 fields and end record", raw_archive(files, true, Descriptor::None)},
        {"data descriptors", raw_archive(files, false, Descriptor::Plain)},
        {"signed data descriptors", raw_archive(files, false, Descriptor::Signed)},
        {"ZIP64 data descriptors", raw_archive(files, true, Descriptor::Plain)},
        {"signed ZIP64 data descriptors", raw_archive(files, true, Descriptor::Signed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_EQ(check_bytes(c.archive, &why), kArchiveOk) << why.toStdString();
    }
}

// Archivers' own output, each where the archiver is installed.
struct Archiver {
    const char* name;
    const char* program;
    QStringList args;         // run in a folder holding "src"; the archive is "out.zip"
    bool from_stdout = false; // the archive is written to a pipe, so it cannot seek back
    QByteArray input;         // fed through a pipe, so its size is unknown beforehand
};

void PrintTo(const Archiver& a, std::ostream* os) {
    *os << a.name;
}

// Each archiver writes "out.zip" of the same small tree in the test's folder, before the test;
// a test is skipped where its archiver is not installed.
class ArchiverOutput : public testing::TestWithParam<Archiver> {
protected:
    void SetUp() override {
        const Archiver& a = GetParam();
        const QString program = QStandardPaths::findExecutable(a.program);
        if (program.isEmpty()) GTEST_SKIP() << a.program << " is not installed";
        dir.write("src/rom.bin", rom(5000, 8));
        dir.write("src/notes.txt", QByteArray(4000, 'n'));
        dir.write("src/empty.txt", {});
        dir.mkdir("src/folder/sub");
        dir.write("src/folder/inner.bin", rom(1500, 9));

        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(program, a.args);
        ASSERT_TRUE(p.waitForStarted());
        p.write(a.input);
        p.closeWriteChannel();
        // Read while it runs: a streamed archive larger than the pipe would otherwise stall it.
        QByteArray out;
        while (!p.waitForFinished(100))
            out += p.readAllStandardOutput();
        out += p.readAllStandardOutput();
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        if (a.from_stdout) dir.write("out.zip", out);
    }

    TempDir dir;
};

TEST_P(ArchiverOutput, Passes) {
    QString why;
    EXPECT_EQ(check_zip_layout(dir.file("out.zip"), &why), kArchiveOk) << why.toStdString();
}

// Their own headers, extra fields (different in local and central headers), data descriptors
// and ZIP64 fields are all the entries' own.
TEST_P(ArchiverOutput, HoldsNothingOutsideItsEntries) {
    QString what = QStringLiteral("not cleared");
    const Result r =
        backend_for(ArchiveKind::Zip, {})->bytes_outside_entries(dir.file("out.zip"), &what);
    EXPECT_TRUE(r.ok()) << r.why.toStdString();
    EXPECT_EQ(what, QString());
}

// Python's zipfile over the tree "src", entries deflated: written to standard output (which it
// cannot seek back in, so each entry gets a data descriptor) with "stream", else to out.zip;
// with "zip64" every local header carries a ZIP64 field, and a data descriptor 8-byte sizes.
constexpr const char* kPythonZip = R"(import os, sys, zipfile
zip64 = 'zip64' in sys.argv[1:]
out = sys.stdout.buffer if 'stream' in sys.argv[1:] else open('out.zip', 'wb')
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in sorted(os.walk('src')):
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, 'rb') as i, z.open(path, 'w', force_zip64=zip64) as o:
                o.write(i.read())
)";

INSTANTIATE_TEST_SUITE_P(
    ZipLayout, ArchiverOutput,
    testing::Values(
        Archiver{"zip", "zip", {"-q", "-r", "out.zip", "src"}, false, {}},
        Archiver{"zip_forced_descriptors", "zip", {"-q", "-fd", "-r", "out.zip", "src"}, false, {}},
        Archiver{"zip_forced_zip64", "zip", {"-q", "-fz", "-r", "out.zip", "src"}, false, {}},
        Archiver{"zip_to_pipe", "zip", {"-q", "-r", "-", "src"}, true, {}},
        Archiver{"zip_pipe_to_pipe", "zip", {"-q", "-", "-"}, true, rom(9000, 10)},
        Archiver{"zip_pipe_to_file", "zip", {"-q", "out.zip", "-"}, false, rom(9000, 11)},
        Archiver{"sevenzip", "7zz", {"a", "-tzip", "-bd", "out.zip", "src"}, false, {}},
        Archiver{"python_streamed", "python3", {"-c", kPythonZip, "stream"}, true, {}},
        Archiver{
            "python_streamed_zip64", "python3", {"-c", kPythonZip, "stream", "zip64"}, true, {}},
        Archiver{"python_zip64", "python3", {"-c", kPythonZip, "zip64"}, false, {}}),
    [](const testing::TestParamInfo<Archiver>& info) { return std::string(info.param.name); });

TEST(ZipLayout, HostileArchivesAreRefused) {
    const QByteArray base = three_entries();
    ASSERT_EQ(central_entries(base).size(), 3u);
    // Local headers with a ZIP64 field the central entries lack: an entry's data starts where
    // its local header, not its central entry, says.
    const QByteArray streamed = three_entries(true);
    ASSERT_EQ(central_entries(streamed).size(), 3u);
    const QByteArray zip64 = raw_archive({rom(500, 12), rom(400, 13)}, true, Descriptor::None);

    const struct {
        const char* name;
        QByteArray original;
        std::function<void(QByteArray&, const std::vector<qsizetype>& central)> patch;
        const char* why;
    } cases[] = {
        {"two entries point at one local header", base,
         [](QByteArray& b, const auto& c) {
             put32(b, c[1] + kLocalOffset, get32(b, c[0] + kLocalOffset));
         },
         "entries 1 (\"one.bin\") and 2 (\"two.bin\") share their data"},
        {"an entry's data covers the next entry's local header", base,
         [](QByteArray& b, const auto& c) {
             put32(b, c[0] + kCompressedSize,
                   get32(b, c[1] + kLocalOffset) + 40 - data_start(b, c[0]));
         },
         "entries 1 (\"one.bin\") and 2 (\"two.bin\") overlap"},
        {"an entry's data runs one byte into the central directory", streamed,
         [](QByteArray& b, const auto& c) {
             put32(b, c[2] + kCompressedSize, quint32(c[0]) - data_start(b, c[2]) + 1);
         },
         "runs past the start of the central directory"},
        {"an entry's data runs past the end of the file", base,
         [](QByteArray& b, const auto& c) { put32(b, c[2] + kCompressedSize, 0x7fffffff); },
         "runs past the end of the file"},
        {"a local header beyond the end of the file", base,
         [](QByteArray& b, const auto& c) {
             put32(b, c[1] + kLocalOffset, quint32(b.size() + 100));
         },
         "beyond the end of the file"},
        {"a local header inside the central directory", base,
         [](QByteArray& b, const auto& c) { put32(b, c[1] + kLocalOffset, quint32(c[0])); },
         "inside the central directory"},
        {"no local header where the entry points", base,
         [](QByteArray& b, const auto& c) {
             put32(b, c[1] + kLocalOffset, get32(b, c[1] + kLocalOffset) + 1);
         },
         "has no local header"},
        {"more entries than the central directory can hold", base,
         [](QByteArray& b, const auto&) {
             put16(b, end_record(b) + 8, 1000);
             put16(b, end_record(b) + 10, 1000);
         },
         "cannot hold 1000 entries"},
        {"a central directory that runs into the end record", base,
         [](QByteArray& b, const auto&) {
             put32(b, end_record(b) + 12, get32(b, end_record(b) + 12) + 1);
         },
         "runs past the end record"},
        {"an end record that counts fewer entries than the directory holds", base,
         [](QByteArray& b, const auto&) {
             put16(b, end_record(b) + 8, 2);
             put16(b, end_record(b) + 10, 2);
         },
         "the end record counts 2 entries, but the central directory holds more"},
        {"a ZIP64 offset pointing at another entry's local header", zip64,
         [](QByteArray& b, const auto& c) {
             // The ZIP64 field follows the 5-byte name: id, length, two sizes, the offset.
             put64(b, c[1] + 46 + 5 + 4 + 16, 0);
         },
         "entries 1 (\"file0\") and 2 (\"file1\") share their data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray archive = c.original;
        c.patch(archive, central_entries(archive));
        QString why;
        EXPECT_EQ(check_bytes(archive, &why), kArchiveInconsistent);
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
    }
}

TEST(ZipLayout, TruncatedArchivesAreNeverAccepted) {
    const QByteArray archive = three_entries();
    const qsizetype directory = central_entries(archive).front();
    const qsizetype end = end_record(archive);

    // Cut in the end record, in the central directory or in the last entry's data: every such
    // prefix loses at least part of the end record. (Shrunk in place: rewriting a file from
    // empty hundreds of times is slow on some file systems.)
    TempDir dir;
    const QString path = dir.write("cut.zip", archive);
    for (qsizetype len = archive.size() - 1; len >= directory - 100; --len) {
        ASSERT_TRUE(QFile::resize(path, len));
        QString why;
        const int result = check_zip_layout(path, &why);
        EXPECT_TRUE(result == kArchiveInconsistent || result == kNotAnArchive)
            << "cut at " << len << ": " << result;
    }
    // The central directory cut in its middle, the end record kept.
    const QByteArray cut = archive.left((directory + end) / 2) + archive.mid(end);
    QString why;
    EXPECT_EQ(check_bytes(cut, &why), kArchiveInconsistent);
    EXPECT_TRUE(why.contains(QLatin1String("central directory"))) << why.toStdString();
}

TEST(ZipLayout, NonArchivesAreNotArchivesAndMissingOnesUnreadable) {
    TempDir dir;
    const struct {
        const char* name;
        QString path;
        int result;
    } cases[] = {
        {"an empty file", dir.write("empty.zip", {}), kNotAnArchive},
        {"a text file", dir.write("text.zip", QByteArray(5000, 't')), kNotAnArchive},
        {"a missing file", dir.file("missing.zip"), kArchiveUnreadable},
        {"a folder", dir.mkdir("folder.zip"), kArchiveUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_EQ(check_zip_layout(c.path, &why), c.result);
        EXPECT_FALSE(why.isEmpty());
    }
}

} // namespace

namespace {

// What the back end lists of `path`; `result` says whether the listing held.
std::vector<ArchiveEntry> listing(ArchiveBackend& backend, const QString& path, Result* result) {
    std::vector<ArchiveEntry> listed;
    *result = backend.list(path, {}, [&](const ArchiveEntry& e) {
        listed.push_back(e);
        return true;
    });
    return listed;
}

} // namespace

TEST(ZipLayout, AnEntryOfTheLargestPlainSizeIsReadAsInfoZipWritesIt) {
    // Info-ZIP writes an entry of 4,294,967,295 bytes with that size in its headers and no ZIP64
    // field; unzip, 7-Zip and Python read it.
    constexpr quint32 kSize = 0xffffffffu;
    TempDir dir;
    const QString path = dir.file("big.zip");
    ASSERT_TRUE(test::zero_archive_of(path, "big.bin", kSize, true, kSize));
    QString why;
    EXPECT_EQ(check_zip_layout(path, &why), kArchiveOk) << why.toStdString();
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    Result list;
    const std::vector<ArchiveEntry> listed = listing(*backend, path, &list);
    ASSERT_TRUE(list.ok()) << list.why.toStdString();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, QStringLiteral("big.bin"));
    EXPECT_EQ(listed[0].size, std::int64_t(kSize));
    // Every byte inflated and checked against the CRC.
    const Result tested = backend->test(path, {}, {});
    EXPECT_TRUE(tested.ok()) << tested.why.toStdString();
}

namespace {

// A stored entry of an archive written by hand, with the extra fields given; with
// `local_zip64` its local header gives both sizes at their maximum (so in a ZIP64 field).
struct HandEntry {
    QByteArray name, data, local_extra, central_extra;
    bool local_zip64 = false;
};

// An extended-timestamp field whose length says 9 where 5 bytes follow.
QByteArray overrunning_extra() {
    QByteArray field;
    add<quint16>(field, 0x5455);
    add<quint16>(field, 9);
    return field + QByteArray("\x01\0\0\0\0", 5);
}

// The archive of `entries`; its end record counts `counted` of them (all, unless told).
QByteArray hand_zip(const std::vector<HandEntry>& entries, qint64 counted = -1) {
    QByteArray zip, directory;
    for (const HandEntry& e : entries) {
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        const quint32 at = quint32(zip.size());
        add<quint32>(zip, 0x04034b50);
        for (quint16 v : {20, 0, 0, 0, 0x21}) add<quint16>(zip, v);
        add<quint32>(zip, crc);
        add<quint32>(zip, e.local_zip64 ? 0xffffffffu : quint32(e.data.size()));
        add<quint32>(zip, e.local_zip64 ? 0xffffffffu : quint32(e.data.size()));
        add<quint16>(zip, quint16(e.name.size()));
        add<quint16>(zip, quint16(e.local_extra.size()));
        zip += e.name + e.local_extra + e.data;
        add<quint32>(directory, 0x02014b50);
        for (quint16 v : {0x031e, 20, 0, 0, 0, 0x21}) add<quint16>(directory, v);
        add<quint32>(directory, crc);
        add<quint32>(directory, quint32(e.data.size()));
        add<quint32>(directory, quint32(e.data.size()));
        add<quint16>(directory, quint16(e.name.size()));
        add<quint16>(directory, quint16(e.central_extra.size()));
        for (quint16 v : {0, 0, 0}) add<quint16>(directory, v);
        add<quint32>(directory, 0100644u << 16);
        add<quint32>(directory, at);
        directory += e.name + e.central_extra;
    }
    const quint32 directory_at = quint32(zip.size());
    zip += directory;
    const quint16 count = quint16(counted < 0 ? qint64(entries.size()) : counted);
    add<quint32>(zip, 0x06054b50);
    for (quint16 v : {quint16(0), quint16(0), count, count}) add<quint16>(zip, v);
    add<quint32>(zip, quint32(directory.size()));
    add<quint32>(zip, directory_at);
    add<quint16>(zip, 0);
    return zip;
}

} // namespace

TEST(ZipLayout, HarmlessFaultsOfExtraFieldsAreReadAsUnzipAndSevenZipReadThem) {
    // An extended-timestamp field whose length says 9 where 5 bytes follow; alignment padding
    // of zeros after the fields. unzip -t and 7zz t pass both; the data is where the headers say.
    const QByteArray overrun = overrunning_extra();
    const QByteArray data = rom(3000, 'x');
    const struct {
        const char* name;
        QByteArray local, central;
    } cases[] = {
        {"a central field's length runs past its end", {}, overrun},
        {"zeros pad the local extra field", QByteArray(3, '\0'), {}},
        {"zeros pad the central extra field", {}, QByteArray(2, '\0')},
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path =
            dir.write("odd.zip", hand_zip({{"game.bin", data, c.local, c.central}}));
        Result list;
        const std::vector<ArchiveEntry> listed = listing(*backend, path, &list);
        ASSERT_TRUE(list.ok()) << list.why.toStdString();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].name, QStringLiteral("game.bin"));
        const Result tested = backend->test(path, {}, {});
        EXPECT_TRUE(tested.ok()) << tested.why.toStdString();
        ExtractRequest out;
        out.archive = path;
        out.target = dir.file("out");
        ASSERT_TRUE(backend->extract(out, {}).ok());
        EXPECT_EQ(read_all(dir.file("out/game.bin")), data);
        if (test::have_unzip()) {
            EXPECT_TRUE(test::unzip_tests_sound(path));
        }
    }
}

TEST(ZipLayout, EveryZip64FieldOfALocalHeaderMustGiveTheDirectorysSizes) {
    // unzip -t and 7zz t read the first ZIP64 field of a local header: one that gives other
    // sizes than the directory (its copy after it agreeing or not) is read as other data.
    const QByteArray data = rom(600, 'z');
    const auto zip64 = [](quint64 uncompressed, quint64 compressed, quint16 length = 16) {
        QByteArray field;
        add<quint16>(field, 0x0001);
        add<quint16>(field, length);
        add<quint64>(field, uncompressed);
        add<quint64>(field, compressed);
        return field.left(4 + length);
    };
    const quint64 size = quint64(data.size());
    const QByteArray good = zip64(size, size), bad = zip64(size + 1, size + 1);
    const struct {
        const char* name;
        QByteArray local;
        bool sound;
    } cases[] = {
        {"one field that agrees", good, true},
        {"the same field twice", good + good, true},
        {"one field that disagrees", bad, false},
        {"the first of two disagrees", bad + good, false},
        {"the second of two disagrees", good + bad, false},
        {"the compressed size alone disagrees", zip64(size, size + 1), false},
        {"a field too short for both sizes", zip64(size, size, 8), false},
    };
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path =
            dir.write("z.zip", hand_zip({{"game.bin", data, c.local, {}, true}}));
        QString why;
        EXPECT_EQ(check_zip_layout(path, &why), c.sound ? kArchiveOk : kArchiveInconsistent)
            << why.toStdString();
        if (!c.sound) {
            EXPECT_TRUE(why.contains(QLatin1String("its ZIP64 sizes"))) << why.toStdString();
        }
        const Result tested = backend->test(path, {}, {});
        EXPECT_EQ(tested.ok(), c.sound) << tested.why.toStdString();
    }
}

TEST(ZipLayout, ManyEntriesWithHarmlessFaultsAndNamesGivenTwiceAreToldApart) {
    const QByteArray overrun = overrunning_extra();
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    TempDir dir;
    // Every entry's directory record with the fault: each is shown mended where it lies.
    std::vector<HandEntry> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"rom" + QByteArray::number(i) + ".bin", rom(50 + i, char('a' + i % 26)),
                        {}, overrun});
    const QString path = dir.write("many.zip", hand_zip(many));
    Result list;
    const std::vector<ArchiveEntry> listed = listing(*backend, path, &list);
    ASSERT_TRUE(list.ok()) << list.why.toStdString();
    ASSERT_EQ(listed.size(), many.size());
    EXPECT_EQ(listed[299].name, QStringLiteral("rom299.bin"));
    const Result tested = backend->test(path, {}, {});
    EXPECT_TRUE(tested.ok()) << tested.why.toStdString();
    // The same fault beside a name given twice: never passed as sound on the strength of the
    // mended directory alone.
    const QString twice = dir.write(
        "twice.zip", hand_zip({{"a.bin", rom(10, 'a'), {}, overrun}, {"a.bin", rom(11, 'b'), {}, {}}}));
    const Result twice_tested = backend->test(twice, {}, {});
    EXPECT_TRUE(!twice_tested.ok() ||
                twice_tested.warnings.join(' ').contains(QLatin1String("names an entry twice")))
        << twice_tested.why.toStdString();
}

TEST(ZipLayout, AnOldWritersCountOfEntriesModulo65536IsReadOn) {
    // 65,537 empty entries and no ZIP64 end record: the end record says 1, as old writers
    // wrote it; libzip and 7-Zip read every entry.
    std::vector<HandEntry> entries;
    entries.reserve(65537);
    for (int i = 0; i < 65537; ++i)
        entries.push_back({QByteArray::number(i).rightJustified(6, '0'), {}, {}, {}});
    TempDir dir;
    const QString path = dir.write("wrapped.zip", hand_zip(entries, 1));
    QString why;
    EXPECT_EQ(check_zip_layout(path, &why), kArchiveOk) << why.toStdString();
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    Result list;
    const std::vector<ArchiveEntry> listed = listing(*backend, path, &list);
    ASSERT_TRUE(list.ok()) << list.why.toStdString();
    EXPECT_EQ(listed.size(), entries.size());
    // One entry short of the wrap counts too few.
    entries.pop_back();
    const QString short_path = dir.write("short.zip", hand_zip(entries, 1));
    EXPECT_EQ(check_zip_layout(short_path, &why), kArchiveInconsistent);
    EXPECT_TRUE(why.contains(QLatin1String("the end record counts 1 entries"))) << why.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Bytes outside the entries: what a copy of the entries into another archive would lose.

namespace {

// `archive` with `bytes` put in at `at` (the start, a local header, or the central directory),
// every offset its directory and end record give at or past `at` moved to match, as a tool
// that writes them there would leave them.
QByteArray with_bytes_at(QByteArray archive, quint32 at, const QByteArray& bytes) {
    for (const qsizetype central : central_entries(archive))
        if (get32(archive, central + kLocalOffset) >= at)
            put32(archive, central + kLocalOffset,
                  get32(archive, central + kLocalOffset) + quint32(bytes.size()));
    const qsizetype end = end_record(archive);
    if (get32(archive, end + 16) >= at)
        put32(archive, end + 16, get32(archive, end + 16) + quint32(bytes.size()));
    archive.insert(at, bytes);
    return archive;
}

// `archive` with `comment` on its first entry (the central directory grows by it).
QByteArray with_entry_comment(QByteArray archive, const QByteArray& comment) {
    const qsizetype central = central_entries(archive).front();
    const quint16 old = get16(archive, central + 32);
    const qsizetype after =
        central + 46 + get16(archive, central + 28) + get16(archive, central + 30) + old;
    put16(archive, central + 32, quint16(old + comment.size()));
    const qsizetype end = end_record(archive);
    put32(archive, end + 12, get32(archive, end + 12) + quint32(comment.size()));
    archive.insert(after, comment);
    return archive;
}

// `archive`, which has a ZIP64 end record, with `extra` bytes of extensible data in it.
QByteArray with_zip64_extensible_data(QByteArray archive, qsizetype extra) {
    const qsizetype record = archive.lastIndexOf("PK\x06\x06");
    put64(archive, record + 4, 44 + quint64(extra));
    archive.insert(archive.lastIndexOf("PK\x06\x07"), QByteArray(extra, '\x5a'));
    return archive;
}

// The door's answer for the archive at `path`; `what` starts out holding text, to show it is
// cleared.
Result outside(const QString& path, QString* what) {
    *what = QStringLiteral("left from before");
    const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(path), {});
    return backend->bytes_outside_entries(path, what);
}

} // namespace

TEST(ZipLayout, BytesOutsideTheEntriesAreFoundAndNamed) {
    const QByteArray base = three_entries();
    const std::vector<qsizetype> central = central_entries(base);
    ASSERT_EQ(central.size(), 3u);
    const quint32 second_entry = get32(base, central[1] + kLocalOffset);
    const quint32 directory = quint32(central[0]);
    // A self-extractor's program in front, its offsets moved as `zip -A` moves them.
    const QByteArray program = "MZ" + QByteArray(4000, '\0');
    const QByteArray trailing = "appended by a tool";
    const std::vector<QByteArray> files{rom(700, 6), {}, rom(300, 7)};
    // The comment the TorrentZip and RVZSTD writers make from this directory: its CRC-32.
    const QByteArray records = base.mid(directory, base.lastIndexOf("PK\x05\x06") - directory);
    const QByteArray own_crc =
        QByteArray::number(quint32(crc32(0, reinterpret_cast<const Bytef*>(records.constData()),
                                         uInt(records.size()))),
                           16)
            .toUpper()
            .rightJustified(8, '0');

    // An archive written by this program's own TorrentZip writer, through the door.
    TempDir dir;
    const std::unique_ptr<ArchiveBackend> zip = backend_for(ArchiveKind::Zip, {});
    CompressRequest torrentzip;
    torrentzip.archive = dir.file("torrent.zip");
    torrentzip.files = {{dir.write("a.bin", rom(2000, 20)), "a.bin"},
                        {dir.write("b.bin", rom(900, 21)), "b.bin"}};
    torrentzip.torrentzip = true;
    ASSERT_TRUE(zip->compress(torrentzip, {}).ok());
    ASSERT_TRUE(zip->check_layout(torrentzip.archive, ArchiveLayout::TorrentZip).ok());
    const QByteArray torrent = read_all(torrentzip.archive);

    const struct {
        const char* name;
        QByteArray archive;
        const char* what;
    } cases[] = {
        {"a libzip archive", base, ""},
        {"stored, empty and folder entries",
         libzip_archive(
             {{"stored.bin", rom(400, 4), ZIP_CM_STORE}, {"empty.bin", {}}, {"folder/", {}}}),
         ""},
        {"TorrentZip, its comment made from its directory", torrent, ""},
        {"ZIP64 local headers of entries streamed in", three_entries(true), ""},
        {"data descriptors", raw_archive(files, false, Descriptor::Plain), ""},
        {"signed data descriptors", raw_archive(files, false, Descriptor::Signed), ""},
        {"ZIP64 fields, end record and locator", raw_archive(files, true, Descriptor::None), ""},
        // An empty entry's ZIP64 descriptor also reads as a short one followed by 8 zeros.
        {"ZIP64 data descriptors", raw_archive(files, true, Descriptor::Plain), ""},
        {"signed ZIP64 data descriptors", raw_archive(files, true, Descriptor::Signed), ""},
        {"no entries", raw_archive({}, false, Descriptor::None), ""},
        {"an RVZSTD comment made from its directory", with_comment(base, "RVZSTD-" + own_crc),
         ""},
        {"a TorrentZip comment on another layout", with_comment(base, "TORRENTZIPPED-" + own_crc),
         ""},
        // The form alone is no proof: the user's comment may look like one.
        {"an RVZSTD comment of another directory", with_comment(base, "RVZSTD-0123ABCD"),
         "its comment"},
        {"a TorrentZip comment of another directory",
         with_comment(base, "TORRENTZIPPED-89ABCDEF"), "its comment"},

        {"a self-extractor's program", with_bytes_at(base, 0, program),
         "a 4,002-byte prefix before its first entry"},
        {"a prefix to no entries", with_bytes_at(raw_archive({}, false, Descriptor::None), 0, "MZ"),
         "a 2-byte prefix before its directory"},
        {"a comment", with_comment(base, "scanned by me"), "its comment"},
        {"a TorrentZip comment in lower case", with_comment(base, "TORRENTZIPPED-89abcdef"),
         "its comment"},
        {"more after an RVZSTD comment", with_comment(base, "RVZSTD-0123ABCD!"), "its comment"},
        {"a comment on an entry", with_entry_comment(base, "dumped 2003"),
         "a comment on one of its entries"},
        {"bytes between two entries", with_bytes_at(base, second_entry, QByteArray(312, 'g')),
         "312 bytes between its entries"},
        {"bytes between the last entry and the directory",
         with_bytes_at(base, directory, QByteArray(1, 'g')),
         "1 byte between its last entry and its directory"},
        {"extensible data in the ZIP64 end record",
         with_zip64_extensible_data(raw_archive(files, true, Descriptor::None), 16),
         "16 bytes among its end records"},
        {"bytes after the end record", base + trailing, "18 bytes after its end record"},
        {"bytes after a comment", with_comment(base, "note") + trailing,
         "its comment, 18 bytes after its end record"},
        {"everything at once",
         with_comment(with_bytes_at(with_bytes_at(base, second_entry, "gap"), 0, program), "note") +
             trailing,
         "a 4,002-byte prefix before its first entry, 3 bytes between its entries, its comment, "
         "18 bytes after its end record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.archive.isEmpty());
        const QString path = dir.write("case.zip", c.archive);
        // Every case is an archive the program reads as it reads any other.
        QString why;
        ASSERT_EQ(check_zip_layout(path, &why), kArchiveOk) << why.toStdString();
        QString what;
        const Result r = outside(path, &what);
        EXPECT_TRUE(r.ok()) << r.why.toStdString();
        EXPECT_EQ(what, QString::fromUtf8(c.what));
    }
}

TEST(ZipLayout, BytesOutsideTheEntriesOfArchivesThatCannotBeWalkedAreUnknownOrFailures) {
    const QByteArray base = three_entries();
    const std::vector<qsizetype> central = central_entries(base);
    ASSERT_EQ(central.size(), 3u);
    QByteArray shared = base; // two entries point at one local header
    put32(shared, central[1] + kLocalOffset, get32(shared, central[0] + kLocalOffset));
    QByteArray overlapping = base; // the first entry's data covers the second's local header
    put32(overlapping, central[0] + kCompressedSize,
          get32(overlapping, central[1] + kLocalOffset) + 40 - data_start(overlapping, central[0]));
    QByteArray runs_out = base; // the last entry's data runs past the end of the file
    put32(runs_out, central[2] + kCompressedSize, 0x7fffffff);
    const qsizetype end = end_record(base);

    TempDir dir;
    ASSERT_TRUE(test::libarchive_7z(dir.file("set.7z"), {{"game.bin", rom(900, 30)}}));
    dir.mkdir("folder.zip");
    const struct {
        const char* name;
        QString path;
        int code;
    } cases[] = {
        // Which bytes are whose cannot be said: taken as holding some.
        {"two entries sharing their data", dir.write("shared.zip", shared), kCannotTell},
        {"two entries overlapping", dir.write("overlap.zip", overlapping), kCannotTell},
        {"a RAR archive", dir.write("set.rar", test::rar4_archive({{"game.bin", "data"}})),
         kCannotTell},
        {"a 7z archive", dir.file("set.7z"), kCannotTell},
        // Not to be read.
        {"cut short in its end record", dir.write("cut.zip", base.left(base.size() - 5)),
         kNotAnArchive},
        {"its directory cut in the middle",
         dir.write("hollow.zip", base.left((central[0] + end) / 2) + base.mid(end)),
         kArchiveInconsistent},
        {"an entry's data past the end of the file", dir.write("short.zip", runs_out),
         kArchiveInconsistent},
        // A program put in front as `cat` puts it, the offsets left to count from it.
        {"a prefix its offsets do not count",
         dir.write("sfx.zip", "MZ" + QByteArray(4000, '\0') + base), kArchiveInconsistent},
        {"a text file", dir.write("text.zip", QByteArray(5000, 't')), kNotAnArchive},
        {"a missing ZIP archive", dir.file("missing.zip"), kArchiveUnreadable},
        {"a missing RAR archive", dir.file("missing.rar"), kArchiveUnreadable},
        {"a folder", dir.file("folder.zip"), kArchiveUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString what;
        const Result r = outside(c.path, &what);
        EXPECT_EQ(r.code, c.code) << r.why.toStdString();
        EXPECT_TRUE(r.why.contains(c.path)) << r.why.toStdString();
        EXPECT_EQ(what, QString());
    }
}
