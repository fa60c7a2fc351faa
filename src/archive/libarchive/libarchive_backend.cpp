/*
 * Connects the libarchive walk functions to the ArchiveBackend interface. Each reading method
 * forwards to its walk counterpart with the archive kind fixed at construction, so one reader
 * class serves both RAR and 7z.
 */
#include "archive/libarchive/libarchive_backend.h"

#include "archive/libarchive/libarchive_walk.h"
#include "archive/results.h"

namespace vt {

Result LibarchiveReader::list(const QString& archive, const QString& password,
                              const std::function<bool(const ArchiveEntry&)>& entry) {
    return list_through_walk(archive, m_kind, password, entry);
}

Result LibarchiveReader::test(const QString& archive, const QString& password,
                              const ArchiveEvents& events) {
    return test_through_walk(archive, m_kind, password, events);
}

Result LibarchiveReader::extract(const ExtractRequest& request, const ArchiveEvents& events) {
    return extract_through_walk(request, m_kind, events);
}

Result LibarchiveReader::read_entries(const QString& archive, const QString& password,
                                      const EntrySink& sink, const ArchiveEvents& events) {
    // Only the cancel token from events reaches the walk; progress is not reported.
    return read_through_walk(archive, m_kind, password, sink, events.cancel);
}

Result LibarchiveReader::compress(const CompressRequest& request, const ArchiveEvents& events) {
    // For RAR the base compress is never reached; other kinds fall through to ArchiveBackend's
    // own.
    if (m_kind == ArchiveKind::Rar)
        return Result::failure(kArchiverMissing, result_text(kArchiverMissing));
    return ArchiveBackend::compress(request, events);
}

std::unique_ptr<ArchiveBackend> make_libarchive_backend(ArchiveKind kind) {
    return std::make_unique<LibarchiveReader>(kind);
}

} // namespace vt
