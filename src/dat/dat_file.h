#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// DAT files: the lists of games and the ROMs each one holds, with their sizes and checksums,
// that an audit compares a collection against. Three formats are read (Logiqx XML, MAME
// software lists, ClrMamePro text), as a file of their own or as the one file of a ZIP archive;
// one is written (Logiqx XML, for the list of what a collection still lacks).
//
// Failures: a DAT that cannot be opened or read carries the disk module's numbers
// (common/errors.h: kFileNotFound, kPathFileAccessError, …); a file that is no DAT at all (an
// empty file, another kind of XML or text, a ZIP archive that does not hold exactly one file)
// is kNotAnArchive, so that a caller going through a folder of DATs can pass it over; a DAT
// that is damaged (malformed XML or text, a checksum that is no checksum) is kDataDamaged; a
// ZIP archive that cannot be read keeps the archive engine's number (archive/results.h).

namespace vt {

struct DatRom {
    // The ROM's path inside its game, '/'-separated: some DATs write '\', which becomes '/'.
    QString name;
    std::int64_t size = -1; // -1 when the DAT gives none
    std::optional<std::uint32_t> crc;
    QByteArray md5;  // 16 raw bytes, or empty
    QByteArray sha1; // 20 raw bytes, or empty
    enum class Status { Good, Verified, BadDump, NoDump } status = Status::Good;
    // A `disk` element (a CHD): a name and its SHA-1 (MD5 in old DATs), never a size or CRC.
    bool disk = false;
    // The name of the same ROM in the set `romof` points at (a clone's ROM shared with its
    // parent, a ROM of the BIOS), or "" for a ROM of the game's own.
    QString merge;
    // In a merged set: the clone this ROM is of ("" for the parent's own). Such a ROM is found
    // by its checksums anywhere in the set's archive, whatever its name there.
    QString from;

    bool operator==(const DatRom&) const = default;
};

struct DatGame {
    QString name, description, cloneof;
    std::vector<DatRom> roms; // disks included, marked `disk`
    // Where the game's shared ROMs come from (its parent, or for a parent its BIOS).
    QString romof{};
    bool isbios = false, isdevice = false;
    QStringList device_refs{}; // devices whose ROMs the machine needs (held in their own sets)

    bool operator==(const DatGame&) const = default;
};

struct Dat {
    QString path; // the file it was read from (the ZIP archive for a DAT inside one)
    // From the header; the name falls back to the file's base name when the DAT gives none.
    QString name, description, version;
    // The header's `forcemerging` ("none", "split", "full", or "") and the header skipper it
    // names (the `clrmamepro` element's `header`, "" for none).
    QString forcemerging, header_skipper;
    // The layout the DAT stage made its games into ("fullnonmerged", …; "" as read).
    QString layout;
    std::vector<DatGame> games;
};

// Reads a DAT of any of the three formats, told apart by their content (the XML root element,
// the text's first keyword), or a ".zip" archive holding exactly one DAT file. On failure `dat`
// is left empty and `why` says "<path>: line <n>: <what>" (the path of a DAT inside an archive
// is "<archive>/<entry>").
Result read_dat(const QString& path, Dat* dat);

// The DATs of a run, read in the order given: the first that cannot be read ends it (its
// failure, and `dats` left empty).
Result read_dats(const QStringList& paths, std::vector<Dat>* dats);

// How many DAT files this process has read (read_dat calls): a run reads each DAT once.
int dat_files_read();

// Writes `dat` as a Logiqx XML DAT, replacing `path` as a whole (the old file stays until the
// new one is complete on the disk). Only the checksums a ROM has are written, in lower-case
// hex. Failures to write carry common/errors.h numbers; a name XML cannot carry (a control
// character, which a text DAT may hold) is kDataDamaged, and nothing is written.
Result write_logiqx(const QString& path, const Dat& dat);

} // namespace vt
