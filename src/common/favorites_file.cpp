#include "common/favorites_file.h"

#include <QFile>
#include <QSaveFile>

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
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (const QString& folder : folders) {
        const QByteArray line = folder.toUtf8() + "\r\n";
        if (f.write(line) != line.size()) {
            f.cancelWriting();
            return false;
        }
    }
    return f.commit();
}

} // namespace vt
