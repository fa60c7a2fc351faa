#include "support/dat_fixtures.h"

#include <QCryptographicHash>

#include <zlib.h>

namespace vt::test {

QString crc32_hex(const QByteArray& data) {
    return QStringLiteral("%1").arg(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())), 8, 16,
        QLatin1Char('0'));
}

QString sha1_hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString logiqx_dat(const QString& name, const std::vector<DatGameSpec>& games) {
    QString xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>" + name.toHtmlEscaped() +
                  "</name><description>" + name.toHtmlEscaped() + "</description></header>\n";
    for (const DatGameSpec& g : games) {
        xml += "<game name=\"" + g.name.toHtmlEscaped() + "\">\n<description>" +
               g.name.toHtmlEscaped() + "</description>\n";
        for (const DatRomSpec& r : g.roms) {
            if (r.disk) {
                xml += "<disk name=\"" + r.name.toHtmlEscaped() + "\" sha1=\"" + r.disk_sha1 +
                       "\"/>\n";
                continue;
            }
            xml += QStringLiteral("<rom name=\"%1\" size=\"%2\" crc=\"%3\" sha1=\"%4\"%5/>\n")
                       .arg(r.name.toHtmlEscaped())
                       .arg(r.data.size())
                       .arg(crc32_hex(r.data), sha1_hex(r.data))
                       .arg(r.status ? QStringLiteral(" status=\"%1\"").arg(r.status) : QString());
        }
        xml += "</game>\n";
    }
    return xml + "</datafile>\n";
}

} // namespace vt::test
