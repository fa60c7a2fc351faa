#pragma once

#include "archive/backend.h"
#include "common/cancel.h"
#include "common/result.h"
#include "dat/dat_file.h"
#include "dat/hashing.h"
#include "dat/headers.h"

#include <QString>

#include <vector>

// The verify stage of a rebuild: what was read or written checked against the DAT by the
// matcher's one rule, the data read through.

namespace vt {

// The stronger hashes a ROM asks to be computed when its data is read: its SHA-1 where the DAT
// gives one, else its MD5.
bool wants_sha1(const DatRom& rom);
bool wants_md5(const DatRom& rom);

// Whether data with `hashes` (computed as wants_sha1 and wants_md5 ask) is the ROM's.
bool data_holds(const Hashes& hashes, const DatRom& rom);

// Whether the archive of `kind` written at `archive` (a temporary name, whatever its
// extension) holds each ROM under its name and nothing else, every
// entry reading back whole and holding its ROM's data, laid out as `layout` asks. A failure says
// "it did not read back as the DAT says (…)"; a stop is kStopped. `read_back`, when given,
// gets what each ROM's entry read back as, in the order of `roms`, its SHA-1 computed whatever
// the DAT gives (what is held is known by it). With `detectors`, an entry holds its ROM as its
// whole data or as the data after a header they recognise (a header kept, as a DAT naming a
// skipper wants it).
Result verify_rebuilt(const QString& archive, ArchiveKind kind,
                      const std::vector<const DatRom*>& roms, ArchiveLayout layout,
                      const CancelToken& cancel, std::vector<Hashes>* read_back = nullptr,
                      const HeaderDetectors* detectors = nullptr);

} // namespace vt
