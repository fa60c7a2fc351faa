#pragma once

#include "common/options.h"

#include <QWidget>

namespace vt {

// A settings panel: a tab page whose option controls carry their control names. The option
// table says which field of Options each control holds, so reading and showing a panel's
// options is one loop over the table.
class OptionPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Copies the values of this panel's option controls into `options`.
    void read(Options& options) const;
    // Sets this panel's option controls from `options`, in table order, as a user's change
    // would (their interlocks follow), except the slider, whose label start-up sets itself.
    void show_options(const Options& options);
};

} // namespace vt
