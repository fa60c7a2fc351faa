#include "common/favorites_file.h"

#include "common/durable.h"

#include <QFile>

namespace vt {

QStringList read_favorites(const QString& file) {
    QFile f(file);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        QString line = QString::fromUtf8(f.readLine());
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty()) out << line;
    }
    return out;
}

bool write_favorites(const QString& file, const QStringList& folders) {
    QByteArray bytes;
    for (const QString& folder : folders)
        bytes += folder.toUtf8() + "\r\n";
    return write_whole_file(file, bytes).ok();
}

} // namespace vt
