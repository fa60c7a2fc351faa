/*
 * Tests the change-attributes operation end to end on real archive files. Archives are made either
 * by libzip through made_archive or by the fixtures' raw_archive. Each is run through
 * AttributesRun, an OperationRun fixed to kChangeAttributes, and then read back by held, which
 * takes each entry's attribute word, methods and stored bytes straight from the file, so a rewrite
 * that touched the data would show. Where Info-ZIP's zip, unzip or zipinfo are installed, their
 * view of the result is checked too; otherwise those checks are skipped. Failures are driven by a
 * FileSystem that refuses one path and by FileSizeLimit.
 */
#include "archive/ops/attributes.h"
#include "archive/ops/space.h"
#include "archive/results.h"
#include "archive/zip/zip_layout.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/recording_report.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace vt;
using namespace vt::test;

namespace {

// How one entry of a test archive is stored.
struct Made {
    QByteArray name;
    QByteArray data;
    // Deflate by default; made_archive applies the method to every entry, folders included.
    zip_int32_t method = ZIP_CM_DEFLATE;
    // Any value other than ZIP_EM_NONE makes made_archive encrypt with the password "pw", which
    // extracted also passes.
    zip_uint16_t encryption = ZIP_EM_NONE;
    zip_uint8_t opsys = ZIP_OPSYS_UNIX;
    // The attribute word holds the Unix mode in its high 16 bits and the DOS byte in its low 8;
    // the default is a regular file with mode 0644 and no DOS bits.
    zip_uint32_t attributes = 0100644u << 16;
};

// An archive of entries stored in different ways, written by libzip directly; "x/" makes a
// folder entry.
bool made_archive(const QString& path, const std::vector<Made>& entries) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    for (const Made& m : entries) {
        zip_int64_t i;
        // A trailing slash marks a folder, and zip_dir_add is given the name without it.
        if (m.name.endsWith('/')) {
            i = zip_dir_add(za, m.name.chopped(1).constData(), 0);
        } else {
            // With freep 0, libzip neither owns nor frees the buffer and reads it only at
            // zip_close, so the entries vector must outlive this whole function, which it does as
            // a borrowed reference.
            zip_source_t* src =
                zip_source_buffer(za, m.data.constData(), zip_uint64_t(m.data.size()), 0);
            i = zip_file_add(za, m.name.constData(), src, 0);
            // On a failed add, libzip has not taken the source over, so it is freed here.
            if (i < 0) zip_source_free(src);
        }
        // Any failing setter drops the archive unwritten through zip_discard, and the caller just
        // sees false.
        if (i < 0 || zip_set_file_compression(za, zip_uint64_t(i), m.method, 0) != 0 ||
            (m.encryption != ZIP_EM_NONE &&
             zip_file_set_encryption(za, zip_uint64_t(i), m.encryption, "pw") != 0) ||
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, m.opsys, m.attributes) != 0) {
            zip_discard(za);
            return false;
        }
    }
    // Compression and encryption happen here, on close, so a failure there also returns false.
    return zip_close(za) == 0;
}

// One entry as the archive holds it: its attribute word, its methods, and its data exactly as
// stored (compressed and encrypted).
struct Held {
    QByteArray name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_uint16_t method = 0;
    zip_uint16_t encryption = 0;
    QByteArray stored;
};

// Returns an empty vector when check_zip_layout rejects the file or libzip cannot open it, so
// callers that compare sizes fail instead of indexing into nothing.
std::vector<Held> held(const QString& path) {
    std::vector<Held> out;
    std::vector<std::uint64_t> local;
    // local receives each entry's local header offset and is indexed below by libzip's entry
    // number, so both must list the entries in the same order.
    if (check_zip_layout(path, nullptr, &local) != kArchiveOk) return out;
    const QByteArray bytes = read_all(path);
    int err = 0;
    // ZIP_CHECKCONS makes libzip refuse an archive whose stricter consistency checks fail.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        Held h;
        // Raw name bytes, so a name is compared exactly as stored, without any encoding
        // conversion.
        h.name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &h.opsys, &h.attributes);
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        h.method = st.comp_method;
        h.encryption = st.encryption_method;
        // The bytes after the local header, as many as the directory says are stored.
        const auto at = qsizetype(local[std::size_t(i)]);
        // Reads a little-endian 16-bit field at offset k of this entry's local header.
        const auto u16 = [&](qsizetype k) {
            return qsizetype(quint8(bytes[at + k]) | (quint8(bytes[at + k + 1]) << 8));
        };
        // The fixed local header is 30 bytes, with the name length at offset 26 and the extra
        // length at 28. For a header at 1000 with a 6-byte name and 4 bytes of extra, the data
        // starts at 1040 and runs for the directory's compressed size.
        h.stored = bytes.mid(at + 30 + u16(26) + u16(28), qsizetype(st.comp_size));
        out.push_back(h);
    }
    // Opened read-only, so discarding writes nothing back.
    zip_discard(za);
    return out;
}

