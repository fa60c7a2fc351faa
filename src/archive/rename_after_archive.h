#pragma once

#include <QString>

#include <utility>

namespace vt {

// "Rename Files after Archive": the new path of a file extracted from `archive` into `folder`
// (folder + the archive's base name + the file's extension), as a pair (extracted path, new
// path) in the chosen case: 0 lower, 1 upper, other as it is. The case changes the file names
// only, so that the folders still exist.
std::pair<QString, QString> rename_after_archive(const QString& extracted, const QString& archive,
                                                 const QString& folder, int case_choice);

} // namespace vt
