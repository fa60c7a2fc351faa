#pragma once

#include "archive/backend.h"

#include <QByteArray>
#include <QHash>

#include <zip.h>

namespace vt {

// An entry's name as libzip is to store it, and the flags that say how: a name given as bytes
// is kept as those bytes (a rebuilt archive keeps names that are not UTF-8), marked UTF-8 only
// when it was.
QByteArray stored_name(const SourceFile& f);
zip_flags_t name_flags(const SourceFile& f);

// Finds entries by the bytes of their names. libzip's own lookup goes through names it has
// converted (CP437 to UTF-8), so bytes that are not UTF-8 are never found there.
class NameIndex {
public:
    explicit NameIndex(zip_t* za);
    zip_int64_t find(const SourceFile& f) const;

private:
    QHash<QByteArray, zip_int64_t> m_index;
};

} // namespace vt
