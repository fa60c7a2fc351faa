#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>

namespace vt {

// Design positions of the window's controls in twips (1440 to the inch), within their parent.
// Kept values of the layout come from here.
QRectF design_rect(const QString& control);

// Twips of the window's inner area at design.
inline constexpr double kDesignInnerWidth = 8790;
inline constexpr double kDesignInnerHeight = 5940;
// The smallest outer size a normal window may take.
inline constexpr double kMinOuterWidth = 6930;
inline constexpr double kMinOuterHeight = 4650;

// What the layout needs to know of the widgets it cannot compute: how much of a tab strip's
// size its own headers and borders take, and the measured heights and widths. All in twips.
struct LayoutMetrics {
    QSizeF tabs_inset{60, 390};       // Tabs size − its panel size
    QSizeF view_tabs_inset{105, 360}; // TabsView size − its panel size
    double status_bar_height = 255;
    double filter_label_width = 510; // lblFilter, sized to its caption
};

using LayoutRects = std::map<QString, QRectF>;

// The window's layout for an inner area of W by H twips: every rectangle the layout sets,
// within its parent, by the fixed rules that keep the tree, views, log and settings frames
// using the room the window gives.
LayoutRects compute_layout(double W, double H, const LayoutMetrics& metrics);

enum class WindowState { Normal = 0, Minimized = 1, Maximized = 2 };

// The minimum-size rule: the outer size a normal window must be given, or nothing when it may
// keep its size. Maximised and minimised windows are not checked.
std::optional<QSizeF> enforce_minimum(QSizeF outer, WindowState state);

} // namespace vt
