#pragma once

#include <QString>

// The rules that give a file its new name. Each takes and returns a file name (no folder) and
// touches nothing on the disk.

namespace vt {

// Lower-cases the name, then capitalises its first character and every character that follows
// "_", " " or "(". Nothing else starts a word: a hyphen, a dot or a digit does not, and the
// extension gets no capital of its own. A name shorter than two characters is upper-cased.
QString capital_case_name(const QString& name);

// A blank before every capital letter A to Z and every hyphen of the base name that does not
// already follow a blank; never before the first character, and never in the extension.
QString inserted_spaces_name(const QString& name);

// The name without any blank, the extension included.
QString removed_spaces_name(const QString& name);

// Every occurrence of `find` replaced by `replacement`, from left to right and without
// overlap: each occurrence of the original name is replaced once. An empty `find` matches
// nothing.
QString replaced_name(const QString& name, const QString& find, const QString& replacement,
                      Qt::CaseSensitivity cs);

// Whether a rule's result can name a file in the same folder: not empty, not "." or "..", and
// without a folder separator (either slash) or a NUL.
bool is_plain_file_name(const QString& name);

// The archive name an archive holding the one entry `entry_name` gets: the entry's file-name
// part (after its last separator) without its extension, and ".zip". "" for an entry that
// gives no base name (a folder entry such as "Game/", or a name such as ".nes").
QString archived_file_name(const QString& entry_name);

} // namespace vt
