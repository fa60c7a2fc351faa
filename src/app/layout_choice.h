#pragma once

#include "dat/dat_filters.h"

#include <QComboBox>

#include <optional>

// The "Layout:" choice of the audit and rebuild windows: how the collection is kept (its sets
// full non-merged, non-merged, split or merged), or as each DAT's header says.

namespace vt {

inline void fill_layout_choice(QComboBox* box) {
    box->addItem(QStringLiteral("As the DAT says"), -1);
    for (const MergeMode mode :
         {MergeMode::FullNonMerged, MergeMode::NonMerged, MergeMode::Split, MergeMode::Merged})
        box->addItem(merge_mode_caption(mode), int(mode));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setToolTip(QStringLiteral(
        "How the sets are kept: full non-merged (each holds every ROM it needs), non-merged "
        "(without its BIOS's and devices'), split (without its parent's either), merged (a "
        "parent with its clones)"));
}

inline std::optional<MergeMode> layout_chosen(const QComboBox* box) {
    const int mode = box->currentData().toInt();
    return mode < 0 ? std::nullopt : std::optional(MergeMode(mode));
}

inline void show_layout(QComboBox* box, const std::optional<MergeMode>& mode) {
    const int at = box->findData(mode ? int(*mode) : -1);
    if (at >= 0) box->setCurrentIndex(at);
}

} // namespace vt
