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

QString logiqx_dat(const QString& name, const std::vector<DatGameSpec>& games,
                   const QString& forcemerging) {
    QString xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>" + name.toHtmlEscaped() +
                  "</name><description>" + name.toHtmlEscaped() + "</description>";
    if (!forcemerging.isEmpty())
        xml += "<clrmamepro forcemerging=\"" + forcemerging.toHtmlEscaped() + "\"/>";
    xml += "</header>\n";
    for (const DatGameSpec& g : games) {
        xml += "<game name=\"" + g.name.toHtmlEscaped() + "\"";
        if (!g.cloneof.isEmpty()) xml += " cloneof=\"" + g.cloneof.toHtmlEscaped() + "\"";
        if (!g.romof.isEmpty()) xml += " romof=\"" + g.romof.toHtmlEscaped() + "\"";
        if (g.isbios) xml += " isbios=\"yes\"";
        if (g.isdevice) xml += " isdevice=\"yes\"";
        xml += ">\n<description>" + g.name.toHtmlEscaped() + "</description>\n";
        for (const DatRomSpec& r : g.roms) {
            const QString merge =
                r.merge.isEmpty() ? QString() : " merge=\"" + r.merge.toHtmlEscaped() + "\"";
            if (r.disk) {
                xml += "<disk name=\"" + r.name.toHtmlEscaped() + "\"" + merge + " sha1=\"" +
                       r.disk_sha1 + "\"/>\n";
                continue;
            }
            xml += QStringLiteral("<rom name=\"%1\"%6 size=\"%2\" crc=\"%3\" sha1=\"%4\"%5/>\n")
                       .arg(r.name.toHtmlEscaped())
                       .arg(r.data.size())
                       .arg(crc32_hex(r.data), sha1_hex(r.data))
                       .arg(r.status ? QStringLiteral(" status=\"%1\"").arg(r.status) : QString())
                       .arg(merge);
        }
        for (const QString& device : g.device_refs)
            xml += "<device_ref name=\"" + device.toHtmlEscaped() + "\"/>\n";
        xml += "</game>\n";
    }
    return xml + "</datafile>\n";
}

} // namespace vt::test
