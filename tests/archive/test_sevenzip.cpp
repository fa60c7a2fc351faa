// What libarchive reads for the program: 7z archives, and ZIP entries compressed with a method
// libzip lacks. Listed, tested and extracted through the same door and the same safe target as
// every archive; never written.

#include "archive/backend.h"
#include "archive/libarchive/sevenzip_headers.h"
#include "archive/ops/space.h"
#include "archive/ops/testing.h"
#include "archive/ops/uncompress.h"
#include "archive/results.h"
#include "common/disk.h"
#include "support/archive_fixtures.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace vt;
using namespace vt::test;

namespace {

// A 7z archive made by 7-Zip from a small tree: game.nes and docs/readme.txt.
QString seven_zip_set(TempDir& dir, const QString& name, const QStringList& switches = {}) {
    // The tree is written under src and 7-Zip runs there, so the archive holds the relative names
    // game.nes, docs and docs/readme.txt, with docs as its own folder entry.
    dir.write("src/game.nes", rom(50000, 1));
    dir.write("src/docs/readme.txt", "read me");
    const QString archive = dir.file(name);
    // The switches go between the type and the archive path. A failed run is only recorded by
    // EXPECT_TRUE, so the path is returned either way and later checks report what is missing.
    EXPECT_TRUE(run_seven_zip(QStringList{"a", "-t7z"} + switches +
                                  QStringList{archive, "game.nes", "docs"},
                              dir.file("src")));
    return archive;
}

// The same archive with one byte of its packed data changed.
QString damaged_copy(TempDir& dir, const QString& archive, const QString& name, qint64 at) {
    // XOR with a nonzero constant always changes the byte. An offset past the end is flagged, and
    // the copy is then written unchanged.
    QByteArray bytes = read_all(archive);
    EXPECT_LT(at, bytes.size());
    if (at < bytes.size()) bytes[at] = char(bytes[at] ^ 0x5A);
    return dir.write(name, bytes);
}

} // namespace

TEST(SevenZip, ListedTestedAndExtractedNeverWritten) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const QString archive = seven_zip_set(dir, "set.7z");
    // The backend comes from the kind the path gives, not from a kind named here, so this also
    // checks that a .7z path maps to the 7z backend.
    const auto backend = backend_for(archive_kind(archive), {});
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->kind(), ArchiveKind::SevenZip);
    EXPECT_FALSE(backend->can_write());
    EXPECT_FALSE(backend->can_rewrite());

    QStringList listed;
    ASSERT_TRUE(backend
                    ->list(archive, {},
                           [&](const ArchiveEntry& e) {
                               // Each entry becomes "name size", with " folder" added for folders,
                               // so one string comparison covers the name, the size and the folder
                               // flag. Sorting first keeps the check from relying on the order of
                               // the listing.
                               listed << QStringLiteral("%1 %2%3").arg(e.name).arg(e.size).arg(
                                   e.folder ? " folder" : "");
                               return true;
                           })
                    .ok());
    listed.sort();
    // The folder entry is listed with a trailing slash and size 0. readme.txt is 7 bytes, the
    // length of "read me".
    EXPECT_EQ(listed, (QStringList{"docs/ 0 folder", "docs/readme.txt 7", "game.nes 50000"}));
    EXPECT_TRUE(backend->test(archive, {}, {}).ok());

    ExtractRequest out;
    out.archive = archive;
    out.target = dir.file("tree");
    std::vector<ArchiveEntry> told;
    // approve is handed the files to be written before any is written. Returning a default Result
    // lets the extraction go on.
    out.approve = [&](const std::vector<ArchiveEntry>& files) {
        told = files;
        return Result();
    };
    ASSERT_TRUE(backend->extract(out, {}).ok());
    EXPECT_EQ(told.size(), 2u) << "what will be written is told first, folders not among it";
    EXPECT_TRUE(read_all(dir.file("tree/game.nes")) == rom(50000, 1));
    EXPECT_EQ(read_all(dir.file("tree/docs/readme.txt")), QByteArray("read me"));
    out.target = dir.file("roms");
    // With folders dropped and only the extension NES kept, readme.txt is left out and game.nes
    // lands directly in roms. The upper-case "NES" still matches the lower-case name.
    out.keep_folders = false;
    out.only_extensions = {"NES"};
    ASSERT_TRUE(backend->extract(out, {}).ok());
    EXPECT_EQ(QDir(dir.file("roms")).entryList(QDir::Files), QStringList{"game.nes"});

    // Every writing step is refused in the same words, and the archive stays as it was.
    const QByteArray before = read_all(archive);
    CompressRequest add;
    add.archive = archive;
    add.files = {{dir.file("src/game.nes"), "again.nes"}};
    RebuildRequest rebuild;
    rebuild.archive = archive;
    // A work folder that exists is given, so the rebuild's refusal can only come from the format.
    rebuild.work_folder = dir.mkdir("work");
    // All four writing calls must give the same code and the same words, naming the archive by its
    // file name alone.
    for (const Result& r :
         {backend->compress(add, {}), backend->set_attributes(archive, 1, {}),
          backend->remove_entries(archive, {{"*"}, {}}, {}), backend->rebuild(rebuild, {})}) {
        EXPECT_EQ(r.code, kReadOnlyFormat);
        EXPECT_EQ(r.why, QStringLiteral("set.7z: 7z archives can be read but not rewritten"));
    }
    EXPECT_EQ(read_all(archive), before);
}

