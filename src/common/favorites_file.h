#pragma once

#include <QString>
#include <QStringList>

namespace vt {

// favorites.txt: one folder path per line, each line ended by CR LF, nothing else.
// A missing or unreadable file gives no favourites; blank lines are passed over.
QStringList read_favorites(const QString& file);
// Replaces the file atomically (a crash mid-write leaves the old file); false on failure.
bool write_favorites(const QString& file, const QStringList& folders);

} // namespace vt
