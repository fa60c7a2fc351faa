// Looking inside large archives: a ZIP of 70,000 entries (made by Info-ZIP) and a 7z of the same
// files (made by 7zz), listed by `vantrel-cli list --json` beside `zipinfo` and `7zz l -slt`
// listing the same, in turns after a warm-up, every listing's entry count checked; then the
// archive window on the ZIP: how long until its first rows show, until the listing is whole, and
// how often a 5 ms timer of the window's thread fired meanwhile (the window is never blocked).
//
// Usage: bench_list [entries, 70000] [rounds, 5]

#include "app/archive_window.h"
#include "app/frm_vantrel.h"
#include "bench_corpus.h"
#include "common/settings_store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// One program listed in a group; its name is the key of every per-tool map in main, so two tools
// in one group must not share a name.
struct Tool {
    QString name;
    QString program;
    QStringList args;
    // The entries the listing names, counted from what it printed.
    std::function<qsizetype(const QByteArray&)> entries;
};

// Splits on '\n' and counts the lines that begin with the marker, or that contain it anywhere when
// at_start is false. With a non-empty marker, the empty piece after a trailing newline never
// counts.
qsizetype count_lines(const QByteArray& out, const QByteArray& marker, bool at_start) {
    qsizetype n = 0;
    for (const QByteArray& line : out.split('\n'))
        if (at_start ? line.startsWith(marker) : line.contains(marker)) ++n;
    return n;
}

// Writes count tiny files, 1000 per folder. For example, i = 1234 goes to d001/game001234.nes.
// Each folder is made when i reaches a multiple of 1000, which is exactly when i / 1000 moves to a
// new folder. Stops with false at the first folder or file that fails.
bool make_files(const QString& root, int count) {
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i / 1000, 3, 10, QChar(u'0'));
        if (i % 1000 == 0 && !QDir().mkpath(folder)) return false;
        QFile f(folder + QStringLiteral("/game%1.nes").arg(i, 6, 10, QChar(u'0')));
        // The four bytes are followed by i in decimal, so no two files hold the same bytes.
        const QByteArray data = QByteArray("NES\x1a", 4) + QByteArray::number(i);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.flush())
            return false;
    }
    return true;
}

// A time of -1 means that point was never reached.
struct WindowRun {
    double first_ms = -1, whole_ms = -1;
    int ticks = 0;
    int rows = 0;
};

