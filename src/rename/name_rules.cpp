/*
 * Holds the string rules behind the rename operations; each maps a bare file name to its new one
 * without touching the disk.
 */
#include "rename/name_rules.h"

#include "common/paths.h"

namespace vt {

QString capital_case_name(const QString& name) {
    QString out = name.toLower();
    // A one-character name has no following character to look at, so it is upper-cased whole; an
    // empty name comes back empty.
    if (out.size() < 2) return out.toUpper();
    out[0] = out[0].toUpper();
    // Each character raises the one after it: "super game(u).nes" becomes "Super Game(U).nes", and
    // the dot leaves "nes" lower-case.
    for (qsizetype j = 0; j + 1 < out.size(); ++j) {
        const QChar c = out[j];
        if (c == u'_' || c == u' ' || c == u'(') out[j + 1] = out[j + 1].toUpper();
    }
    return out;
}

QString inserted_spaces_name(const QString& name) {
    // Blanks go into the base name only, so the extension's length bounds the walk.
    const qsizetype end = name.size() - extension_part(name).size();
    QString out;
    out.reserve(name.size() * 2);
    for (qsizetype j = 0; j < name.size(); ++j) {
        const QChar c = name[j];
        const bool starts_word = (c >= u'A' && c <= u'Z') || c == u'-';
        // For example, "MyGame.nes" becomes "My Game.nes": the blank goes in before the 'G', which
        // does not follow a blank.
        if (j > 0 && j < end && starts_word && name[j - 1] != u' ') out += u' ';
        out += c;
    }
    return out;
}

QString removed_spaces_name(const QString& name) {
    QString out = name;
    out.remove(u' ');
    return out;
}

QString replaced_name(const QString& name, const QString& find, const QString& replacement,
                      Qt::CaseSensitivity cs) {
    // Without this check, an empty find text would match between every pair of characters.
    if (find.isEmpty()) return name;
    QString out = name;
    return out.replace(find, replacement, cs);
}

bool is_plain_file_name(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    for (QChar c : name)
        if (is_separator(c) || c.isNull()) return false;
    return true;
}

QString archived_file_name(const QString& entry_name) {
    const QString base = base_name(entry_name);
    return base.isEmpty() ? QString() : base + QStringLiteral(".zip");
}

} // namespace vt
