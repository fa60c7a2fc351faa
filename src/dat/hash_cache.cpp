#include "dat/hash_cache.h"

#include "common/errors.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace vt {

namespace {

// The layout of the tables below; a cache of another layout is made anew rather than converted
// (it only costs hashing again). 2: the headerless hashes of data behind a header.
constexpr int kLayout = 2;

// Stores held in memory before they are written: enough that a transaction's cost is spread
// thin, few enough that a run killed midway loses little and another run never waits long.
constexpr std::size_t kBatch = 4096;

// SQLite's primary result codes that say the file is no sound database.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;

std::atomic<unsigned> g_connections{0};

int sqlite_code(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    // Qt turns SQLite's extended codes on; the low byte is the primary one.
    return ok ? (code & 0xff) : -1;
}

QString words(const QSqlError& e) {
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("no reason given") : text;
}

// SQLite takes an empty blob with no data behind it for NULL, and NULL matches nothing: the key
// of a file itself must be a real empty blob.
QByteArray key_blob(const QByteArray& entry) {
    return entry.isNull() ? QByteArray("", 0) : entry;
}

QVariant blob_or_null(const QByteArray& bytes) {
    return bytes.isEmpty() ? QVariant() : QVariant(bytes);
}

void add_number(QByteArray* out, std::int64_t value) {
    char raw[8];
    qToLittleEndian(value, raw);
    out->append(raw, 8);
}

void add_bytes(QByteArray* out, const QByteArray& bytes) {
    add_number(out, bytes.size());
    out->append(bytes);
}

// A checksum over everything a row says. SQLite keeps no checksum of its own, so a few bytes
// damaged inside a row would otherwise come back as hashes that look right: such a row is a miss.
std::int64_t row_check(const CacheKey& key, const CachedHashes& value) {
    QByteArray all;
    add_number(&all, std::int64_t(key.device));
    add_number(&all, std::int64_t(key.inode));
    add_number(&all, key.size);
    add_number(&all, key.mtime_ns);
    add_bytes(&all, key.entry);
    add_number(&all, key.index);
    add_number(&all, value.hashes.size);
    add_number(&all, value.hashes.crc);
    add_bytes(&all, value.hashes.sha1);
    add_bytes(&all, value.hashes.md5);
    add_number(&all, value.data_checked);
    add_number(&all, value.damaged);
    add_bytes(&all, value.damage.toUtf8());
    add_number(&all, value.header);
    add_number(&all, value.bare.size);
    add_number(&all, value.bare.crc);
    add_bytes(&all, value.bare.sha1);
    add_bytes(&all, value.bare.md5);
    add_number(&all, value.detectors);
    return crc32_update(0, all.constData(), std::size_t(all.size()));
}

// How an attempt to open the cache went: usable, damaged (to be made anew), or impossible.
struct Attempt {
    enum Kind { Usable, Damaged, Failed } kind = Usable;
    QString why;

    static Attempt of(const QSqlError& e) {
        const int code = sqlite_code(e);
        const bool damage = code == kSqliteCorrupt || code == kSqliteNotADatabase;
        return {damage ? Damaged : Failed, words(e)};
    }
};

} // namespace

struct HashCache::State {
    using Key = std::tuple<std::uint64_t, std::uint64_t, QByteArray, std::int64_t>;
    struct Held {
        CacheKey key;
        CachedHashes value;
    };

    QString path;
    QString connection;
    QStringList warnings;
    QSqlDatabase db;
    std::optional<QSqlQuery> select, select_file, insert, remove;
    bool enabled = false;
    // Stores not yet written, and files forgotten since the last write. A file forgotten is
    // deleted before the stores are written, so a store made after forget() survives it.
    std::map<Key, Held> held;
    std::set<std::pair<std::uint64_t, std::uint64_t>> forgotten;
    // What preload() read for the files it was given, by file, as of their stamp then.
    struct Loaded {
        std::int64_t size = 0, mtime_ns = 0;
        std::vector<std::pair<CacheKey, CachedHashes>> rows;
    };
    std::map<std::pair<std::uint64_t, std::uint64_t>, Loaded> loaded;

