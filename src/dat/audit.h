#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/dat_file.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The audit of a collection against DAT files: every file under the paths given, and every
// entry of the ZIP, RAR and 7z archives among them, is matched against the ROMs the DATs list.
// Matching is by size and CRC-32 as the archives' directories give them (no data is read), and
// by SHA-1 (MD5 where a DAT has nothing stronger) wherever that is not enough: two ROMs of a DAT
// sharing size and CRC, ROMs listed without a CRC, disks (CHD images, by the SHA-1 their header
// stores), and everything with `verify`, which reads every entry and file through.

namespace vt {

// One file the audit looked at, or one entry of an archive.
struct AuditItem {
    QString location; // the file's path, or "<archive's path>/<entry's name>"
    QString archive;  // the archive holding it ("" for a file of its own)
    QString name;     // the entry's name in the archive, or the file's name
    std::int64_t size = -1;
    std::optional<std::uint32_t> crc;
    QByteArray sha1, md5; // raw bytes, where they were computed (or, for a CHD image, stored)
    bool chd = false;
    bool damaged = false; // its data failed its own checksum, or the archive cannot be read
    QString why;          // what is wrong with it, or why it cannot be matched
};

// Whether an item holds a ROM's data: size and CRC, and every stronger hash both sides know
// (a damaged item holds nothing).
bool audit_item_holds(const AuditItem& item, const DatRom& rom);

// Where to look for the items that may hold a ROM: by size and CRC, by SHA-1, by MD5 (damaged
// items left out); each candidate is then asked audit_item_holds.
class AuditItemIndex {
public:
    explicit AuditItemIndex(const std::vector<AuditItem>& items);
    QList<int> candidates(const DatRom& rom) const;

private:
    QHash<QPair<qint64, quint32>, QList<int>> m_by_crc;
    QHash<QByteArray, QList<int>> m_by_sha1, m_by_md5;
};

enum class RomStatus { Found, Misnamed, Missing };
enum class GameStatus { Complete, CompleteElsewhere, Partial, Missing };

const char* rom_status_name(RomStatus status);   // "found", "misnamed", "missing"
const char* game_status_name(GameStatus status); // "complete", "complete-elsewhere", …

struct RomAudit {
    const DatRom* rom = nullptr;
    bool expected = true; // false for baddump and nodump ROMs: not looked for
    RomStatus status = RomStatus::Missing;
    const AuditItem* where = nullptr; // the item found (the one in place, when there is one)
};

struct GameAudit {
    const DatGame* game = nullptr;
    GameStatus status = GameStatus::Missing;
    int found = 0; // expected ROMs found, in place or not
    int of = 0;    // expected ROMs
    std::vector<RomAudit> roms;
};

struct DatAudit {
    const Dat* dat = nullptr;
    std::vector<GameAudit> games;
    int complete = 0, partial = 0, missing = 0; // complete counts complete-elsewhere too
    int unknown = 0, damaged = 0;               // items matching none of this DAT's ROMs
};

struct AuditRequest {
    QStringList dats;
    QStringList paths;
    bool verify = false;
    bool use_cache = true;
    QString cache_path; // "" for the default place
};

struct AuditEvents {
    // What the audit is at, for a status line ("Scanning 12 of 300: x.zip").
    std::function<void(const QString& status)> progress;
    CancelToken cancel;
};

class Audit {
public:
    // Reads the DATs (a DAT that cannot be read ends the audit before any scan, with its
    // line), scans the paths on every core, matches. A stop ends it with kStopped.
    Result run(const AuditRequest& request, const AuditEvents& events = {});

    // What it was asked (the DATs and paths), to run it again.
    const AuditRequest& request() const { return m_request; }
    const std::vector<Dat>& dats() const { return m_dats; }
    const std::vector<AuditItem>& items() const { return m_items; }
    const std::vector<DatAudit>& results() const { return m_results; }
    // Items matching no ROM of any DAT (damaged ones aside), and the damaged ones.
    std::vector<const AuditItem*> unknown() const;
    std::vector<const AuditItem*> damaged() const;
    // Paths that could not be read at all, with why.
    const QStringList& unreadable() const { return m_unreadable; }
    // Said once (a cache that could not be used, …).
    const QStringList& warnings() const { return m_warnings; }
    // Every game of every DAT complete, nothing damaged, nothing unreadable.
    bool all_well() const;
    // How much of the data was read (bytes hashed) and how many files came from the cache.
    std::int64_t bytes_read() const { return m_bytes_read; }
    int cached_files() const { return m_cached_files; }

private:
    Result scan(const AuditRequest& request, const AuditEvents& events);
    void match();

    AuditRequest m_request;
    std::vector<Dat> m_dats;
    std::vector<AuditItem> m_items;
    std::vector<int> m_matches; // per item: how many ROMs of any DAT it matched
    std::vector<DatAudit> m_results;
    QStringList m_unreadable, m_warnings;
    std::int64_t m_bytes_read = 0;
    int m_cached_files = 0;
};

} // namespace vt
