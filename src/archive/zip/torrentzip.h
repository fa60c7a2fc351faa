#pragma once

#include "common/cancel.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// TorrentZip: one byte layout for a given set of files, whatever tool, machine or time wrote
// it, so that collections can be shared and checked by the archives' own hashes. The entries
// sorted by name (UTF-16 code units, ASCII letters folded, ties by the code units), names in
// CP437 where they can be written in it (else UTF-8, flagged), every header field fixed (the time 1996-12-24 23:32, no
// extra field but ZIP64 where sizes or offsets demand it, no data descriptor), the data raw
// deflate at level 9 as classic zlib writes it, and the comment "TORRENTZIPPED-" followed by the
// CRC-32 of the central directory.

namespace vt {

struct TorrentZipEntry {
    QString name; // '/'-separated; a name ending in '/' is an empty folder
    QString path; // the file it holds ("" for a folder), or the ZIP archive holding it
    // An entry of the ZIP archive at `path` (its libzip index, ≥ 0): inflated as it is
    // deflated again, never written out. `password` opens it; `size` and `crc` are what the
    // archive's directory says, and its data must match them.
    std::int64_t index = -1;
    QString password{};
    std::int64_t size = -1;
    std::optional<std::uint32_t> crc{};
    // In a read-back (read_entries_through): the entry's data was inflated again to `size` and
    // `crc` as it was deflated, and its bytes as deflated had this CRC-32; then reading them as
    // stored and comparing stands for inflating them once more.
    std::optional<std::uint32_t> packed_crc{};
};

// One entry as TorrentZip lays it out: what its headers say.
struct TorrentZipLaid {
    QByteArray name; // as stored: CP437, or UTF-8 with `utf8` set
    bool utf8 = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0, packed = 0, offset = 0;
    // Set when the deflated data was inflated back to `crc` and `size` as it was made: the
    // CRC-32 of the deflated bytes.
    std::optional<std::uint32_t> packed_crc{};
};

// An archive every TorrentZip tool writes byte for byte: its entries (name as UTF-8 text,
// contents) and the SHA-1 of the archive.
struct TorrentZipKnownAnswer {
    std::vector<std::pair<QByteArray, QByteArray>> entries;
    QByteArray sha1; // hex
};

// Whether this build's zlib makes each of `answers` byte for byte; if not, the refusal that
// names the zlib it links.
Result torrentzip_known_answers(const std::vector<TorrentZipKnownAnswer>& answers);

// The check, made once per process, that the zlib this build links deflates as classic zlib
// does: the known TorrentZip archives are made in memory and compared. A zlib that gives other
// bytes (zlib-ng, for one) is refused with its version, never used to write wrong archives.
Result torrentzip_self_test();

// Reads each of `entries` (entries of the ZIP archive at `archive`: `index`, and `size` and
// `crc` where they are to be checked) through, on every core: its data must inflate to its own
// CRC-32 and to what `size` and `crc` say (or, with `packed_crc`, be stored as the bytes that
// were checked as they were made). The first failure, else nothing.
Result read_entries_through(const QString& archive, const QString& password,
                            const std::vector<TorrentZipEntry>& entries, const CancelToken& cancel);

// A name's bytes as TorrentZip stores them: CP437 where every character has a place in it, else
// UTF-8 (`utf8` set: general-purpose flag 0x800).
QByteArray torrentzip_name(const QString& name, bool* utf8);
// A stored name as text: UTF-8 when flagged, else CP437 whole (0x01 to 0x1F and 0x7F are the
// pictures DOS shows for them), as TorrentZip's names are read whichever bytes they hold.
QString torrentzip_text(const QByteArray& stored, bool utf8);

class TorrentZipAhead;

// Writes the TorrentZip archive of `entries` into `fd` (a new, empty file). Names are checked
// first (no '\', none twice, none empty; a folder entry only where no entry lies below it);
// files are deflated on every core and written in order; each file's size and CRC are taken
// as they are read, and a file that changes while it is read fails the archive. Memory stays
// flat: what a file deflates to is held in memory up to a bound and spooled to an unlinked
// temporary file in `spool_folder` beyond it. `progress(path, percent)` below 100 as files are
// stored. Files the run deflated ahead (`ahead`) are taken from there. `written` gets every
// entry as it was laid out, in the archive's order.
Result write_torrentzip(int fd, const std::vector<TorrentZipEntry>& entries,
                        const QString& spool_folder, const CancelToken& cancel,
                        const std::function<void(const QString& path, int percent)>& progress,
                        TorrentZipAhead* ahead = nullptr,
                        std::vector<TorrentZipLaid>* written = nullptr);

// The files (and ZIP entries) of a run's TorrentZip archives deflated ahead on every core, archive after archive
// in the order the archives are written (and each archive's files in TorrentZip's order), so
// that one archive per file keeps every core busy too. Memory stays bounded by the work pool's
// budget, each file counted at what it may hold in memory.
class TorrentZipAhead {
public:
    explicit TorrentZipAhead(const CancelToken& cancel);
    ~TorrentZipAhead();
    TorrentZipAhead(const TorrentZipAhead&) = delete;
    TorrentZipAhead& operator=(const TorrentZipAhead&) = delete;

    // The files of one archive, to be written in `spool_folder` (where what does not fit in
    // memory is spooled).
    void plan_archive(const std::vector<TorrentZipEntry>& entries, const QString& spool_folder);
    void start();
    // What is still planned for the file at `path`, or for entry `index` of the archive there,
    // goes (its archive failed before taking it, or took it from elsewhere).
    void drop(const QString& path, std::int64_t index = -1);

private:
    friend Result write_torrentzip(int, const std::vector<TorrentZipEntry>&, const QString&,
                                   const CancelToken&,
                                   const std::function<void(const QString&, int)>&,
                                   TorrentZipAhead*, std::vector<TorrentZipLaid>*);
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The local header of an entry, and the central directory and end records (ZIP64 ones only
// where the count, the directory's size or `at` — where it starts — demand them) that close
// an archive of `entries`, comment last.
QByteArray torrentzip_local_header(const TorrentZipLaid& entry);
QByteArray torrentzip_directory_and_end(const std::vector<TorrentZipLaid>& entries,
                                        std::uint64_t at);

// Whether the archive at `path` is TorrentZip by every rule that can be checked without
// inflating the data: the comment and the CRC of the directory it names, the order, the fixed
// fields, every local header equal to its central one, no bytes between, before or after the
// entries, no redundant folder entry. The data's own checks are the caller's (test the archive).
// A failure says "not TorrentZip: " and one fixed reason for the rule broken (its comment, its
// directory's CRC, its end record, the order, a header field, an extra field, a time, a data
// descriptor, a name's form, bytes before, between or after the entries, a redundant folder
// entry, a damaged directory), then the entry it concerns where there is one.
Result check_torrentzip(const QString& path);

// Whether the archive at `path` says it is TorrentZip and its directory bears that out: its
// comment names the CRC of its directory, as TorrentZip tools recognise their own archives.
// Reads the end of the file and the directory only; `check_torrentzip` is the whole check.
bool looks_torrentzip(const QString& path);

} // namespace vt
