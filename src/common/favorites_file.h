#pragma once

#include <QString>
#include <QStringList>

namespace vt {

// favorites.txt: one folder path per line, each line ended by CR LF, nothing else.
// A missing or unreadable file gives no favourites; blank lines are passed over.
QStringList read_favorites(const QString& file);
// Replaces the file atomically (a crash mid-write leaves the old file); false on failure.
bool write_favorites(const QString& file, const QStringList& folders);

// Where favorites.txt is read and written. A copy of the program that keeps its list beside
// itself (a portable one) goes on doing so while that file can be written; otherwise the list
// lives in the configuration folder, beside the settings. Once the list beside the program had
// to be written to the configuration folder, that newer list is the one read.
struct FavoritesPlace {
    QString read;
    QString write;
};
FavoritesPlace favorites_place(const QString& program_folder, const QString& config_folder);

// Writes the list to its place, or to the configuration folder when its place cannot be
// written; "" when it was saved, else why not.
QString save_favorites(const FavoritesPlace& place, const QString& config_folder,
                       const QStringList& folders);

} // namespace vt
