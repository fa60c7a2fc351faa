#pragma once

#include <QString>

// Small helpers that take paths apart and ask the file system simple questions.
//
// Both '/' and '\' count as folder separators when a path is taken apart, so paths written
// either way work; joining writes the platform's own separator (kSeparator).

namespace vt {

class Dialogs;

#ifdef Q_OS_WIN
inline constexpr QChar kSeparator = u'\\';
#else
inline constexpr QChar kSeparator = u'/';
#endif

inline bool is_separator(QChar c) {
    return c == u'/' || c == u'\\';
}

// `text` up to, not including, its first NUL character.
QString trim_at_nul(const QString& text);

// True for an archive of a kind the program reads (archive_kind: ZIP, RAR, 7z).
bool is_archive(const QString& path);

// True when a directory search for `path` finds a visible entry: a file or folder that is not
// hidden. The file name may hold the wildcards '*' and '?', matched without regard to case.
bool path_exists(const QString& path);

// The text after the last separator; all of `path` when it holds none.
QString file_part(const QString& path);

// The text after the last dot of the file name; empty when the file name holds no dot.
QString extension_part(const QString& path);

// The file name without its last dot and extension.
QString base_name(const QString& path);

// The folder part of `path`, with its trailing separator ("" when there is none).
QString folder_part(const QString& path);

// `path` with a separator appended when its last character is not one.
QString with_backslash(const QString& path);

// Short (8.3) names do not exist here: the path names the file as it is.
QString short_path(const QString& path);

// The system's temporary folder with a trailing separator. When the system cannot name one,
// tells the user "Unable to create temporary file!" and returns "".
QString temp_folder(Dialogs& dialogs);

// Removes every \ / : * ? < > | and " from `name`, in place.
void strip_invalid_chars(QString& name);

} // namespace vt