// What the Info-ZIP lister says of an entry's DOS attributes ("" without zipinfo).
QString zipinfo_attributes(const QString& archive, const QString& entry) {
    const QString zipinfo = QStandardPaths::findExecutable("zipinfo");
    // Empty means the tool is absent, and the caller then skips its comparison.
    if (zipinfo.isEmpty()) return {};
    QProcess p;
    p.start(zipinfo, {"-v", archive, entry});
    p.waitForFinished(60000);
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n'))
        if (line.contains("MS-DOS file attributes")) return line.simplified();
    // A non-empty marker, so a missing line fails the comparison instead of passing as an absent
    // tool.
    return QStringLiteral("<no attribute line>");
}

QByteArray extracted(const QString& archive, const QString& entry) {
    TempDir out;
    vt::test::ZipCall z;
    z.archive_path = archive;
    // The same password made_archive used for every encrypted entry.
    z.password = "pw";
    z.target_folder = out.path();
    // Keeps the folder part, so "dir/inner.nes" is read from out.file under dir.
    z.keep_folders = true;
    // An error comes back in angle brackets in place of data, so the comparison fails and prints
    // the message.
    if (z.extract() != kArchiveOk) return "<" + z.last_error().toUtf8() + ">";
    return read_all(out.file(entry));
}

// Seven entries: deflate and store, AES-256, AES-128 and traditional PKWARE encryption, a folder
// and a DOS entry. The folder is fifth, which the first test's index 4 relies on.
const std::vector<Made> kMixed = {
    {"deflated.nes", rom(9000, 1)},
    {"stored.bin", rom(3000, 2), ZIP_CM_STORE},
    {"aes.smc", rom(5000, 3), ZIP_CM_DEFLATE, ZIP_EM_AES_256},
    {"pkware.gb", rom(4000, 4), ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE},
    // A folder as Info-ZIP writes one: its Unix mode and the DOS directory bit.
    {"dir/", {}, ZIP_CM_STORE, ZIP_EM_NONE, ZIP_OPSYS_UNIX, (040755u << 16) | 0x10},
    {"dir/inner.nes", rom(2000, 5), ZIP_CM_STORE, ZIP_EM_AES_128},
    // From a DOS or Windows archiver: no Unix mode, the system bit set.
    {"dos.nes", rom(1000, 6), ZIP_CM_DEFLATE, ZIP_EM_NONE, ZIP_OPSYS_DOS, 0x24},
};

struct AttributesRun : OperationRun {
    // Every test below that uses this runs the attributes operation through the shared
    // OperationRun driver.
    Outcome& go() { return OperationRun::go(kChangeAttributes); }
};

// A read-only archive, as a user without write access would find it (tests run as root).
class ReadOnlyFile : public FileSystem {
public:
    // Refuses only the one path it holds, with a file access error. Every other path gets the base
    // class's answer, so the rest of a run still goes through.
    explicit ReadOnlyFile(QString path)
        : m_path(std::move(path)) {}
    FsResult check_writable_file(const QString& p) override {
        return p == m_path ? FsResult{kPathFileAccessError, QStringLiteral("Permission denied")}
                           : FileSystem::check_writable_file(p);
    }

private:
    QString m_path;
};

} // namespace

