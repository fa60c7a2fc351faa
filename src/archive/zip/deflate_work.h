#pragma once

#include "archive/backend.h"
#include "common/disk.h"
#include "common/work_ahead.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace vt {

// Files up to this size are read and deflated whole, in memory, with libdeflate (the fastest
// deflate there is, but one without a streaming interface); larger files are cut into chunks
// of kChunkSize deflated in parallel with zlib into one stream, so memory stays flat in the
// file's size.
constexpr std::int64_t kWholeFileLimit = std::int64_t(16) << 20;
constexpr std::int64_t kChunkSize = std::int64_t(1) << 20;

// A file as it was read: what it was when opened, and what was read from it.
struct FileRead {
    FileStamp stamp;     // when it was opened
    bool stable = false; // the same size and time once read to its end
    std::int64_t bytes = 0;
    std::uint32_t crc = 0; // CRC-32 of the bytes read
    int error = 0;         // errno of a failure (0: none, -1: not a regular file)
    QString failure;       // the failure in words
    bool ok() const { return failure.isEmpty(); }
};

// A whole file read and deflated (a raw deflate stream, as a ZIP entry holds it).
struct Deflated : FileRead {
    QByteArray data;
    bool cancelled = false;
};

// Opens a file for reading without blocking on a FIFO or a device: invalid (and `read` says
// why) unless it is a regular file; `read->stamp` is what it was when opened.
UniqueFd open_file_to_store(const QString& path, FileRead* read);

// Reads and deflates a whole file at `level` (1 to 9).
Deflated deflate_whole_file(const QString& path, int level, const CancelToken& cancel = {});

// An entry of a ZIP archive (open as `fd`, which stays the caller's) read whole and deflated
// at `level`: inflated in memory, never written out; its data must come to the size and CRC-32
// its directory gives.
Deflated deflate_stored_entry(int fd, const StoredEntry& entry, int level,
                              const CancelToken& cancel = {});

// An entry of a ZIP archive read as it comes, in pieces: stored bytes as they are, deflated
// ones inflated. Once it ends, its size and CRC-32 must be what its directory gives.
class StoredEntryReader {
public:
    StoredEntryReader(int fd, const StoredEntry& entry);
    ~StoredEntryReader();
    StoredEntryReader(const StoredEntryReader&) = delete;
    StoredEntryReader& operator=(const StoredEntryReader&) = delete;
    // Fills `data` as far as the entry goes: the bytes given (fewer than `size` only at its
    // end, 0 past it), or -1 on a failure (why() says it).
    std::int64_t read(char* data, std::size_t size);
    const QString& why() const { return m_why; }

private:
    std::int64_t fail(const QString& why);
    bool begin();

    int m_fd;
    StoredEntry m_entry;
    std::uint64_t m_at = 0;    // where the packed data is read next
    std::uint64_t m_left = 0;  // packed bytes not yet read
    std::uint64_t m_given = 0; // bytes handed out
    std::uint32_t m_crc = 0;
    bool m_begun = false;
    bool m_ended = false;
    QString m_why;
    struct Inflater;
    std::unique_ptr<Inflater> m_inflater; // deflated entries
};

// The deflate stream of a large file, produced in order while its chunks are deflated on the
// pool. Reads `fd` (which stays the caller's) from where it stands, or what `read` gives
// (filling the buffer as far as the data goes: fewer bytes only at its end, -1 on a failure).
class ChunkedDeflate {
public:
    using Read = std::function<std::int64_t(char*, std::size_t)>;
    ChunkedDeflate(int fd, int level, const CancelToken& cancel,
                   WorkerPool& pool = WorkerPool::shared());
    ChunkedDeflate(Read read, int level, const CancelToken& cancel,
                   WorkerPool& pool = WorkerPool::shared());
    ~ChunkedDeflate();
    // The next piece of the stream: false at its end or on a failure (then error() says why).
    bool next(QByteArray* piece);
    std::uint32_t crc() const { return m_crc; }
    std::int64_t bytes() const { return m_bytes; }
    bool complete() const { return m_complete; }
    int error() const { return m_errno; }

private:
    bool read_more();

    Read m_read;
    int m_level;
    WorkAhead<QByteArray> m_chunks;
    std::size_t m_taken = 0;
    QByteArray m_tail; // the last 32 KB read: the next chunk's dictionary
    std::uint32_t m_crc = 0;
    std::int64_t m_bytes = 0;
    bool m_eof = false;
    bool m_ended = false; // the closing block was handed out
    bool m_complete = false;
    int m_errno = 0;
    int m_window;
};

// Where one entry's data lies and what it must come to.
struct EntrySpan {
    std::uint64_t local_offset = 0; // of its local header
    std::uint64_t comp_size = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool deflated = false; // else stored
};

// Whether an entry can be read whole by inflate_entry: stored or deflated, not encrypted, and
// small enough to be held in memory.
bool can_read_whole(std::uint64_t comp_size, std::uint64_t size);

// One entry read whole from an open archive, inflated and checked against its size and CRC.
struct Inflated {
    QByteArray data; // empty when only checked
    int result = 0;  // archive/results.h
    QString why;
    bool cancelled = false;
};
Inflated inflate_entry(int fd, const EntrySpan& span, bool keep_data);
// The CRC-32 of an entry's data as it is stored (deflated or not, read in pieces, not inflated);
// none, with `*why`, when it cannot be read whole.
std::optional<std::uint32_t> stored_crc(int fd, const EntrySpan& span, QString* why);

} // namespace vt

namespace vt {

// The files of a run deflated ahead of the archive that stores them, on every core: the run
// plans its files in the order it will store them, and the engine takes each when it comes to
// it. A file planned more than once (an info file in every archive) is deflated once per plan.
class DeflateAhead {
public:
    explicit DeflateAhead(int level, const CancelToken& cancel = {},
                          WorkerPool& pool = WorkerPool::shared());
    // Plans a file; files above kWholeFileLimit (and what cannot be looked at) are not planned
    // and go through the chunked path when stored.
    void plan(const QString& path);
    // Plans an entry of the archive open as `fd` (which stays open until it is taken); one
    // above kWholeFileLimit is not planned.
    void plan_entry(int fd, const StoredEntry& entry);
    void start() { m_work.start(); }
    // The file deflated: the planned work when there is some, else done now.
    Deflated take(const QString& path);
    Deflated take_entry(int fd, const StoredEntry& entry);
    // What is still planned for `path` goes (its archive failed before taking it).
    void drop(const QString& path);
    // Whether work for `path` is planned and not taken yet.
    bool has(const QString& path) const { return !m_planned.value(path).empty(); }
    int level() const { return m_level; }

private:
    int m_level;
    CancelToken m_cancel;
    WorkAhead<Deflated> m_work;
    QHash<QString, std::deque<std::size_t>> m_planned;
    QHash<quint64, std::deque<std::size_t>> m_planned_entries; // by local-header offset
};

} // namespace vt
