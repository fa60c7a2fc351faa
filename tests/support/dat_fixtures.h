#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace vt::test {

// Games and ROMs a test lays out, and the Logiqx DAT that lists them.
struct DatRomSpec {
    QString name = {};
    QByteArray data = {};
    const char* status = nullptr; // "baddump", "nodump"
    bool disk = false;            // a disk: listed by `disk_sha1` alone
    QString disk_sha1 = {};
    QString merge = {}; // the same ROM's name in the set `romof` points at
};
struct DatGameSpec {
    QString name;
    std::vector<DatRomSpec> roms;
    QString cloneof = {}, romof = {};
    bool isbios = false, isdevice = false;
    std::vector<QString> device_refs = {};
};

// CRC-32 (8 lower-case hex digits, zlib's) and SHA-1 (40, Qt's) of data: references of their
// own, not the program's hashing.
QString crc32_hex(const QByteArray& data);
QString sha1_hex(const QByteArray& data);
// Other data of the same size and CRC-32 (at least 110 bytes): one byte changed at offset 10,
// then the four at `at` solved for so that the CRC is the original's again (CRC-32 is linear
// over GF(2)). What a forged or unlucky file looks like to a check of size and CRC alone.
QByteArray crc_twin(const QByteArray& data, int at = 100);

// A Logiqx XML DAT named `name` listing `games` (size, CRC-32 and SHA-1 of each ROM), with
// `forcemerging` in its header's clrmamepro element when given.
QString logiqx_dat(const QString& name, const std::vector<DatGameSpec>& games,
                   const QString& forcemerging = {});

} // namespace vt::test
