/*
 * Runs delete_folder_tree on real trees under a TempDir. The first test mixes nested folders, a
 * read-only file, links to a folder, to a file and to nowhere, and a FIFO. It expects nothing left
 * behind and every link target unchanged. The second test installs Undeletable through
 * UseFileSystem and adds a keep callback. It checks that each entry that stays is reported once
 * with its reason, that its parent folders stay, and that emptied folders go.
 */
#include "common/errors.h"
#include "common/file_system.h"
#include "folders/delete_folder_tree.h"
#include "support/archive_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vt;
using namespace vt::test;

namespace {

// Flattens the leftovers to their paths so that a failed expectation can print what stayed, joined
// with '|'.
QStringList paths(const std::vector<LeftEntry>& left) {
    QStringList out;
    for (const LeftEntry& e : left)
        out << e.path;
    return out;
}

// One file the file system refuses to delete, and a count of every deletion asked for.
class Undeletable : public FileSystem {
public:
    explicit Undeletable(QString path)
        : m_path(std::move(path)) {}
    // The count goes up before the path is compared, so refused requests are counted as well; only
    // m_path is refused, and every other path goes on to the base class.
    FsResult remove_file(const QString& p) override {
        ++asked[p];
        return p == m_path ? FsResult{kPermissionDenied, QStringLiteral("Permission denied")}
                           : FileSystem::remove_file(p);
    }
    // Public so that the test can read, after the run, how many times each path was asked for.
    std::map<QString, int> asked;

private:
    QString m_path;
};

} // namespace

TEST(DeleteFolderTree, ANestedTreeGoesBottomUpAndLinksAreRemovedNotFollowed) {
    TempDir dir;
    const QString outside = dir.write("outside/keep.nes", "keep");
    const QString outside_file = dir.write("other.nes", "other");
    const QString tree = dir.mkdir("tree");
    dir.write("tree/a.nes");
    dir.write("tree/one/b.nes");
    dir.write("tree/one/two/three/c.nes");
    // A file without write permission must still go, since the test expects nothing left.
    ASSERT_TRUE(QFile::setPermissions(dir.write("tree/one/ro.nes"), QFile::ReadOwner));
    // The link targets lie outside the tree, so their unchanged contents afterwards show that no
    // link was followed.
    ASSERT_TRUE(QFile::link(dir.file("outside"), dir.file("tree/one/to_folder")));
    ASSERT_TRUE(QFile::link(outside_file, dir.file("tree/one/two/to_file")));
    ASSERT_TRUE(QFile::link(dir.file("nowhere"), dir.file("tree/broken")));
    // A FIFO is neither a regular file nor a folder; mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("tree/one/fifo")).constData(), 0600), 0);

    const std::vector<LeftEntry> left = delete_folder_tree(tree);
    EXPECT_TRUE(left.empty()) << paths(left).join('|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(read_all(outside), QByteArray("keep")) << "a link to a folder is not followed";
    EXPECT_EQ(read_all(outside_file), QByteArray("other"));

    // A link given as the folder itself: only the link goes.
    ASSERT_TRUE(QFile::link(dir.file("outside"), dir.file("link")));
    // The root itself is a link here, so the call must remove the link and leave the folder it
    // points to.
    EXPECT_TRUE(delete_folder_tree(dir.file("link")).empty());
    EXPECT_FALSE(QFileInfo(dir.file("link")).isSymLink());
    EXPECT_EQ(read_all(outside), QByteArray("keep"));
}

TEST(DeleteFolderTree, WhatStaysIsReportedOnceAndKeepsTheFoldersAboveIt) {
    TempDir dir;
    const QString tree = dir.mkdir("tree");
    // The hidden file is expected among what stays under the default options, which also keeps
    // tree/sub in place.
    const QString hidden = dir.write("tree/sub/.hidden");
    const QString stuck = dir.write("tree/deep/er/stuck.nes");
    const QString kept = dir.write("tree/kept.nes");
    dir.write("tree/sub/gone.nes");
    dir.write("tree/deep/er/gone.nes");
    dir.write("tree/empty/gone.nes");

    Undeletable fs(stuck);
    UseFileSystem use(&fs);
    TreeDeletion how;
    // Returning a reason keeps the path and becomes its LeftEntry::why; nullopt lets it be
    // deleted.
    how.keep = [&](const QString& path) -> std::optional<QString> {
        if (path == kept) return QStringLiteral("kept on purpose");
        return std::nullopt;
    };
    const std::vector<LeftEntry> left = delete_folder_tree(tree, how);
    QStringList sorted = paths(left);
    sorted.sort();
    QStringList expected{hidden, stuck, kept};
    expected.sort();
    EXPECT_EQ(sorted, expected) << "each entry that stays is reported once";
    for (const LeftEntry& e : left) {
        if (e.path == kept) {
            EXPECT_EQ(e.why, "kept on purpose");
        } else if (e.path == stuck) {
            EXPECT_EQ(e.why, "Permission denied");
        }
    }
    // One request for the refused file shows the walk makes a single pass rather than retrying.
    EXPECT_EQ(fs.asked[stuck], 1) << "the walk does not start over";
    EXPECT_TRUE(QFile::exists(hidden) && QFile::exists(stuck) && QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(dir.file("tree/sub/gone.nes")));
    EXPECT_FALSE(QFile::exists(dir.file("tree/deep/er/gone.nes")));
    // tree/empty held only gone.nes, so once that file is removed the folder is removed too.
    EXPECT_FALSE(QFileInfo::exists(dir.file("tree/empty"))) << "an emptied folder goes";

    // With hidden entries included the hidden file goes, and its folder with it.
    TreeDeletion all;
    all.hidden = true;
    // tree/sub now holds only .hidden, so including hidden entries empties it completely.
    const std::vector<LeftEntry> rest = delete_folder_tree(dir.file("tree/sub"), all);
    EXPECT_TRUE(rest.empty()) << paths(rest).join('|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("tree/sub")));
}
