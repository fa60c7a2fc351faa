/*
 * Runs the vantrel-cli program end to end, mostly through cli() from cli_run.h, and checks its
 * exit code, what it writes to standard output and standard error, and the files it leaves.
 * Fixtures come from the support headers: rom() builds file contents, raw_archive() and
 * rar4_archive() build archives, install_rar_standin() puts a fake archiver on disk, and
 * snapshot() records a folder so a dry run can be compared byte for byte with what was there
 * before. Two tests go around cli(): one forks the program onto a pseudo-terminal so it sees a
 * terminal, and one uses InterruptStop inside this process to watch the SIGINT handler change. The
 * tests read exit code 0 as success, 1 as a run in which something failed, and 2 as a usage error.
 */
#include "cli/cli_run.h"
#include "cli/interrupt.h"
#include "support/archive_fixtures.h"
#include "support/rar4.h"
#include "support/rar_standin.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <map>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vt::test;

namespace {} // namespace

TEST(Cli, IndividualArchivesRoundTripAndPassUnzip) {
    // unzip_tests_sound needs the unzip program, so the test is skipped rather than failed where
    // unzip is missing.
    if (QStandardPaths::findExecutable("unzip").isEmpty()) GTEST_SKIP() << "unzip is not installed";
    TempDir dir;
    dir.write("tree/a.nes", rom(70000, 'a'));
    dir.write("tree/sub/b.smc", rom(5000, 'b'));
    dir.mkdir("out");
    // 027 clears group write and every bit for others. The child process inherits the umask, and
    // the old value is put back right after the run so later tests see the usual one.
    const mode_t umask_was = ::umask(027); // the run's, inherited
    CliResult r = cli(dir, {"compress", "--no-settings", "--to", "out", "--level", "9",
                            "tree/a.nes", "tree/sub/b.smc"});
    ::umask(umask_was);
    // The two inputs are 70000 and 5000 bytes, so the summary checked below gives 75.0 kB in,
    // counting 1000 bytes to a kB.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // A new archive is readable as any new file of the user's: 0666 less the umask.
    for (const char* a : {"out/a.zip", "out/b.zip"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file(a)).constData(), &st), 0);
        // Worked through: 0666 & ~027 = 0640. This shows the archive gets no mode bits beyond what
        // the umask leaves.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << a;
    }
    // The expected prefix is built with dir.file(), so the folder given relatively as "out" must
    // be reported under the test folder's full path.
    EXPECT_TRUE(
        r.out.startsWith("Individually Archiving the Following Files to " + dir.file("out/")))
        << r.out.toStdString();
    // Standard error reaches the test through a pipe, so no progress is drawn unless --progress
    // asks for it.
    EXPECT_FALSE(r.err.contains("Zipping")) << "no progress into a pipe: " << r.err.toStdString();
    // The run summed up on stderr: archives, failures, bytes in and out, time.
    EXPECT_TRUE(QRegularExpression("^2 archives written, 0 failed, 75.0 kB → [0-9.]+ kB in "
                                   "[0-9.]+ s\n$")
                    .match(r.err)
                    .hasMatch())
        << r.err.toStdString();
    // Asked for, progress comes on stderr where nobody watches too.
    r = cli(dir, {"compress", "--no-settings", "--progress", "--to", "again", "tree/a.nes",
                  "tree/sub/b.smc"});
    // "again" does not exist yet; as the new/deeper case further down shows, --to makes the folder
    // itself.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // When the last of the two files is done, the bar is drawn full.
    EXPECT_TRUE(r.err.contains("Zipping File 2 of 2 [||||||||||]")) << r.err.toStdString();
    // These archives are the ones the first run wrote into out/; the second run wrote its own into
    // again/.
    for (const char* a : {"out/a.zip", "out/b.zip"})
        EXPECT_TRUE(unzip_tests_sound(dir.file(a))) << a;
    EXPECT_TRUE(QFile::exists(dir.file("tree/a.nes"))) << "originals kept without the flag";
}

