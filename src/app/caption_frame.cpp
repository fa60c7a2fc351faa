/*
 * Draws the frame by hand: a rounded border that starts half a text line down, and the caption
 * over it on a patch of window colour that hides the line.
 */
#include "app/caption_frame.h"

#include <QPainter>

namespace vt {

void CaptionFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height() / 2;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(palette().color(group, QPalette::Mid));
    // Half-pixel offsets keep the one-pixel antialiased line sharp.
    p.drawRoundedRect(QRectF(0.5, line + 0.5, width() - 1.0, height() - line - 1.0), 2, 2);
    if (title().isEmpty()) return;
    const QRect caption(6, 0, fm.horizontalAdvance(title()) + 6, fm.height());
    p.fillRect(caption, palette().brush(group, QPalette::Window));
    p.setPen(palette().color(group, QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter, title());
}

} // namespace vt
