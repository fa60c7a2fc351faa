#pragma once

#include "dat/dat_file.h"

#include <QString>

#include <optional>
#include <vector>

// The DAT filters: what a run makes of the DATs it read before anything is scanned or matched
// (which games and ROMs a collection keeps, and how). The stage every run goes through between
// reading the DATs and scanning.
//
// The layout a collection is kept in turns each DAT's games into the sets the collection holds,
// one archive each:
// - full non-merged: every set holds every ROM it needs: its own, its parent's, its BIOS's and
//   its devices';
// - non-merged: its own and its parent's; the BIOS's ROMs only in the BIOS set, a device's only
//   in the device's;
// - split: only its own (a clone's ROMs shared with its parent stay in the parent, a parent's
//   BIOS ROMs in the BIOS);
// - merged: a parent and all its clones in one set named after the parent, a clone's ROM in a
//   folder named after the clone where its name is taken by other data; BIOS and devices as
//   split.
// What a ROM shares is told by its `merge` name, followed through `romof`; a DAT without them
// (clones whose ROMs are all their own) is the same in every layout but merged.

namespace vt {

enum class MergeMode { FullNonMerged, NonMerged, Split, Merged };

// The names of the command line: "fullnonmerged", "nonmerged", "split", "merged".
const char* merge_mode_name(MergeMode mode);
std::optional<MergeMode> merge_mode_named(const QString& name);
// What the window shows: "Full non-merged", "Non-merged", "Split", "Merged".
QString merge_mode_caption(MergeMode mode);

struct DatFilters {
    // The layout asked for; without one a DAT's `forcemerging` decides, else full non-merged.
    std::optional<MergeMode> merge;

    bool operator==(const DatFilters&) const = default;
};

// The layout a DAT is taken in: the one asked for, else its header's `forcemerging` ("none":
// non-merged, "split", "full": merged), else full non-merged (the only layout that needs no
// knowledge of the other sets).
MergeMode merge_mode_for(const Dat& dat, const std::optional<MergeMode>& asked);

// The DAT's games as the sets of a layout: in the DAT's order (a merged family's set stands
// where the first of its games does), each with the ROMs and disks its archive holds.
// A merged set's ROM of a clone carries the clone's name in `from`.
Dat merge_sets(const Dat& dat, MergeMode mode);

std::vector<Dat> filter_dats(std::vector<Dat> dats, const DatFilters& filters);

} // namespace vt