// Five rows run in turn on one archive. Each row compares every entry against the copy taken
// before any change for its name, DOS byte, Unix mode, system, methods and stored bytes.
TEST(Attributes, EveryEntryGetsExactlyTheChosenBitsAndNothingElseChanges) {
    TempDir dir;
    const QString archive = dir.file("mixed.zip");
    ASSERT_TRUE(made_archive(archive, kMixed));
    const std::vector<Held> original = held(archive);
    ASSERT_EQ(original.size(), kMixed.size());
    // Guards the folder expectation at 195: the bit must be there before the operation runs.
    ASSERT_TRUE(original[4].attributes & 0x10) << "the folder entry starts with its bit";

    struct Case {
        int chosen;
        const char* zipinfo; // what zipinfo says of a file entry
    };
    // One after the other on the same archive: each row also clears what the one before set.
    const Case cases[] = {
        {kAttrReadOnly | kAttrHidden | kAttrArchive,
         "MS-DOS file attributes (23 hex): rdo hid arc"},
        {kAttrArchive, "MS-DOS file attributes (20 hex): arc"},
        {kAttrHidden, "MS-DOS file attributes (02 hex): hid"},
        {kAttrReadOnly, "MS-DOS file attributes (01 hex): read-only"},
        {kAttrNormal, "MS-DOS file attributes (00 hex): none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        AttributesRun r;
        r.job.files = {archive};
        r.ask.attribute_choices = {c.chosen};
        r.go();
        // A clean run writes nothing to the report.
        EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
        EXPECT_EQ(r.outcome.failures, 0);
        const std::vector<Held> now = held(archive);
        ASSERT_EQ(now.size(), original.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            SCOPED_TRACE(original[i].name.toStdString());
            const bool folder = original[i].name.endsWith('/');
            EXPECT_EQ(now[i].name, original[i].name);
            // The low byte is replaced whole. The folder keeps 0x10 beside the chosen bits and
            // dos.nes loses its starting 0x24 entirely. For example, the hidden row gives the
            // folder 0x12 and every file 0x02.
            EXPECT_EQ(now[i].attributes & 0xFF, zip_uint32_t(c.chosen | (folder ? 0x10 : 0)));
            // A file's Unix mode follows read-only in its write bits; a folder's stays.
            const zip_uint32_t mode = original[i].attributes >> 16;
            // For instance, rw-style mode 0100644 under a read-only row becomes 0100444, and under
            // any other row it gets the owner's write bit back as 0100644. The folder's 040755 and
            // dos.nes's mode 0 are left untouched.
            const zip_uint32_t want = mode == 0 || folder        ? mode
                                      : c.chosen & kAttrReadOnly ? mode & ~0222u
                                                                 : mode | 0200u;
            EXPECT_EQ(now[i].attributes >> 16, want) << "the Unix mode";
            EXPECT_EQ(now[i].opsys, original[i].opsys);
            EXPECT_EQ(now[i].method, original[i].method);
            EXPECT_EQ(now[i].encryption, original[i].encryption);
            // Equal stored bytes show the data was carried over as stored, not decompressed and
            // written again.
            EXPECT_EQ(now[i].stored, original[i].stored) << "the stored bytes";
        }
        // stored.bin is a plain unencrypted file; its line is compared only when zipinfo is
        // installed.
        const QString said = zipinfo_attributes(archive, "stored.bin");
        if (!said.isEmpty()) {
            EXPECT_EQ(said, c.zipinfo);
        }
    }
    // After all five rewrites, every file entry, encrypted or not, still extracts to the bytes it
    // was made from.
    for (const Made& m : kMixed) {
        if (!m.name.endsWith('/')) {
            EXPECT_EQ(extracted(archive, m.name), m.data) << m.name.toStdString();
        }
    }
    // Hidden files are listed too, so a dot-named temporary copy left beside the archive would
    // fail this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"mixed.zip"})
        << "nothing is left beside the archive";
}

TEST(Attributes, ALinkedArchiveChangesBehindTheLinkAndKeepsItsOwnerAndMode) {
    TempDir dir;
    const QString real = dir.file("real/a.zip");
    ASSERT_TRUE(raw_archive(real, {{"a.nes", rom(100, 1)}}));
    const QByteArray native = QFile::encodeName(real);
    // A mode that differs from any default, so a replaced file would show in the stat below.
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    // Tests run as root, which may change a user's archive: it stays theirs.
    const bool root = ::geteuid() == 0;
    if (root) {
        // A uid and gid other than root's, so a replacement file created by the root-run test
        // would show a different owner.
        ASSERT_EQ(::chown(native.constData(), 1234, 1234), 0);
    }
    const QString link = dir.file("a.zip");
    // The link sits beside real/, and the run is given only the link's path.
    ASSERT_TRUE(QFile::link(real, link));
    AttributesRun r;
    r.job.files = {link};
    r.ask.attribute_choices = {kAttrHidden};
    r.go();
    EXPECT_TRUE(r.report.lines.isEmpty()) << r.report.lines.join('|').toStdString();
    // The link must still be a link, not replaced by a regular file holding the new archive.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The change lands in the real file: hidden alone is 0x02.
    EXPECT_EQ(held(real).at(0).attributes & 0xFF, 2u);
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    // Only permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
    }
}

