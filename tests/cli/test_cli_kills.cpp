// vantrel-cli killed (SIGKILL) at ten moments during each operation that writes: nothing is
// lost, an archive is either the very bytes it was or completely what the run makes of it, and
// the next run clears whatever the killed one left (temporary files and folders, claims, a
// rename cut short between its steps).

#include "cli/cli_run.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

using namespace vt;
using namespace vt::test;

namespace {

struct Kill {
    const char* what;
    QStringList args;
    QString archive; // the archive it rewrites, replaces or deletes ("" for none)
};

// What an archive holds, entry by entry (name → contents), when it tests good.
std::optional<std::map<QString, QByteArray>> holds(const QString& archive) {
    ZipCall z;
    z.archive_path = archive;
    if (z.test() != kArchiveOk) return std::nullopt;
    TempDir out;
    z.target_folder = out.path();
    z.keep_folders = true;
    if (z.extract() != kArchiveOk) return std::nullopt;
    std::map<QString, QByteArray> found;
    for (const auto& [path, data] : snapshot(out.path()))
        found[QFileInfo(path).fileName()] = data;
    return found;
}

// Names a killed run may leave: the temporary name form, a claim file, a rename's stand-in.
QStringList leftovers_under(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name.contains(".vantrel-") || name.startsWith(".vantrel-") ||
            (name.startsWith("~temp") && name.endsWith(".tmp")))
            found << it.filePath();
    }
    return found;
}

struct Fixture {
    TempDir dir;
    TempDir tmp; // the runs' temporary folder
    std::set<QByteArray> originals;
    QByteArray archive_bytes;

    Fixture() {
        for (int i = 1; i <= 3; ++i) {
            const QByteArray data = varied(3 << 20, quint32(i));
            dir.write(QStringLiteral("a/%1.bin").arg(i), data);
            originals.insert(data);
        }
        const QByteArray held = varied(3 << 20, 40), other = varied(2 << 20, 41);
        const QByteArray note = "a note, not a ROM";
        EXPECT_TRUE(raw_archive(dir.file("roms/set.zip"),
                                {{"held.nes", held}, {"other.nes", other}, {"note.txt", note}}));
        originals.insert(held);
        originals.insert(other);
        archive_bytes = read_all(dir.file("roms/set.zip"));
        for (int i = 0; i < 150; ++i) {
            const QByteArray data = "rom " + QByteArray::number(i);
            dir.write(QStringLiteral("r/game %1.nes").arg(i), data);
            originals.insert(data);
        }
        dir.mkdir("out");
    }
    QProcessEnvironment env() const {
        QProcessEnvironment e;
        e.insert("TMPDIR", tmp.path());
        return e;
    }
    // Runs to its end; how long it took.
    qint64 run(const QStringList& args) {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<QProcess> p(start_cli(dir, args, env()));
        EXPECT_TRUE(p->waitForFinished(120000));
        return t.elapsed();
    }
    void kill_after(const QStringList& args, qint64 ms) {
        std::unique_ptr<QProcess> p(start_cli(dir, args, env()));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        p->kill();
        p->waitForFinished(10000);
    }
    // Every file and folder, relative to the fixture's folder.
    std::set<QString> names() const {
        std::set<QString> out;
        for (const auto& [path, data] : snapshot(dir.path(), true))
            out.insert(QDir(dir.path()).relativeFilePath(path));
        return out;
    }
    int lost() const {
        const std::set<QByteArray> now = everything_held(dir.path());
        int n = 0;
        for (const QByteArray& data : originals)
            n += now.count(data) == 0;
        return n;
    }
};

QStringList with_files(QStringList args, const QString& pattern, int count) {
    for (int i = 0; i < count; ++i)
        args << pattern.arg(i);
    return args;
}

} // namespace

TEST(CliKills, AKilledRunLosesNothingAndTheNextRunClearsWhatItLeft) {
    const Kill kills[] = {
        {"recompress",
         {"recompress", "--no-settings", "--level", "9", "roms/set.zip"},
         "roms/set.zip"},
        {"attributes",
         {"attributes", "--no-settings", "--read-only", "roms/set.zip"},
         "roms/set.zip"},
        {"clean",
         {"clean", "--no-settings", "--yes", "--roms", "NES", "roms/set.zip"},
         "roms/set.zip"},
        {"compress into an archive",
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--single",
          "roms/set.zip", "a/1.bin", "a/2.bin", "a/3.bin"},
         "roms/set.zip"},
        {"compress into new archives",
         {"compress", "--no-settings", "--level", "9", "--delete-originals", "--same-folder",
          "a/1.bin", "a/2.bin", "a/3.bin"},
         ""},
        {"uncompress, deleting the archive",
         {"uncompress", "--no-settings", "--to", "out", "--all-entries", "--delete-archives",
          "roms/set.zip"},
         "roms/set.zip"},
        {"rename", with_files({"rename", "upper", "--no-settings"}, "r/game %1.nes", 150), ""},
    };
    for (const Kill& k : kills) {
        // What the run makes when it is left alone, and how long it takes.
        Fixture whole;
        // Every name the folders may hold afterwards: the fixture's, and what the run makes.
        std::set<QString> known = whole.names();
        const qint64 took = std::max<qint64>(whole.run(k.args), 20);
        known.merge(whole.names());
        std::optional<std::map<QString, QByteArray>> done;
        if (!k.archive.isEmpty() && QFileInfo::exists(whole.dir.file(k.archive)))
            done = holds(whole.dir.file(k.archive));

        for (int moment = 0; moment < 10; ++moment) {
            const qint64 ms = took * (2 * moment + 1) / 20;
            SCOPED_TRACE(std::string(k.what) + ", killed after " + std::to_string(ms) + " of " +
                         std::to_string(took) + " ms");
            Fixture f;
            f.kill_after(k.args, ms);
            EXPECT_EQ(f.lost(), 0) << "every file's data is still somewhere";
            const QString archive = k.archive.isEmpty() ? QString() : f.dir.file(k.archive);
            if (!archive.isEmpty() && QFileInfo::exists(archive) &&
                read_all(archive) != f.archive_bytes) {
                EXPECT_EQ(holds(archive), done)
                    << "an archive that changed is completely what the run makes";
            }

            // The next run (the same command again) clears what the killed one left.
            f.run(k.args);
            QStringList left = leftovers_under(f.dir.path()) + leftovers_under(f.tmp.path());
            for (const QString& name : f.names())
                if (!known.count(name)) left << name;
            EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
            EXPECT_EQ(f.lost(), 0);
        }
    }
}
