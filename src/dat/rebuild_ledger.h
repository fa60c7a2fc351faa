#pragma once

#include "common/disk.h"
#include "dat/match.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// The rebuild's one account of data and files. It alone answers "is this data already held in
// the folder rebuilt into": written and read back in this run, or found correct there and read
// through. It answers by the matcher's rule — the same size and CRC-32 and the same SHA-1 — and
// a CRC that agrees while a SHA-1 is missing on one side is no answer: whoever would delete or
// drop data on it computes the SHA-1 first. It also keeps what the run did with the audit's
// items (taken whole or without their header, refuted by a read), the archives the run wrote or
// found correct, and where an entry of an archive the run replaced lies now.

namespace vt {

class RebuildLedger {
public:
    enum class Answer {
        No,
        Yes,
        Unknown, // size and CRC agree, a SHA-1 is missing on one side
    };

    struct Place {
        QString archive, entry;
        // Which entry of that name (is_entry): its place and its name's bytes, where known.
        std::int64_t index = -1;
        QByteArray raw = {};
    };
    // Data an archive of the folder holds at `at`, as read back (its SHA-1 computed). A dry run
    // holds what it would write as the DAT gives it, a SHA-1 perhaps missing.
    void hold(const Hashes& h, const Place& at);
    Answer holds(std::int64_t size, std::uint32_t crc, const QByteArray& sha1) const;
    Answer holds(const Hashes& h) const { return holds(h.size, h.crc, h.sha1); }
    // An item's whole data as the scan found it (never its data after a header).
    Answer holds_item(const AuditItem& item) const;
    // Where the folder holds this data (its SHA-1 known on both sides).
    std::optional<Place> place_of(const Hashes& h) const;

    // An item went into an archive read back in this run: whole, or the data after its header.
    void take(const AuditItem* item, bool bare);
    bool taken(const AuditItem* item) const { return m_whole.contains(item) || m_bare.contains(item); }
    bool taken_whole(const AuditItem* item) const { return m_whole.contains(item); }
    // An item whose data did not read back as the scan said (changed, damaged): its file or
    // archive is never deleted.
    void refute(const AuditItem* item) { m_refuted.insert(item); }
    bool refuted(const AuditItem* item) const { return m_refuted.contains(item); }

    // An archive the run wrote or found correct: it is no source to delete and holds nothing
    // unwanted.
    // (`file` is what the path names, when known: the same archive reached under another
    // spelling — a folder given through a link — is the same target.)
    void target(const QString& path, const std::optional<FileStamp>& file);
    bool is_target(const QString& path, const std::optional<FileStamp>& file) const;

    // An entry of an archive this run replaced (known by its place there and its name) now
    // lies elsewhere: in the new archive, or in an archive kept in ToSort. A later game takes it
    // from there.
    void moved(const QString& archive, std::int64_t index, const QString& entry, const Place& now);
    std::optional<Place> moved_to(const QString& archive, std::int64_t index,
                                  const QString& entry) const;
    // An archive this run replaced: what was listed of it is gone unless moved.
    void replaced(const QString& archive) { m_replaced.insert(archive); }
    bool was_replaced(const QString& archive) const { return m_replaced.contains(archive); }

private:
    struct Copy {
        QByteArray sha1;
        Place at;
    };
    QHash<QPair<qint64, quint32>, QList<Copy>> m_held;
    QSet<const AuditItem*> m_whole, m_bare, m_refuted;
    QSet<QString> m_targets, m_replaced;
    QSet<QPair<quint64, quint64>> m_target_files; // (device, inode)
    QHash<QPair<QString, QString>, Place> m_moved; // by archive, and entry's place and name
};

} // namespace vt