// Opens the archive window on this thread and pumps events until it signals the listing is
// finished, or until 120 s have passed. The 5 ms timer can only fire inside processEvents, so
// ticks shows how often the event loop got control while the listing ran.
WindowRun open_window(const QString& archive, vt::SettingsStore& settings, const QString& temp) {
    WindowRun run;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++run.ticks; });
    timer.start(5);
    vt::ArchiveViewSetup setup;
    setup.settings = &settings;
    setup.temp_folder = temp;
    QElapsedTimer t;
    t.start();
    auto* w = new vt::frmArchive(archive, std::move(setup));
    bool done = false;
    QObject::connect(w, &vt::frmArchive::listing_finished, [&] { done = true; });
    w->show();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Checked only between event slices of up to 5 ms, so the first-rows time is accurate to
        // about one slice.
        if (run.first_ms < 0 && w->model()->rowCount() > 0) run.first_ms = t.nsecsElapsed() / 1e6;
        if (t.elapsed() > 120000) break;
    }
    // A timeout leaves whole_ms at -1, which main reports as a failure.
    run.whole_ms = done ? t.nsecsElapsed() / 1e6 : -1;
    run.rows = w->model()->rowCount();
    w->close();
    delete w;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    // Runs without a display by default, but keeps a platform the caller has already set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vt::frmVantrel::prepare_application();
    // Defaults are 70,000 entries and 5 rounds.
    const int count = argc > 1 ? std::atoi(argv[1]) : 70000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    const QString zipinfo = QStandardPaths::findExecutable(QStringLiteral("zipinfo"));
    const QString sevenzip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (zip.isEmpty() || zipinfo.isEmpty() || sevenzip.isEmpty()) {
        std::fprintf(stderr, "needs zip, zipinfo and 7zz\n");
        return 2;
    }
    // The command-line tool is expected beside this executable.
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli");
    QTemporaryDir dir;
    std::printf("making %d files and their ZIP and 7z archives under %s ...\n", count,
                qPrintable(dir.path()));
    if (!make_files(dir.filePath(QStringLiteral("files")), count)) {
        std::fprintf(stderr, "could not write the files\n");
        return 1;
    }
    int status = 0;
    QProcess maker;
    maker.setWorkingDirectory(dir.path());
    // -r takes the whole files tree and -0 stores without compressing, so the listing cost is not
    // mixed with packing cost.
    maker.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-0"),
                      QStringLiteral("big.zip"), QStringLiteral("files")});
    maker.waitForFinished(-1);
    // The zip exit code is saved before the same QProcess is started again for 7zz.
    status = maker.exitCode();
    maker.start(sevenzip, {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("big.7z"),
                           QStringLiteral("files")});
    maker.waitForFinished(-1);
    if (status != 0 || maker.exitCode() != 0) {
        std::fprintf(stderr, "zip or 7zz failed to make the archives\n");
        return 1;
    }
    const QString big_zip = dir.filePath(QStringLiteral("big.zip"));
    const QString big_7z = dir.filePath(QStringLiteral("big.7z"));
    // One folder per started thousand, so 70,000 files give 70 folders. Adding the top files
    // folder, each listing should show 70,000 + 70 + 1 = 70,071 entries.
    const qint64 folders = (count + 999) / 1000;
    // The JSON listing prints one line per entry with this event tag.
    const auto ours = [](const QByteArray& out) {
        return count_lines(out, "\"event\":\"entry\"", false);
    };
    // zipinfo and 7zz list the folders as entries too, as ours does.
    const std::vector<std::pair<QString, std::vector<Tool>>> groups = {
        {QStringLiteral("ZIP, %1 entries").arg(count + folders + 1),
         {{QStringLiteral("vantrel-cli list --json"), cli,
           {QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--no-settings"),
            big_zip},
           ours},
          {QStringLiteral("zipinfo"), zipinfo, {big_zip},
           [](const QByteArray& out) { return count_lines(out, "files/", false); }}}},
        {QStringLiteral("7z, %1 entries").arg(count + folders + 1),
         {{QStringLiteral("vantrel-cli list --json"), cli,
           {QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--no-settings"),
            big_7z},
           ours},
          {QStringLiteral("7zz l -slt"), sevenzip, {QStringLiteral("l"), QStringLiteral("-slt"), big_7z},
           [](const QByteArray& out) { return count_lines(out, "Path = files", true); }}}},
    };
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString measure = dir.filePath(QStringLiteral("time.txt"));
    std::printf("\n%-26s %-26s %10s %10s %10s %9s %8s\n", "archive", "tool", "median s", "CPU s",
                "peak MB", "entries", "ratio");
    for (const auto& [what, tools] : groups) {
        std::map<QString, std::vector<double>> wall, cpu;
        std::map<QString, qint64> peak, entries;
        // Both tools run in turn within each round. Round 0 is not timed, but its count becomes
        // the count every later round must repeat.
        for (int round = 0; round <= rounds; ++round) // round 0 warms up
            for (const Tool& tool : tools) {
                const bench::TimedRun run =
                    bench::run_timed(tool.name, tool.program, tool.args, env, measure);
                if (!run.failure.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(run.failure));
                    return 1;
                }
                const qsizetype n = tool.entries(run.out);
                if (round == 0) entries[tool.name] = n;
                // A listing of zero entries fails as well, so a tool that prints nothing cannot
                // pass by agreeing with itself.
                if (n != entries[tool.name] || n == 0) {
                    std::fprintf(stderr, "%s listed %lld entries\n", qPrintable(tool.name),
                                 static_cast<long long>(n));
                    return 1;
                }
                if (round == 0) continue;
                wall[tool.name].push_back(run.wall_s);
                cpu[tool.name].push_back(run.cpu_s);
                peak[tool.name] = std::max(peak[tool.name], run.peak_kb);
            }
        // The two tools of a group must name the same number of entries.
        if (entries[tools[0].name] != entries[tools[1].name]) {
            std::fprintf(stderr, "%s: %lld entries listed by %s, %lld by %s\n", qPrintable(what),
                         static_cast<long long>(entries[tools[0].name]), qPrintable(tools[0].name),
                         static_cast<long long>(entries[tools[1].name]), qPrintable(tools[1].name));
            return 1;
        }
        // The ratio here is taken against the second tool of the group (zipinfo or 7zz), so that
        // tool always shows 1.00.
        const double reference = bench::median(wall[tools[1].name]);
        for (const Tool& tool : tools)
            std::printf("%-26s %-26s %10.3f %10.3f %10.1f %9lld %8.2f\n", qPrintable(what),
                        qPrintable(tool.name), bench::median(wall[tool.name]),
                        bench::median(cpu[tool.name]), peak[tool.name] / 1024.0,
                        static_cast<long long>(entries[tool.name]),
                        bench::median(wall[tool.name]) / reference);
    }

    // The window, in this process: the same ZIP, opened as a double-click opens it.
    vt::MemorySettingsStore settings;
    // Round 0 of the window is a warm-up as well.
    std::vector<double> first, whole;
    int ticks = 0, rows = 0;
    for (int round = 0; round <= rounds; ++round) {
        const WindowRun run = open_window(big_zip, settings, dir.path());
        // The window must show as many rows as the command-line listings counted, folders
        // included.
        if (run.whole_ms < 0 || run.rows != count + folders + 1) {
            std::fprintf(stderr, "the window listed %d rows\n", run.rows);
            return 1;
        }
        if (round == 0) continue;
        first.push_back(run.first_ms);
        whole.push_back(run.whole_ms);
        // Only the last round's ticks and rows are kept and printed, not a median.
        ticks = run.ticks;
        rows = run.rows;
    }
    std::printf("\narchive window, ZIP: first rows %.1f ms, whole listing %.1f ms (medians), "
                "%d rows, a 5 ms timer fired %d times during the last listing\n",
                bench::median(first), bench::median(whole), rows, ticks);
    return 0;
}
