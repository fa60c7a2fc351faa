// vantrel-cli killed (SIGKILL) at ten moments during each operation that writes: nothing is
// lost, an archive is either the very bytes it was or completely what the run makes of it, and
// the next run clears whatever the killed one left (temporary files and folders, claims, a
// rename cut short between its steps).

#include "cli/cli_run.h"
#include "common/leftovers.h"
#include "support/archive_fixtures.h"
#include "support/dat_fixtures.h"
#include "support/killed_run.h"
#include "support/temp_dir.h"
#include "support/zip_call.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

using namespace vt;
using namespace vt::test;

namespace {

// One command to kill partway through: a label for the trace, the command's arguments, and the
// archive whose contents are checked afterwards.
struct Kill {
    const char* what;
    QStringList args;
    QString archive; // the archive it rewrites, replaces or deletes ("" for none)
};

// What an archive holds, entry by entry (name → contents), when it tests good.
std::optional<std::map<QString, QByteArray>> holds(const QString& archive) {
    // Returns nullopt if the archive fails its test or its extraction, so a damaged archive gives
    // nullopt rather than partial contents.
    ZipCall z;
    z.archive_path = archive;
    if (z.test() != kArchiveOk) return std::nullopt;
    TempDir out;
    z.target_folder = out.path();
    z.keep_folders = true;
    if (z.extract() != kArchiveOk) return std::nullopt;
    std::map<QString, QByteArray> found;
    // Entries are keyed by file name alone, with the extracted folders dropped, so the comparison
    // ignores which folder each entry sits in.
    for (const auto& [path, data] : snapshot(out.path()))
        found[QFileInfo(path).fileName()] = data;
    return found;
}

// Names a killed run may leave: the temporary name form, a claim file, a rename's stand-in.
QStringList leftovers_under(const QString& folder) {
    QStringList found;
    // Hidden and system entries are included because the leftover names begin with a dot.
    // Subfolders are walked so that leftovers at any depth are found, and full paths are returned
    // for the failure message.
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

// Holds a fresh copy of the files every command works on. Each full run and each kill gets its own
// Fixture, so no run sees what another one left.
struct Fixture {
    TempDir dir;
    TempDir tmp; // the runs' temporary folder
    std::set<QByteArray> originals;
    QByteArray archive_bytes;

    Fixture() {
        for (int i = 1; i <= 3; ++i) {
            // Three files of 3 << 20 bytes (3,145,728) each, made with different seeds so that
            // their data differ.
            const QByteArray data = varied(3 << 20, quint32(i));
            dir.write(QStringLiteral("a/%1.bin").arg(i), data);
            originals.insert(data);
        }
        const QByteArray held = varied(3 << 20, 40), other = varied(2 << 20, 41);
        // The note's bytes are not added to originals, so lost() never counts the note.
        const QByteArray note = "a note, not a ROM";
        EXPECT_TRUE(raw_archive(dir.file("roms/set.zip"),
                                {{"held.nes", held}, {"other.nes", other}, {"note.txt", note}}));
        originals.insert(held);
        originals.insert(other);
        // The archive's bytes before any run, used later to tell whether a killed run changed the
        // archive at all.
        archive_bytes = read_all(dir.file("roms/set.zip"));
        // 150 small ROMs named "game 0.nes" to "game 149.nes", for the rename command.
        for (int i = 0; i < 150; ++i) {
            const QByteArray data = "rom " + QByteArray::number(i);
            dir.write(QStringLiteral("r/game %1.nes").arg(i), data);
            originals.insert(data);
        }
        dir.mkdir("out");
    }
    QProcessEnvironment env() const {
        // A new environment holding TMPDIR, so the run's temporary files go to tmp, where
        // leftovers_under looks for them.
        QProcessEnvironment e;
        e.insert("TMPDIR", tmp.path());
        return e;
    }
    // Runs to its end; how long it took.
    qint64 run(const QStringList& args) {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<QProcess> p(start_cli(dir, args, env()));
        // Waits up to 120000 ms (two minutes); the elapsed time is returned even if the wait timed
        // out.
        EXPECT_TRUE(p->waitForFinished(120000));
        return t.elapsed();
    }
    void kill_after(const QStringList& args, qint64 ms) {
        std::unique_ptr<QProcess> p(start_cli(dir, args, env()));
        // The sleep starts right after the process is started, so the kill lands about ms into the
        // run. QProcess::kill sends SIGKILL on Unix, which gives the run no chance to clean up.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        p->kill();
        // Waiting reaps the killed process before the folders are inspected.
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
        // Counts the originals whose bytes are missing from everything_held's set for the folder;
        // 0 means no data was lost.
        const std::set<QByteArray> now = everything_held(dir.path());
        int n = 0;
        for (const QByteArray& data : originals)
            n += now.count(data) == 0;
        return n;
    }
};

QStringList with_files(QStringList args, const QString& pattern, int count) {
    // With "r/game %1.nes" and 150, appends r/game 0.nes through r/game 149.nes, the names Fixture
    // created.
    for (int i = 0; i < count; ++i)
        args << pattern.arg(i);
    return args;
}

} // namespace

TEST(CliKills, AKilledRunLosesNothingAndTheNextRunClearsWhatItLeft) {
    // The uncompress case deletes its archive when it finishes. The two cases with no archive name
    // are judged only by lost data and leftovers.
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
        // At least 20 ms, so the ten kill moments stay apart even for a very quick run.
        const qint64 took = std::max<qint64>(whole.run(k.args), 20);
        // Names present after the full run are added, so files the run rightly creates are not
        // taken for leftovers.
        known.merge(whole.names());
        std::optional<std::map<QString, QByteArray>> done;
        // done stays nullopt when the case names no archive or the full run deleted it.
        if (!k.archive.isEmpty() && QFileInfo::exists(whole.dir.file(k.archive)))
            done = holds(whole.dir.file(k.archive));

        for (int moment = 0; moment < 10; ++moment) {
            // Kills at the middle of each tenth of the run: when took is 2000, at 100, 300, and so
            // on up to 1900 ms; when took is 20, at 1, 3, and so on up to 19 ms.
            const qint64 ms = took * (2 * moment + 1) / 20;
            SCOPED_TRACE(std::string(k.what) + ", killed after " + std::to_string(ms) + " of " +
                         std::to_string(took) + " ms");
            Fixture f;
            f.kill_after(k.args, ms);
            EXPECT_EQ(f.lost(), 0) << "every file's data is still somewhere";
            const QString archive = k.archive.isEmpty() ? QString() : f.dir.file(k.archive);
            // An archive that still has its old bytes is accepted. One that changed must hold
            // exactly what the full run made, which rules out a half-written archive.
            if (!archive.isEmpty() && QFileInfo::exists(archive) &&
                read_all(archive) != f.archive_bytes) {
                EXPECT_EQ(holds(archive), done)
                    << "an archive that changed is completely what the run makes";
            }

            // The next run (the same command again) clears what the killed one left.
            f.run(k.args);
            // Leftovers are searched for in both the fixture folder and the temporary folder. Any
            // name that neither the fixture nor a full run makes also counts as left behind.
            QStringList left = leftovers_under(f.dir.path()) + leftovers_under(f.tmp.path());
            for (const QString& name : f.names())
                if (!known.count(name)) left << name;
            EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
            // The second run must itself lose nothing.
            EXPECT_EQ(f.lost(), 0);
        }
    }
}

