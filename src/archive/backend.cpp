#include "archive/backend.h"

#include "common/paths.h"

namespace vt {

std::unique_ptr<ArchiveBackend> make_zip_backend();
std::unique_ptr<ArchiveBackend> make_rar_backend(const QString& rar_path);

ArchiveType archive_type(const QString& path) {
    const QString ext = extension_part(path).toUpper();
    if (ext == u"ZIP") return ArchiveType::Zip;
    if (ext == u"RAR") return ArchiveType::Rar;
    return ArchiveType::Other;
}

std::unique_ptr<ArchiveBackend> backend_for(ArchiveType type, const ArchiveTools& tools) {
    switch (type) {
    case ArchiveType::Zip:
        return make_zip_backend();
    case ArchiveType::Rar:
        return make_rar_backend(tools.rar_path);
    case ArchiveType::Other:
        break;
    }
    return nullptr;
}

} // namespace vt
