/*
 * Moves option values between an Options object and this panel's child widgets, driven by
 * option_table(). Each OptionSpec names a control and holds a pointer to an Options member, and
 * std::visit picks the widget accessor by that member's type: bool, int, or text. read and
 * show_options walk the same table, so they touch the same controls, and a control name with no
 * matching child on this panel is skipped.
 */
#include "app/option_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

namespace vt {

namespace {

// Returns null when the widget is not a T, which lets the int and text branches below try each
// widget kind in turn.
template <class T> T* as(QWidget* w) {
    return qobject_cast<T*>(w);
}

} // namespace

void OptionPanel::read(Options& o) const {
    for (const OptionSpec& option : option_table()) {
        QWidget* w = findChild<QWidget*>(QString::fromLatin1(option.control));
        if (!w) continue;
        std::visit(
            [&](auto member) {
                // The member pointer is applied to `o`, so `value` is a reference and the
                // assignments below write straight into the caller's Options.
                auto& value = o.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    value = static_cast<QAbstractButton*>(w)->isChecked();
                } else if constexpr (std::is_same_v<T, int>) {
                    // An int comes from a combo box's selected index or a slider's position; a
                    // widget that is neither leaves the field as it was.
                    if (auto* box = as<QComboBox>(w)) value = box->currentIndex();
                    if (auto* slider = as<QSlider>(w)) value = slider->value();
                } else {
                    if (auto* edit = as<QLineEdit>(w)) value = edit->text();
                    if (auto* label = as<QLabel>(w)) value = label->text();
                }
            },
            option.field);
    }
}

void OptionPanel::show_options(const Options& o) {
    for (const OptionSpec& option : option_table()) {
        QWidget* w = findChild<QWidget*>(QString::fromLatin1(option.control));
        if (!w) continue;
        std::visit(
            [&](auto member) {
                const auto& value = o.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    static_cast<QAbstractButton*>(w)->setChecked(value);
                } else if constexpr (std::is_same_v<T, int>) {
                    // An index outside the combo's items is ignored, so the previous selection
                    // stays rather than being cleared.
                    if (auto* box = as<QComboBox>(w); box && value >= 0 && value < box->count())
                        box->setCurrentIndex(value);
                    if (auto* slider = as<QSlider>(w)) {
                        // Blocks the slider's signals while it is set, so handlers connected to
                        // its value changes do not run for this call.
                        const QSignalBlocker quiet(slider);
                        slider->setValue(value);
                    }
                } else {
                    if (auto* edit = as<QLineEdit>(w)) edit->setText(value);
                    if (auto* label = as<QLabel>(w)) label->setText(value);
                }
            },
            option.field);
    }
}

} // namespace vt
