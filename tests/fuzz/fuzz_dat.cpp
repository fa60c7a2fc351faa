// libFuzzer target: a DAT of any bytes is read the way a run reads the DATs it is given. The
// first byte picks the file's name: read_dat takes a ".zip" file for a zipped DAT and tells
// every other file apart by its content, so an odd first byte makes the rest "input.zip" and an
// even one "input.dat". A DAT that reads must come out as read_dat promises.
// Built and run by scripts/fuzz.sh, never by the test suite.

#include "dat/dat_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    if (size == 0) return 0;
    const QString path =
        dir.filePath(data[0] & 1 ? QStringLiteral("input.zip") : QStringLiteral("input.dat"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    vt::Dat dat;
    const vt::Result r = vt::read_dat(path, &dat);
    QFile::remove(path);
    if (!r.ok()) {
        // On failure nothing is left of what was read.
        if (!dat.path.isEmpty() || !dat.name.isEmpty() || !dat.games.empty() ||
            !dat.warnings.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (dat.path != path || dat.name.isEmpty()) __builtin_trap();
    // A backslash stays only where a hash list's escaped name holds one; no name holds a NUL.
    for (const vt::DatGame& game : dat.games) {
        if (game.name.isEmpty() || game.name.contains(QChar(u'\0'))) __builtin_trap();
        for (const vt::DatRom& rom : game.roms) {
            if (rom.name.isEmpty() || rom.name.contains(QChar(u'\0'))) __builtin_trap();
            if (rom.disk && (rom.size != -1 || rom.crc)) __builtin_trap();
            if (!rom.md5.isEmpty() && rom.md5.size() != 16) __builtin_trap();
            if (!rom.sha1.isEmpty() && rom.sha1.size() != 20) __builtin_trap();
            if (rom.size < -1) __builtin_trap();
        }
    }
    return 0;
}
