#pragma once

#include "dat/dat_file.h"

#include <vector>

// The DAT filters: what a run makes of the DATs it read before anything is scanned or matched
// (which games and ROMs a collection keeps, and how). The stage every run goes through between
// reading the DATs and scanning; with no filter chosen the DATs pass as they were read.

namespace vt {

struct DatFilters {};

inline std::vector<Dat> filter_dats(std::vector<Dat> dats, const DatFilters&) {
    return dats;
}

} // namespace vt
