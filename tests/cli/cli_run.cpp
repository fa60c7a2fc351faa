#include "cli/cli_run.h"

#include "support/archive_fixtures.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

namespace vt::test {

CliResult cli(const TempDir& dir, const QStringList& args, const QString& cwd,
              const QByteArray& input, const QProcessEnvironment& extra) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    env.remove("VANTREL_PASSWORD");
    for (const QString& k : extra.keys())
        env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd.isEmpty() ? dir.path() : cwd);
    p.start(QStringLiteral(VANTREL_CLI), args);
    p.waitForStarted();
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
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
        out[f] = QFileInfo(f).isFile() ? read_all(f) : QByteArray("<folder>");
    }
    return out;
}

} // namespace vt::test
