#pragma once

#include <QGroupBox>

namespace vt {

// A frame whose caption sits on its border line, at the top left: the controls inside keep
// their designed positions just below the caption and clear of the border.
class CaptionFrame : public QGroupBox {
    Q_OBJECT
public:
    CaptionFrame(const QString& caption, QWidget* parent)
        : QGroupBox(caption, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vt
