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
// software lists, one or several in a file, ClrMamePro text), and hash lists (SFV, md5sum and
// sha1sum output, SMDB) as DATs, as a file of their own or as the one file of a ZIP archive
// (several, for read_dats); one is written (Logiqx XML, for the list of what a collection
// still lacks).
//
// A hash list lists files, not games: each file is a game of one ROM. The game is named after
// the file's path without its extension (its folders kept: "nes/Game (USA)"), the ROM after the
// file ("Game (USA).nes"); files whose paths differ only in extension are one game. A ROM
// has the checksums its line gives, and a size only where the list has one (SMDB's last
// column). The DAT is named after the list's whole file name ("list.sfv", "list.md5"), so that
// lists of one base name beside each other stay DATs of their own. A file of several software
// lists names each game "<list>/<software>", so that two lists' software of one name stay two
// games.
//
// What is wrong in one ROM or one game leaves that ROM or game out, never the DAT: a field that
// is no value of its kind (a 9-digit CRC, a size "32,524,164"), a name holding a NUL character,
// a ROM without a name (except the game's only ROM, which goes by the game's name, as metadata
// DATs list their files), a hash list's line that does not read. Each is said in the DAT's
// `warnings` with its line. The nameless entries of a software list's data area are pieces of
// the ROM above them, not ROMs.
//
// Failures: a DAT that cannot be opened or read carries the disk module's numbers
// (common/errors.h: kFileNotFound, kPathFileAccessError, …); a file that is no DAT at all (an
// empty file, another kind of XML or text, a ZIP archive that does not hold exactly one file)
// is kNotAnArchive, so that a caller going through a folder of DATs can pass it over; a DAT
// whose text is damaged (malformed XML, unbalanced parentheses, an unterminated quote, a hash
// list most of whose lines do not read) is kDataDamaged; a ZIP archive that cannot be read
// keeps the archive engine's number (archive/results.h).

namespace vt {

struct DatRom {
    // The ROM's path inside its game, '/'-separated: some DATs write '\', which becomes '/'
    // (a hash list's escaped name keeps the '\' it escapes: a character of the name). Never
    // holds a NUL character.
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

// Whether two ROMs of a DAT are the same data: the same kind, size and every checksum both
// give, at least one compared.
bool same_rom_data(const DatRom& a, const DatRom& b);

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
    // Where it was found below a folder of DATs given for the run, '/'-separated: the folder
    // of its file (and of its entry, for a DAT in a ZIP archive of several); "" for a file
    // named itself or at that folder's top. A rebuild may lay out its sets the same way.
    QString folder;
    // From the header; the name falls back to the file's base name when the DAT gives none.
    QString name, description, version;
    // The header's `forcemerging` ("none", "split", "full", or "") and the header skipper it
    // names (the `clrmamepro` element's `header`, "" for none).
    QString forcemerging, header_skipper;
    // The layout the DAT stage made its games into ("fullnonmerged", …; "" as read).
    QString layout;
    std::vector<DatGame> games;
    // What reading left out, each "<path>: line <n>: <what> (left out)" (a long list cut short
    // with a count of the rest): said by whatever runs on the DAT.
    QStringList warnings;
};

// Reads a DAT of any of the formats, told apart by their content (the XML root element, the
// text's first keyword, else the form of its lines; a ".sfv", ".md5", ".sha1" or ".smdb" file
// is read as that hash list first), or a ".zip" archive holding exactly one DAT file. On failure `dat`
// is left empty and `why` says "<path>: line <n>: <what>" (the path of a DAT inside an archive
// is "<archive>/<entry>").
Result read_dat(const QString& path, Dat* dat);

// What reading the DATs of a run came to.
struct DatsRead {
    std::vector<Dat> dats;
    QStringList failures;    // each DAT that could not be read, "<path>: why"
    QStringList passed_over; // files (and entries, "<archive>/<entry>") in folders: no DAT
    // Every file taken for a DAT, read or failing as one (a pack of many once), and each file
    // named: what a report or fixdat of the run must never be written over.
    QStringList files;
};

// The DATs of a run from files and folders, in the order given. A folder is walked through
// (links not followed, names in the order of their text) and each file in it taken by its
// content: a DAT or hash list, a ZIP archive of one DAT or of many (each entry read as a
// DAT), anything else passed over. A file named itself must be a DAT, or a ZIP archive of at
// least one. A DAT that cannot be read, and a folder holding none, ends the run (its failure,
// and no DATs) or, with `skip_unreadable`, is listed and passed over: the run fails only when
// no DAT could be read.
Result read_dats(const QStringList& paths, DatsRead* read, bool skip_unreadable);
// The same where the first DAT that cannot be read ends the run.
Result read_dats(const QStringList& paths, std::vector<Dat>* dats);

// How many DAT files this process has read (read_dat calls): a run reads each DAT once.
int dat_files_read();

// Writes `dat` as a Logiqx XML DAT, replacing `path` as a whole (the old file stays until the
// new one is complete on the disk). Only the checksums a ROM has are written, in lower-case
// hex. Failures to write carry common/errors.h numbers; a name XML cannot carry (a control
// character, which a text DAT may hold) is kDataDamaged, and nothing is written.
Result write_logiqx(const QString& path, const Dat& dat);

} // namespace vt
