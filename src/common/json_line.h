#pragma once

#include <QJsonObject>
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace vt {

// An object as one line of JSON, as the command line's --json prints them: compact, every
// character a string may hold escaped (quotes, backslashes, line breaks, control characters),
// no line break inside. Text is UTF-8 once written out; names the program holds with U+FFFD for
// bytes that were not UTF-8 keep it.
QString json_line(const QJsonObject& object);

// A string as JSON text (quotes included), appended as UTF-8: the same bytes json_line writes
// for it, for lines written by hand where thousands go out a second.
void append_json_text(QByteArray& out, QStringView text);

} // namespace vt
