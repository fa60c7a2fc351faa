/*
 * Checks `compute_layout`, which turns an outer window size and `LayoutMetrics` into named widget
 * rectangles, and `enforce_minimum`, which gives the size a normal window must grow to. Every
 * expected value is derived from the sizes and insets by hand, so a changed rule shows up as a
 * named mismatch.
 */
#include "app/layout.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

using namespace vt;

namespace {
// The tab strips as designed: Tabs 8535×4095 with panels of 8475×3705; TabsView 4320×2655
// with panels of 4215×2295.
LayoutMetrics design_metrics() {
    // The tab insets are the strip size minus the panel size: 8535 − 8475 = 60 and 4095 − 3705 =
    // 390 for Tabs, and 4320 − 4215 = 105 and 2655 − 2295 = 360 for TabsView.
    LayoutMetrics m;
    m.tabs_inset = {60, 390};
    m.view_tabs_inset = {105, 360};
    m.status_bar_height = 255;
    m.filter_label_width = 510;
    return m;
}

void expect_rect(const LayoutRects& r, const char* name, QRectF expected) {
    // A missing name fails the ASSERT, which returns from this helper before `end()` is
    // dereferenced.
    const auto it = r.find(QString::fromLatin1(name));
    ASSERT_NE(it, r.end()) << name;
    EXPECT_EQ(it->second, expected) << name;
}
} // namespace

TEST(Layout, DesignSizeFollowsTheRules) {
    const LayoutRects r = compute_layout(8790, 5940, design_metrics());
    // Tabs has a 50 margin on each side, and its height is 5940 − 100 − 495 (fraAction) − 255
    // (status bar) = 5090.
    expect_rect(r, "Tabs", {50, 50, 8690, 5090});
    // fraAction sits right below Tabs at 50 + 5090 = 5140 and ends 100 from the right edge.
    expect_rect(r, "fraAction", {8790 - 6135 - 100, 5140, 6135, 495});
    expect_rect(r, "StatusBar", {0, 5685, 8790, 255});
    // Panels 8630×4700, frames 8530×4600.
    for (int i = 0; i < 5; ++i)
        expect_rect(r, QStringLiteral("fraControl(%1)").arg(i).toLatin1().constData(),
                    {50, 50, 8530, 4600});
    // The tree width is min(4000, (8530 − 100) / 2 − 120 = 4095) = 4000, and its height is 4600 −
    // 700 = 3900.
    expect_rect(r, "Tree1", {120, 600, 4000, 3900});
    expect_rect(r, "cmbFavorites", {120, 240, 4000, 315});
    // TabsView starts at 120 + 4000 + 100 = 4220 and is 8530 − 4220 − 84 = 4226 wide, matching the
    // tree's height.
    expect_rect(r, "TabsView", {4220, 240, 4226, 3900});
    // View panel 4121×3540.
    expect_rect(r, "fraViewStyle", {0, 0, 4071, 495});
    expect_rect(r, "File1", {0, 495, 4121, 3045});
    expect_rect(r, "lvwBatch", {0, 0, 4121, 3540});
    expect_rect(r, "txtFilter", {730, 120, 4071 - 730 - 855, 315});
    expect_rect(r, "chkROMs", {730 + 2486 + 100, 120, 855, 255});
    // The three buttons share the views' width with two 50 gaps: (4226 − 100) / 3 = 1375.333…
    expect_rect(r, "cmdSelectAll", {4220, 4245, 1375.3333333333333, 255});
    const QRectF all = r.at("cmdSelectAll"), none = r.at("cmdSelectNone"), rev = r.at("cmdReverse");
    EXPECT_DOUBLE_EQ(none.left(), all.right() + 50);
    EXPECT_DOUBLE_EQ(rev.left(), none.right() + 50);
    EXPECT_DOUBLE_EQ(rev.right(), r.at("TabsView").right()) << "the buttons span the views";

    expect_rect(r, "fraZIPRules", {120, 120, 3135, 4400});
    expect_rect(r, "fraCompressionLevel", {3360, 120, 5070, 735});
    expect_rect(r, "fraInfoFile", {3360, 840, 5070, 615});
    expect_rect(r, "fraPasswordProtection", {3360, 1440, 5070, 615});
    expect_rect(r, "sliCompression", {120, 195, 4495, 495});
    expect_rect(r, "lblCompression", {4595, 255, 375, 255});
    expect_rect(r, "txtInfoFile", {360, 240, 4135, 285});
    expect_rect(r, "cmdInfoFile", {4595, 150, 375, 375});
    expect_rect(r, "txtZIPPassword", {360, 240, 4610, 285});
    expect_rect(r, "fraUnZIPRules", {120, 120, 3015, 4400});
    expect_rect(r, "fraUnzipPassword", {3240, 120, 5190, 615});
    expect_rect(r, "txtUnzipPassword", {360, 240, 4730, 285});
    expect_rect(r, "fraROMFilter", {120, 120, 2895, 4400});
    expect_rect(r, "fraGeneral", {3120, 120, 5310, 4400});
    expect_rect(r, "lstROMFilter", {120, 600, 2655, 3700});
    expect_rect(r, "txtLog", {50, 200, 8430, 4350});
}

