/*
 * Builds reference data for DAT tests: hex CRC-32 and SHA-1 of byte arrays, a same-size array with
 * the same CRC-32 but other content, and Logiqx XML text. logiqx_dat calls crc32_hex and sha1_hex
 * once per ROM for its crc and sha1 attributes; crc_twin stands alone.
 */
#include "support/dat_fixtures.h"

#include <QCryptographicHash>

#include <zlib.h>

namespace vt::test {

// Pads to eight lower-case hex digits, so a CRC of 0x1a2b becomes "00001a2b".
QString crc32_hex(const QByteArray& data) {
    return QStringLiteral("%1").arg(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())), 8, 16,
        QLatin1Char('0'));
}

QString sha1_hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QByteArray crc_twin(const QByteArray& original, int at) {
    const auto crc_of = [](const QByteArray& d) {
        return quint32(::crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size())));
    };
    QByteArray data = original;
    // This is the change the rest of the function keeps while giving the CRC back its old value;
    // the data must be longer than 10 bytes.
    data[10] = char(data[10] ^ 0x55);
    const QByteArray zeros(data.size(), '\0');
    // CRC-32 is affine: for equal lengths crc(a^b) = crc(a)^crc(b)^crc(zeros), so column[bit] is
    // the CRC change from flipping that one bit of the four bytes at `at`.
    const quint32 base = crc_of(zeros);
    quint32 column[32];
    for (int bit = 0; bit < 32; ++bit) {
        QByteArray d = zeros;
        d[at + bit / 8] = char(1 << (bit % 8));
        column[bit] = crc_of(d) ^ base;
    }
    // Gaussian elimination on the 32×32 system column · x = crc(data) ^ crc(original).
    const quint32 want = crc_of(data) ^ crc_of(original);
    // Row r gathers bit r of every column, giving the matrix row by row; bit r of rhs is bit r of
    // want.
    quint32 rows[32] = {};
    quint32 rhs = 0;
    for (int r = 0; r < 32; ++r) {
        for (int bit = 0; bit < 32; ++bit)
            if (column[bit] >> r & 1u) rows[r] |= 1u << bit;
        rhs |= (want >> r & 1u) << r;
    }
    int pivot_of[32];
    int rank = 0;
    for (int col = 0; col < 32; ++col) {
        int p = rank;
        while (p < 32 && !(rows[p] >> col & 1u)) ++p;
        if (p == 32) continue;
        std::swap(rows[p], rows[rank]);
        // The two right-hand bits swap along with their rows.
        const quint32 b = rhs >> p & 1u, c = rhs >> rank & 1u;
        rhs = (rhs & ~((1u << p) | (1u << rank))) | (b << rank) | (c << p);
        // Clears this column from every other row, above and below, so each pivot column ends with
        // a single 1.
        for (int r = 0; r < 32; ++r)
            if (r != rank && (rows[r] >> col & 1u)) {
                rows[r] ^= rows[rank];
                rhs ^= (rhs >> rank & 1u) << r;
            }
        pivot_of[rank++] = col;
    }
    // Each pivot variable takes its row's rhs bit; a column that found no pivot stays 0 in x.
    quint32 x = 0;
    for (int r = 0; r < rank; ++r)
        x |= (rhs >> r & 1u) << pivot_of[r];
    // Byte at+i gets bits 8i to 8i+7 of x, the same bit-to-byte mapping used to build the columns.
    for (int i = 0; i < 4; ++i)
        data[at + i] = char(data[at + i] ^ char(x >> (8 * i)));
    return data;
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
            // QString::arg fills the lowest-numbered placeholder left, so the calls fill %1 name,
            // %2 size, %3 and %4 the hashes, %5 status and %6 merge, which lands right after the
            // name.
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
