/*
 * Gives every control of the window a rectangle in twips within its parent. design_rect holds the
 * fixed design positions. compute_layout starts from the inner size W × H and the measured
 * LayoutMetrics. It takes the size and place that do not change from design_rect, and works out
 * the stretching widths and heights from W and H: first the outer frame, then one panel size FW ×
 * FH shared by all five panels, then each panel's contents from FW and FH. enforce_minimum decides
 * separately whether a normal window must be enlarged.
 */
#include "app/layout.h"

#include <algorithm>

namespace vt {

// Looks a control up by name in a fixed table; the comments inside the table group the entries by
// the panel that holds them.
QRectF design_rect(const QString& control) {
    // Built once, on the first call, and shared by every later call; each rectangle is left, top,
    // width, height within the control's parent.
    static const std::map<QString, QRectF> design = {
        {"Tabs", {120, 120, 8535, 4095}},
        {"fraAction", {2520, 4320, 6135, 495}},
        {"StatusBar", {0, 5685, 8790, 255}},
        {"cmdStop", {480, 120, 1335, 375}},
        {"cmdZipFiles", {1920, 120, 1335, 375}},
        {"cmdUnzipFiles", {3360, 120, 1335, 375}},
        {"cmdExit", {4800, 120, 1335, 375}},
        // Control panel
        {"cmbFavorites", {120, 240, 3495, 315}},
        {"Tree1", {120, 600, 3495, 2535}},
        {"TabsView", {3720, 240, 4320, 2655}},
        {"cmdSelectAll", {3720, 3000, 1335, 255}},
        {"cmdSelectNone", {5160, 3000, 1455, 255}},
        {"cmdReverse", {6720, 3000, 1335, 255}},
        {"fraViewStyle", {0, 0, 4455, 495}},
        {"lblFilter", {120, 180, 510, 195}},
        {"txtFilter", {720, 120, 2655, 315}},
        {"chkROMs", {3480, 120, 855, 255}},
        {"File1", {0, 480, 4215, 1845}},
        {"lvwBatch", {0, 0, 4215, 2295}},
        // Compress panel
        {"fraZIPRules", {120, 120, 3135, 3375}},
        {"radMultipleZIPs", {120, 240, 2775, 195}},
        {"chkUseOriginalExtensions", {360, 480, 2415, 195}},
        {"cmbFileCase", {360, 720, 2295, 315}},
        {"radOneZIP", {120, 1080, 2415, 195}},
        {"chkDeleteFiles", {120, 1320, 2055, 195}},
        {"chkUseZIPPaths", {120, 1560, 2295, 195}},
        {"chkSaveZIPsinSameFolder", {120, 1800, 2895, 195}},
        {"lblCompressWith", {120, 2070, 1335, 195}},
        {"cmbCompressionType", {1560, 2040, 1455, 315}},
        {"chkOriginalArchive", {120, 2400, 2775, 195}},
        {"chkTorrentZip", {120, 2640, 2775, 195}},
        {"fraCompressionLevel", {3360, 120, 4935, 735}},
        {"sliCompression", {120, 195, 4335, 495}},
        {"lblCompression", {4440, 255, 375, 255}},
        {"fraInfoFile", {3360, 840, 4935, 615}},
        {"chkInfoFile", {120, 240, 255, 255}},
        {"txtInfoFile", {360, 240, 3975, 285}},
        {"cmdInfoFile", {4440, 150, 375, 375}},
        {"fraPasswordProtection", {3360, 1440, 4935, 615}},
        {"chkZIPPassword", {120, 240, 255, 255}},
        {"txtZIPPassword", {360, 240, 4455, 285}},
        // unCompress panel
        {"fraUnZIPRules", {120, 120, 3015, 3375}},
        {"cmbUnzipCase", {120, 240, 2295, 315}},
        {"chkRenameFiles", {120, 600, 2655, 195}},
        {"chkExtractROMs", {120, 840, 1935, 195}},
        {"chkDeleteZIPFiles", {120, 1080, 2535, 195}},
        {"chkIgnoreFolders", {120, 1320, 1575, 195}},
        {"chkUnziptoSameFolder", {120, 1560, 2775, 195}},
        {"chkZIPsToFolders", {120, 1770, 2775, 255}},
        {"fraUnzipPassword", {3240, 120, 5055, 615}},
        {"chkUnzipPassword", {120, 240, 255, 255}},
        {"txtUnzipPassword", {360, 240, 4575, 285}},
        // Other Settings panel
        {"fraROMFilter", {120, 120, 2895, 3255}},
        {"txtROMFilter", {120, 240, 735, 285}},
        {"cmdAddROMFilter", {960, 240, 855, 255}},
        {"cmdRemoveROMFilter", {1920, 240, 855, 255}},
        {"lstROMFilter", {120, 600, 2655, 2220}},
        {"lblROMFilter", {120, 2880, 2655, 255}},
        {"fraGeneral", {3120, 120, 5175, 3255}},
        {"chkSound", {120, 240, 2175, 255}},
        {"chkAlwaysOnTop", {120, 480, 1575, 255}},
        // Log panel
        {"txtLog", {50, 200, 8375, 3455}},
    };
    // A name not in the table gives an empty QRectF (all zeros), so a misspelt name silently lays
    // its control out at the origin with no size.
    const auto it = design.find(control);
    return it == design.end() ? QRectF() : it->second;
}

// Every value below is derived from W, H, the metrics or design_rect, and none from an earlier
// call. The worked numbers use the design inner size 8790 × 5940 and the default metrics.
LayoutRects compute_layout(double W, double H, const LayoutMetrics& m) {
    LayoutRects r;
    const QRectF action = design_rect("fraAction");

    // The window's frame: tab strip on top, button frame right-aligned under it, status bar
    // at the bottom edge.
    const QRectF tabs(50, 50, W - 100, H - 100 - action.height() - m.status_bar_height);
    // Tabs at the design size: 50, 50 by 8690 × 5090, the height being 5940 − 100 − 495
    // (fraAction) − 255 (status bar).
    r["Tabs"] = tabs;
    // Sits directly under the tab strip, 100 in from the right edge: left 8790 − 6135 − 100 =
    // 2555, top 50 + 5090 = 5140.
    r["fraAction"] = QRectF(W - action.width() - 100, tabs.top() + tabs.height(), action.width(),
                            action.height());
    r["StatusBar"] = QRectF(0, H - m.status_bar_height, W, m.status_bar_height);

    // Panel frames all have one size, measured on the selected panel.
    const double FW = tabs.width() - m.tabs_inset.width() - 100;
    // At the design size FW = 8690 − 60 − 100 = 8530 and FH = 5090 − 390 − 100 = 4600.
    const double FH = tabs.height() - m.tabs_inset.height() - 100;
    // The five panels get keys fraControl(0) to fraControl(4). The log layout below reads
    // fraControl(4) back from r, so this loop must run first.
    for (int i = 0; i < 5; ++i)
        r[QStringLiteral("fraControl(%1)").arg(i)] = QRectF(50, 50, FW, FH);

    // Browse panel: the tree takes at most 4000 twips; the views take the rest.
    const QRectF tree0 = design_rect("Tree1");
    // The tree takes half the room less its left margin, capped at 4000. At FW 8530 that is
    // min(4000, 4215 − 120) = 4000. At FW 6000 it is 2830.
    const double treeW = std::min(4000.0, (FW - 100) / 2 - tree0.left());
    const QRectF tree(tree0.left(), tree0.top(), treeW, FH - tree0.top() - 100);
    r["Tree1"] = tree;
    const QRectF fav0 = design_rect("cmbFavorites");
    r["cmbFavorites"] = QRectF(tree.left(), fav0.top(), tree.width(), fav0.height());
    // The views start 100 right of the tree and stop 84 short of the panel's edge. At the design
    // size the left is 4220, the width 8530 − 4220 − 84 = 4226, and the height matches the tree's
    // 3900.
    const double viewsLeft = tree.left() + tree.width() + 100;
    const QRectF views(viewsLeft, design_rect("TabsView").top(), FW - viewsLeft - 84,
                       tree.height());
    r["TabsView"] = views;
    // VW and VH are the room inside TabsView's own tabs, here 4121 × 3540. File1 and lvwBatch fill
    // it.
    const double VW = views.width() - m.view_tabs_inset.width();
    const double VH = views.height() - m.view_tabs_inset.height();
    const QRectF style0 = design_rect("fraViewStyle");
    const QRectF style(0, style0.top(), VW - 50, style0.height());
    r["fraViewStyle"] = style;
    // The file list starts under the view-style strip: top 495 and height 3540 − 495 = 3045.
    r["File1"] = QRectF(0, style.top() + style.height(), VW, VH - (style.top() + style.height()));
    r["lvwBatch"] = QRectF(0, 0, VW, VH);
    const QRectF label0 = design_rect("lblFilter");
    const QRectF label(label0.left(), label0.top(), m.filter_label_width, label0.height());
    r["lblFilter"] = label;
    const QRectF filter0 = design_rect("txtFilter");
    const QRectF roms0 = design_rect("chkROMs");
    // The filter box stretches between its label and the ROMs box. At the design size its left is
    // 120 + 510 + 100 = 730 and its width 4071 − 730 − 855 = 2486.
    const double filterLeft = label.left() + label.width() + 100;
    const QRectF filter(filterLeft, filter0.top(), style.width() - filterLeft - roms0.width(),
                        filter0.height());
    r["txtFilter"] = filter;
    r["chkROMs"] =
        QRectF(filter.left() + filter.width() + 100, roms0.top(), roms0.width(), roms0.height());
    const QRectF all0 = design_rect("cmdSelectAll");
    // Three buttons with two gaps of 50 fill the views' width exactly: (4226 − 100) / 3 ≈ 1375.3
    // each, set 100 above the panel's bottom (top 4245).
    const double buttonW = (views.width() - 100) / 3;
    const QRectF all(views.left(), FH - all0.height() - 100, buttonW, all0.height());
    r["cmdSelectAll"] = all;
    const QRectF none(all.left() + all.width() + 50, all.top(), buttonW,
                      design_rect("cmdSelectNone").height());
    r["cmdSelectNone"] = none;
    r["cmdReverse"] = QRectF(none.left() + none.width() + 50, none.top(), buttonW,
                             design_rect("cmdReverse").height());

    // Compress panel.
    const QRectF rules0 = design_rect("fraZIPRules");
    // The rule frames keep their design width and take the panel's height less 200, here 4400.
    r["fraZIPRules"] = QRectF(rules0.left(), rules0.top(), rules0.width(), FH - 200);
    const QRectF level0 = design_rect("fraCompressionLevel");
    // Stretches to 100 short of the panel's right edge: 8530 − 3360 − 100 = 5070. The info-file
    // and password frames reuse this width.
    const QRectF level(level0.left(), level0.top(), FW - level0.left() - 100, level0.height());
    r["fraCompressionLevel"] = level;
    const QRectF info0 = design_rect("fraInfoFile");
    const QRectF info(info0.left(), info0.top(), level.width(), info0.height());
    r["fraInfoFile"] = info;
    const QRectF pass0 = design_rect("fraPasswordProtection");
    const QRectF pass(pass0.left(), pass0.top(), level.width(), pass0.height());
    r["fraPasswordProtection"] = pass;
    const QRectF lbl0 = design_rect("lblCompression");
    const QRectF sli0 = design_rect("sliCompression");
    // The slider leaves room for the percentage label. The width is 5070 − 375 − 200 = 4495, and
    // the label is put 100 after it, at 4595.
    const QRectF sli(sli0.left(), sli0.top(), level.width() - lbl0.width() - 200, sli0.height());
    r["sliCompression"] = sli;
    r["lblCompression"] = QRectF(sli.width() + 100, lbl0.top(), lbl0.width(), lbl0.height());
    const QRectF infoText0 = design_rect("txtInfoFile");
    const QRectF infoButton0 = design_rect("cmdInfoFile");
    // The text box ends 100 before the browse button: its width is 5070 − 375 − 360 − 200 = 4135,
    // and the button's left is 360 + 4135 + 100 = 4595.
    const QRectF infoText(infoText0.left(), infoText0.top(),
                          info.width() - infoButton0.width() - infoText0.left() - 200,
                          infoText0.height());
    r["txtInfoFile"] = infoText;
    r["cmdInfoFile"] = QRectF(infoText.left() + infoText.width() + 100, infoButton0.top(),
                              infoButton0.width(), infoButton0.height());
    const QRectF zipPass0 = design_rect("txtZIPPassword");
    r["txtZIPPassword"] = QRectF(zipPass0.left(), zipPass0.top(),
                                 pass.width() - zipPass0.left() - 100, zipPass0.height());

    // unCompress panel.
    const QRectF unrules0 = design_rect("fraUnZIPRules");
    r["fraUnZIPRules"] = QRectF(unrules0.left(), unrules0.top(), unrules0.width(), FH - 200);
    const QRectF unpass0 = design_rect("fraUnzipPassword");
    const QRectF unpass(unpass0.left(), unpass0.top(), FW - unpass0.left() - 100, unpass0.height());
    r["fraUnzipPassword"] = unpass;
    const QRectF unzipPass0 = design_rect("txtUnzipPassword");
    r["txtUnzipPassword"] = QRectF(unzipPass0.left(), unzipPass0.top(),
                                   unpass.width() - unzipPass0.left() - 100, unzipPass0.height());

    // Other Settings panel.
    const QRectF romf0 = design_rect("fraROMFilter");
    const QRectF romf(romf0.left(), romf0.top(), romf0.width(), FH - 200);
    r["fraROMFilter"] = romf;
    const QRectF gen0 = design_rect("fraGeneral");
    r["fraGeneral"] = QRectF(gen0.left(), gen0.top(), FW - gen0.left() - 100, FH - 200);
    const QRectF lst0 = design_rect("lstROMFilter");
    r["lstROMFilter"] =
        QRectF(lst0.left(), lst0.top(), lst0.width(), romf.height() - lst0.top() - 100);

    // Log panel: the log sits 150 below the frame's own top within its panel.
    const double logLeft = 50;
    // Because fraControl(4) already exists, operator[] reads it and adds nothing. Its top is 50,
    // so logTop is 200.
    const double logTop = r["fraControl(4)"].top() + 150;
    // At the design size the log is 50, 200 by 8430 × 4350 (4600 − 200 − 50).
    r["txtLog"] = QRectF(logLeft, logTop, FW - 2 * logLeft, FH - logTop - 50);
    return r;
}

// Only a Normal window is checked. Each side is raised to its minimum on its own, for example 6000
// × 5000 becomes 6930 × 5000.
std::optional<QSizeF> enforce_minimum(QSizeF outer, WindowState state) {
    if (state != WindowState::Normal) return std::nullopt;
    QSizeF fixed = outer;
    if (fixed.width() < kMinOuterWidth) fixed.setWidth(kMinOuterWidth);
    if (fixed.height() < kMinOuterHeight) fixed.setHeight(kMinOuterHeight);
    // A size already at or above both minimums needs no change, so the caller gets nothing rather
    // than the same size back.
    if (fixed == outer) return std::nullopt;
    return fixed;
}

} // namespace vt