    // The preloaded rows of the file `key` names, when they were read for this very stamp.
    const Loaded* loaded_for(const CacheKey& key) const {
        const auto it = loaded.find({key.device, key.inode});
        if (it == loaded.end() || it->second.size != key.size ||
            it->second.mtime_ns != key.mtime_ns)
            return nullptr;
        return &it->second;
    }

    static Key key_of(const CacheKey& k) { return {k.device, k.inode, key_blob(k.entry), k.index}; }

    void warn(const QString& line) {
        if (!warnings.contains(line)) warnings << line;
    }

    Attempt exec(const QString& sql, QSqlQuery* q = nullptr) {
        QSqlQuery local(db);
        QSqlQuery& query = q ? *q : local;
        if (!query.exec(sql)) return Attempt::of(query.lastError());
        return {};
    }

    Attempt open();
    Attempt check_layout(bool* empty);
    Attempt create_layout();
    void close();
    Result clear_away();
    Result write_held();
};

Attempt HashCache::State::open() {
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native_path(folder).toStdString()),
                                        ec);
    if (ec)
        return {Attempt::Failed, QStringLiteral("the folder %1 cannot be made: %2")
                                     .arg(folder, QString::fromLocal8Bit(ec.message().c_str()))};
    // SQLite would open a folder or a FIFO as well as it can: a FIFO would hang it.
    if (path_kind(path) == PathKind::Other) return {Attempt::Damaged, QStringLiteral("not a file")};

    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) return Attempt::of(db.lastError());

    // A cache may lose its last writes in a power cut: that only costs hashing again, and not
    // waiting for the disk at each commit is what makes writing it cheap.
    if (Attempt a = exec(QStringLiteral("PRAGMA journal_mode=WAL")); a.kind != Attempt::Usable)
        return a;
    if (Attempt a = exec(QStringLiteral("PRAGMA synchronous=NORMAL")); a.kind != Attempt::Usable)
        return a;

    // The structure of every page, looked at once per run: damage found here is mended by making
    // the cache anew, before any of it is trusted.
    QSqlQuery check(db);
    if (Attempt a = exec(QStringLiteral("PRAGMA quick_check(1)"), &check);
        a.kind != Attempt::Usable)
        return a;
    if (!check.next())
        return {Attempt::Damaged, QStringLiteral("the check of its structure said nothing")};
    if (const QString verdict = check.value(0).toString(); verdict != u"ok")
        return {Attempt::Damaged, verdict.simplified()};
    check.finish();

    bool empty = false;
    if (Attempt a = check_layout(&empty); a.kind != Attempt::Usable) return a;
    if (empty) {
        if (Attempt a = create_layout(); a.kind != Attempt::Usable) return a;
        // Another run may have made it meanwhile, in a layout of its own.
        if (Attempt a = check_layout(&empty); a.kind != Attempt::Usable) return a;
        if (empty) return {Attempt::Failed, QStringLiteral("its tables could not be made")};
    }

    select.emplace(db);
    select_file.emplace(db);
    insert.emplace(db);
    remove.emplace(db);
    select->setForwardOnly(true);
    if (!select->prepare(QStringLiteral(
            "SELECT crc, sha1, md5, checked, damaged, damage, rowcheck, hash_size, header, "
            "bare_size, bare_crc, bare_sha1, bare_md5, detectors FROM hashes "
            "WHERE device = ? AND inode = ? AND entry = ? AND idx = ? AND size = ? AND "
            "mtime_ns = ?")))
        return {Attempt::Damaged, words(select->lastError())};
    select_file->setForwardOnly(true);
    if (!select_file->prepare(QStringLiteral(
            "SELECT entry, idx, crc, sha1, md5, checked, damaged, damage, rowcheck, hash_size, "
            "header, bare_size, bare_crc, bare_sha1, bare_md5, detectors FROM hashes WHERE device = ? AND inode = ? AND size = ? AND mtime_ns = ?")))
        return {Attempt::Damaged, words(select_file->lastError())};
    if (!insert->prepare(QStringLiteral(
            "INSERT OR REPLACE INTO hashes (device, inode, size, mtime_ns, entry, idx, hash_size, "
            "crc, sha1, md5, checked, damaged, damage, rowcheck, header, bare_size, bare_crc, "
            "bare_sha1, bare_md5, detectors) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return {Attempt::Damaged, words(insert->lastError())};
    if (!remove->prepare(QStringLiteral("DELETE FROM hashes WHERE device = ? AND inode = ?")))
        return {Attempt::Damaged, words(remove->lastError())};
    return {};
}

Attempt HashCache::State::check_layout(bool* empty) {
    QSqlQuery tables(db);
    if (Attempt a =
            exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), &tables);
        a.kind != Attempt::Usable)
        return a;
    QStringList names;
    while (tables.next())
        names << tables.value(0).toString();
    if (tables.lastError().isValid()) return Attempt::of(tables.lastError());
    tables.finish();
    *empty = names.isEmpty();
    if (*empty) return {};

    const Attempt other{Attempt::Damaged, QStringLiteral("it has another layout")};
    if (!names.contains(QStringLiteral("meta")) || !names.contains(QStringLiteral("hashes")))
        return other;
    QSqlQuery layout(db);
    // A meta table this program did not make may fail the query: another layout too.
    if (!layout.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'layout'")))
        return {Attempt::Damaged, words(layout.lastError())};
    if (!layout.next()) return other;
    bool number = false;
    const int version = layout.value(0).toInt(&number);
    layout.finish();
    if (!number || version != kLayout) return other;
    return {};
}

Attempt HashCache::State::create_layout() {
    // IMMEDIATE: two runs starting together make the tables one after the other.
    if (Attempt a = exec(QStringLiteral("BEGIN IMMEDIATE")); a.kind != Attempt::Usable) return a;
    const QString steps[] = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value)"),
        // The key is the file and the entry; its size and time are looked at, not keyed on, so
        // that a file that changed has its row replaced rather than a second one added.
        QStringLiteral("CREATE TABLE IF NOT EXISTS hashes ("
                       "device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, "
                       "mtime_ns INTEGER NOT NULL, entry BLOB NOT NULL, idx INTEGER NOT NULL, "
                       "hash_size INTEGER NOT NULL, crc INTEGER NOT NULL, sha1 BLOB, md5 BLOB, "
                       "checked INTEGER NOT NULL, damaged INTEGER NOT NULL, damage TEXT, "
                       "rowcheck INTEGER NOT NULL, header INTEGER NOT NULL, "
                       "bare_size INTEGER NOT NULL, bare_crc INTEGER NOT NULL, bare_sha1 BLOB, "
                       "bare_md5 BLOB, detectors INTEGER NOT NULL, "
                       "PRIMARY KEY (device, inode, entry, idx)) WITHOUT ROWID"),
        QStringLiteral("INSERT OR IGNORE INTO meta (key, value) VALUES ('layout', %1)")
            .arg(kLayout),
        QStringLiteral("COMMIT"),
    };
    for (const QString& step : steps) {
        if (Attempt a = exec(step); a.kind != Attempt::Usable) {
            // Whether or not the rollback works, this connection is closed on the way out.
            if (Attempt undo = exec(QStringLiteral("ROLLBACK")); undo.kind != Attempt::Usable)
                a.why += QStringLiteral("; ") + undo.why;
            return a;
        }
    }
    return {};
}

