#pragma once

#include "dat/dat_file.h"
#include "dat/hashing.h"
#include "dat/headers.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The matcher: the items a scan found (files, and entries of archives), an index to find the
// items that may hold a ROM, and the one rule of when an item holds a ROM. Audit, rebuild and
// the read-back of what a rebuild wrote all ask here, so one ROM is told the same way
// everywhere.

namespace vt {

// One file the scan looked at, or one entry of an archive.
struct AuditItem {
    QString location; // the file's path, or "<archive's path>/<entry's name>"
    QString archive;  // the archive holding it ("" for a file of its own)
    QString name;     // the entry's name in the archive, or the file's name
    // An entry's place in its archive and its name's bytes (ArchiveEntry's `index` and
    // `raw_name`): two entries whose names read alike are two items, each found again by
    // these (is_entry). -1 and none for a file of its own; the bytes may be unknown.
    std::int64_t index = -1;
    QByteArray raw_name;
    std::int64_t size = -1;
    std::optional<std::uint32_t> crc;
    QByteArray sha1, md5; // raw bytes, where they were computed (or, for a CHD image, stored)
    bool chd = false;
    // Where a detector recognised a copier's or an emulator's header in front of the data: its
    // length, and the hashes of the ROM after it (as DATs of headerless ROMs list it); 0 and
    // nothing where none was recognised.
    std::int64_t header = 0;
    Hashes bare;
    bool damaged = false; // its data failed its own checksum, or the archive cannot be read
    QString why;          // what is wrong with it, or why it cannot be matched
};

// The file or archive an item lies in: what is read, replaced or deleted as a whole.
inline const QString& container_of(const AuditItem& item) {
    return item.archive.isEmpty() ? item.location : item.archive;
}

// How an item holds a ROM: as its whole data, or as the data after a header a detector
// recognised (the DAT lists the ROM without it).
enum class HeldAs { Not, Whole, HeaderRemoved };

// Whether an item holds a ROM's data: its size where the DAT gives one, its CRC-32 where the
// DAT gives one, and the stronger hash (SHA-1, else MD5) wherever both sides know it; at least
// one checksum must have been compared. Either form of a headered item may hold it: the whole
// data, else the data after the header. A damaged item holds nothing; a disk is held only by a
// CHD image whose header stores the disk's SHA-1 (or, for an older image that stores an MD5
// instead, the disk's MD5).
HeldAs how_item_holds(const AuditItem& item, const DatRom& rom);
inline bool item_holds(const AuditItem& item, const DatRom& rom) {
    return how_item_holds(item, rom) != HeldAs::Not;
}

// Whether a ROM an item holds behind a header is written without the header: where the ROM's
// DAT names no header skipper (its checksums describe the data after the header, and nothing
// says the header is wanted), or where `removal` takes the header off the item's name or the
// ROM's. (By the ROM's name too: the entry written under it is what the next run looks at, and
// it must find there what this run would write.)
inline bool writes_bare(const AuditItem& item, const DatRom& rom, const Dat& dat,
                        const HeaderRemoval& removal) {
    return how_item_holds(item, rom) == HeldAs::HeaderRemoved &&
           (dat.header_skipper.trimmed().isEmpty() || removal.applies(item.name) ||
            removal.applies(rom.name));
}

// What the DATs ask of an item's data before it can be matched: its SHA-1 (or MD5) where its
// size and CRC do not tell it apart from another ROM, or where a ROM of its size is listed
// without a CRC. Built once from the DATs, read from every scanning thread.
class MatchNeeds {
public:
    MatchNeeds() = default;
    explicit MatchNeeds(const std::vector<Dat>& dats, HeaderDetectors detectors = {});
    // Every hash of every item (SHA-1 and MD5 beside the CRC), for describing a collection
    // rather than matching it.
    static MatchNeeds every_hash();
    bool sha1(std::int64_t size, std::optional<std::uint32_t> crc) const;
    bool md5(std::int64_t size, std::optional<std::uint32_t> crc) const;
    // Whether an archive of this size may itself be a ROM (DATs list archives as ROMs): some
    // ROM has its size, so its whole data is hashed too. A ROM listed without a size never
    // makes every archive worth hashing whole.
    bool whole(std::int64_t size) const;
    // Whether an archive read whole with these hashes may be a ROM, and so an item of its own
    // beside its entries: a ROM is listed with its size and CRC, or by its SHA-1 or MD5 alone
    // (with a size or without) that the data has.
    bool may_be_whole(const Hashes& whole) const;
    // Whether data of this size may be a ROM of a DAT behind a header a detector could
    // recognise: only its data tells, so it is read.
    bool headered(std::int64_t size) const;
    // Whether a ROM of this size may need its MD5 (headerless data, whose CRC is not known
    // before it is read).
    bool md5_of_size(std::int64_t size) const;
    // The detectors every read of data applies.
    const HeaderDetectors& detectors() const { return m_detectors; }

private:
    HeaderDetectors m_detectors;
    QSet<qint64> m_sha1_sizes, m_md5_sizes, m_rom_sizes, m_md5_key_sizes;
    QSet<QPair<qint64, quint32>> m_sha1_keys, m_md5_keys, m_rom_keys;
    QSet<QByteArray> m_sha1_only, m_md5_only; // of the ROMs listed without a CRC
};

// Where to look for the items that may hold a ROM, built once over the items (damaged ones left
// out of the hash lookups): by size and CRC, by CRC alone, by SHA-1, by MD5; and every item of
// an archive, by the archive's path. Positions are indexes into the items it was built from.
class ItemIndex {
public:
    ItemIndex() = default;
    explicit ItemIndex(const std::vector<AuditItem>& items);