// Where someone watches (standard error a terminal), progress is drawn, redrawn on one line;
// the run into a pipe above drew none.
TEST(Cli, ProgressIsDrawnOnATerminal) {
    TempDir dir;
    dir.write("tree/a.nes", rom(70000, 'a'));
    dir.write("tree/b.nes", rom(5000, 'b'));
    // Both strings are converted before forking, so the child only calls chdir, setenv, execl and
    // _exit on ready-made bytes and never calls into Qt.
    const QByteArray folder = dir.path().toLocal8Bit();
    const QByteArray config = dir.file("config").toLocal8Bit();
    int terminal = -1;
    // forkpty makes a new pseudo-terminal and makes its slave side the child's standard input,
    // output and error. It returns the master side in terminal, so the child finds a terminal on
    // standard error.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The distinct exit codes 126 (chdir failed) and 127 (exec failed) make the exit-status
        // check below fail with a status that tells them apart.
        if (::chdir(folder.constData()) != 0) ::_exit(126);
        ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
        ::unsetenv("VANTREL_PASSWORD");
        ::execl(VANTREL_CLI, VANTREL_CLI, "compress", "--no-settings", "--to", "out", "tree/a.nes",
                "tree/b.nes", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QByteArray seen;
    char buffer[4096];
    // The master is read to its end before waiting. Otherwise a child blocked on a full terminal
    // buffer would never exit, and waitpid would hang.
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0)
            seen.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child has gone
    }
    ::close(terminal);
    int status = 0;
    // waitpid reaps the child, so the status checked below is the program's own exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen.toStdString();
    EXPECT_TRUE(seen.contains("Zipping File 2 of 2")) << seen.toStdString();
    // Drawn over itself on one line (the terminal turns every line end into CR LF, so the
    // line-clearing sequence is what tells a redraw).
    EXPECT_TRUE(seen.contains("\rZipping File 2 of 2")) << seen.toStdString();
    // ESC [ K clears to the end of the line. Each redraw sends it so that a shorter line leaves no
    // trailing text from the longer one before it.
    EXPECT_TRUE(seen.contains("\x1b[K")) << seen.toStdString();
    // The summary reaches the terminal as well as the progress.
    EXPECT_TRUE(seen.contains("2 archives written, 0 failed")) << seen.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("out/a.zip")) && QFile::exists(dir.file("out/b.zip")));
}

TEST(Cli, OneArchiveWithAPasswordAndDeletedOriginals) {
    if (QStandardPaths::findExecutable("unzip").isEmpty()) GTEST_SKIP() << "unzip is not installed";
    TempDir dir;
    const QString a = dir.write("tree/a.nes", rom(30000, 'a'));
    const QString b = dir.write("tree/sub/b.nes", rom(3000, 'b'));
    // cli() strips any password from the program's environment, so it has to come through extra.
    QProcessEnvironment env;
    env.insert("VANTREL_PASSWORD", "s3cret");
    const CliResult r =
        cli(dir, {"compress", "--no-settings", "--single", "all.zip", "--delete-originals", a, b},
            {}, {}, env);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_TRUE(unzip_tests_sound(dir.file("all.zip"), "s3cret"));
    // A wrong password must fail the test, which shows the entries really are encrypted rather
    // than stored in the clear.
    EXPECT_FALSE(unzip_tests_sound(dir.file("all.zip"), "wrong")) << "it is encrypted";
    // The password appears on neither stream, even though the run reports what it did.
    EXPECT_FALSE(r.out.contains("s3cret"));
    EXPECT_FALSE(r.err.contains("s3cret"));

    // The password may come on standard input instead.
    const QString c = dir.write("c.nes", rom(100, 'c'));
    // --same-folder puts c.zip beside c.nes. The line end after "piped" is not part of the
    // password, since unzip then succeeds with "piped" alone.
    const CliResult piped = cli(
        dir, {"compress", "--no-settings", "--same-folder", "--password-stdin", c}, {}, "piped\n");
    EXPECT_EQ(piped.code, 0) << piped.err.toStdString();
    EXPECT_TRUE(unzip_tests_sound(dir.file("c.zip"), "piped"));
}