TEST(SevenZip, HostileNamesAndLinksNeverLeaveTheTarget) {
    TempDir dir;
    const QString archive = dir.file("hostile.7z");
    // The entries try to climb out with "..", use an absolute path and use a link; the last one is
    // marked as a link to an absolute target. libarchive_7z makes the archive without 7-Zip, so
    // this test never skips.
    ASSERT_TRUE(libarchive_7z(archive, {{"../evil.nes", "evil"},
                                        {"/abs.nes", "abs"},
                                        {"a/../../up.nes", "up"},
                                        {"ok/fine.nes", "fine"},
                                        {"lnk", "/etc/passwd", true}}));
    const auto backend = backend_for(ArchiveKind::SevenZip, {});
    ExtractRequest out;
    out.archive = archive;
    // The target is one level down, so an entry that climbs one level would land in target, which
    // is where the checks look.
    out.target = dir.mkdir("target/inner");
    const Result r = backend->extract(out, {});
    // The whole extraction reports kUnsafeEntry, yet the entries that stay inside are still
    // written. The absolute name is put beneath the target rather than at the root.
    EXPECT_EQ(r.code, kUnsafeEntry) << r.why.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("target/evil.nes")));
    EXPECT_FALSE(QFile::exists(dir.file("target/up.nes")));
    EXPECT_EQ(read_all(dir.file("target/inner/abs.nes")), QByteArray("abs"));
    EXPECT_EQ(read_all(dir.file("target/inner/ok/fine.nes")), QByteArray("fine"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("target/inner/lnk"))) << "links are not made";
}

TEST(SevenZip, ADamagedArchiveIsFlaggedMarkedAndLeavesNoFile) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    // Stored and compressed: a changed byte fails the data's checksum or its decoding.
    for (const QStringList& method : {QStringList{"-mx=0"}, QStringList{}}) {
        SCOPED_TRACE(method.join(' ').toStdString());
        const QString sound = seven_zip_set(dir, "sound.7z", method);
        // Just past the signature header: the packed data.
        const QString bad = damaged_copy(dir, sound, "bad.7z", 40);
        const auto backend = backend_for(ArchiveKind::SevenZip, {});
        const Result tested = backend->test(bad, {}, {});
        EXPECT_TRUE(result_means_damage(tested.code)) << tested.code << tested.why.toStdString();
        ExtractRequest out;
        out.archive = bad;
        out.target = dir.file("out");
        out.only_extensions = {"NES"};
        // Extraction of the damaged archive must fail and leave no file in out, not even a partial
        // one.
        EXPECT_FALSE(backend->extract(out, {}).ok());
        EXPECT_TRUE(QDir(dir.file("out")).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "nothing damaged is left behind";

        // A test run over the bad and the sound archive together reports the bad one first,
        // renames it with ".bad" added, and counts one failure.
        OperationRun r;
        r.job.files = {bad, sound};
        r.go(kTestArchives);
        EXPECT_EQ(r.report.lines.first(), QStringLiteral("bad.7z is bad!"));
        EXPECT_TRUE(QFile::exists(bad + ".bad"));
        EXPECT_TRUE(QFile::exists(sound)) << "the sound one keeps its name";
        EXPECT_EQ(r.outcome.failures, 1);
        // Both files are removed so the next pass starts with neither present and 7-Zip builds
        // sound.7z afresh.
        QFile::remove(bad + ".bad");
        QFile::remove(sound);
    }
}

