/*
 * Holds the rebuild ledger's records. Held data is bucketed by size and CRC, each bucket listing
 * copies with their SHA-1 and place. Moved entries are keyed by archive plus the entry's index, or
 * its name when no index is known.
 */
#include "dat/rebuild_ledger.h"

namespace vt {

// Copies are appended, never merged, so the same data held at two places is listed twice.
void RebuildLedger::hold(const Hashes& h, const Place& at) {
    m_held[{h.size, h.crc}] << Copy{h.sha1, at};
}

std::optional<RebuildLedger::Place> RebuildLedger::place_of(const Hashes& h) const {
    // A query without SHA-1 never yields a place, and a held copy lacking one never matches.
    if (h.sha1.isEmpty()) return std::nullopt;
    for (const Copy& copy : m_held.value({h.size, h.crc}))
        if (copy.sha1 == h.sha1) return copy.at;
    return std::nullopt;
}

RebuildLedger::Answer RebuildLedger::holds(std::int64_t size, std::uint32_t crc,
                                           const QByteArray& sha1) const {
    const auto it = m_held.constFind({size, crc});
    if (it == m_held.constEnd()) return Answer::No;
    // Size and CRC agree but nothing to compare: Unknown, never Yes.
    if (sha1.isEmpty()) return Answer::Unknown;
    bool unknown = false;
    for (const Copy& held : *it) {
        if (held.sha1 == sha1) return Answer::Yes;
        unknown = unknown || held.sha1.isEmpty();
    }
    // For example, a bucket holding copies with SHA-1 "" and X, asked about Y, answers Unknown
    // because of the empty one.
    return unknown ? Answer::Unknown : Answer::No;
}

RebuildLedger::Answer RebuildLedger::holds_item(const AuditItem& item) const {
    if (item.damaged || !item.crc || item.chd) return Answer::No;
    return holds(item.size, *item.crc, item.sha1);
}

void RebuildLedger::target(const QString& path, const std::optional<FileStamp>& file) {
    m_targets.insert(path);
    // Device and inode let the same file reached by another path count as a target.
    if (file) m_target_files.insert({quint64(file->device), quint64(file->inode)});
}

bool RebuildLedger::is_target(const QString& path, const std::optional<FileStamp>& file) const {
    return m_targets.contains(path) ||
           (file && m_target_files.contains({quint64(file->device), quint64(file->inode)}));
}

void RebuildLedger::take(const AuditItem* item, bool bare) {
    (bare ? m_bare : m_whole).insert(item);
}

namespace {

QPair<QString, QString> moved_key(const QString& archive, std::int64_t index,
                                  const QString& entry) {
    // The slash keeps an entry named "3" apart from index 3.
    return {archive, index >= 0 ? QString::number(index) : u'/' + entry};
}

} // namespace

void RebuildLedger::moved(const QString& archive, std::int64_t index, const QString& entry,
                          const Place& now) {
    m_moved.insert(moved_key(archive, index, entry), now);
}

std::optional<RebuildLedger::Place>
RebuildLedger::moved_to(const QString& archive, std::int64_t index, const QString& entry) const {
    const auto it = m_moved.constFind(moved_key(archive, index, entry));
    if (it == m_moved.constEnd()) return std::nullopt;
    return *it;
}

} // namespace vt
