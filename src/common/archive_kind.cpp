/*
 * Maps a path's extension, in any letter case, to an ArchiveKind, and maps a kind back to its
 * display name and its dotted extension; for Other, both of those give an empty string.
 */
#include "common/archive_kind.h"

#include "common/paths.h"

namespace vt {

ArchiveKind archive_kind(const QString& path) {
    // Upper-cased before comparing, so "game.Zip" and "GAME.ZIP" are both Zip; any extension other
    // than ZIP, RAR or 7Z is Other.
    const QString ext = extension_part(path).toUpper();
    if (ext == u"ZIP") return ArchiveKind::Zip;
    if (ext == u"RAR") return ArchiveKind::Rar;
    if (ext == u"7Z") return ArchiveKind::SevenZip;
    return ArchiveKind::Other;
}

QString archive_kind_name(ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::Zip:
        return QStringLiteral("ZIP");
    case ArchiveKind::Rar:
        return QStringLiteral("RAR");
    case ArchiveKind::SevenZip:
        return QStringLiteral("7z");
    case ArchiveKind::Other:
        break;
    }
    // Reached for Other and for any value outside the enum, both of which get the empty string.
    return {};
}

QString archive_extension(ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::Zip: return QStringLiteral(".zip");
    case ArchiveKind::Rar: return QStringLiteral(".rar");
    case ArchiveKind::SevenZip: return QStringLiteral(".7z");
    case ArchiveKind::Other: break;
    }
    return {};
}

} // namespace vt