void HashCache::State::close() {
    // Qt's rule: no query may outlive its connection's closing.
    select.reset();
    select_file.reset();
    insert.reset();
    remove.reset();
    if (db.isOpen()) db.close();
    enabled = false;
}

Result HashCache::State::clear_away() {
    if (path_kind(path) == PathKind::Other) {
        // Not ours to delete (a folder of someone's files, say): it is moved out of the way.
        for (int n = 1; n <= 100; ++n) {
            const QString aside = path + QStringLiteral(".unusable-%1").arg(n);
            const Result r = rename_if_free(path, aside);
            if (r.ok()) return {};
            if (r.code != kFileAlreadyExists) return r.about(path);
        }
        return {kFileAlreadyExists, path + QStringLiteral(": no free name to move it to")};
    }
    // The journal files go with the database: SQLite would replay a stale one into a new file.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString file = path + QLatin1String(suffix);
        if (::unlink(native_path(file).constData()) != 0 && errno != ENOENT)
            return system_failure(errno).about(file);
    }
    return {};
}

Result HashCache::State::write_held() {
    if (held.empty() && forgotten.empty()) return {};
    const auto failed = [this](const QSqlError& e, bool in_transaction) {
        const Result r{
            sqlite_code(e) == kSqliteFull ? kDiskFull : kDeviceIoError,
            QStringLiteral("the hash cache %1 could not be written: %2").arg(path, words(e))};
        held.clear();
        forgotten.clear();
        warn(r.why);
        // SQLite ends some failed transactions itself, and then this fails too: either way a
        // connection whose transaction cannot be said to be over is not used again this run.
        if (in_transaction && exec(QStringLiteral("ROLLBACK")).kind != Attempt::Usable) {
            close();
            warn(QStringLiteral("The hash cache %1 is off for the rest of this run.").arg(path));
        }
        return r;
    };
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) return failed(begin.lastError(), false);
    for (const auto& [device, inode] : forgotten) {
        remove->bindValue(0, qint64(device));
        remove->bindValue(1, qint64(inode));
        if (!remove->exec()) return failed(remove->lastError(), true);
    }
    for (const auto& [k, h] : held) {
        insert->bindValue(0, qint64(h.key.device));
        insert->bindValue(1, qint64(h.key.inode));
        insert->bindValue(2, qint64(h.key.size));
        insert->bindValue(3, qint64(h.key.mtime_ns));
        insert->bindValue(4, std::get<2>(k));
        insert->bindValue(5, qint64(h.key.index));
        insert->bindValue(6, qint64(h.value.hashes.size));
        insert->bindValue(7, qint64(h.value.hashes.crc));
        insert->bindValue(8, blob_or_null(h.value.hashes.sha1));
        insert->bindValue(9, blob_or_null(h.value.hashes.md5));
        insert->bindValue(10, int(h.value.data_checked));
        insert->bindValue(11, int(h.value.damaged));
        insert->bindValue(12, h.value.damage.isEmpty() ? QVariant() : QVariant(h.value.damage));
        insert->bindValue(13, qint64(row_check(h.key, h.value)));
        insert->bindValue(14, qint64(h.value.header));
        insert->bindValue(15, qint64(h.value.bare.size));
        insert->bindValue(16, qint64(h.value.bare.crc));
        insert->bindValue(17, blob_or_null(h.value.bare.sha1));
        insert->bindValue(18, blob_or_null(h.value.bare.md5));
        insert->bindValue(19, qint64(h.value.detectors));
        if (!insert->exec()) return failed(insert->lastError(), true);
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT"))) return failed(commit.lastError(), true);
    held.clear();
    forgotten.clear();
    return {};
}

