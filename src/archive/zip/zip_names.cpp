#include "archive/zip/zip_names.h"

namespace vt {

QByteArray stored_name(const SourceFile& f) {
    return f.raw_entry.isEmpty() ? f.entry.toUtf8() : f.raw_entry;
}

zip_flags_t name_flags(const SourceFile& f) {
    if (f.raw_entry.isEmpty()) return ZIP_FL_ENC_UTF_8;
    return f.raw_utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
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