TEST(Attributes, NoZipOrCancelChangesNothing) {
    TempDir dir;
    const QString archive = dir.file("a.zip");
    ASSERT_TRUE(raw_archive(archive, {{"a.nes", rom(100, 1)}}));
    const QByteArray before = read_all(archive);

    AttributesRun none;
    // Neither a .nes nor a .rar counts as a zip, so the run refuses with a single message.
    none.job.files = {dir.write("a.nes"), dir.write("b.rar")};
    none.ask.attribute_choices = {kAttrHidden};
    none.go();
    ASSERT_EQ(none.ask.messages.size(), 1u);
    EXPECT_EQ(none.ask.messages[0].text, "You didn't select any zips to process!");
    EXPECT_EQ(none.ask.messages[0].title, "Whoops!");
    EXPECT_EQ(none.ask.messages[0].icon, MsgIcon::Exclamation);
    // The warning comes first, so the attribute dialog is never opened.
    EXPECT_FALSE(none.ask.dialog_log.contains("choose_attributes")) << "warned before the dialog";
    EXPECT_TRUE(none.outcome.refused);

    AttributesRun cancel;
    cancel.job.files = {archive};
    // No choice, as from Cancel or closing the dialog, refuses the run without starting it.
    cancel.ask.attribute_choices = {std::nullopt}; // Cancel, Escape or the title bar's close
    cancel.go();
    EXPECT_TRUE(cancel.outcome.refused);
    // Nothing began: no busy state and no status lines.
    EXPECT_EQ(cancel.report.busy_on, 0);
    EXPECT_TRUE(cancel.report.statuses.isEmpty());
    EXPECT_EQ(read_all(archive), before);

    // With TorrentZip chosen, attributes are refused before the user is asked for them.
    AttributesRun torrentzip;
    torrentzip.job.files = {archive};
    // The refusal happens before the dialog and leaves the archive untouched.
    torrentzip.job.options.chkTorrentZip = true;
    torrentzip.ask.attribute_choices = {kAttrHidden};
    torrentzip.go();
    EXPECT_TRUE(torrentzip.outcome.refused);
    ASSERT_EQ(torrentzip.ask.messages.size(), 1u);
    EXPECT_EQ(torrentzip.ask.messages[0].text, "TorrentZip archives hold no attributes");
    EXPECT_FALSE(torrentzip.ask.dialog_log.contains("choose_attributes"));
    EXPECT_EQ(read_all(archive), before);
}

TEST(Attributes, StatusCountsZipsAMissingOneIsCountedAndStopLeavesTheArchiveAtHand) {
    TempDir dir;
    const QString a = dir.file("a.zip"), b = dir.file("B.ZIP"), c = dir.file("c.zip");
    for (const QString& f : {a, b, c})
        ASSERT_TRUE(raw_archive(f, {{"x.nes", rom(100, 1)}}));
    const QByteArray b_before = read_all(b), c_before = read_all(c);

    AttributesRun r;
    // Five paths but four zips. x.nes is neither counted nor numbered, gone.zip is numbered
    // although it does not exist, and B.ZIP counts despite its upper-case extension.
    r.job.files = {a, dir.write("x.nes"), dir.file("gone.zip"), b, c};
    r.ask.attribute_choices = {kAttrReadOnly};
    r.report.on_status = [&](const QString& text) {
        // Stop is raised as B.ZIP's status is shown, after it is announced but before it is
        // rewritten. So B stays as it was and c is never announced.
        if (text.startsWith("Updating Attributes: B.ZIP")) r.stop = true;
    };
    r.go();
    // The run ends on "Ready" even when stopped.
    EXPECT_EQ(r.report.statuses, (QStringList{"Updating Attributes: a.zip (1 of 4)",
                                              "Updating Attributes: gone.zip (2 of 4)",
                                              "Updating Attributes: B.ZIP (3 of 4)", "Ready"}));
    EXPECT_EQ(read_all(b), b_before) << "the archive at hand is left as it was";
    EXPECT_EQ(held(a).at(0).attributes & 0xFF, 1u) << "the one before was changed";
    EXPECT_EQ(read_all(c), c_before) << "stopped before the next one";
    EXPECT_FALSE(QFile::exists(dir.file("gone.zip")));
    EXPECT_TRUE(r.outcome.stopped);
    // Neither the missing archive nor the stop counts as a failure.
    EXPECT_EQ(r.outcome.failures, 0);
    EXPECT_EQ(r.report.busy_on, 1);
    EXPECT_EQ(r.report.busy_off, 1);
    EXPECT_EQ(r.report.beeps, 0) << "it ends without the beep";
    EXPECT_EQ(r.report.clears, 0) << "the log is left as it was";
    // The operation is flagged not to refresh views after it runs.
    EXPECT_FALSE(kChangeAttributes.refreshes_views);
}