QString hash_cache_path(const QString& given) {
    if (!given.isEmpty()) return given;
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return caches.isEmpty() ? QString() : caches + QStringLiteral("/vantrel/hashes.sqlite");
}

HashCache::HashCache(const QString& path)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.path = hash_cache_path(path);
    if (s.path.isEmpty()) {
        s.warn(QStringLiteral("The hash cache is off: no folder for caches is known."));
        return;
    }
    s.connection = QStringLiteral("vantrel-hash-cache-%1").arg(++g_connections);
    s.db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s.connection);
    if (!s.db.isValid()) {
        s.warn(QStringLiteral("The hash cache is off: Qt's SQLite driver is not installed."));
        return;
    }

    Attempt a = s.open();
    if (a.kind == Attempt::Damaged) {
        s.close();
        if (const Result cleared = s.clear_away(); !cleared.ok()) {
            s.warn(QStringLiteral("The hash cache %1 is off: it is unusable (%2) and could not be "
                                  "removed: %3")
                       .arg(s.path, a.why, cleared.why));
            return;
        }
        const QString first = a.why;
        a = s.open();
        if (a.kind == Attempt::Usable)
            s.warn(QStringLiteral("The hash cache %1 was unusable (%2) and has been made anew.")
                       .arg(s.path, first));
    }
    if (a.kind != Attempt::Usable) {
        s.close();
        s.warn(QStringLiteral("The hash cache %1 is off: %2").arg(s.path, a.why));
        return;
    }
    s.enabled = true;
}

