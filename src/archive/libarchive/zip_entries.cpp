/*
 * Serves libzip's entry numbers from one forward libarchive walk over a ZIP. The constructor turns
 * each entry's local-header offset into its rank among all offsets, which is the position at which
 * libarchive reaches it. seek moves the walk to that rank, restarting from the first entry when
 * the target is at or behind the current position, and then compares sizes. read streams that
 * entry's data, and failure explains the last error.
 */
#include "archive/libarchive/zip_entries.h"

#include "archive/libarchive/libarchive_walk.h"
#include "archive/results.h"

#include <algorithm>

namespace vt {

LibarchiveZipEntries::LibarchiveZipEntries(QString path, QString password,
                                           const std::vector<std::uint64_t>& offsets)
    : m_path(std::move(path))
    , m_password(std::move(password)) {
    std::vector<std::uint64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // For example, offsets {300, 0, 120} sort to {0, 120, 300}, giving ranks {2, 0, 1}, so
    // libzip's entry 0 is the third entry libarchive reaches. Equal offsets get the same rank.
    for (const std::uint64_t offset : offsets)
        m_rank.push_back(
            std::int64_t(std::lower_bound(sorted.begin(), sorted.end(), offset) - sorted.begin()));
}

LibarchiveZipEntries::~LibarchiveZipEntries() = default;

Result LibarchiveZipEntries::seek(std::int64_t index, std::int64_t size) {
    const auto disagree = [this] {
        m_mismatch = true;
        return Result::failure(kArchiveInconsistent,
                               QStringLiteral("the archive's directory and its entries disagree"));
    };
    if (index < 0 || std::size_t(index) >= m_rank.size()) return disagree();
    const std::int64_t wanted = m_rank[std::size_t(index)];
    // Equality also restarts the walk: an entry already reached cannot be read again without a
    // fresh walk.
    if (m_walk && wanted <= m_position) m_walk.reset(); // behind us: walk again from the start
    if (!m_walk) {
        m_walk = std::make_unique<ArchiveWalk>(m_path, ArchiveKind::Zip, m_password);
        m_position = -1;
        if (!m_walk->opened().ok()) return m_walk->opened();
    }
    while (m_position < wanted) {
        ArchiveWalk::Header h;
        if (m_walk->next(h) != 1) return m_walk->failure();
        ++m_position;
        // After the loop, m_size holds the size of the wanted entry's header.
        m_size = h.size;
    }
    // The m_mismatch flag set by disagree makes later failure() calls report the inconsistency
    // instead of the walk's state.
    if (m_size != size) return disagree();
    return {};
}

std::int64_t LibarchiveZipEntries::read(char* buffer, std::size_t size) {
    return m_walk ? m_walk->read(buffer, size) : -1;
}

Result LibarchiveZipEntries::failure() const {
    if (m_mismatch)
        return Result::failure(kArchiveInconsistent,
                               QStringLiteral("the archive's directory and its entries disagree"));
    return m_walk ? m_walk->failure()
                  : Result::failure(kArchiveUnreadable, QStringLiteral("not opened"));
}

} // namespace vt