TEST(Attributes, AFailureLeavesTheArchiveByteForByteAndTheNextOneGoesOn) {
    TempDir dir;
    const QString locked = dir.file("locked.zip");
    ASSERT_TRUE(made_archive(locked, kMixed));
    const QString big = dir.file("big.zip");
    // 60000 bytes, more than the 40000 limit set below allows a rewritten copy to take.
    ASSERT_TRUE(raw_archive(big, {{"big.nes", rom(60000, 7)}}, {true}));
    const QString damaged = dir.file("damaged.zip");
    ASSERT_TRUE(raw_archive(damaged, {{"a.nes", rom(300, 8)}, {"b.nes", rom(300, 9)}}, {true}));
    QByteArray bytes = read_all(damaged);
    // Offset 42 of a central directory header starts its 4-byte local header offset, and the 'x'
    // replaces that field's low byte.
    bytes[bytes.indexOf("PK\x01\x02") + 42] = 'x'; // the first entry's local header offset
    ASSERT_TRUE(write_all(damaged, bytes));
    const QString fine = dir.file("fine.zip");
    ASSERT_TRUE(raw_archive(fine, {{"a.nes", rom(100, 1)}}));
    std::map<QString, QByteArray> before;
    for (const QString& f : {locked, big, damaged})
        before[f] = read_all(f);

    // Installed for the whole run through UseFileSystem, so only locked.zip is refused as
    // unwritable.
    ReadOnlyFile fs(locked);
    UseFileSystem use(&fs);
    AttributesRun r;
    r.job.files = {locked, big, damaged, fine};
    r.ask.attribute_choices = {kAttrArchive};
    {
        // The limit is in force only inside this block, around the run itself.
        FileSizeLimit disk(40000); // the changed copy of big.zip does not fit
        r.go();
    }
    for (const QString& f : {locked, big, damaged})
        EXPECT_EQ(read_all(f), before[f]) << f.toStdString();
    // locked, big and damaged each fail, and the run still goes on to fine.zip.
    EXPECT_EQ(r.outcome.failures, 3);
    EXPECT_EQ(r.report.lines.filter("Error when updating attributes of ").size(), 3);
    // The locked archive's error line ends right after its path.
    EXPECT_TRUE(r.report.lines.contains("Error when updating attributes of " + locked));
    EXPECT_TRUE(r.report.lines.join('\n').contains("the disk is full"))
        << r.report.lines.join('\n').toStdString();
    // fine.zip, processed after three failures, gets the archive bit, 0x20.
    EXPECT_EQ(held(fine).at(0).attributes & 0xFF, 32u);
    // Four archives and nothing else: no partial or temporary copy is left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << "no partial copy is left";
}