TEST(SevenZip, UncompressAndSpaceTakeItLikeZipAndRar) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    // The archive name holds a space and parentheses and sits in a subfolder, to see that the
    // operations take such a path as it is.
    const QString archive = seven_zip_set(dir, "roms/Set (E).7z");
    OperationRun space;
    space.job.files = {archive};
    space.go(kCalculateSpace);
    // 50,007 is game.nes's 50000 bytes plus the 7 bytes of readme.txt.
    EXPECT_EQ(space.texts(), QStringList{"50,007 unzipped bytes in 1 file"});

    OperationRun r;
    r.job.files = {archive};
    // With chkExtractROMs and chkIgnoreFolders off, readme.txt is extracted as well and the docs
    // folder is kept. The prepared folders entry answers the question of where to unpack.
    r.job.options.chkExtractROMs = false;
    r.job.options.chkIgnoreFolders = false;
    r.job.options.chkDeleteZIPFiles = true;
    r.ask.folders.push_back(dir.mkdir("out"));
    r.go(kUncompress);
    EXPECT_EQ(r.outcome.failures, 0) << r.report.lines.join('\n').toStdString();
    EXPECT_TRUE(read_all(dir.file("out/game.nes")) == rom(50000, 1));
    EXPECT_EQ(read_all(dir.file("out/docs/readme.txt")), QByteArray("read me"));
    // The archive is deleted only after every file it held was written, and the deletion is
    // reported.
    EXPECT_FALSE(QFile::exists(archive)) << "deleted once every file it held was written";
    EXPECT_TRUE(r.report.lines.contains("Deleted " + archive));
}

