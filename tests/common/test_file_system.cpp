/*
 * Tests the program's file-system layer: how errno values map onto its own error codes and text,
 * and how the FileSystem service reached through file_system() behaves. Each test builds files in
 * a test::TempDir, acts through the service and checks both the FsResult code and what is left on
 * disk. The rename test runs its steps in an ordinary folder and, when a CaseBlindFolder is ready,
 * again in that one, so the no-replace rule holds on both kinds of file system. The last test
 * swaps in NoWriteAccess with set_file_system and then puts the previous service back.
 */
#include "common/disk.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "support/case_blind.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <gtest/gtest.h>

using namespace vt;
using test::NoWriteAccess;

// Three different errno values (EACCES, EROFS, ENOTEMPTY) all map onto kPathFileAccessError.
// ENOTDIR, where a part of the path is not a folder, maps to kPathNotFound.
TEST(Errors, OsErrorsMapOntoTheProgramsNumbers) {
    EXPECT_EQ(error_from_errno(0), kNoError);
    EXPECT_EQ(error_from_errno(ENOENT), kFileNotFound);
    EXPECT_EQ(error_from_errno(EEXIST), kFileAlreadyExists);
    EXPECT_EQ(error_from_errno(EACCES), kPathFileAccessError);
    EXPECT_EQ(error_from_errno(EROFS), kPathFileAccessError);
    EXPECT_EQ(error_from_errno(ENOTEMPTY), kPathFileAccessError);
    EXPECT_EQ(error_from_errno(ENOSPC), kDiskFull);
    EXPECT_EQ(error_from_errno(ENOTDIR), kPathNotFound);
    EXPECT_EQ(error_description(kPathFileAccessError), QStringLiteral("Path/File access error"));
}

TEST(FileSystem, ExistsLengthAndAttributes) {
    test::TempDir dir;
    FileSystem& fs = file_system();
    // write returns the full path of the file it makes. The 1234 bytes of 'x' give the length
    // checked below.
    const QString f = dir.write("game.nes", QByteArray(1234, 'x'));
    // A name starting with a dot is expected to read as kAttrHidden alone, with no other bit set.
    const QString hidden = dir.write(".hidden");
    EXPECT_TRUE(fs.file_exists(f));
    EXPECT_FALSE(fs.folder_exists(f));
    EXPECT_TRUE(fs.folder_exists(dir.path()));
    EXPECT_FALSE(fs.file_exists(dir.path()));
    EXPECT_EQ(fs.file_length(f), 1234);
    // A missing path gives -1 from file_length and from attributes rather than an FsResult, so
    // callers must test the sign.
    EXPECT_EQ(fs.file_length(dir.file("missing")), -1);

    EXPECT_EQ(fs.attributes(f), kAttrNormal);
    EXPECT_EQ(fs.attributes(hidden), kAttrHidden);
    // The folder's value is masked down to the directory bit, so any other bits set on it do not
    // fail the check.
    EXPECT_EQ(fs.attributes(dir.path()) & kAttrDirectory, kAttrDirectory);
    EXPECT_EQ(fs.attributes(dir.file("missing")), -1);

    ASSERT_TRUE(fs.set_attributes(f, kAttrReadOnly).ok());
    EXPECT_EQ(fs.attributes(f), kAttrReadOnly);
    // check_writable_file goes by the read-only attribute set just above, not by whether the
    // process could open the file, which is why it refuses even under root.
    EXPECT_EQ(fs.check_writable_file(f).code, kPathFileAccessError)
        << "a file the user made read-only is left alone, even by root";
    ASSERT_TRUE(fs.set_attributes(f, kAttrNormal).ok());
    EXPECT_EQ(fs.attributes(f), kAttrNormal);
    EXPECT_TRUE(fs.check_writable_file(f).ok());
    // Unlike attributes, set_attributes on a missing path reports kFileNotFound through its
    // FsResult.
    EXPECT_EQ(fs.set_attributes(dir.file("missing"), 0).code, kFileNotFound);
}

