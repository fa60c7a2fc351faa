/*
 * Builds the Other Settings tab and keeps its ROM filter in two forms: the sorted list the user
 * edits, and a hidden label whose text is the filter string. Typing in the entry box is passed
 * through clean_rom_entry. Add and Remove change the list, and each change rebuilds the label from
 * the list and emits rom_filter_changed. update_lstROMFilter goes the other way, from the label's
 * text to the list, and the two buttons follow the entry text and the list selection.
 */
#include "app/other_settings_panel.h"

#include "app/caption_frame.h"
#include "app/widget_util.h"
#include "common/rom_filter.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace vt {

OtherSettingsPanel::OtherSettingsPanel(QWidget* parent)
    : OptionPanel(parent) {
    auto* f = plain_frame(this, "fraControl(3)");
    auto* rom = named(new CaptionFrame(QStringLiteral("ROM Filter"), f), "fraROMFilter");
    txtROMFilter = text_box(rom, "txtROMFilter");
    // Each typed entry is at most three characters long.
    txtROMFilter->setMaxLength(3);
    cmdAddROMFilter = named(new QPushButton(QStringLiteral("Add"), rom), "cmdAddROMFilter");
    // Both buttons start disabled; update_ROM_Filter_Buttons enables them once there is text to
    // add or a selected item to remove.
    cmdAddROMFilter->setEnabled(false);
    cmdRemoveROMFilter =
        named(new QPushButton(QStringLiteral("Remove"), rom), "cmdRemoveROMFilter");
    cmdRemoveROMFilter->setEnabled(false);
    lstROMFilter = named(new QListWidget(rom), "lstROMFilter");
    // With sorting on, the entries handed to rom_filter_string come in sorted order, not the order
    // they were added.
    lstROMFilter->setSortingEnabled(true);
    lstROMFilter->setFlow(QListView::TopToBottom);
    lstROMFilter->setWrapping(true);
    lstROMFilter->setResizeMode(QListView::Adjust);
    lblROMFilter = named(new QLabel(rom), "lblROMFilter");
    // Never shown: the label only stores the filter string that rom_filter returns.
    lblROMFilter->setVisible(false);

    auto* general = named(new CaptionFrame(QStringLiteral("General"), f), "fraGeneral");
    chkSound = check(general, "chkSound", "Enable Sound Events", true);
    chkAlwaysOnTop = check(general, "chkAlwaysOnTop", "Always on Top");

    connect(txtROMFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString clean = clean_rom_entry(text);
        // setText emits textChanged again, so this handler runs once more with the cleaned text;
        // the cursor is put after the last character.
        if (clean != text) {
            txtROMFilter->setText(clean);
            txtROMFilter->setCursorPosition(int(clean.size()));
        }
        update_ROM_Filter_Buttons();
    });
    connect(cmdAddROMFilter, &QPushButton::clicked, this, &OtherSettingsPanel::add_rom_extension);
    connect(cmdRemoveROMFilter, &QPushButton::clicked, this,
            &OtherSettingsPanel::remove_rom_extension);
    connect(lstROMFilter, &QListWidget::itemSelectionChanged, this,
            &OtherSettingsPanel::update_ROM_Filter_Buttons);
    connect(chkAlwaysOnTop, &QCheckBox::toggled, this, &OtherSettingsPanel::always_on_top_toggled);
}

QString OtherSettingsPanel::rom_filter() const {
    return lblROMFilter->text();
}

bool OtherSettingsPanel::sound_on() const {
    return chkSound->isChecked();
}

bool OtherSettingsPanel::always_on_top() const {
    return chkAlwaysOnTop->isChecked();
}

void OtherSettingsPanel::update_ROM_Filter() {
    QStringList entries;
    // Entries are read in the list's current order.
    for (int i = 0; i < lstROMFilter->count(); ++i)
        entries << lstROMFilter->item(i)->text();
    lblROMFilter->setText(rom_filter_string(entries));
    Q_EMIT rom_filter_changed(rom_filter());
}

void OtherSettingsPanel::update_lstROMFilter() {
    lstROMFilter->clear();
    // Rebuilds the list from the label only; unlike update_ROM_Filter it emits no
    // rom_filter_changed.
    lstROMFilter->addItems(rom_filter_entries(rom_filter()));
}

void OtherSettingsPanel::update_ROM_Filter_Buttons() {
    cmdAddROMFilter->setEnabled(!txtROMFilter->text().isEmpty());
    cmdRemoveROMFilter->setEnabled(!lstROMFilter->selectedItems().isEmpty());
}

void OtherSettingsPanel::add_rom_extension() {
    // The text is added as it stands, with no check for an entry already in the list; the button
    // is only enabled while the box holds text.
    lstROMFilter->addItem(txtROMFilter->text());
    update_ROM_Filter();
    // Clearing the box fires textChanged, which updates the buttons too; the call below also
    // covers the list's selection change.
    txtROMFilter->clear();
    txtROMFilter->setFocus();
    update_ROM_Filter_Buttons();
}

void OtherSettingsPanel::remove_rom_extension() {
    const QList<QListWidgetItem*> selected = lstROMFilter->selectedItems();
    if (selected.isEmpty()) return;
    // Only the first selected item is removed; takeItem gives the item back to the caller, so
    // delete frees it.
    delete lstROMFilter->takeItem(lstROMFilter->row(selected.first()));
    update_ROM_Filter();
    update_ROM_Filter_Buttons();
}

} // namespace vt
