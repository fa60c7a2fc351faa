/*
 * Runs the compress step: zip_files copies the host's options into the session and the Zip, then
 * makes one archive for the whole selection or one archive per selected file. ZIP archives go
 * through Zip::compress; RAR archives go through the external archiver in run_rar, which tests the
 * new archive before any original is deleted. Each step's result goes through record, so the
 * message at the end reports only the last failure. session.operation_kind stays kCompressing from
 * the start of zip_files until each exit path sets it back to kNoOperation.
 */
#include "archive/compress.h"

#include "archive/engine_events.h"
#include "archive/rar.h"
#include "archive/zip.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "common/host.h"
#include "common/paths.h"
#include "common/wildcard.h"

#include <QDirIterator>

namespace vt {

namespace {

const QString kNothingSelected = QStringLiteral("You didn't select any files to ZIP!");

void whoops(Host& host, const QString& text) {
    host.message_box(text, QStringLiteral("Whoops!"), MsgIcon::Exclamation, MsgButtons::Ok);
}

void unexpected_error(Host& host, int number) {
    host.message_box(QStringLiteral("Error %1").arg(number), QStringLiteral("Unexpected Error"),
                     MsgIcon::Critical, MsgButtons::Ok);
}

// One archiver run, then a test run before anything is deleted. Returns the run's result.
int run_rar(Host& host, ArchiveSession& session, const QStringList& args, const QString& archive,
            const QString& password, const QStringList& originals) {
    const QString rar = host.rar_path();
    const QString folder = folder_part(rar);
    const RunResult run = run_and_wait(short_path(rar), args, folder, password);
    host.process_events();
    // A failure to start and a failing exit code each get their own log text and their own
    // returned number.
    if (!run.started) {
        host.add_to_log(QStringLiteral("Failed: ") + archive +
                        QStringLiteral(" (the RAR archiver could not be started: ") + run.error +
                        u')');
        return kArchiverNotStarted;
    }
    if (!run.ok()) {
        host.add_to_log(
            QStringLiteral("Failed: ") + archive +
            QStringLiteral(" (the RAR archiver ended with code %1)").arg(run.exit_code));
        return kArchiverFailed;
    }
    // Originals are deleted only when the delete option is on and the caller passed some. A second
    // archiver run with the same folder and password tests the archive first, and any failure
    // keeps every original.
    if (session.options.chkDeleteFiles && !originals.isEmpty()) {
        // Originals go only once the new archive tests sound.
        const RunResult test =
            run_and_wait(short_path(rar), rar_test_args(archive), folder, password);
        if (!test.ok()) {
            host.add_to_log(QStringLiteral("Kept the originals: ") + archive +
                            QStringLiteral(" did not test sound"));
            return kVerifyFailed;
        }
        // The info file is never deleted, even when it was selected among the originals.
        for (const QString& original : originals)
            if (original != session.options.txtInfoFile) delete_original(host, session, original);
    }
    return kArchiveOk;
}

void log_failure(Host& host, const Zip& zip, int result) {
    // Successes and stops are not logged here; a stop is reported once, at the end of zip_files.
    // The Zip's own error text is used in place of the generic text for the number when it has
    // one.
    if (result == kArchiveOk || result == kStopped) return;
    host.add_to_log(QStringLiteral("Failed: ") + zip.archive_path +
                    QStringLiteral(" (Error #%1: ").arg(result) +
                    (zip.last_error().isEmpty() ? result_text(result) : zip.last_error()) + u')');
}

} // namespace

// A name that starts with a dot never applies. Without wildcards the named file must exist. With
// wildcards, the folder part (the current folder when there is none) is scanned for a file whose
// name matches, so "C:\Info\*.txt" applies when that folder holds readme.txt.
bool info_file_applies(const Options& o) {
    if (!o.chkInfoFile || o.txtInfoFile.isEmpty()) return false;
    const QString name = file_part(o.txtInfoFile);
    if (name.startsWith(u'.')) return false;
    if (!has_wildcard(name)) return file_system().file_exists(o.txtInfoFile);
    QDirIterator it(folder_part(o.txtInfoFile).isEmpty() ? QStringLiteral(".")
                                                         : folder_part(o.txtInfoFile),
                    QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (wildcard_match(name, it.fileName())) return true;
    }
    return false;
}

QString individual_archive_path(const QString& folder, const QString& file, bool keep_extension,
                                const QString& type, int case_choice) {
    const QString name = keep_extension ? file_part(file) : base_name(file);
    // The type is always lowercased here. For example, folder "D:\Roms", file "C:\in\Game.nes",
    // type "ZIP" and case 1 give "D:\Roms\GAME.ZIP"; keeping the extension with any other case
    // choice gives "Game.nes.zip".
    QString archive = name + u'.' + type.toLower();
    // The case choice changes the file name only, so that the folder still exists.
    if (case_choice == 0)
        archive = archive.toLower();
    else if (case_choice == 1)
        archive = archive.toUpper();
    return with_backslash(folder) + archive;
}

void zip_files(Host& host, Zip& zip, ArchiveSession& session) {
    // Start.
    session.operation_kind = kCompressing;
    host.set_stop_requested(false);
    // The options are read once and kept in the session for the whole run. Verification is on
    // exactly when originals are to be deleted.
    const Options o = host.options();
    session.options = o;
    zip.keep_folders = o.chkUseZIPPaths;
    zip.compression_level = o.sliCompression;
    zip.password = o.chkZIPPassword ? o.txtZIPPassword : QString();
    zip.verify_files = o.chkDeleteFiles;
    attach_events(host, zip, session);
    const QStringList files = host.selected_filenames();
    session.selected_count = files.size();
    session.files_done = 1;
    host.clear_log();

    int last_failure = kArchiveOk; // the run's last failure, reported at the end
    // Only the last failure survives: the results ok, 5 and ok end the run with 5.
    const auto record = [&](int result) {
        if (result != kArchiveOk) last_failure = result;
    };
    // This is empty when the password box is unchecked.
    const QString password = zip.password;

    // This returns before protect_form, so there is no form to release.
    if (files.isEmpty()) {
        whoops(host, kNothingSelected);
        session.operation_kind = kNoOperation;
        return;
    }

    if (o.radOneZIP) {
        QString specs;
        // The specs are names separated by CR, with the info file first, for example info, CR, a,
        // CR, b.
        if (info_file_applies(o)) specs = o.txtInfoFile + QChar(13);
        specs += files.join(QChar(13));
        zip.file_specs = specs;
        const auto chosen =
            host.save_file(QStringLiteral("Where do you want to Archive the files?"),
                           QStringLiteral("Zip Files|*.zip|Rar Files|*.rar"), QString());
        // Cancelling the dialog also returns before the form is protected.
        if (!chosen) {
            session.operation_kind = kNoOperation;
            return;
        }
        zip.archive_path = *chosen;
        host.protect_form();
        QString shown = specs;
        shown.replace(QChar(13), QStringLiteral("\r\n"));
        host.add_to_log(QStringLiteral("Archiving files: ") + shown + QStringLiteral(" to ") +
                        zip.archive_path);
        // The kind follows the chosen file's extension. Any other extension, or RAR with no
        // archiver found, writes nothing and records no failure.
        const QString type = extension_part(zip.archive_path).toUpper();
        if (type == u"ZIP") {
            const int result = zip.compress(0);
            log_failure(host, zip, result);
            record(result);
        } else if (type == u"RAR" && !host.rar_path().isEmpty()) {
            // The archiver reads its members from files.txt beside it, one spec per line, the info
            // file included.
            const QString list =
                with_backslash(folder_part(host.rar_path())) + QStringLiteral("files.txt");
            if (!write_list_file(list, specs.split(QChar(13)))) {
                unexpected_error(host, kPathFileAccessError);
            } else {
                host.set_status(QStringLiteral("Compressing"));
                // Only the selected files count as originals, so the info file is never passed for
                // deletion.
                record(run_rar(host, session, rar_add_list_args(zip.keep_folders, zip.archive_path),
                               zip.archive_path, password, files));
            }
        }
    } else {
        host.protect_form();
        QString folder;
        const QString type =
            o.cmbCompressionType == 1 ? QStringLiteral("RAR") : QStringLiteral("ZIP");
        const bool info = info_file_applies(o);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString& path = files[i];
            // With the same-folder option each file's archive goes beside that file. Otherwise the
            // folder is asked for once and kept for the rest of the run.
            if (o.chkSaveZIPsinSameFolder) folder = with_backslash(folder_part(path));
            zip.file_specs = path;
            // For ZIP, the info file joins each file's specs, followed by a trailing CR.
            if (info) zip.file_specs += QChar(13) + o.txtInfoFile + QChar(13);
            if (folder.isEmpty()) {
                const auto picked = host.browse_for_folder(
                    QStringLiteral("Select the folder you store the ZIP files in."), QString());
                // Cancelling or picking nothing ends the loop, and archives already made stay.
                if (!picked || picked->isEmpty()) break;
                folder = with_backslash(trim_at_nul(*picked));
            }
            zip.archive_path = individual_archive_path(folder, path, o.chkUseOriginalExtensions,
                                                       type, o.cmbFileCase);
            if (i == 0)
                host.add_to_log(QStringLiteral("Individually Archiving the Following Files to ") +
                                folder);
            host.add_to_log(zip.file_specs);
            if (type == u"ZIP") {
                const int result = zip.compress(0);
                log_failure(host, zip, result);
                record(result);
            } else if (!host.rar_path().isEmpty()) {
                host.set_status(QStringLiteral("Compressing ") + zip.file_specs);
                QStringList members = {path};
                if (info) members << o.txtInfoFile;
                record(run_rar(host, session,
                               rar_add_files_args(zip.keep_folders, zip.archive_path, members),
                               zip.archive_path, password, {path}));
            }
            // A stop is seen only between files, so the current archive is finished first.
            if (session.abort_requested || host.stop_requested()) break;
        }
    }

    // End steps.
    host.release_form();
    host.set_status(host.idle_status_text());
    host.refresh_views();
    host.update_count();
    host.beep();
    // The stop message shows only when the stop was the last failure recorded.
    if (last_failure == kStopped) {
        host.message_box(QStringLiteral("The current process has been stopped"),
                         QStringLiteral("Abort"), MsgIcon::Information, MsgButtons::Ok);
    } else if (last_failure != kArchiveOk) {
        host.message_box(
            QStringLiteral("Error #%1 occurred while unzipping the files.").arg(last_failure) +
                QChar(13) + QStringLiteral("The zip file may not have been created."),
            QStringLiteral("Warning"), MsgIcon::Exclamation, MsgButtons::Ok);
    }
    session.operation_kind = kNoOperation;
}

} // namespace vt