TEST(Cli, ExitCodesForSuccessFailureAndUsage) {
    TempDir dir;
    const QString a = dir.write("a.nes");
    // --help counts as success, for the whole program and for one command.
    EXPECT_EQ(cli(dir, {"--help"}).code, 0);
    EXPECT_EQ(cli(dir, {"compress", "--help"}).code, 0);
    EXPECT_TRUE(cli(dir, {"compress", "--help"}).out.contains("--delete-originals"));

    // One input that exists and one that does not: the run carries on past the failure, so a.zip
    // is still made, and the exit code is 1.
    const CliResult failed =
        cli(dir, {"compress", "--no-settings", "--same-folder", a, dir.file("missing.nes")});
    EXPECT_EQ(failed.code, 1) << "a file that is not there fails its archive";
    EXPECT_TRUE(failed.err.contains("Failed: ")) << "failures on stderr: "
                                                 << failed.err.toStdString();
    EXPECT_FALSE(failed.out.contains("Failed: ")) << failed.out.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("a.zip"))) << "the other file is archived";

    // Each case pairs the arguments with a piece of the message expected on standard error. Every
    // case must end with exit code 2. Among them are a level out of range (12), an unsupported
    // --type, --to naming a file, --single combined with --to, an unknown option, and an
    // --info-file that is not there.
    const struct {
        QStringList args;
        const char* why;
    } usage[] = {
        {{}, "name a command"},
        {{"explode"}, "unknown command"},
        {{"compress", "--no-settings", "a.nes"}, "say where the archives go"},
        {{"compress", "--no-settings", "--same-folder"}, "name at least one FILE"},
        {{"compress", "--no-settings", "--same-folder", "--level", "12", "a.nes"}, "--level"},
        {{"compress", "--no-settings", "--same-folder", "--type", "7z", "a.nes"}, "--type"},
        {{"compress", "--no-settings", "--to", "a.nes", "a.nes"}, "not a folder"},
        {{"compress", "--no-settings", "--single", "x.zip", "--to", ".", "a.nes"}, "--single"},
        {{"compress", "--bogus", "a.nes"}, "bogus"},
        {{"compress", "--no-settings", "--same-folder", "--info-file", "none.nfo", "a.nes"},
         "no such file"},
    };
    // All the cases run in the same folder, where a.nes exists, so each one fails only for its
    // named reason.
    for (const auto& u : usage) {
        const CliResult r = cli(dir, u.args);
        EXPECT_EQ(r.code, 2) << u.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(u.why))) << r.err.toStdString();
    }
    // --to makes the folder with its parents, as unzip -d does; a dry run makes nothing.
    CliResult r = cli(dir, {"compress", "--no-settings", "--dry-run", "--to", "new/deeper", a});
    // The dry run reports success, yet the folder it would make is absent afterwards.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("new")));
    r = cli(dir, {"compress", "--no-settings", "--to", "new/deeper", a});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("new/deeper/a.zip")));
    // uncompress also makes its --to folder with its parents, and the extracted entry keeps the
    // name it has in the archive.
    r = cli(dir, {"uncompress", "--no-settings", "--to", "out/here", dir.file("new/deeper/a.zip")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("out/here/a.nes")));

    // Nothing of the kind an operation takes is a failure to say, not a success.
    for (const auto& [args, message] :
         {std::pair{QStringList{"uncompress", "--no-settings", "--same-folder", a},
                    "You didn't select any files to UnZIP!"},
          std::pair{QStringList{"recompress", "--no-settings", a},
                    "You didn't select any files to ReZip!"}}) {
        // A .nes passed to uncompress or recompress gives those commands nothing to work on. This
        // is reported as a failure (exit 1), not as a usage error (exit 2).
        const CliResult refused = cli(dir, args);
        EXPECT_EQ(refused.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(QString::fromLatin1(message))) << refused.err.toStdString();
    }

    // An empty password on standard input would make archives without one.
    for (const QByteArray& input : {QByteArray("\n"), QByteArray()}) {
        // A lone line end and no input at all both leave an empty password, which is refused as
        // usage with exit 2.
        const CliResult r =
            cli(dir, {"compress", "--no-settings", "--same-folder", "--password-stdin", "a.nes"},
                {}, input);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("the password is empty")) << r.err.toStdString();
    }
}

