#include "archive/zip/zip_names.h"

#include <algorithm>

namespace vt {

QByteArray stored_name(const SourceFile& f) {
    return f.raw_entry.isEmpty() ? f.entry.toUtf8() : f.raw_entry;
}

zip_flags_t name_flags(const SourceFile& f) {
    if (f.raw_entry.isEmpty() || f.raw_utf8) return ZIP_FL_ENC_UTF_8;
    // Plain ASCII reads the same in every code page and is stored as it is either way; libzip
    // looks such a name up in its hash table, where it compares a CP437 one with every entry
    // added before it (an archive of many entries would take quadratic time).
    const bool ascii = std::all_of(f.raw_entry.begin(), f.raw_entry.end(),
                                   [](char c) { return uchar(c) < 0x80; });
    return ascii ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_CP437;
}

NameIndex::NameIndex(zip_t* za) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW))
            m_index.insert(QByteArray(raw), i);
}

zip_int64_t NameIndex::find(const SourceFile& f) const {
    return m_index.value(stored_name(f), zip_int64_t(-1));
}

} // namespace vt
