/*
 * Deletes one original for OriginalsDeleter and sorts any failure into two cases: a refusal is
 * logged and the file stays, while anything else asks whether to go on.
 */
#include "archive/ops/originals.h"

#include "common/errors.h"
#include "common/file_system.h"
#include "common/paths.h"

namespace vt {

bool OriginalsDeleter::remove(const QString& path) {
    // Once the user has answered No, every later call keeps its file.
    if (m_ending) return false;
    FileSystem& fs = file_system();
    // A file that is already gone counts as removed.
    if (!fs.file_exists(path)) return true;
    // This is exact equality, so a file with the system bit plus any other attribute is not spared
    // by this test.
    if (fs.attributes(path) == kAttrSystem) return true;
    FsResult r = fs.set_attributes(path, kAttrNormal);
    // Removal is tried only when clearing the attributes succeeded; either failure falls through
    // to the handling below.
    if (r.ok()) r = fs.remove_file(short_path(path));
    if (r.ok()) return true;
    if (r.code == kPathFileAccessError || r.code == kPermissionDenied) {
        m_ctx.report.problem(QStringLiteral("Kept ") + path + QStringLiteral(": ") + r.why);
        return false;
    }
    const Answer a =
        m_ctx.ask.message_box(QStringLiteral("Unexpected Error %1").arg(r.code) + QChar(13) +
                                  QStringLiteral("Do you want to try to continue?"),
                              QStringLiteral("Uh oh!"), MsgIcon::Critical, MsgButtons::YesNo);
    // Yes leaves the deleter running, but this file is still kept.
    if (a == Answer::No) m_ending = true;
    return false;
}

} // namespace vt