// A self-extracting archive: its program lies before the first entry. Rewriting it in place
// would drop the program, so both rewrites leave it byte for byte and say why.
TEST(Attributes, ASelfExtractingArchiveIsLeftWholeByEveryRewrite) {
    const QString zip = QStandardPaths::findExecutable("zip");
    if (zip.isEmpty()) GTEST_SKIP() << "Info-ZIP's zip is not installed";
    TempDir dir;
    const QString plain = dir.file("plain.zip");
    ASSERT_TRUE(raw_archive(plain, {{"game.nes", rom(1000, 1)}, {"readme.txt", "r"}}));
    // Six hundred bytes of 'S' go before plain.zip's bytes in a new sfx.zip.
    const QString sfx = dir.write("sfx.zip", QByteArray(600, 'S') + read_all(plain));
    // zip -A adjusts the archive's offsets to account for the prepended bytes.
    ASSERT_EQ(QProcess::execute(zip, {"-q", "-A", sfx}), 0) << "offsets made absolute";
    const QByteArray before = read_all(sfx);
    for (const char* step : {"attributes", "clean"}) {
        SCOPED_TRACE(step);
        OperationRun r;
        r.job.files = {sfx};
        // With only *.NES kept, the clean step would remove readme.txt if it rewrote the archive.
        r.job.options.lblROMFilter = "*.NES";
        r.ask.attribute_choices = {kAttrReadOnly};
        // The same setup runs either operation, chosen by the loop's step.
        r.go(QByteArray(step) == "clean" ? kRemoveNonRomsConfirmed : kChangeAttributes);
        // Each operation fails on the archive exactly once and reports why.
        EXPECT_EQ(r.outcome.failures, 1);
        EXPECT_TRUE(r.report.lines.join('\n').contains("data before its first entry"))
            << r.report.lines.join('\n').toStdString();
        EXPECT_EQ(read_all(sfx), before);
    }
    // Adding a file to it would drop the program as well.
    ZipCall add;
    add.archive_path = sfx;
    // Adding files through ZipCall also refuses, with kUnsupported, and leaves the bytes.
    EXPECT_EQ(add.compress_files({{dir.write("extra.nes", rom(500, 2)), "extra.nes"}}),
              kUnsupported);
    EXPECT_TRUE(add.last_error().contains("data before its first entry"));
    EXPECT_EQ(read_all(sfx), before);
}

namespace {

// Runs `program` in `folder`; its exit status (-1 when it did not run).
int run_in(const QString& folder, const QString& program, const QStringList& args) {
    // -1 when the program is not on the path; otherwise it runs with folder as its working
    // directory.
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) return -1;
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(found, args);
    // A timeout after a minute or an abnormal exit also gives -1, apart from any exit code.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
}

