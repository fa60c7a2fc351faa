#pragma once

#include "archive/backend.h"
#include "common/operation.h"

#include <QString>

#include <cstdint>

namespace vt {

// Calculate Space in Archives: the total unpacked size of the entries of every selected ZIP
// and 7z archive, told in one message. An archive that cannot be listed adds nothing but still
// counts; the log names it and `failures` counts it.
Outcome calculate_space(const Job& job, Context& context);
inline const Operation kCalculateSpace{.name = "calculate space", .run = &calculate_space};

// Remove Non-ROMs From Archives: asks "Are you sure?" first, then deletes from every selected
// ZIP archive the entries that are not ROMs by the ROM filter (job.options.lblROMFilter). An
// archive left without entries stays as an empty archive. Failures are logged and counted.
Outcome remove_non_roms_from_zips(const Job& job, Context& context);
inline const Operation kRemoveNonRoms{
    .name = "remove non-ROMs", .run = &remove_non_roms_from_zips, .clears_log = false};

// The same cleaning for a front where the user has already confirmed it (the command line's
// flag): no question is asked.
Outcome remove_non_roms_confirmed(const Job& job, Context& context);
inline const Operation kRemoveNonRomsConfirmed{.name = "remove non-ROMs",
                                               .run = &remove_non_roms_confirmed};

// A whole number with "," between each group of three digits: 1234567 gives "1,234,567".
QString with_thousands(std::uint64_t number);

// The text of the total: "1,234 unzipped bytes in 3 files" ("file" for one archive).
QString space_text(std::uint64_t bytes, int archives);

// The entries to delete for a ROM filter string: every entry ("*") except those of a ROM
// extension ("*.NES").
EntryFilter non_rom_filter(const QString& rom_filter);

} // namespace vt
