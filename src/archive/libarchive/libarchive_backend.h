#pragma once

#include "archive/backend.h"

namespace vt {

// Archives read through libarchive: RAR without the archiver, and 7z. Listing, testing and
// extracting; nothing is written.
class LibarchiveReader : public ArchiveBackend {
public:
    explicit LibarchiveReader(ArchiveKind kind)
        : m_kind(kind) {}

    ArchiveKind kind() const override { return m_kind; }
    bool can_write() const override { return false; }
    Result list(const QString& archive, const QString& password,
                const std::function<bool(const ArchiveEntry&)>& entry) override;
    Result test(const QString& archive, const QString& password,
                const ArchiveEvents& events) override;
    Result extract(const ExtractRequest& request, const ArchiveEvents& events) override;
    Result read_entries(const QString& archive, const QString& password, const EntrySink& sink,
                        const ArchiveEvents& events) override;
    // RAR archives are made by the RAR archiver alone: without it, none can be.
    Result compress(const CompressRequest& request, const ArchiveEvents& events) override;

private:
    ArchiveKind m_kind;
};

} // namespace vt
