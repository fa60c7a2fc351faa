/*
 * Builds the pair of paths for renaming an extracted file after its archive. The new path joins
 * the target folder, the archive's base name and the extracted file's extension. Both paths then
 * get the chosen case, applied to the file-name part only.
 */
#include "archive/rename_after_archive.h"

#include "common/paths.h"

namespace vt {

namespace {

QString with_case(const QString& path, int choice) {
    const QString folder = folder_part(path), name = file_part(path);
    if (choice == 0) return folder + name.toLower();
    if (choice == 1) return folder + name.toUpper();
    // Any choice other than 0 or 1 returns the path unchanged.
    return path;
}

} // namespace

std::pair<QString, QString> rename_after_archive(const QString& extracted, const QString& archive,
                                                 const QString& folder, int case_choice) {
    const QString renamed =
        with_backslash(folder) + base_name(archive) + u'.' + extension_part(extracted);
    return {with_case(extracted, case_choice), with_case(renamed, case_choice)};
}

} // namespace vt