// On a file system with an atomic no-replace rename, and on one without it (exFAT through FUSE,
// where neither that nor hard links exist) alike.
TEST(FileSystem, RenameNeverReplacesAnExistingFile) {
    test::TempDir dir;
    test::CaseBlindFolder blind(dir.mkdir("scratch"));
    FileSystem& fs = file_system();
    QStringList folders{dir.mkdir("here")};
    // The case-blind folder is added only when ready() reports it set up, so without it the loop
    // covers just the ordinary folder.
    if (blind.ready()) folders << blind.path();
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        // Files are made with QFile directly, not through fs, so the calls under test are the only
        // ones that move them.
        const auto write = [&](const QString& name, const QByteArray& data) {
            QFile f(folder + u'/' + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush());
            return f.fileName();
        };
        const QString a = write("a.nes", "A");
        const QString b = write("b.nes", "B");
        // fs.rename and the free rename_if_free are both checked below. Each must refuse with
        // kFileAlreadyExists and leave both files as they were.
        const FsResult refused = fs.rename(a, b);
        EXPECT_EQ(refused.code, kFileAlreadyExists);
        // A refusal carries a non-empty why text beside its code.
        EXPECT_FALSE(refused.why.isEmpty());
        QFile fb(b);
        ASSERT_TRUE(fb.open(QIODevice::ReadOnly));
        EXPECT_EQ(fb.readAll(), QByteArray("B")) << "the target is untouched";
        EXPECT_TRUE(fs.file_exists(a));
        EXPECT_EQ(rename_if_free(a, b).code, kFileAlreadyExists);
        QDir().mkpath(folder + "/d1");
        QDir().mkpath(folder + "/d2");
        EXPECT_EQ(rename_if_free(folder + "/d1", folder + "/d2").code, kFileAlreadyExists)
            << "a folder is not put in another's place either";

        QString from = a;
        // The case-only rename is skipped in the case-blind folder, because there the two
        // spellings are separate inodes. from follows whichever name the file has afterwards.
        if (!blind.ready() || folder != blind.path()) { // FUSE gives each spelling its own inode
            EXPECT_TRUE(fs.rename(a, folder + "/A.NES").ok()) << "a change of case only";
            EXPECT_TRUE(fs.file_exists(folder + "/A.NES"));
            from = folder + "/A.NES";
        }
        EXPECT_TRUE(rename_if_free(from, folder + "/c.nes").ok());
        EXPECT_FALSE(fs.file_exists(from));
        QFile fc(folder + "/c.nes");
        ASSERT_TRUE(fc.open(QIODevice::ReadOnly));
        EXPECT_EQ(fc.readAll(), QByteArray("A")) << "moved whole, one name left";
        // A missing source and a target in a missing folder both report kFileNotFound, not
        // kPathNotFound.
        EXPECT_EQ(fs.rename(folder + "/gone", folder + "/x").code, kFileNotFound);
        EXPECT_EQ(fs.rename(b, folder + "/no/such/dir/b.nes").code, kFileNotFound);
    }
}

TEST(FileSystem, FoldersAndDeletion) {
    test::TempDir dir;
    FileSystem& fs = file_system();
    const QString sub = dir.file("sub");
    ASSERT_TRUE(fs.create_folder(sub).ok());
    EXPECT_EQ(fs.create_folder(sub).code, kFileAlreadyExists);
    const QString inside = dir.write("sub/x.bin");
    EXPECT_EQ(fs.remove_folder(sub).code, kPathFileAccessError) << "not empty";
    EXPECT_TRUE(fs.remove_file(inside).ok());
    EXPECT_EQ(fs.remove_file(inside).code, kFileNotFound);
    EXPECT_TRUE(fs.remove_folder(sub).ok());
    EXPECT_TRUE(fs.check_writable_folder(dir.path()).ok());
    EXPECT_EQ(fs.check_writable_folder(dir.file("nope")).code, kFileNotFound);
}

TEST(FileSystem, TheProgramWideServiceCanBeReplaced) {
    test::TempDir dir;
    NoWriteAccess faulty(dir.path());
    // set_file_system returns the service it replaces. Restoring that service keeps the tests that
    // follow on the real file system.
    FileSystem* previous = set_file_system(&faulty);
    EXPECT_EQ(file_system().check_writable_folder(dir.path()).code, kPathFileAccessError);
    set_file_system(previous);
    EXPECT_TRUE(file_system().check_writable_folder(dir.path()).ok());
}
