/*
 * Builds argument lists for the RAR archiver and runs it as a child process in its own folder,
 * waiting for it to end. The password travels in the child's RAR environment variable, and a
 * cancel token is polled while it runs. It also writes the list files that the add command reads
 * names from.
 */
#include "archive/rar/rar.h"

#include "common/disk.h"

#include <QFile>
#include <QProcess>

namespace vt {

namespace {
// Every add and extract command carries these switches; the test command takes only -inul.
const QStringList kQuiet = {QStringLiteral("-inul"), QStringLiteral("-y"), QStringLiteral("-o+"),
                            QStringLiteral("-ed")};

QStringList add_command(bool) {
    // Never "-r": the files are named one by one, and recursing would let a plain name pick up
    // files of the same name in sub folders that the user never chose.
    return QStringList{QStringLiteral("a")} + kQuiet + QStringList{QStringLiteral("-ep1")};
}
} // namespace

QStringList rar_add_list_args(bool keep_folders, const QString& archive, const QString& list) {
    // The @ prefix makes the archiver read file names from the list file, one per line.
    return add_command(keep_folders) + QStringList{archive, QStringLiteral("@") + list};
}

QStringList rar_add_files_args(bool keep_folders, const QString& archive,
                               const QStringList& files) {
    return add_command(keep_folders) + QStringList{archive} + files;
}

QStringList rar_extract_args(bool keep_folders, bool only_roms, const QString& archive,
                             const QString& target) {
    // x keeps the stored folders; e with -ep and -ep1 puts every file straight into the target.
    QStringList args = keep_folders ? QStringList{QStringLiteral("x")}
                                    : QStringList{QStringLiteral("e"), QStringLiteral("-ep"),
                                                  QStringLiteral("-ep1")};
    args += kQuiet;
    // A relative list name, found in the working folder that run_and_wait sets, unless the caller
    // rewrites this argument.
    if (only_roms) args << QStringLiteral("-x@exclude.txt");
    return args + QStringList{archive, target};
}

QStringList rar_test_args(const QString& archive) {
    return {QStringLiteral("t"), QStringLiteral("-inul"), archive};
}

QString rar_password_switch(const QString& password) {
    // An empty password gives an empty string, so no -p switch is formed.
    return password.isEmpty() ? QString() : QStringLiteral("-p") + password;
}

RunResult run_and_wait(const QString& program, const QStringList& args, const QString& folder,
                       const QString& password, const CancelToken& cancel) {
    RunResult result;
    QProcess child;
    child.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so an inherited RAR variable never carries its own switches into this run.
    env.remove(QStringLiteral("RAR"));
    if (!password.isEmpty()) env.insert(QStringLiteral("RAR"), rar_password_switch(password));
    child.setProcessEnvironment(env);
    // Error output passes through to this process. Output and input go to the null device, so a
    // prompt reads nothing and output cannot fill a pipe.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(program, args);
    // -1 waits with no time limit. A failed start leaves started false and records Qt's reason.
    if (!child.waitForStarted(-1)) {
        result.error = child.errorString();
        return result;
    }
    result.started = true;
    // Looked at every tenth of a second: a stop ends the archiver at once.
    while (!child.waitForFinished(100)) {
        // A child that ended between polls leaves the loop here.
        if (child.state() == QProcess::NotRunning) break;
        if (cancel.requested()) {
            // Killed and then reaped, so no child outlives the call. exit_code stays at -1.
            child.kill();
            child.waitForFinished(-1);
            result.stopped = true;
            return result;
        }
    }
    result.crashed = child.exitStatus() == QProcess::CrashExit;
    result.exit_code = child.exitCode();
    // error is filled only on a crash. A nonzero exit code alone leaves it empty.
    if (result.crashed) result.error = child.errorString();
    return result;
}

bool write_list_file(const QString& file, const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += QFile::encodeName(line) + "\r\n";
    return write_whole_file(file, bytes).ok();
}

} // namespace vt