TEST(Layout, TreeTakesHalfOfANarrowPanelAndAtMost4000OfAWideOne) {
    const LayoutMetrics m = design_metrics();
    // Minimum outer size (no frame): panel frames 6670 wide.
    const LayoutRects narrow = compute_layout(6930, 4650, m);
    expect_rect(narrow, "Tabs", {50, 50, 6830, 3800});
    expect_rect(narrow, "fraControl(0)", {50, 50, 6670, 3310});
    // Here half of the frame wins: (6670 − 100) / 2 − 120 = 3165, which is below the 4000 cap.
    expect_rect(narrow, "Tree1", {120, 600, (6670 - 100) / 2.0 - 120, 2610});
    expect_rect(narrow, "TabsView", {120 + 3165 + 100, 240, 6670 - 3385 - 84, 2610});
    expect_rect(narrow, "txtLog", {50, 200, 6570, 3060});

    const LayoutRects wide = compute_layout(20000, 9000, m);
    // The tree height is 9000 minus the margins, fraAction, the status bar, the tab inset and the
    // frame's 100, less 700, which gives 6960.
    expect_rect(wide, "Tree1", {120, 600, 4000, 9000 - 100 - 495 - 255 - 390 - 100 - 700});
    const QRectF views = wide.at("TabsView");
    EXPECT_DOUBLE_EQ(views.left(), 4220);
    // The frame is 20000 − 100 − 60 − 100 wide, and the views take all of it after the tree's
    // 4220, less 84.
    EXPECT_DOUBLE_EQ(views.width(), (20000 - 100 - 60 - 100) - 4220 - 84);
    expect_rect(wide, "fraAction", {20000 - 6135 - 100, 50 + 9000 - 100 - 495 - 255, 6135, 495});
}

TEST(Layout, MinimumSizeOnlyForANormalWindow) {
    // Each dimension is raised on its own to at least 6930 × 4650, and the other dimension is
    // kept.
    EXPECT_EQ(enforce_minimum({6000, 5000}, WindowState::Normal), QSizeF(6930, 5000));
    EXPECT_EQ(enforce_minimum({8000, 3000}, WindowState::Normal), QSizeF(8000, 4650));
    EXPECT_EQ(enforce_minimum({100, 100}, WindowState::Normal), QSizeF(6930, 4650));
    // When nothing needs to grow, the result is empty, not the same size.
    EXPECT_FALSE(enforce_minimum({6930, 4650}, WindowState::Normal).has_value());
    EXPECT_FALSE(enforce_minimum({100, 100}, WindowState::Maximized).has_value());
    EXPECT_FALSE(enforce_minimum({100, 100}, WindowState::Minimized).has_value());
}