// ZIP entries compressed with bzip2 (12), LZMA (14), zstd (93) or xz (95): libzip cannot read
// them, libarchive can. Each archive holds one file, so that a byte changed in its middle lies
// in that file's compressed data.
TEST(ZipMethods, EntriesLibzipCannotReadAreReadThroughLibarchive) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const QByteArray data = varied(300000, 5);
    dir.write("src/game.nes", data);
    QStringList archives;
    // 7-Zip writes these three methods into ZIP archives; zstd is added by hand below, and only
    // when its program is found.
    for (const char* method : {"BZip2", "LZMA", "XZ"}) {
        const QString archive = dir.file(QStringLiteral("%1.zip").arg(method));
        ASSERT_TRUE(
            run_seven_zip({"a", "-tzip", QStringLiteral("-mm=%1").arg(method), archive, "game.nes"},
                          dir.file("src")));
        archives << archive;
    }
    // zstd: 7-Zip does not write it into ZIP archives; the entry is written by hand around the
    // zstd program's frame.
    if (const QString zstd = QStandardPaths::findExecutable("zstd"); !zstd.isEmpty()) {
        QProcess p;
        // -c sends the compressed frame to standard output, and method_archive wraps that frame in
        // a ZIP entry with method 93.
        p.start(zstd, {"-q", "-c", dir.file("src/game.nes")});
        ASSERT_TRUE(p.waitForFinished(60000));
        archives << dir.file("zstd.zip");
        ASSERT_TRUE(
            method_archive(archives.last(), "game.nes", data, 93, p.readAllStandardOutput()));
    }
    for (const QString& archive : archives) {
        SCOPED_TRACE(QFileInfo(archive).fileName().toStdString());
        ZipCall z;
        z.archive_path = archive;
        EXPECT_EQ(z.test(), kArchiveOk) << z.last_error().toStdString();
        z.target_folder = dir.file("out/" + QFileInfo(archive).baseName());
        ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
        EXPECT_TRUE(read_all(z.target_folder + "/game.nes") == data);

        ZipCall bad;
        // The middle of a one-file archive lies in that file's compressed data, so both testing
        // and extracting must see damage. bad.zip is rewritten on each pass.
        bad.archive_path = damaged_copy(dir, archive, "bad.zip", QFileInfo(archive).size() / 2);
        EXPECT_TRUE(result_means_damage(bad.test())) << bad.last_error().toStdString();
        bad.target_folder = dir.file("bad");
        EXPECT_NE(bad.extract(), kArchiveOk);
        // The failed extraction must leave the bad folder with no file, so nothing damaged is left
        // behind.
        EXPECT_TRUE(QDir(dir.file("bad")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

namespace {

// What `7zz l -slt` says of each entry: path -> field -> value.
std::map<QString, std::map<QString, QString>> slt(const QString& archive) {
    std::map<QString, std::map<QString, QString>> out;
    const QString text = program_output(seven_zip_program(), {"l", "-slt", archive});
    // The line of dashes divides the archive's own fields, including its own Path, from the
    // entries. Text before it is skipped, and without it nothing is parsed.
    const qsizetype files = text.indexOf(QStringLiteral("\n----------\n"));
    QString current;
    for (const QString& line : text.mid(files < 0 ? text.size() : files).split(u'\n')) {
        const qsizetype eq = line.indexOf(QStringLiteral(" = "));
        // Lines without " = " are skipped. A "Path" line starts a new entry, and the fields after
        // it attach to that path; for example "Size = 7" is stored under docs/readme.txt.
        if (eq < 0) continue;
        const QString key = line.left(eq), value = line.mid(eq + 3);
        if (key == "Path") current = value;
        out[current][key] = value;
    }
    return out;
}

// A ROM, text, an executable-looking file, an empty file and a folder with a file in it.
void mixed_tree(TempDir& dir) {
    dir.write("src/game.nes", rom(40000, 3));
    QByteArray text;
    // The numbered lines repeat a phrase, so the text packs well, unlike the ROM.
    for (int i = 0; i < 3000; ++i) text += QByteArray::number(i) + " line of notes\n";
    dir.write("src/notes.txt", text);
    QByteArray exe("MZ\x90\x00", 4);
    // The file is a 4-byte start followed by 4000 copies of one 8-byte group, 32004 bytes in all.
    for (int i = 0; i < 4000; ++i) exe += QByteArray("\xE8\x10\x20\x00\x00\x55\x89\xE5", 8);
    dir.write("src/tool.exe", exe);
    dir.write("src/empty.nes", "");
    dir.write("src/docs/readme.txt", "read me");
}

// 7z's signature header, made to check out again after its next header was changed.
void reseal(QByteArray& archive, qsizetype header_at, qsizetype header_size) {
    // Each value is written as four little-endian bytes.
    auto put32 = [&](qsizetype at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) archive[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // The next header's offset is counted from the end of the 32-byte signature header. For
    // example, a header at byte 1000 gives an offset of 968, split into its low and high 32 bits.
    const qint64 offset = header_at - 32;
    put32(12, std::uint32_t(offset));
    put32(16, std::uint32_t(offset >> 32));
    put32(20, std::uint32_t(header_size));
    // The size's high half is zero, so this handles headers up to 4 GiB.
    put32(24, 0);
    put32(28, crc32_update(0, archive.constData() + header_at, std::size_t(header_size)));
    // The start header's CRC covers bytes 12 to 31 written above, so it must be computed last or
    // it would check old values.
    put32(8, crc32_update(0, archive.constData() + 12, 20));
}

// What any header the reader accepts must hold, whatever its bytes were.
void expect_consistent(const std::vector<SevenZipFile>& files, qsizetype archive_size) {
    std::int64_t packed = 0;
    for (const SevenZipFile& f : files) {
        ASSERT_GE(f.size, 0);
        // A file without data must carry nothing else: size 0, no CRC, no packed size and no
        // method.
        if (!f.has_data) {
            ASSERT_EQ(f.size, 0);
            ASSERT_FALSE(f.crc.has_value());
            ASSERT_EQ(f.packed, 0);
            ASSERT_TRUE(f.method.isEmpty());
            continue;
        }
        ASSERT_FALSE(f.method.isEmpty());
        // -1 stands for a packed size that is not known, as in the listing check where an empty
        // "Packed Size" maps to -1.
        ASSERT_GE(f.packed, -1);
        if (f.packed > 0) packed += f.packed;
        // The positive packed sizes are summed, and the running total may never pass the archive's
        // length, so a header cannot claim more data than the file holds.
        ASSERT_LE(packed, archive_size);
    }
}

} // namespace

// Each file's CRC-32, size, packed size (on a block's first file) and method, as 7-Zip's own
// listing gives them, for the methods and layouts 7-Zip writes.
TEST(SevenZipHeaders, ListingMatches7zzSlt) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    mixed_tree(dir);
    const struct {
        const char* name;
        QStringList switches;
    } cases[] = {
        {"solid LZMA2", {"-mx5"}},
        {"not solid", {"-ms=off"}},
        {"Copy", {"-m0=Copy"}},
        {"LZMA", {"-m0=LZMA"}},
        {"LZMA with lc4", {"-m0=LZMA:lc=4:d=1m"}},
        {"BCJ", {"-mf=BCJ"}},
        {"Deflate", {"-m0=Deflate"}},
        {"BZip2", {"-m0=BZip2"}},
        {"PPMd", {"-m0=PPMd"}},
        {"header not compressed", {"-mhc=off"}},
        {"data encrypted, names not", {"-ppw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = dir.file(QStringLiteral("%1.7z").arg(c.name));
        ASSERT_TRUE(run_seven_zip(QStringList{"a", "-t7z"} + c.switches +
                                      QStringList{archive, "game.nes", "notes.txt", "tool.exe",
                                                  "empty.nes", "docs"},
                                  dir.file("src")));
        auto tool = slt(archive);
        // There are six entries: the five named files or folders plus docs/readme.txt.
        ASSERT_EQ(tool.size(), 6u);
        int with_crc = 0, first_of_block = 0;
        const auto backend = backend_for(ArchiveKind::SevenZip, {});
        const Result listed = backend->list(archive, {}, [&](const ArchiveEntry& e) {
            QString name = e.name;
            // Folder names lose their trailing slash to match the Path that 7-Zip prints.
            if (name.endsWith(u'/')) name.chop(1);
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(tool.count(name));
            const auto& t = tool[name];
            EXPECT_EQ(e.size, t.at("Size").toLongLong());
            // The CRC is compared as eight upper-case hex digits, and as an empty string when the
            // entry has none.
            EXPECT_EQ(e.crc ? QString::number(*e.crc, 16).rightJustified(8, u'0').toUpper() : "",
                      t.at("CRC"));
            EXPECT_EQ(e.packed, t.at("Packed Size").isEmpty() ? -1 : t.at("Packed Size").toLongLong());
            EXPECT_EQ(e.method, t.at("Method"));
            with_crc += e.crc.has_value();
            first_of_block += e.packed > 0;
            return true;
        });
        EXPECT_TRUE(listed.ok()) << listed.why.toStdString();
        // game.nes, notes.txt, tool.exe and readme.txt have data; empty.nes and docs have none, so
        // they carry no CRC.
        EXPECT_EQ(with_crc, 4) << "every file with data";
        // Only the first file of a block carries a packed size, so at least one entry per archive
        // must have one.
        EXPECT_GE(first_of_block, 1);
    }
    // The reader alone, without the listing: a filter, and encryption, in 7-Zip's order.
    const auto method_of = [&](const char* name) {
        const auto files = sevenzip_files(dir.file(QStringLiteral("%1.7z").arg(name)));
        EXPECT_TRUE(files.has_value());
        if (files)
            for (const SevenZipFile& f : *files)
                if (f.has_data) return f.method;
        return QString();
    };
    // A filter is listed before the coder it feeds, and encryption comes last.
    EXPECT_TRUE(method_of("BCJ").startsWith("BCJ LZMA2:"));
    EXPECT_TRUE(method_of("data encrypted, names not").endsWith(" 7zAES:19"));
}

// Names encrypted with -mhe: the header cannot be read without the key, so nothing is known,
// and listing goes on as it did.
TEST(SevenZipHeaders, EncryptedNamesLeaveNothingKnown) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const QString archive = seven_zip_set(dir, "hidden.7z", {"-mhe=on", "-ppw"});
    // Both the path form and the bytes form of the reader must return nothing.
    EXPECT_FALSE(sevenzip_files(archive).has_value());
    EXPECT_FALSE(sevenzip_files(read_all(archive)).has_value());
    const auto backend = backend_for(ArchiveKind::SevenZip, {});
    int entries = 0;
    const Result r = backend->list(archive, "pw", [&](const ArchiveEntry& e) {
        ++entries;
        EXPECT_FALSE(e.crc.has_value());
        return true;
    });
    // The test passes when the listing fails or yields at least one entry; it fails only if the
    // listing succeeds with no entries.
    EXPECT_FALSE(r.ok() && entries == 0) << "either entries or a failure";
}

// An archive is outside input: every changed byte of a header that still checks out, every
// cut header and every cut archive ends in nothing known or a result that holds together.
TEST(SevenZipHeaders, HostileHeadersNeverCrashOrMislead) {
    if (seven_zip_program().isEmpty()) GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    mixed_tree(dir);
    // A plain header over one solid block and over a block per file, and a packed header.
    for (const QStringList& switches :
         {QStringList{"-mhc=off"}, QStringList{"-mhc=off", "-ms=off"}, QStringList{"-mx1"}}) {
        SCOPED_TRACE(switches.join(' ').toStdString());
        const QString archive = dir.file("small.7z");
        QFile::remove(archive);
        ASSERT_TRUE(run_seven_zip(QStringList{"a", "-t7z"} + switches +
                                      QStringList{archive, "game.nes", "notes.txt",
                                                  "empty.nes", "docs"},
                                  dir.file("src")));
        const QByteArray sound = read_all(archive);
        const auto good = sevenzip_files(sound);
        ASSERT_TRUE(good.has_value());
        // There are five entries: game.nes, notes.txt, empty.nes, docs and docs/readme.txt.
        ASSERT_EQ(good->size(), 5u);
        // The next header lies at the end of what 7-Zip writes.
        std::uint32_t size = 0;
        // The next header's size is read from bytes 20 to 23, little-endian. Since the header is
        // the last thing written, the archive's length minus that size gives where it starts.
        for (int i = 0; i < 4; ++i) size |= std::uint32_t(std::uint8_t(sound[20 + i])) << (8 * i);
        const qsizetype header_at = sound.size() - qsizetype(size);
        ASSERT_GT(header_at, 32);

        QByteArray copy = sound;
        reseal(copy, header_at, size);
        // Resealing an untouched archive must give back the same bytes; otherwise every later
        // check would be testing reseal rather than the reader.
        ASSERT_EQ(copy, sound) << "resealing an unchanged archive changes nothing";

        // Each byte of the header is flipped four ways and then resealed, so the checksums pass
        // and the parser has to deal with the changed contents themselves.
        for (qsizetype at = header_at; at < sound.size(); ++at) {
            for (const unsigned char flip : {0x01, 0x02, 0x80, 0xFF}) {
                QByteArray bytes = sound;
                bytes[at] = char(bytes[at] ^ flip);
                reseal(bytes, header_at, size);
                if (const auto files = sevenzip_files(bytes)) expect_consistent(*files, bytes.size());
            }
        }
        // The fixed seed makes the 3000 trials repeat exactly. Each trial changes one to four
        // bytes inside the header.
        std::mt19937 random(20261213);
        for (int i = 0; i < 3000; ++i) {
            QByteArray bytes = sound;
            for (int n = 1 + int(random() % 4); n > 0; --n)
                bytes[header_at + qsizetype(random() % size)] = char(random());
            reseal(bytes, header_at, size);
            if (const auto files = sevenzip_files(bytes)) expect_consistent(*files, bytes.size());
        }
        // Every shorter header, resealed to its cut length so its CRC passes, must be rejected
        // rather than read in part.
        for (qsizetype cut = 0; cut < qsizetype(size); ++cut) {
            QByteArray bytes = sound.left(header_at + cut);
            reseal(bytes, header_at, cut);
            EXPECT_FALSE(sevenzip_files(bytes).has_value()) << "a header cut at " << cut;
        }
        // An archive cut at any length short of its full size must give nothing known, including
        // cuts inside the signature header.
        for (qsizetype cut = 0; cut < sound.size(); ++cut)
            EXPECT_FALSE(sevenzip_files(sound.left(cut)).has_value()) << "cut at " << cut;
    }
}
