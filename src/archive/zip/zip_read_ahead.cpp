/*
 * Reads zip entries whole, ahead of an extraction, on WorkAhead pools. ReadAhead queues one job
 * per planned archive, and after start() hands each path's results out in plan order. The job
 * stamps the file, then inflates every entry that whole_span admits. WholeEntries takes those
 * results only if the file's stamp still matches. It queues the remaining admitted entries on its
 * own pool, all reading through one descriptor it owns. take() returns null for anything left to
 * streaming, and release() frees an entry.
 */
#include "archive/zip/zip_read_ahead.h"

#include "archive/results.h"
#include "archive/zip/zip_open.h"
#include "common/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

std::optional<EntrySpan> whole_span(zip_t* za, zip_int64_t i,
                                    const std::vector<std::uint64_t>& offsets) {
    // Each of these fields must be valid in the stat; without one, the entry is left to streaming.
    constexpr zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // An index outside `offsets` is refused, so `offsets` must hold one local-header offset per
    // entry.
    if (i < 0 || std::size_t(i) >= offsets.size()) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || (st.valid & need) != need ||
        st.encryption_method != ZIP_EM_NONE ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) ||
        !can_read_whole(st.comp_size, st.size))
        return std::nullopt;
    return EntrySpan{offsets[std::size_t(i)], st.comp_size, st.size, st.crc,
                     st.comp_method == ZIP_CM_DEFLATE};
}

namespace {

// A job that sees cancellation before it begins returns this, so take() still gets an Inflated,
// marked cancelled with kStopped.
Inflated stopped_entry() {
    Inflated stopped;
    stopped.cancelled = true;
    stopped.result = kStopped;
    stopped.why = QStringLiteral("stopped");
    return stopped;
}

} // namespace

// An archive read ahead: the file as it was, and its entries read whole (by libzip's index).
struct PreparedArchive {
    // Set only when the whole pass finished uncancelled; WholeEntries discards the archive
    // otherwise.
    bool read = false;
    FileStamp stamp;
    std::vector<std::optional<Inflated>> entries;
};

namespace {

std::shared_ptr<PreparedArchive> prepare_archive(const QString& path, const QString& password,
                                                 const CancelToken& cancel) {
    auto prepared = std::make_shared<PreparedArchive>();
    // Every early return leaves `read` false, so the extraction reads everything itself.
    if (cancel.requested()) return prepared;
    OpenedZip opened;
    if (!open_for_reading(path, password, &opened).ok() || !opened.za)
        return prepared; // the extraction itself says why
    Result why;
    const UniqueFd fd = open_regular(path, &why);
    if (!fd.valid()) return prepared;
    // The stamp comes from the descriptor that is read, so it describes the very bytes inflated.
    const auto stamp = stamp_of_fd(fd.get());
    if (!stamp) return prepared;
    prepared->stamp = *stamp;
    const zip_int64_t count = zip_get_num_entries(opened.za.get(), 0);
    // A negative count, which libzip returns on error, is taken as no entries.
    prepared->entries.resize(std::size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count && !cancel.requested(); ++i)
        if (const std::optional<EntrySpan> span = whole_span(opened.za.get(), i, opened.offsets))
            prepared->entries[std::size_t(i)] = inflate_entry(fd.get(), *span, true);
    prepared->read = !cancel.requested();
    return prepared;
}

} // namespace

ReadAhead::ReadAhead(CancelToken cancel)
    : m_work(cancel) {}
ReadAhead::~ReadAhead() = default;

void ReadAhead::plan(const QString& archive, const QString& password) {
    const auto stamp = stamp_of(archive);
    // A missing file, or one over the limit, is never planned, and take() then returns null for
    // it.
    if (!stamp || stamp->size > kWholeFileLimit) return;
    // What it will hold: its entries inflated, about twice the archive for ROMs.
    const std::size_t item =
        m_work.add(3 * stamp->size + 65536, [archive, password](const CancelToken& cancel) {
            return prepare_archive(archive, password, cancel);
        });
    // A path planned twice gets two items, taken in the order planned.
    m_planned[archive].push_back(item);
}

void ReadAhead::start() {
    m_work.start();
}

std::shared_ptr<PreparedArchive> ReadAhead::take(const QString& archive) {
    const auto it = m_planned.find(archive);
    if (it == m_planned.end() || it->empty()) return nullptr;
    const std::size_t item = it->front();
    it->pop_front();
    std::shared_ptr<PreparedArchive> prepared = m_work.take(item);
    // Releasing the pool's slot right after taking is fine: the returned shared_ptr keeps the
    // archive alive.
    m_work.release(item);
    return prepared;
}

WholeEntries::WholeEntries(const QString& archive, zip_t* za,
                           const std::vector<std::uint64_t>& offsets, bool keep_data,
                           const CancelToken& cancel,
                           const std::function<bool(zip_int64_t)>& wanted,
                           std::shared_ptr<PreparedArchive> prepared)
    : m_work(cancel) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    // -1 marks an entry with no queued job.
    m_item.assign(std::size_t(std::max<zip_int64_t>(count, 0)), -1);
    m_ready.resize(m_item.size());
    Result why;
    // Released from UniqueFd: this object owns the descriptor, every job reads through it, and the
    // destructor closes it.
    m_fd = open_regular(archive, &why).release();
    if (m_fd < 0) return; // every entry the streaming way
    const int fd = m_fd;
    // What was read ahead counts only while the archive is the very file that was read.
    if (prepared && (!prepared->read || stamp_of_fd(fd) != std::optional(prepared->stamp) ||
                     prepared->entries.size() != m_item.size()))
        prepared.reset();
    for (zip_int64_t i = 0; i < count; ++i) {
        if (wanted && !wanted(i)) continue;
        // Prepared entries are moved out, so the same PreparedArchive yields them only once.
        if (prepared && prepared->entries[std::size_t(i)]) {
            m_ready[std::size_t(i)] = std::move(prepared->entries[std::size_t(i)]);
            continue;
        }
        const std::optional<EntrySpan> whole = whole_span(za, i, offsets);
        if (!whole) continue;
        const EntrySpan span = *whole;
        m_item[std::size_t(i)] = std::ptrdiff_t(m_work.add(
            std::int64_t(span.comp_size + span.size) + 1,
            [fd, span, keep_data](const CancelToken& cancel) {
                return cancel.requested() ? stopped_entry() : inflate_entry(fd, span, keep_data);
            }));
    }
    m_work.start();
}

WholeEntries::~WholeEntries() {
    m_work.cancel(); // nothing still reads the archive when it is closed
    if (m_fd >= 0) ::close(m_fd);
}

Inflated* WholeEntries::take(zip_int64_t i) {
    // i must lie within the entry count, as it is not checked. The same pointer is returned until
    // release(i).
    if (m_ready[std::size_t(i)]) return &*m_ready[std::size_t(i)];
    const std::ptrdiff_t item = m_item[std::size_t(i)];
    return item < 0 ? nullptr : &m_work.take(std::size_t(item));
}

void WholeEntries::release(zip_int64_t i) {
    m_ready[std::size_t(i)].reset();
    if (const std::ptrdiff_t item = m_item[std::size_t(i)]; item >= 0) {
        m_work.release(std::size_t(item));
        m_item[std::size_t(i)] = -1; // read again, if ever, the streaming way
    }
}

} // namespace vt
