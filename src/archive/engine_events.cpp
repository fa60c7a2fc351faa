/*
 * Turns the ZIP engine's per-file progress and listing events into status-line text, file counts,
 * deletion of compressed originals and rename pairs for extracted files, all kept in one
 * ArchiveSession. attach_events installs three callbacks on the Zip that capture the Host, the Zip
 * and the session by reference, so all three must outlive any operation that may fire them.
 * on_file_progress does its bookkeeping only at 100 percent and then redraws the status line for
 * the three known operations. A No to the question after a failed deletion sets abort_requested,
 * which the Zip reads back through cancel_requested.
 */
#include "archive/engine_events.h"

#include "archive/zip.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "common/host.h"
#include "common/paths.h"

namespace vt {

// Rounds percent / 10 with halves going to the even number: 45 gives 4 (rest 5, whole 4 is even),
// 55 gives 6, 47 gives 5 and 100 gives 10.
int progress_bars(int percent) {
    const int whole = percent / 10, rest = percent % 10;
    if (rest > 5 || (rest == 5 && whole % 2 == 1)) return whole + 1;
    return whole;
}

QString progress_bar_text(int percent) {
    // The clamp keeps the text at ten characters between the brackets even for a percent outside
    // 0..100.
    const int bars = std::clamp(progress_bars(percent), 0, 10);
    return u'[' + QString(bars, u'|') + QString(10 - bars, u'.') + u']';
}

namespace {

// Ask whether to go on after an unexpected failure; No ends the program once the operation
// has stopped.
void unexpected(Host& host, ArchiveSession& session, int number) {
    const Answer a =
        host.message_box(QStringLiteral("Unexpected Error %1").arg(number) + QChar(13) +
                             QStringLiteral("Do you want to try to continue?"),
                         QStringLiteral("Uh oh!"), MsgIcon::Critical, MsgButtons::YesNo);
    if (a == Answer::No) {
        session.abort_requested = true;
        host.end_program();
    }
}

// Case of a renamed file: the file name only, so that the folder still exists.
QString with_case(const QString& path, int choice) {
    const QString folder = folder_part(path), name = file_part(path);
    // Any choice other than 0 or 1 leaves the path exactly as it is.
    if (choice == 0) return folder + name.toLower();
    if (choice == 1) return folder + name.toUpper();
    return path;
}

} // namespace

void delete_original(Host& host, ArchiveSession& session, const QString& path) {
    FileSystem& fs = file_system();
    if (!fs.file_exists(path)) return;
    if (fs.attributes(path) == kAttrSystem) return;
    FsResult r = fs.set_attributes(path, kAttrNormal);
    if (r.ok()) r = fs.remove_file(short_path(path));
    if (r.ok()) return;
    // These two codes mean the file system refused, so the file is kept and the refusal only
    // logged; any other error code leads to the Yes/No question.
    if (r.error == kPathFileAccessError || r.error == kPermissionDenied) {
        host.add_to_log(QStringLiteral("Kept ") + path + QStringLiteral(": ") + r.message);
        return;
    }
    unexpected(host, session, r.error);
}

void on_file_progress(Host& host, const Zip& zip, ArchiveSession& session, const QString& path,
                      int percent) {
    const QString folder = with_backslash(zip.target_folder);
    const Options& o = session.options;
    if (percent == 100) {
        if (session.operation_kind == kCompressing) {
            if (path != o.txtInfoFile) {
                // The info file goes into the archive too but is not one of the selected files, so
                // it is neither counted nor deleted. The count is capped at selected_count so the
                // status line never reads more than N of N.
                ++session.files_done;
                if (session.files_done > session.selected_count)
                    session.files_done = session.selected_count;
            }
            if (o.chkDeleteFiles && path != o.txtInfoFile) delete_original(host, session, path);
        } else if (session.operation_kind == kUncompressing && o.chkRenameFiles) {
            const QString ext = extension_part(path);
            // Example: archive .../Docs.zip and extracted entry readme.TXT give <target>/Docs.TXT.
            // The pair is only stored here and nothing is renamed yet.
            const QString renamed = folder + base_name(zip.archive_path) + u'.' + ext;
            session.pending_renames.emplace_back(with_case(path, o.cmbUnzipCase),
                                                 with_case(renamed, o.cmbUnzipCase));
        }
    }
    // For file 3 of 10 at 50 percent, compressing shows "Zipping File 3 of 10 [|||||.....]" with
    // one space before the bar.
    const QString bar = QStringLiteral(" ") + progress_bar_text(percent);
    const auto counted = [&](const char* verb) {
        return QString::fromLatin1(verb) +
               QStringLiteral(" File %1 of %2")
                   .arg(session.files_done)
                   .arg(session.selected_count) +
               bar;
    };
    switch (session.operation_kind) {
    case kCompressing:
        host.set_status(counted("Zipping"));
        break;
    case kUncompressing:
        host.set_status(QStringLiteral("Unzipping ") + path + bar);
        break;
    case kRecompressing:
        host.set_status(counted("Rezipping"));
        break;
    default:
        break;
    }
}

void on_entry_listed(ArchiveSession& session, const QString& name, std::int64_t size) {
    session.listed_names << name;
    session.listed_bytes += double(size);
}

void attach_events(Host& host, Zip& zip, ArchiveSession& session) {
    // Cleared first, so that a No given during an earlier operation does not cancel this one.
    session.abort_requested = false;
    zip.file_progress = [&host, &zip, &session](const QString& path, int percent) {
        on_file_progress(host, zip, session, path, percent);
    };
    zip.entry_listed = [&session](const QString& name, std::int64_t size) {
        on_entry_listed(session, name, size);
    };
    // The Zip polls this; it turns true once the user has answered No after an unexpected error.
    zip.cancel_requested = [&session] { return session.abort_requested; };
}

} // namespace vt
