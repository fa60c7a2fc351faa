#pragma once

#include "archive/results.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace vt {

struct ExtraPatch;

// Where the parts of an archive lie, front to back, as check_zip_layout found them: filled
// only when it passed; when every entry was found but two of them overlap or share their data,
// only `overlapping` is set (which bytes are whose cannot be said then).
struct ZipLayoutMap {
    struct Span {
        std::uint64_t start = 0; // of the local header
        std::uint64_t end = 0;   // past the data, and past the data descriptor where one was found
    };
    std::vector<Span> entries; // in the order they lie in the file
    std::uint64_t directory_offset = 0;
    // Where the central directory ends: at the ZIP64 end record where there is one (the check
    // holds them together), else at the end record.
    std::uint64_t directory_end = 0;
    // A ZIP64 end record lies at directory_end, and its locator just before the end record.
    bool zip64 = false;
    std::uint64_t end_offset = 0; // of the end record
    QByteArray comment;           // the archive's comment, after the end record
    std::uint64_t file_size = 0;
    std::uint64_t commented_entries = 0; // central entries that carry a comment of their own
    bool overlapping = false;
};

// Checks where a ZIP archive's entries lie before anything reads them. libzip trusts the
// central directory's offsets and sizes, so entries that point at the same compressed data (a
// small archive that expands to gigabytes) or that reach into the central directory would be
// tested and extracted as if they were sound.
//
// Reads the end record (and the ZIP64 end record through its locator), every central entry
// with its ZIP64 extra field, and every local header; checks that each entry's local header and
// data lie inside the file and before the central directory, and that no two entries' spans
// (local header to end of data, with a data descriptor where one is found) overlap. Offsets
// count from the start of the file, as libzip counts them.
//
// Returns kArchiveOk; kArchiveInconsistent with `why` saying what is wrong; kNotAnArchive when
// the file is too short or has no end record; or kArchiveUnreadable when it cannot be opened
// or read. `why` may be null.
// Reads the file piecewise: the archive is never held in memory.
//
// `local_offsets`, when given, receives each entry's local-header offset in the central
// directory's order (the order libzip numbers the entries in); `patches` the harmless faults of
// central extra fields (see ExtraPatch); `map` where the archive's parts lie (see ZipLayoutMap).
int check_zip_layout(const QString& path, QString* why,
                     std::vector<std::uint64_t>* local_offsets = nullptr,
                     std::vector<ExtraPatch>* patches = nullptr, ZipLayoutMap* map = nullptr);

// A central entry's extra field whose inner lengths run past its end (or that ends in bytes
// that make no field): harmless to the data when no ZIP64 field is needed to find it, and
// passed over by unzip and 7-Zip, but libzip refuses the whole directory for it. Where it lies
// and how long it is; a reader may be shown in its place one field of an unknown kind filling
// the same length (zeros when it is shorter than a field's header): `shown_byte`.
struct ExtraPatch {
    std::uint64_t offset = 0;
    std::uint16_t length = 0;
    // The byte shown at `at` bytes into the field.
    char shown_byte(std::uint32_t at) const;
};

} // namespace vt