mode_t mode_of(const QString& path) {
    struct stat st {};
    // lstat describes a link itself, not its target; 0 when lstat fails.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

// Entries made on Unix are extracted with their Unix mode, whatever the DOS byte says: read-only
// takes the write bits away there too (file type and execute bits stay), and normal gives the
// owner's back. Entries without a Unix mode keep the DOS byte alone.
TEST(Attributes, ReadOnlyReachesTheUnixModeOfEntriesMadeOnUnix) {
    // Skipped unless both Info-ZIP programs are present.
    if (QStandardPaths::findExecutable("zip").isEmpty() || !have_unzip())
        GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    TempDir dir;
    // Info-ZIP's own archive of files and a folder with their modes.
    const QString src = dir.mkdir("src");
    const struct {
        const char* name;
        mode_t mode;
    } files[] = {{"rw.nes", 0644}, {"run.sh", 0755}, {"shared.nes", 0664}, {"dir/in.nes", 0644}};
    for (const auto& f : files) {
        const QString path = dir.write(QStringLiteral("src/") + QLatin1String(f.name), f.name);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), f.mode), 0);
    }
    // The folder's mode is set after its file is written, so the archive records 040755 for it.
    ASSERT_EQ(::chmod(QFile::encodeName(src + "/dir").constData(), 0755), 0);
    const QString unix_zip = dir.file("unix.zip");
    // Run inside src so names are relative. -r adds dir/ and then dir/in.nes after the listed
    // files, the order the wants lists below follow.
    ASSERT_EQ(
        run_in(src, "zip", {"-q", "-X", "-r", unix_zip, "rw.nes", "run.sh", "shared.nes", "dir"}),
        0);
    // libzip's, without Unix modes: from DOS, and marked Unix with no mode in it.
    const QString plain_zip = dir.file("plain.zip");
    // One entry from DOS with only the archive bit and one marked Unix with mode 0; neither has a
    // Unix mode to change.
    ASSERT_TRUE(made_archive(plain_zip,
                             {{"dos.nes", "d", ZIP_CM_DEFLATE, ZIP_EM_NONE, ZIP_OPSYS_DOS, 0x20},
                              {"bare.nes", "b", ZIP_CM_DEFLATE, ZIP_EM_NONE, ZIP_OPSYS_UNIX, 0}}));

    struct Want {
        const char* entry;
        zip_uint32_t mode; // the high half of the attribute word
        zip_uint32_t dos;  // the DOS byte
    };
    // Both steps run in order on the same two archives, so the second must undo the first.
    const struct {
        int chosen;
        std::vector<Want> unix_entries, plain_entries;
    } steps[] = {
        {kAttrReadOnly,
         {{"rw.nes", 0100444, 0x01},
          {"run.sh", 0100555, 0x01},
          {"shared.nes", 0100444, 0x01},
          {"dir/", 040755, 0x11},
          {"dir/in.nes", 0100444, 0x01}},
         {{"dos.nes", 0, 0x01}, {"bare.nes", 0, 0x01}}},
        {kAttrNormal,
         {{"rw.nes", 0100644, 0x00},
          {"run.sh", 0100755, 0x00},
          {"shared.nes", 0100644, 0x00}, // the owner's write only, not the group's again
          {"dir/", 040755, 0x10},
          {"dir/in.nes", 0100644, 0x00}},
         {{"dos.nes", 0, 0x00}, {"bare.nes", 0, 0x00}}},
    };
    // Numbers the extraction folders so each step extracts into fresh ones.
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(attribute_names(step.chosen).toStdString());
        AttributesRun r;
        r.job.files = {unix_zip, plain_zip};
        r.ask.attribute_choices = {step.chosen};
        r.go();
        ASSERT_EQ(r.outcome.failures, 0) << r.report.lines.join('|').toStdString();
        for (const auto& [archive, wants] :
             {std::pair{unix_zip, step.unix_entries}, std::pair{plain_zip, step.plain_entries}}) {
            const std::vector<Held> now = held(archive);
            ASSERT_EQ(now.size(), wants.size());
            for (std::size_t i = 0; i < now.size(); ++i) {
                SCOPED_TRACE(wants[i].entry);
                EXPECT_EQ(now[i].name, QByteArray(wants[i].entry));
                EXPECT_EQ(now[i].attributes >> 16, wants[i].mode);
                EXPECT_EQ(now[i].attributes & 0xFF, wants[i].dos);
            }
            // Each rewritten archive must still pass unzip_tests_sound.
            EXPECT_TRUE(unzip_tests_sound(archive));
        }
        // What unzip and Vantrel's own extraction make of it: the files' write bits follow.
        const bool read_only = step.chosen & kAttrReadOnly;
        const QString by_unzip = dir.mkdir(QStringLiteral("unzip%1").arg(++n));
        // Only unix_zip goes through unzip, into this step's unzip folder.
        ASSERT_EQ(run_in(by_unzip, "unzip", {"-qq", unix_zip}), 0);
        const QString by_us = dir.mkdir(QStringLiteral("ours%1").arg(n));
        // Both archives extract into one folder; their entry names do not overlap.
        for (const QString& archive : {unix_zip, plain_zip}) {
            ZipCall z;
            z.archive_path = archive;
            z.target_folder = by_us;
            z.keep_folders = true;
            ASSERT_EQ(z.extract(), kArchiveOk) << z.last_error().toStdString();
        }
        for (const QString file : {"rw.nes", "run.sh", "dir/in.nes"}) {
            SCOPED_TRACE(file.toStdString());
            // With 0644 rewritten to 0444, unzip and ZipCall both leave no write bit; after
            // normal, at least the owner's is back.
            EXPECT_EQ((mode_of(by_unzip + u'/' + file) & 0222) == 0, read_only);
            EXPECT_EQ((mode_of(by_us + u'/' + file) & 0222) == 0, read_only);
        }
        // dos.nes has no Unix mode, so its write bits follow the DOS read-only bit in ZipCall's
        // extraction.
        EXPECT_EQ((mode_of(by_us + "/dos.nes") & 0222) == 0, read_only)
            << "without a Unix mode the DOS bit says it";
        // run.sh keeps the owner's execute bit from 0555 and 0755.
        EXPECT_TRUE(mode_of(by_unzip + "/run.sh") & 0100) << "the execute bits stay";
        // The folder's 040755 is never changed, so ZipCall leaves it writable by its owner.
        EXPECT_TRUE(mode_of(by_us + "/dir") & 0200) << "a folder stays writable";
    }
}
