#pragma once

#include <QString>

namespace vt {

// Matches `name` against a file-system wildcard: '*' stands for any run of characters, '?'
// for any one character, everything else (brackets included) for itself. Case is ignored,
// as a user of ROM collections expects ("*.NES" lists game.nes).
bool wildcard_match(const QString& pattern, const QString& name);

inline bool has_wildcard(const QString& text) {
    return text.contains(u'*') || text.contains(u'?');
}

} // namespace vt
