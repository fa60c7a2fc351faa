/*
 * Helpers that run the built command-line program in a child process and inspect what it leaves on
 * disk. Each run gets the system environment with its config folder moved into the test's
 * temporary folder, VANTREL_PASSWORD removed, and any extra variables laid on top. ZIP archives
 * are read by extracting them with ZipCall into a throwaway folder and snapshotting that folder.
 */
#include "cli/cli_run.h"

#include "support/archive_fixtures.h"
#include "support/zip_call.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

namespace vt::test {

namespace {

// Extra values are inserted last, so they override both the system values and the two fixed
// changes.
QProcessEnvironment environment(const TempDir& dir, const QProcessEnvironment& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    env.remove("VANTREL_PASSWORD");
    for (const QString& k : extra.keys())
        env.insert(k, extra.value(k));
    return env;
}

} // namespace

// The returned QProcess has no parent, so the caller must wait for it and delete it.
QProcess* start_cli(const TempDir& dir, const QStringList& args, const QProcessEnvironment& extra) {
    auto* p = new QProcess;
    p->setProcessEnvironment(environment(dir, extra));
    p->setWorkingDirectory(dir.path());
    p->start(QStringLiteral(VANTREL_CLI), args);
    p->waitForStarted();
    return p;
}

// Gathers the contents of every file under the folder, including the entries inside .zip archives,
// into a set, so identical contents count once.
std::set<QByteArray> everything_held(const QString& folder) {
    std::set<QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int n = 0;
    while (it.hasNext()) {
        const QString f = it.next();
        if (!f.endsWith(".zip")) {
            out.insert(read_all(f));
            continue;
        }
        TempDir x;
        ZipCall z;
        z.archive_path = f;
        // Each archive gets its own numbered subfolder, so extractions never mix.
        z.target_folder = x.file(QString::number(++n));
        z.keep_folders = true;
        z.extract();
        for (const auto& [path, data] : snapshot(z.target_folder))
            out.insert(data);
    }
    return out;
}

QByteArray zip_entry(const QString& archive, const QString& name) {
    TempDir x;
    ZipCall z;
    z.archive_path = archive;
    z.target_folder = x.file("out");
    z.keep_folders = true;
    z.extract();
    // Snapshot keys are full paths, so the entry is looked up under the target folder joined with
    // its name; a missing entry yields an empty array.
    return snapshot(z.target_folder)[z.target_folder + u'/' + name];
}

CliResult cli(const TempDir& dir, const QStringList& args, const QString& cwd,
              const QByteArray& input, const QProcessEnvironment& extra) {
    QProcess p;
    p.setProcessEnvironment(environment(dir, extra));
    p.setWorkingDirectory(cwd.isEmpty() ? dir.path() : cwd);
    p.start(QStringLiteral(VANTREL_CLI), args);
    p.waitForStarted();
    // The write channel is closed even when no input is given, so a program reading stdin sees end
    // of input.
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    // A crashed or killed child is reported as exit code -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

CliResult cli_within_memory(const TempDir& dir, const QStringList& args, qint64 bytes) {
    QProcess p;
    p.setProcessEnvironment(environment(dir, {}));
    p.setWorkingDirectory(dir.path());
    // prlimit caps the child's address space at the given number of bytes.
    p.start(QStringLiteral("prlimit"),
            QStringList{QStringLiteral("--as=") + QString::number(bytes), QStringLiteral("--"),
                        QStringLiteral(VANTREL_CLI)} +
                args);
    p.waitForStarted();
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

std::map<QString, QByteArray> snapshot(const QString& folder, bool with_folders) {
    std::map<QString, QByteArray> out;
    QDirIterator it(folder,
                    (with_folders ? QDir::AllEntries | QDir::NoDotAndDotDot : QDir::Files) |
                        QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // Folders appear only when with_folders is set, and their value is the '<folder>' marker.
        out[f] = QFileInfo(f).isFile() ? read_all(f) : QByteArray("<folder>");
    }
    return out;
}

} // namespace vt::test