TEST(Cli, DryRunTouchesNothing) {
    TempDir dir;
    dir.write("roms/a.nes", rom(4000, 'a'));
    dir.write("roms/b.nes", rom(4000, 'b'));
    // A file named like an archive but holding other bytes, an existing b.zip, and an existing
    // out/other.nes give the dry runs things they could wrongly touch.
    dir.write("roms/old.zip", "not really");
    // Because b.zip already exists, compressing b.nes beside it is reported as adding to that
    // archive rather than writing a new one.
    ASSERT_TRUE(raw_archive(dir.file("roms/b.zip"), {{"other.nes", "other"}}));
    dir.write("out/other.nes", "there already");
    // The snapshot holds every file's bytes under the folder and is compared after both dry runs.
    const auto before = snapshot(dir.path());
    const CliResult r = cli(dir, {"compress", "--no-settings", "--same-folder",
                                  "--delete-originals", "--dry-run", "roms/a.nes", "roms/b.nes"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Would write " + dir.file("roms/a.zip") + " with a.nes"));
    EXPECT_TRUE(r.out.contains("Would add to existing " + dir.file("roms/b.zip") + ": b.nes"))
        << r.out.toStdString();
    // --delete-originals in a dry run only lists the deletion.
    EXPECT_TRUE(r.out.contains("Would delete " + dir.file("roms/b.nes")));
    // Extracting onto a file that is there says it would replace it.
    const CliResult x =
        cli(dir, {"uncompress", "--no-settings", "--dry-run", "--to", "out", "roms/b.zip"});
    EXPECT_EQ(x.code, 0) << x.err.toStdString();
    // other.nes, the entry of b.zip, would land on the out/other.nes written above.
    EXPECT_TRUE(x.out.contains("Would replace " + dir.file("out/other.nes"))) << x.out.toStdString();
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Cli, NamesAreTakenLiterally) {
    if (QStandardPaths::findExecutable("unzip").isEmpty()) GTEST_SKIP() << "unzip is not installed";
    TempDir dir;
    // "a*.nes" is a real file name that contains a star; used as a glob pattern it would also
    // match abc.nes.
    const QString star = dir.write("a*.nes", "star");
    const QString other = dir.write("abc.nes", "other");
    // The star reaches the program as written, so only the program itself could expand it. The
    // checks below show it does not.
    const CliResult r =
        cli(dir, {"compress", "--no-settings", "--same-folder", "--delete-originals", "a*.nes"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(star));
    // The other file is neither deleted nor archived, so no glob matching took place.
    EXPECT_TRUE(QFile::exists(other)) << "a name holding * names that file and nothing else";
    EXPECT_FALSE(QFile::exists(dir.file("abc.zip")));
    EXPECT_TRUE(unzip_tests_sound(dir.file("a*.zip")));
}

TEST(Cli, StoredSettingsAreDefaultsButNeverDeleteOriginals) {
    TempDir dir;
    // QSettings writes a space in an INI group name as %20, so these keys sit in the "zip
    // settings" group. The file lies under config/vantrel because the program's settings folder is
    // config, as the other tests set XDG_CONFIG_HOME.
    dir.write("config/vantrel/vantrel.ini",
              "[zip%20settings]\nchkSaveZIPsinSameFolder=1\nchkDeleteFiles=1\ncmbFileCase=1\n");
    const QString a = dir.write("roms/game.nes", "g");
    // There is no --no-settings, --to or --same-folder, so the destination comes only from the
    // stored file. Without it this would be a usage error.
    const CliResult r = cli(dir, {"compress", "-q", a});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The stored case setting changes both the name and the extension of the archive.
    EXPECT_TRUE(QFile::exists(dir.file("roms/GAME.ZIP"))) << "same folder, upper case: stored";
    EXPECT_TRUE(QFile::exists(a)) << "deleting originals is asked for on the command line only";
    // -q silences both streams when nothing fails.
    EXPECT_TRUE(r.out.isEmpty()) << "-q";
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(Cli, InterruptStopsAtOnceAndLeavesNothingHalfWritten) {
    TempDir dir;
    // A first file that takes a while, then two more.
    QStringList files{dir.write("a.bin", rom(40 << 20, 1)), dir.write("b.bin", "b"),
                      dir.write("c.bin", "c")};
    // Started directly with QProcess rather than through cli(), because the test has to signal the
    // program while it runs. The environment mirrors what cli() sets up for the settings folder.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    p.setProcessEnvironment(env);
    // a.bin is 40 << 20 = 41943040 bytes, and level 9 makes compressing it slow enough that the
    // signal arrives partway through.
    p.start(QStringLiteral(VANTREL_CLI),
            QStringList{"compress", "--no-settings", "--same-folder", "--level", "9"} + files);
    ASSERT_TRUE(p.waitForStarted());
    // The first file's log line says the walk has begun.
    QByteArray out;
    // The loop polls standard output until the line about the first file appears, or until the
    // program ends on its own. On a slow machine it only waits longer.
    while (!out.contains("a.bin\n") && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    ::kill(pid_t(p.processId()), SIGINT);
    // The long timeout leaves room for the stop to take effect on a loaded machine.
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1) << "a stopped run is not a success";
    // Hidden entries are listed too, so a temporary file left beside the inputs would also fail
    // this check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a.bin", "b.bin", "c.bin"}))
        << "the archive at hand is abandoned, no further one begun, nothing half-written";
    // rom() is deterministic, so building it again gives the bytes a.bin was written with.
    EXPECT_TRUE(read_all(files[0]) == rom(40 << 20, 1));
}

// The one Ctrl+C path every command takes, in this process: the first Ctrl+C stops the run at
// hand, and leaves the next to end the program.
TEST(Cli, OneCtrlCStopsTheRunAndLeavesTheNextToEndTheProgram) {
    // sigaction with a null new action changes nothing; it only reports the current SIGINT
    // disposition.
    const auto handler = [] {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    };
    {
        // Constructing InterruptStop installs a handler in place of the default. std::raise
        // delivers the signal to this thread before it returns, so the handler has run by the next
        // check.
        vt::cli::InterruptStop interrupt;
        EXPECT_NE(handler(), SIG_DFL);
        EXPECT_FALSE(interrupt.token().requested());
        ASSERT_EQ(std::raise(SIGINT), 0);
        // The stop is seen both through the token and through the atomic flag, and both turn true
        // together.
        EXPECT_TRUE(interrupt.token().requested());
        EXPECT_TRUE(interrupt.flag().load());
        // After running once, the handler has put back the default disposition, so a second SIGINT
        // would end the test process.
        EXPECT_EQ(handler(), SIG_DFL) << "a second Ctrl+C ends the program";
    }
    {
        // A new InterruptStop starts unstopped, whatever an earlier one saw.
        vt::cli::InterruptStop next;
        EXPECT_FALSE(next.token().requested()) << "a run begins unstopped";
    }
    EXPECT_EQ(handler(), SIG_DFL) << "after the run, Ctrl+C is as it was";
}

// Covers uncompress with a name containing spaces and parentheses, a ZIP and a RAR4 archive,
// filtering to ROMs, renaming, upper case and deletion, as a dry run first and then for real.
TEST(Cli, UncompressWithItsFlags) {
    TempDir dir;
    ASSERT_TRUE(vt::test::raw_archive(dir.file("in/Game (E).zip"),
                                      {{"docs/readme.txt", "r"}, {"roms/game.nes", "nes"}}));
    // rar4_archive builds the RAR archive's bytes in memory, and dir.write stores them as set.rar.
    dir.write("in/set.rar", vt::test::rar4_archive({{"other.smc", "smc"}}));
    dir.mkdir("out");
    const auto before = snapshot(dir.path());
    const QStringList args = {
        "uncompress", "--no-settings", "--to",   "out",   "--only-roms",       "--roms",
        "NES,SMC",    "--rename",      "--case", "upper", "--delete-archives", "in/Game (E).zip",
        "in/set.rar"};
    // QStringList(args) copies the list, so args keeps no --dry-run for the real run below.
    const CliResult dry = cli(dir, QStringList(args) << "--dry-run");
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_EQ(snapshot(dir.path()), before) << "a dry run touches nothing";
    EXPECT_TRUE(dry.out.contains("Would write " + dir.file("out/game.nes")));
    EXPECT_TRUE(dry.out.contains("Would delete " + dir.file("in/set.rar")));

    const CliResult r = cli(dir, args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // readme.txt is outside the NES,SMC filter and is dropped. QDir::Files lists only top-level
    // files, so a folder such as roms/ would not appear in this comparison.
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files),
              (QStringList{"GAME (E).NES", "other.smc"}))
        << "ROMs only, renamed after their ZIP archive (RAR files keep their names)";
    // --delete-archives removes both archives once they are extracted.
    EXPECT_FALSE(QFile::exists(dir.file("in/Game (E).zip")));
    EXPECT_FALSE(QFile::exists(dir.file("in/set.rar")));

    // uncompress with no destination is a usage error, just as compress is.
    const CliResult usage = cli(dir, {"uncompress", "--no-settings", "in/x.zip"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_TRUE(usage.err.contains("say where the files go"));
    const CliResult missing =
        cli(dir, {"uncompress", "--no-settings", "--same-folder", "gone.zip"});
    // A missing archive is a failure of the run (exit 1), not a usage error.
    EXPECT_EQ(missing.code, 1) << "an archive that could not be extracted fails the run";
}

TEST(Cli, RecompressWithANewPassword) {
    TempDir dir;
    // raw_archive's options give the single entry the password "old", the same one passed through
    // VANTREL_PASSWORD below.
    ASSERT_TRUE(
        vt::test::raw_archive(dir.file("a.zip"), {{"d/a.nes", rom(3000, 1)}}, {true, "old"}));
    const auto before = snapshot(dir.path());
    QProcessEnvironment env;
    env.insert("VANTREL_PASSWORD", "old");
    // VANTREL_PASSWORD opens the archive, and VANTREL_NEW_PASSWORD is the password the rebuilt
    // archive gets.
    env.insert("VANTREL_NEW_PASSWORD", "new");
    const CliResult dry =
        cli(dir, {"recompress", "--no-settings", "--dry-run", "a.zip"}, {}, {}, env);
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.out.contains("Would rebuild " + dir.file("a.zip")));
    EXPECT_EQ(snapshot(dir.path()), before);

    const CliResult r =
        cli(dir, {"recompress", "--no-settings", "--level", "9", "a.zip"}, {}, {}, env);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // unzip is optional here: the password checks run only where it is installed, and the rest of
    // the test runs everywhere.
    if (!QStandardPaths::findExecutable("unzip").isEmpty()) {
        EXPECT_TRUE(unzip_tests_sound(dir.file("a.zip"), "new"));
        EXPECT_FALSE(unzip_tests_sound(dir.file("a.zip"), "old"));
    }
    // With the wrong password the rebuild fails with exit 1.
    env.insert("VANTREL_PASSWORD", "wrong");
    const CliResult failed = cli(dir, {"recompress", "--no-settings", "a.zip"}, {}, {}, env);
    EXPECT_EQ(failed.code, 1) << "a wrong password fails the archive, which stays";
}

// The archiver installed on the PATH is found there, and nothing of the run is written beside
// it (the list of files goes to a folder of the run's own).
TEST(Cli, FindsTheArchiverOnThePathAndWritesNothingBesideIt) {
    TempDir dir;
    // install_rar_standin puts a program named rar under program/tools; as the check below has it,
    // its only writing there is calls.log, its record of its calls.
    install_rar_standin(dir);
    const QString game = dir.write("in/game.nes", rom(3000, 'g'));
    const QString other = dir.write("in/other.nes", rom(3000, 'o'));
    QProcessEnvironment env;
    // PATH holds only the tools folder, so the program can find rar nowhere else.
    env.insert("PATH", dir.file("program/tools"));
    const CliResult made =
        cli(dir, {"compress", "--no-settings", "--single", dir.file("in/all.rar"), game, other}, {},
            {}, env);
    EXPECT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("in/all.rar")));
    // Hidden files are listed too, so a list file that the run left beside the archiver would show
    // up.
    EXPECT_EQ(QDir(dir.file("program/tools")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"calls.log", "rar"}))
        << "only the stand-in's own record of its calls";

    // dir.mkdir returns the path of a new, empty folder, so no rar can be found on PATH.
    env.insert("PATH", dir.mkdir("empty"));
    const CliResult refused = cli(
        dir, {"compress", "--no-settings", "--same-folder", "--type", "rar", game}, {}, {}, env);
    // Only a nonzero code is required here, not a particular one.
    EXPECT_NE(refused.code, 0);
    EXPECT_FALSE(QFile::exists(dir.file("in/game.rar")));
}

TEST(Cli, BothProgramsSayTheOneVersionTheAppStreamFileGives) {
    // VANTREL_METAINFO is the path to the AppStream file, given at build time.
    QFile metainfo(QStringLiteral(VANTREL_METAINFO));
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    // match() finds the first <release version="..."> in the file, and captured(1) is the version
    // between its quotes.
    const QRegularExpression release(QStringLiteral("<release version=\"([^\"]+)\""));
    const QString version = release.match(QString::fromUtf8(metainfo.readAll())).captured(1);
    ASSERT_FALSE(version.isEmpty());
    TempDir dir;
    const CliResult r = cli(dir, {"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "vantrel-cli " + version + " (the window's title: Vantrel 1.35 Beta 2)\n");
    // The window's program answers without a display.
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing DISPLAY and QT_QPA_PLATFORM shows that the window program answers --version before
    // it needs a display.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    window.setProcessEnvironment(env);
    // The window program is looked for beside vantrel-cli, in the folder VANTREL_CLI points into.
    window.start(QFileInfo(QStringLiteral(VANTREL_CLI)).path() + "/vantrel", {"--version"});
    ASSERT_TRUE(window.waitForFinished(10000));
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(window.readAllStandardOutput()),
              "vantrel " + version + " (the window's title: Vantrel 1.35 Beta 2)\n");
}

TEST(Cli, FoldersWalkedWithRecursiveAndNamesReadFromAListOrStandardInput) {
    TempDir dir;
    dir.write("SNES/a.smc", rom(3000, 'a'));
    dir.write("SNES/sub/b.smc", rom(3000, 'b'));
    // The hidden folder's file must be skipped by -r.
    dir.write("SNES/.hidden/c.smc", rom(3000, 'c'));
    // An existing archive inside the walked folder must be neither archived nor added to.
    ASSERT_TRUE(raw_archive(dir.file("SNES/old.zip"), {{"old.smc", "old"}}));

    // A folder without -r is a usage error that names -r, dry run or not.
    for (const bool dry : {true, false}) {
        QStringList args{"compress", "--no-settings", "--same-folder", "SNES"};
        // Inserting at index 1 puts --dry-run right after the command name.
        if (dry) args.insert(1, "--dry-run");
        const CliResult r = cli(dir, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("give -r")) << r.err.toStdString();
    }
    // With -r its files are taken, hidden folders and archives left out.
    CliResult r = cli(dir, {"compress", "--no-settings", "--same-folder", "-r", "SNES"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("SNES/a.zip")));
    EXPECT_TRUE(QFile::exists(dir.file("SNES/sub/b.zip")));
    EXPECT_FALSE(QFile::exists(dir.file("SNES/.hidden/c.zip")));
    // old.zip still holds only its own entry.
    EXPECT_EQ(entry_names(dir.file("SNES/old.zip")), QStringList{"old.smc"}) << "not added to";

    // Names from a list, one a line; and NUL-ended from standard input, a line end in a name.
    dir.write("list/one file.nes", "one");
    // A name containing a line end cannot be carried by a list of one name per line, so it goes
    // through the NUL-separated form below.
    dir.write("list/two\nlines.nes", "two");
    // The list file holds one absolute name followed by a line end; a space inside the name is
    // kept.
    dir.write("names.txt", (dir.file("list/one file.nes") + "\n").toUtf8());
    r = cli(dir, {"compress", "--no-settings", "--same-folder", "--files-from", "names.txt"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("list/one file.zip")));
    // QFile::encodeName gives the name's local 8-bit bytes, and the trailing NUL ends it for -0.
    const QByteArray piped = QFile::encodeName(dir.file("list/two\nlines.nes")) + '\0';
    r = cli(dir, {"compress", "--no-settings", "--same-folder", "--files-from", "-", "-0"}, {},
            piped);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("list/two\nlines.zip")));
    // -0 without --files-from is a usage error, even for a command other than compress.
    EXPECT_EQ(cli(dir, {"test", "--no-settings", "-0", "SNES/a.zip"}).code, 2)
        << "-0 goes with --files-from";
}
