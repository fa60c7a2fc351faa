#pragma once

#include <QByteArray>
#include <QString>

namespace vt {

// Text as a terminal may safely show it: no character of it can move the cursor, change the
// colours or send the terminal a command, nor turn the text round. Every control character (C0,
// DEL, C1) and every bidirectional or line mark is written as an escape: \n, \t, \r, \xNN (C0
// and DEL), \uNNNN (the others).
//
// A name keeps every one of its characters on one line, and a backslash is doubled where it
// would otherwise read as the start of an escape, so the escaped text says exactly one name.
QString escaped_name(const QString& name);

// A line of the program's own text that may hold names: as escaped_name, except that the line
// breaks the program's texts use ("\r\n" and a lone "\r") become line ends and backslashes stay
// as they are (a message is read, not parsed back).
QString escaped_lines(const QString& text);

// An archive entry's name as shown: the text the archive's bytes stand for (a legacy code page's
// name as the back end converted it), escaped as escaped_name. Bytes that are not valid UTF-8 and
// were not converted (or were marked UTF-8) are shown as \xNN, byte for byte.
QString shown_entry_name(const QByteArray& raw, bool utf8, const QString& converted);

// The text of an entry's name for data (JSON): the bytes read as UTF-8 where they are valid
// UTF-8, else the converted name (else the bytes with U+FFFD for those that are not UTF-8).
QString entry_name_text(const QByteArray& raw, const QString& converted);

// Whether `raw` is the whole of the name `text` says: the bytes are valid UTF-8 and spell it.
// When not, a listing gives the bytes too.
bool name_bytes_are_text(const QByteArray& raw, const QString& text);

// A count with its noun, in the singular for one: "1 ROM", "2 ROMs", "0 games".
QString counted(qint64 n, const QString& one, const QString& many);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const QByteArray& bytes);

} // namespace vt
