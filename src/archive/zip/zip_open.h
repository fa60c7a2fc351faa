#pragma once

#include "archive/backend.h"
#include "archive/zip/zip_layout.h"
#include "common/result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>
#include <zip.h>

namespace vt {

// Opening ZIP archives with libzip, and what libzip's errors mean to the program.

struct ZipCloser {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// libzip's words for an error code, or for an archive's or a file's last error.
QString zip_error_text(int ze);
QString zip_error_text(zip_error_t* error);

// libzip's error codes as results: of a step that writes the archive, and of one that only
// reads it (where nothing is "could not be written").
int write_result_of(int ze);
int read_result_of(int ze);

// Opens an archive with `flags`; `ze` gets libzip's error code on failure.
ZipHandle open_zip(const QString& path, int flags, int* ze);
// Opens an archive to read it as libzip would see it with the faults `patches` name mended
// (check_zip_layout finds them); the file is not changed.
ZipHandle open_patched_zip(const QString& path, const std::vector<ExtraPatch>& patches, int flags,
                           int* ze);

// An archive opened to be read whole.
struct OpenedZip {
    ZipHandle za;
    // Each entry's local-header offset, in the directory's order (libzip's index).
    std::vector<std::uint64_t> offsets;
    // libzip refuses an archive that names one entry twice; it is read through libarchive.
    bool through_libarchive = false;
    // Why, when no warning says it (an Info-ZIP entry of the largest plain size).
    QString why_libarchive;
    // Its listing comes from libarchive's walk too (libzip cannot open it at all): its entries
    // are numbered in the order the walk meets them, not the directory's.
    bool walk_order = false;
};

// Opens an archive to read it whole, with the password for encrypted entries. Its layout is
// checked first (entries outside the file, or sharing or overlapping their data, which libzip
// accepts). libzip's own consistency check is stricter than the data needs: an archive it
// refuses (a local header whose date, extra field or name differs from the directory's, junk
// around the entries) is opened without it, every entry's data is still checked to its end, and
// a warning says what libzip found. An archive that names an entry twice comes back with
// `through_libarchive` set and no handle.
Result open_for_reading(const QString& path, const QString& password, OpenedZip* opened);

// As open_for_reading, for reading entries by their index: an archive that shows two entries
// under one name, which open_for_reading leaves to libarchive, is opened without libzip's
// consistency check (each entry's data is still checked as it is read).
Result open_for_reading_by_index(const QString& path, const QString& password, OpenedZip* opened);

// The first name an archive gives to two entries, as shown ("" when none, or when it cannot be
// read): libzip refuses such an archive with "File already exists", which says nothing useful.
QString name_given_twice(const QString& path);
// `code` with "<path> holds the name <name> twice" (or libzip's words, when no name is found
// twice).
Result names_twice(const QString& path, int code, int ze);

// Entry `index` as a listing sees it (false when libzip cannot say).
bool zip_entry(zip_t* za, zip_uint64_t index, ArchiveEntry* entry);

// Whether entry `index` is a symbolic link (its Unix mode says so).
bool is_link_entry(zip_t* za, zip_uint64_t index);

} // namespace vt
