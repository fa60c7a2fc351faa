#pragma once

#include "app/option_panel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vt {

// The "Other Settings" tab: the ROM filter (its entry box, buttons, list and the hidden label
// that holds the filter string) and the general settings.
class OtherSettingsPanel final : public OptionPanel {
    Q_OBJECT
public:
    explicit OtherSettingsPanel(QWidget* parent = nullptr);

    // The ROM filter string ("*.GB;*.NES").
    QString rom_filter() const;
    // Rebuilds the string from the list.
    void update_ROM_Filter();
    // Rebuilds the list from the string.
    void update_lstROMFilter();
    void update_ROM_Filter_Buttons();
    bool sound_on() const;
    bool always_on_top() const;

Q_SIGNALS:
    void rom_filter_changed(const QString& filter);
    void always_on_top_toggled(bool on);

private:
    void add_rom_extension();
    void remove_rom_extension();

    QLineEdit* txtROMFilter;
    QPushButton* cmdAddROMFilter;
    QPushButton* cmdRemoveROMFilter;
    QListWidget* lstROMFilter;
    QLabel* lblROMFilter;
    QCheckBox* chkSound;
    QCheckBox* chkAlwaysOnTop;
};

} // namespace vt