TEST(CliKills, ARebuildClearsWhatKilledRunsLeftAtAnyDepthOfItsFolderAndSaysSo) {
    TempDir dir, outside;
    const QByteArray a = rom(500, 'a'), b = rom(500, 'b');
    dir.write("dats/one.dat", logiqx_dat("One", {{"Game One", {{"a.bin", a}}}}).toUtf8());
    dir.write("dats/two.dat", logiqx_dat("Two", {{"Game Two", {{"b.bin", b}}}}).toUtf8());
    dir.write("roms/a.bin", a);
    dir.write("roms/b.bin", b);
    dir.mkdir("out");
    // A link to a folder elsewhere: never walked into.
    ASSERT_TRUE(QFile::link(outside.path(), dir.file("out/linked")));
    // Each planted name comes with whether the rebuild must remove it. cleared is false for the
    // live run's file and for the file reached only through the link.
    const struct {
        const char* what;
        QString path; // below the test's folder
        bool folder;
        bool cleared;
    } planted[] = {
        {"a killed run's archive in a DAT's folder",
         "out/One/" + left_by_killed_run("Game One.zip", "rebuild"), false, true},
        {"a killed run's disk image two folders down",
         "out/One/disks/" + left_by_killed_run("big.chd", "disk"), false, true},
        {"a killed run's file three folders down",
         "out/Two/a/b/" + left_by_killed_run("c.zip", "rewrite"), false, true},
        {"a killed run's work folder two folders down",
         "out/Two/a/" + left_by_killed_run("", "work"), true, true},
        // The test itself is the run that owns it, and it is running.
        {"a live run's file two folders down", "out/One/disks/" + temp_name("d.chd", "disk"),
         false, false},
        {"a killed run's file behind a linked folder",
         "out/linked/" + left_by_killed_run("e.zip", "rebuild"), false, false},
    };
    for (const auto& p : planted) {
        // A planted work folder gets a file inside it, so clearing it means removing a folder that
        // is not empty.
        if (p.folder) {
            dir.write(p.path + "/inner/part.bin", "part");
        } else {
            dir.write(p.path, "part");
        }
    }
    const auto there = [&](const QString& path) { return QFileInfo::exists(dir.file(path)); };
    const QStringList rebuild = {"rebuild", "--dat", "dats", "--to", "out", "roms"};

    const CliResult dry = cli(dir, rebuild + QStringList{"--dry-run"});
    for (const auto& p : planted) {
        EXPECT_TRUE(there(p.path)) << p.what << ": a dry run clears nothing";
    }
    // The dry run neither removes leftovers nor reports them.
    EXPECT_FALSE(dry.out.contains("leftover")) << dry.out.toStdString();

    const CliResult r = cli(dir, rebuild);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(there(p.path), !p.cleared);
        // Each removal is reported with the leftover's full path on its own line, and nothing that
        // was kept is reported.
        EXPECT_EQ(r.out.contains("Removed leftover " + dir.file(p.path) + "\n"), p.cleared)
            << r.out.toStdString();
    }
    // The link itself survives, and the file behind it, in the outside folder, is kept.
    EXPECT_TRUE(QFileInfo(dir.file("out/linked")).isSymLink());
    // The rebuild still writes its archives into the DATs' folders, next to the leftovers it
    // cleared.
    EXPECT_TRUE(there("out/One/Game One.zip") && there("out/Two/Game Two.zip"));

    // Said as JSON too; nothing said when nothing is left.
    const QString more = "out/Two/a/b/" + left_by_killed_run("f.zip", "rewrite");
    dir.write(more, "part");
    const CliResult json = cli(dir, rebuild + QStringList{"--json"});
    EXPECT_FALSE(there(more));
    QStringList said;
    // With --json each line of output is one JSON object, and a leftover event carries in its
    // "line" field the same text the plain output prints.
    for (const QString& line : json.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("event") == "leftover") said << o.value("line").toString();
    }
    // Exactly one event is expected: the leftovers cleared by the previous run are gone, and the
    // live run's file is still not reported.
    EXPECT_EQ(said, QStringList{"Removed leftover " + dir.file(more)}) << json.out.toStdString();
    const CliResult again = cli(dir, rebuild);
    // Nothing left by a killed run remains, so the third run says nothing about leftovers even
    // though the live run's file is still there.
    EXPECT_FALSE(again.out.contains("leftover")) << again.out.toStdString();
}
