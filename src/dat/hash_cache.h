#pragma once

#include "common/disk.h"
#include "common/result.h"
#include "dat/hashing.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The hashes of files and archive entries already read, kept between runs so that an audit of a
// collection that has not changed reads nothing but the file system's stamps. It is only a cache:
// whatever goes wrong with it (damage, no room, a folder that may not be written) costs hashing
// again, never a run and never a wrong answer.

namespace vt {

// What identifies a file's contents without reading it: which file (device, inode), its size and
// its modification time to the nanosecond. `entry` is "" for a file itself, or the name of an
// entry inside the archive that file is (its raw bytes as stored, so two entries never share a
// key), with the entry's index in the archive, since names can repeat.
struct CacheKey {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, mtime_ns = 0;
    QByteArray entry;
    std::int64_t index = -1;
    bool operator==(const CacheKey&) const = default;
};

struct CachedHashes {
    Hashes hashes;             // crc and size always; sha1/md5 when they were computed
    bool data_checked = false; // the data was read through and its CRC checked against the
                               // archive's directory
    bool damaged = false;      // the data failed its own CRC (the reason below)
    QString damage;
    // Where a header detector recognised a header in front of the data: its length and the
    // hashes of the ROM after it; and which set of detectors looked at the data (its
    // fingerprint; 0 when the data was not read).
    std::int64_t header = 0;
    Hashes bare;
    std::uint32_t detectors = 0;

    bool operator==(const CachedHashes&) const = default;
};

// The cache is a SQLite database opened through Qt SQL. A Qt SQL connection belongs to the thread
// that made it: a HashCache is made, used and destroyed on one thread (the audit keeps it on the
// thread that walks the collection, and its workers hand their hashes back to that one).
// Several runs may use one cache file at once; each writes in short transactions.
// Where the cache lies: `given`, else $XDG_CACHE_HOME/vantrel/hashes.sqlite ("" when no folder
// for caches is known).
QString hash_cache_path(const QString& given);

class HashCache {
public:
    // Opens (creating) the cache at `path` ("" = $XDG_CACHE_HOME/vantrel/hashes.sqlite). A cache
    // that is damaged or has another layout is deleted (anything there that is no file is moved
    // aside) and made anew, and warning() says so; if the cache can be neither opened nor made
    // it is off (every lookup misses, every store is dropped) and warning() says why.
    explicit HashCache(const QString& path = {});
    ~HashCache();
    HashCache(const HashCache&) = delete;
    HashCache& operator=(const HashCache&) = delete;

    bool enabled() const;
    QString warning() const;
    QString path() const;

    // The hashes stored for `key`; nothing when there are none, or when those stored were for
    // another size or modification time (the file changed since).
    std::optional<CachedHashes> find(const CacheKey& key) const;
    // Every row kept for the file `stamp` describes as it is now — its own, and those of the
    // entries of the archive it is — as find() would give each (a row that does not hold
    // together is left out). Nothing when the file changed since.
    std::vector<std::pair<CacheKey, CachedHashes>> rows(const FileStamp& stamp) const;
    // Reads at once what is kept for these files — one pass over the table, when they are many
    // and make up much of it — so that find() and rows() for them need no query each.
    void preload(const std::vector<FileStamp>& files);
    // Stores or replaces. Stores are held in memory and written in one transaction by flush()
    // (called by the destructor too, and every few thousand stores), so that 100,000 stores take
    // seconds and another run sharing the cache never waits long for it.
    void store(const CacheKey& key, const CachedHashes& value);
    // Writes what is held. A failure is also kept in warning(); what could not be written is
    // dropped (it costs hashing again).
    Result flush();
    // Forgets every entry of a file (all its archive entries too), for when it changed.
    void forget(std::uint64_t device, std::uint64_t inode);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The key of a file (or of an entry of the archive it is) from its stamp.
CacheKey cache_key(const FileStamp& stamp, const QByteArray& entry = {}, std::int64_t index = -1);

} // namespace vt