HashCache::~HashCache() {
    State& s = *m_state;
    if (s.enabled) s.write_held();
    s.close();
    if (s.connection.isEmpty()) return;
    // The last handle on the connection must be gone before it is removed.
    s.db = QSqlDatabase();
    QSqlDatabase::removeDatabase(s.connection);
}

bool HashCache::enabled() const {
    return m_state->enabled;
}

QString HashCache::warning() const {
    return m_state->warnings.join(u'\n');
}

QString HashCache::path() const {
    return m_state->path;
}

namespace {

// One row's hashes from `q`, its columns from `at` on: crc, sha1, md5, checked, damaged, damage,
// rowcheck, hash_size, header, bare_size, bare_crc, bare_sha1, bare_md5, detectors. False for a row that does not hold together (find() would miss it).
bool decode_row(const QSqlQuery& q, int at, const CacheKey& key, CachedHashes* found) {
    bool crc_ok = false, check_ok = false, size_ok = false;
    const qint64 crc = q.value(at).toLongLong(&crc_ok);
    found->hashes.sha1 = q.value(at + 1).toByteArray();
    found->hashes.md5 = q.value(at + 2).toByteArray();
    found->data_checked = q.value(at + 3).toLongLong() != 0;
    found->damaged = q.value(at + 4).toLongLong() != 0;
    found->damage = q.value(at + 5).toString();
    const qint64 check = q.value(at + 6).toLongLong(&check_ok);
    found->hashes.size = q.value(at + 7).toLongLong(&size_ok);
    found->hashes.crc = std::uint32_t(crc);
    bool header_ok = false, bare_size_ok = false, bare_crc_ok = false, detectors_ok = false;
    found->header = q.value(at + 8).toLongLong(&header_ok);
    found->bare.size = q.value(at + 9).toLongLong(&bare_size_ok);
    const qint64 bare_crc = q.value(at + 10).toLongLong(&bare_crc_ok);
    found->bare.crc = std::uint32_t(bare_crc);
    found->bare.sha1 = q.value(at + 11).toByteArray();
    found->bare.md5 = q.value(at + 12).toByteArray();
    const qint64 detectors = q.value(at + 13).toLongLong(&detectors_ok);
    found->detectors = std::uint32_t(detectors);
    return header_ok && bare_size_ok && bare_crc_ok && detectors_ok && bare_crc >= 0 &&
           bare_crc <= 0xFFFFFFFFLL && detectors >= 0 && detectors <= 0xFFFFFFFFLL &&
           (found->bare.sha1.isEmpty() || found->bare.sha1.size() == 20) &&
           (found->bare.md5.isEmpty() || found->bare.md5.size() == 16) && crc_ok && check_ok && size_ok && crc >= 0 && crc <= 0xFFFFFFFFLL &&
           (found->hashes.sha1.isEmpty() || found->hashes.sha1.size() == 20) &&
           (found->hashes.md5.isEmpty() || found->hashes.md5.size() == 16) &&
           check == row_check(key, *found);
}

} // namespace

