// Browsing at collection scale: a folder of 50,000 files in the file list, bulk selection over
// it, a tree of 100,000 files into the batch list, and a refresh after 1,000 files vanished.
// Each figure is printed beside a reference tool doing the same file-system work.

#include "app/frm_vantrel.h"
#include "browse/batch_list_model.h"
#include "browse/file_list_model.h"
#include "common/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Converts the timer's nanoseconds to milliseconds with a fraction, so 1,500,000 ns gives 1.5.
double ms(QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// Makes the folder and its parents, then writes count files named prefix plus a six-digit
// zero-padded index (game000042.nes), each holding only the four header bytes.
void make_files(const QString& folder, int count, const char* prefix) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/%1%2.nes")
                             .arg(QString::fromLatin1(prefix))
                             .arg(i, 6, 10, QChar(u'0')));
        f.open(QIODevice::WriteOnly);
        f.write("NES\x1a", 4);
    }
}

// Times the whole shell invocation, so each reference figure includes the cost of starting the
// shell and its pipeline.
double reference_ms(const QString& command) {
    QElapsedTimer t;
    t.start();
    QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return ms(t);
}

// Prints one aligned row: the description padded to 52 columns, then both times to one decimal.
void row(const char* what, double ours, const char* ref_name, double ref) {
    std::printf("%-52s %9.1f ms   %-22s %9.1f ms\n", what, ours, ref_name, ref);
}

} // namespace

int main(int argc, char** argv) {
    // Falls back to the offscreen platform only when none is set, so a display can still be chosen
    // from the environment; it has to be set before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vt::frmVantrel::prepare_application();
    // Every file made below is removed with this folder when main returns.
    QTemporaryDir dir;
    const QString flat = dir.filePath("flat");
    const QString tree = dir.filePath("tree");
    std::printf("creating 50,000 + 100,000 files under %s ...\n", qPrintable(dir.path()));
    make_files(flat, 50000, "game");
    // There are 100 subfolders, set0 to set99, with 1,000 files each, giving the tree's 100,000
    // files.
    for (int f = 0; f < 100; ++f)
        make_files(tree + QStringLiteral("/set%1").arg(f), 1000, "rom");

    vt::MemorySettingsStore settings;
    vt::NoSecretStore secrets;
    vt::AppContext ctx;
    ctx.program_folder = dir.filePath("program");
    ctx.settings = &settings;
    ctx.secrets = &secrets;
    ctx.start_folder = dir.path();
    // Answers every dialog without input: message boxes return Ok and every other prompt returns
    // empty, as if cancelled, so no step waits on a user.
    struct Quiet : vt::Dialogs {
        vt::Answer message_box(const QString&, const QString&, vt::MsgIcon,
                               vt::MsgButtons) override {
            return vt::Answer::Ok;
        }
        std::optional<QString> input_box(const QString&, const QString&, const QString&) override {
            return {};
        }
        std::optional<QString> browse_for_folder(const QString&, const QString&) override {
            return {};
        }
        std::optional<QString> open_file(const QString&, const QString&, const QString&) override {
            return {};
        }
        std::optional<QString> save_file(const QString&, const QString&, const QString&) override {
            return {};
        }
        std::optional<int> choose_attributes() override { return {}; }
        std::optional<vt::FindReplace> find_and_replace() override { return {}; }
    } quiet;
    ctx.dialogs = &quiet;
    vt::frmVantrel w(ctx);
    w.show();
    // Lets the window settle before any timing starts.
    app.processEvents();

    std::printf("\n%-52s %12s   %-22s %12s\n", "Vantrel", "time", "reference", "time");
    QElapsedTimer t;
    t.start();
    w.set_file_list_path(flat);
    app.processEvents(); // the list paints its first page
    row("file list shows a folder of 50,000 files", ms(t), "ls -f | wc -l",
        reference_ms(QStringLiteral("ls -f '%1' | wc -l >/dev/null").arg(flat)));

    // Finds the status bar panel holding the selection summary by its object name.
    auto* summary = w.findChild<QLabel*>(QStringLiteral("StatusBarPanel2"));
    // Each action runs through a member-function pointer and is timed together with the events it
    // queues. Reverse runs twice, so the second call turns the empty selection back into a full
    // one. The reference column shows "-" and 0.
    for (const auto& [name, fn] :
         std::initializer_list<std::pair<const char*, void (vt::frmVantrel::*)()>>{
             {"select All over 50,000 entries", &vt::frmVantrel::select_all},
             {"select Reverse over 50,000 entries", &vt::frmVantrel::select_reverse},
             {"select Reverse again", &vt::frmVantrel::select_reverse},
             {"select None over 50,000 entries", &vt::frmVantrel::select_none}}) {
        t.restart();
        (w.*fn)();
        app.processEvents();
        row(name, ms(t), "-", 0);
    }
    // The comma operator runs select_all before the label is read, so the summary printed is the
    // one for every entry selected.
    std::printf("  summary after All: %s\n", qPrintable((w.select_all(), summary->text())));

    // Ticks only advance while the event loop runs during add_folder_to_batch, so the count shows
    // how often the window could still handle events.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    t.restart();
    w.add_folder_to_batch(tree);
    const double add_ms = ms(t);
    ticker.stop();
    row("add a tree of 100,000 files to the batch list", add_ms, "find -type f | wc -l",
        reference_ms(QStringLiteral("find '%1' -type f | wc -l >/dev/null").arg(tree)));
    std::printf("  items: %d; the window's event loop turned %d times (20 ms timer) meanwhile\n",
                w.batch_model()->count(), ticks);

    // In each of the 100 sets this deletes the indices i*97 for i from 0 to 9 (rom000000,
    // rom000097 through rom000873), spreading the 1,000 vanished files across every folder.
    for (int f = 0; f < 100; ++f)
        for (int i = 0; i < 10; ++i)
            QFile::remove(
                tree + QStringLiteral("/set%1/rom%2.nes").arg(f).arg(i * 97, 6, 10, QChar(u'0')));
    t.restart();
    // No processEvents follows this call, so only the work done inside refresh_views itself is
    // timed.
    w.refresh_views();
    row("refresh_views: 100,000 items, 1,000 files vanished", ms(t), "find -type f | wc -l",
        reference_ms(QStringLiteral("find '%1' -type f | wc -l >/dev/null").arg(tree)));
    std::printf("  items left: %d\n", w.batch_model()->count());
    w.hide();
    return 0;
}
