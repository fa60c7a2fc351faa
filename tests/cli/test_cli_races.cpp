// Two runs of vantrel-cli on one archive at once, started a little apart: whatever the timing,
// every file's data is still somewhere afterwards (as a file, or in an archive), and a run that
// found the archive busy says so.

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace vt;
using namespace vt::test;

namespace {

// One case: two command lines run against the same roms/set.zip, with what naming the case in the
// trace.
struct Race {
    const char* what;
    QStringList first, second; // the two command lines
};

} // namespace

TEST(CliRaces, TwoRunsOnOneArchiveLoseNothing) {
    // Each race has a compress with --delete-originals on one side, so a lost update to set.zip
    // would also lose the only copy of the files it added.
    const Race races[] = {
        {"compress + compress",
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--single",
          "roms/set.zip", "a/1.bin", "a/2.bin", "a/3.bin"},
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--single",
          "roms/set.zip", "b/4.bin", "b/5.bin", "b/6.bin"}},
        {"compress + recompress",
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--single",
          "roms/set.zip", "a/1.bin", "a/2.bin", "a/3.bin"},
         {"recompress", "--no-settings", "--level", "1", "roms/set.zip"}},
        {"compress + uncompress, deleting the archive",
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--single",
          "roms/set.zip", "a/1.bin", "a/2.bin", "a/3.bin"},
         {"uncompress", "--no-settings", "--to", "out", "--all-entries", "--delete-archives",
          "roms/set.zip"}},
        {"clean + compress",
         {"clean", "--no-settings", "--yes", "--roms", "NES", "roms/set.zip"},
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--single",
          "roms/set.zip", "a/1.bin", "a/2.bin", "a/3.bin"}},
    };
    for (const Race& race : races) {
        // A delay of 0 ms starts both runs together, and longer delays let the first get further
        // before the second starts; every race and delay pair gets a fresh folder.
        for (const int delay : {0, 40, 150, 400}) {
            SCOPED_TRACE(std::string(race.what) + ", " + std::to_string(delay) + " ms apart");
            TempDir dir;
            std::set<QByteArray> originals;
            // Files 1 to 3 go in a/ and 4 to 6 in b/, each 6 MiB, matching the paths the compress
            // command lines name.
            for (int i = 1; i <= 6; ++i) {
                const QByteArray data = varied(6 << 20, quint32(i));
                dir.write(QStringLiteral("%1/%2.bin").arg(i <= 3 ? "a" : "b").arg(i), data);
                originals.insert(data);
            }
            // held.nes is in originals, so it must survive recompress, uncompress and clean too;
            // note.txt is not, so its removal by clean counts as no loss.
            const QByteArray held = varied(4 << 20, 99), note = "a note, not a ROM";
            ASSERT_TRUE(
                raw_archive(dir.file("roms/set.zip"), {{"held.nes", held}, {"note.txt", note}}));
            originals.insert(held);
            // The uncompress race writes to out via --to.
            dir.mkdir("out");

            // The second run starts delay ms after the first starts, without waiting for it, so
            // the two overlap.
            std::unique_ptr<QProcess> one(start_cli(dir, race.first));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::unique_ptr<QProcess> two(start_cli(dir, race.second));
            // Each run gets 120 s; a hang fails the case here rather than later.
            ASSERT_TRUE(one->waitForFinished(120000));
            ASSERT_TRUE(two->waitForFinished(120000));
            const std::set<QByteArray> now = everything_held(dir.path());
            int lost = 0;
            // Data is matched by content, so a file counts as kept whether it is now loose or
            // inside an archive.
            for (const QByteArray& data : originals)
                lost += now.count(data) == 0;
            EXPECT_EQ(lost, 0) << "every file's data is still somewhere";
            for (QProcess* p : {one.get(), two.get()}) {
                const QString said = QString::fromUtf8(p->readAllStandardOutput()) +
                                     QString::fromUtf8(p->readAllStandardError());
                // A failed run must explain itself by the other run's claim or by the archive
                // changing under it.
                EXPECT_TRUE(p->exitCode() == 0 || said.contains("in use by another run") ||
                            said.contains("changed while"))
                    << "a run fails only because of the other: " << said.toStdString();
            }
            // After both runs, no lock file or hidden temporary file may remain in roms.
            const QStringList left =
                QDir(dir.file("roms"))
                    .entryList({"*.vantrel-lock", ".*vantrel-*"}, QDir::Files | QDir::Hidden);
            EXPECT_TRUE(left.isEmpty())
                << "no claim or temporary file is left: " << left.join(' ').toStdString();
        }
    }
}
