#pragma once

#include <QIcon>
#include <QObject>

#include <map>

namespace vt {

// The small images of the batch list, under the keys "folder", "file", "rar", "zip", "7z", "rom"
// and "lt", and the file list's "tz" (a TorrentZip archive) and "blank": from the desktop's icon
// theme where it has them, otherwise drawn here.
class ImageList : public QObject {
    Q_OBJECT
public:
    explicit ImageList(QObject* parent = nullptr);
    QIcon icon(const QString& key) const;
    QStringList keys() const;

private:
    std::map<QString, QIcon> m_icons;
};

// The window's own icon.
QIcon program_icon();

} // namespace vt
