#pragma once

#include "dat/dat_file.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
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
// What a ROM shares is told by its `merge` name, followed through `romof`, and by its data: a
// ROM whose merge names no ROM there, or one with other data, is the set's own. A DAT without
// them (clones whose ROMs are all their own) is the same in every layout but merged.
// Chains of sets (a clone of a clone …, a device's devices …) are followed to 64 sets; one
// that loops or runs deeper is cut there, and said.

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

    // Games left out before anything else (BIOS and device sets are never left out by region
    // or language: other sets need them). Regions and languages in the names' words
    // ("Europe", "En"); "World" is of every region.
    QStringList only_regions, only_languages;
    bool no_bios = false, no_device = false, no_unlicensed = false;
    bool only_retail = false; // no demos, betas, prototypes, samples, programs, debug, pirate …
    bool no_bad = false;      // no bad dumps ("[b]", or a ROM listed as a bad dump)

    // One game per family (a parent and its clones, or the games of one title where a DAT has
    // no parent/clone data), chosen by: the preferred regions, the preferred languages, retail
    // over pre-release and unlicensed, the newest revision, an original release over a
    // re-release in a compilation or service, verified over not, the parent over a clone, the
    // name.
    bool one_per_family = false;
    QStringList prefer_regions, prefer_languages;
    // With one per family: a game whose ROMs are all present and sound in the collection comes
    // before the order above (among those present the order decides; where none is, the order
    // alone). An audit matches the family's every game before it chooses.
    bool prefer_present = false;

    bool operator==(const DatFilters&) const = default;
    bool leaves_games_out() const {
        return one_per_family || no_bios || no_device || no_unlicensed || only_retail ||
               no_bad || !only_regions.isEmpty() || !only_languages.isEmpty();
    }
};

// Why the filters cannot go together ("" when they can): one game per family keeps sets that
// hold their parent's ROMs, and sets without their BIOS set must hold its ROMs themselves.
QString filters_conflict(const DatFilters& filters);

// What the filters and the choice made of one family: the game kept ("" when every game was
// left out), and each other game with why it was not kept.
struct FamilyChoice {
    QString dat, family, kept;
    std::vector<std::pair<QString, QString>> others;
};

struct DatChoices {
    std::vector<FamilyChoice> families; // each family that lost a game, in the DATs' order
    QStringList warnings;
};

// "Family <family>: kept <game>; <other>: <why>; …" (or "kept none").
QString family_line(const FamilyChoice& choice);

// The layout a DAT is taken in: the one asked for, else its header's `forcemerging` ("none":
// non-merged, "split", "full": merged), else full non-merged (the only layout that needs no
// knowledge of the other sets).
MergeMode merge_mode_for(const Dat& dat, const std::optional<MergeMode>& asked);

// The DAT's games as the sets of a layout: in the DAT's order (a merged family's set stands
// where the first of its games does), each with the ROMs and disks its archive holds.
// A merged set's ROM of a clone carries the clone's name in `from`. With `keep`, only those
// games make sets (the others still give what they share: a kept clone's parent ROMs, a
// machine's device ROMs).
// `warnings` gets what was said of the DAT once (merges that cannot be followed, chains cut).
Dat merge_sets(const Dat& dat, MergeMode mode, const QSet<const DatGame*>* keep = nullptr,
               QStringList* warnings = nullptr);

// The DAT stage: games left out by the filters, one kept per family when asked, the rest made
// into the sets of the layout. `choices` gets what was left out and why, and what was said of
// each DAT. With `prefer_present`, `present` holds for each DAT (in the order given) the names
// of its games whose ROMs the collection holds, present and sound; without it the choice is
// made from the DATs alone.
std::vector<Dat> filter_dats(std::vector<Dat> dats, const DatFilters& filters,
                             DatChoices* choices = nullptr,
                             const std::vector<QSet<QString>>* present = nullptr);

// What a choice that prefers the games present is made from: the DAT stage with the filters
// applied but no game chosen (every game of a family makes its set, in the layout the choice
// keeps). Matched against the collection, it tells filter_dats which games are present.
std::vector<Dat> family_candidates(std::vector<Dat> dats, const DatFilters& filters);

} // namespace vt