    // The items that may hold the ROM, by the first key the ROM gives (size and CRC, SHA-1,
    // MD5); each is then asked item_holds.
    std::span<const int> candidates(const DatRom& rom) const;
    std::span<const int> by_size_and_crc(std::int64_t size, std::uint32_t crc) const;
    std::span<const int> by_crc(std::uint32_t crc) const;
    std::span<const int> by_sha1(const QByteArray& sha1) const;
    std::span<const int> by_md5(const QByteArray& md5) const;
    // Every item listed from the archive (damaged ones too), in the archive's order.
    std::span<const int> in_archive(const QString& archive) const;

private:
    static std::span<const int> of(const std::vector<int>* found);
    QHash<QPair<qint64, quint32>, std::vector<int>> m_by_size_crc;
    QHash<quint32, std::vector<int>> m_by_crc;
    QHash<QByteArray, std::vector<int>> m_by_sha1, m_by_md5;
    QHash<QString, std::vector<int>> m_by_archive;
};

// The most bytes a name in a folder takes on the file systems collections live on.
inline constexpr int kNameBytes = 255;
// A game's name as a file name: the characters no file name (here or on the file systems
// collections are shared on) can hold become '_', and a name longer than `room` bytes (in
// UTF-8) is shortened by fitted_name. The room left by default is for an archive's extension
// to follow.
QString file_name_for(const QString& game, int room = kNameBytes - 4);
// `name` when it takes at most `room` bytes in UTF-8; else its first characters that fit with
// "~" and 8 hex digits of a hash of the whole name after them, so that two long names alike in
// their beginning stay apart (the same name always gives the same).
QString fitted_name(const QString& name, int room);

// Found: in place (in its game's archive, or where the layout puts it); Loose: a file of its
// own under the ROM's own name, but not in its game's archive; Misnamed: found anywhere else
// (under another name, in another archive); Missing: not found.
enum class RomStatus { Found, Loose, Misnamed, Missing };
// NothingToFind: a game none of whose ROMs can be looked for (none listed, or none ever dumped):
// never complete, never missing.
enum class GameStatus { Complete, CompleteElsewhere, Partial, Missing, NothingToFind };

const char* rom_status_name(RomStatus status);   // "found", "loose", "misnamed", "missing"
const char* game_status_name(GameStatus status); // "complete", "complete-elsewhere", …

// Whether a ROM is looked for at all: one never dumped, or listed without any checksum, is not
// (a disk is looked for by its SHA-1 or its MD5).
// A bad dump is: it is a real file with known checksums, the best dump there is.
bool rom_expected(const DatRom& rom);

// A ROM's data in words, for a message: "4 bytes, CRC 0000beef" (what the DAT gives of it;
// its SHA-1 or MD5 where it has no CRC, or `strong` asks).
QString rom_data_words(const DatRom& rom, bool strong = false);

struct RomAudit {
    const DatRom* rom = nullptr;
    bool expected = true; // false for nodump ROMs and ROMs without checksums: not looked for
    RomStatus status = RomStatus::Missing;
    const AuditItem* where = nullptr; // the item found (the one in place, when there is one)
    bool header_removed = false;      // `where` holds it as the data after its header
};

struct GameAudit {
    const DatGame* game = nullptr;
    GameStatus status = GameStatus::Missing;
    int found = 0; // expected ROMs found, in place or not
    int of = 0;    // expected ROMs
    std::vector<RomAudit> roms;
    // Some of its ROMs (or disks) lie where the layout wants them: its set is there.
    bool set_there() const {
        for (const RomAudit& r : roms)
            if (r.expected && r.status == RomStatus::Found) return true;
        return false;
    }
};

struct DatAudit {
    const Dat* dat = nullptr;
    std::vector<GameAudit> games;
    // Complete counts the games complete elsewhere whose set is there with some of them;
    // missing counts those whose set is not there at all (`found_elsewhere` of them).
    int complete = 0, partial = 0, missing = 0, found_elsewhere = 0;
    int nothing = 0;                            // games with nothing to find
    int unknown = 0, damaged = 0; // items no DAT of the run wants, and damaged ones (per run)
};

// What matching found: per DAT its games, and per item how many ROMs of any DAT it holds and
// whether it is unknown: it holds none, is not damaged, and is not an archive read whole whose
// entries hold some (the archive is known by them).
struct Matched {
    std::vector<DatAudit> results;
    std::vector<int> matches;
    std::vector<char> unknown;
};

// Every ROM of every DAT matched against the items (through `index`, built over `items`).
// The results point into `dats` and `items`, which must outlive them.
Matched match_items(const std::vector<Dat>& dats, const std::vector<AuditItem>& items,
                    const ItemIndex& index);

} // namespace vt