std::optional<CachedHashes> HashCache::find(const CacheKey& key) const {
    State& s = *m_state;
    if (!s.enabled) return std::nullopt;
    if (const auto it = s.held.find(State::key_of(key)); it != s.held.end()) {
        const CacheKey& stored = it->second.key;
        if (stored.size != key.size || stored.mtime_ns != key.mtime_ns) return std::nullopt;
        return it->second.value;
    }
    if (s.forgotten.count({key.device, key.inode})) return std::nullopt;
    if (const State::Loaded* loaded = s.loaded_for(key)) {
        const QByteArray entry = key_blob(key.entry);
        for (const auto& [k, v] : loaded->rows)
            if (k.entry == entry && k.index == key.index) return v;
        return std::nullopt;
    }

    QSqlQuery& q = *s.select;
    q.bindValue(0, qint64(key.device));
    q.bindValue(1, qint64(key.inode));
    q.bindValue(2, key_blob(key.entry));
    q.bindValue(3, qint64(key.index));
    q.bindValue(4, qint64(key.size));
    q.bindValue(5, qint64(key.mtime_ns));
    if (!q.exec()) {
        // A lookup that fails is a miss: the file is hashed again.
        s.warn(QStringLiteral("The hash cache %1 could not be read: %2")
                   .arg(s.path, words(q.lastError())));
        q.finish();
        return std::nullopt;
    }
    if (!q.next()) {
        if (q.lastError().isValid())
            s.warn(QStringLiteral("The hash cache %1 could not be read: %2")
                       .arg(s.path, words(q.lastError())));
        q.finish();
        return std::nullopt;
    }
    CachedHashes found;
    const bool sound = decode_row(q, 0, key, &found);
    // Nothing may stay active between lookups: an open read would hold back every other run's
    // writes from reaching the file.
    q.finish();
    if (!sound) return std::nullopt;
    return found;
}


void HashCache::preload(const std::vector<FileStamp>& files) {
    State& s = *m_state;
    if (!s.enabled || files.size() < 256) return;
    // One pass over the whole table is worth it only when these files are a good part of what
    // the cache holds; else each file is looked up on its own.
    QSqlQuery count(s.db);
    if (!count.exec(QStringLiteral("SELECT count(*) FROM hashes")) || !count.next()) return;
    const qint64 rows = count.value(0).toLongLong();
    count.finish();
    if (rows > qint64(files.size()) * 8) return;
    for (const FileStamp& f : files)
        s.loaded[{std::uint64_t(f.device), std::uint64_t(f.inode)}] = {f.size, f.mtime_ns, {}};
    QSqlQuery q(s.db);
    q.setForwardOnly(true);
    const bool read =
        q.exec(QStringLiteral("SELECT device, inode, size, mtime_ns, entry, idx, crc, sha1, md5, "
                              "checked, damaged, damage, rowcheck, hash_size, header, bare_size, bare_crc, "
                              "bare_sha1, bare_md5, detectors FROM hashes"));
    while (read && q.next()) {
        CacheKey key;
        key.device = std::uint64_t(q.value(0).toLongLong());
        key.inode = std::uint64_t(q.value(1).toLongLong());
        const auto it = s.loaded.find({key.device, key.inode});
        if (it == s.loaded.end()) continue;
        key.size = q.value(2).toLongLong();
        key.mtime_ns = q.value(3).toLongLong();
        if (key.size != it->second.size || key.mtime_ns != it->second.mtime_ns) continue;
        key.entry = key_blob(q.value(4).toByteArray());
        bool index_ok = false;
        key.index = q.value(5).toLongLong(&index_ok);
        CachedHashes found;
        if (index_ok && decode_row(q, 6, key, &found)) it->second.rows.emplace_back(key, found);
    }
    if (!read || q.lastError().isValid()) {
        // Nothing half read is trusted: every file is looked up on its own.
        s.warn(QStringLiteral("The hash cache %1 could not be read: %2")
                   .arg(s.path, words(q.lastError())));
        s.loaded.clear();
    }
    q.finish();
}

