#pragma once

#include <QString>

namespace vt {

// The kinds of archive the program tells apart. The one place that decides a file's kind: by
// its extension, in any case, exactly as written (an archive renamed "x.zip.bad" is no archive).
enum class ArchiveKind { Zip, Rar, SevenZip, Other };

ArchiveKind archive_kind(const QString& path);

// The kind's name as messages say it: "ZIP", "RAR", "7z" ("" for other files).
QString archive_kind_name(ArchiveKind kind);
// The extension a new archive of the kind is named with: ".zip", ".rar", ".7z" ("" for other).
QString archive_extension(ArchiveKind kind);

} // namespace vt