std::vector<std::pair<CacheKey, CachedHashes>> HashCache::rows(const FileStamp& stamp) const {
    State& s = *m_state;
    std::vector<std::pair<CacheKey, CachedHashes>> out;
    if (!s.enabled) return out;
    const CacheKey file = cache_key(stamp);
    // What is held and not yet written counts first; a row written earlier for the same key
    // is what it replaces.
    std::set<State::Key> held_keys;
    for (const auto& [k, h] : s.held)
        if (h.key.device == file.device && h.key.inode == file.inode) {
            held_keys.insert(k);
            if (h.key.size == file.size && h.key.mtime_ns == file.mtime_ns)
                out.emplace_back(h.key, h.value);
        }
    if (s.forgotten.count({file.device, file.inode})) return out;
    if (const State::Loaded* loaded = s.loaded_for(file)) {
        for (const auto& row : loaded->rows)
            if (!held_keys.count(State::key_of(row.first))) out.push_back(row);
        return out;
    }
    QSqlQuery& q = *s.select_file;
    q.bindValue(0, qint64(file.device));
    q.bindValue(1, qint64(file.inode));
    q.bindValue(2, qint64(file.size));
    q.bindValue(3, qint64(file.mtime_ns));
    if (!q.exec()) {
        s.warn(QStringLiteral("The hash cache %1 could not be read: %2")
                   .arg(s.path, words(q.lastError())));
        q.finish();
        return out;
    }
    while (q.next()) {
        CacheKey key = file;
        key.entry = key_blob(q.value(0).toByteArray());
        bool index_ok = false;
        key.index = q.value(1).toLongLong(&index_ok);
        if (held_keys.count(State::key_of(key))) continue;
        // A row that does not hold together is left out, as find() would miss it: whoever
        // reads the file's rows sees one missing and reads the file again.
        CachedHashes found;
        if (index_ok && decode_row(q, 2, key, &found)) out.emplace_back(key, found);
    }
    if (q.lastError().isValid())
        s.warn(QStringLiteral("The hash cache %1 could not be read: %2")
                   .arg(s.path, words(q.lastError())));
    q.finish();
    return out;
}

void HashCache::store(const CacheKey& key, const CachedHashes& value) {
    State& s = *m_state;
    if (!s.enabled) return;
    CacheKey kept = key;
    kept.entry = key_blob(key.entry);
    s.held[State::key_of(key)] = {kept, value};
    // A failure is kept in the warning; the stores it drops are hashed again next time.
    if (s.held.size() >= kBatch) s.write_held();
}

Result HashCache::flush() {
    State& s = *m_state;
    if (!s.enabled) return {};
    return s.write_held();
}

void HashCache::forget(std::uint64_t device, std::uint64_t inode) {
    State& s = *m_state;
    if (!s.enabled) return;
    for (auto it = s.held.begin(); it != s.held.end();) {
        if (std::get<0>(it->first) == device && std::get<1>(it->first) == inode)
            it = s.held.erase(it);
        else
            ++it;
    }
    s.forgotten.insert({device, inode});
    s.loaded.erase({device, inode});
}

CacheKey cache_key(const FileStamp& stamp, const QByteArray& entry, std::int64_t index) {
    CacheKey key;
    key.device = std::uint64_t(stamp.device);
    key.inode = std::uint64_t(stamp.inode);
    key.size = stamp.size;
    key.mtime_ns = stamp.mtime_ns;
    key.entry = entry;
    key.index = index;
    return key;
}

} // namespace vt
