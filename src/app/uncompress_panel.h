#pragma once

#include "app/option_panel.h"

class QComboBox;

namespace vt {

// The "unCompress" tab: rules and the password, with its interlock.
class UncompressPanel final : public OptionPanel {
    Q_OBJECT
public:
    explicit UncompressPanel(QWidget* parent = nullptr);
    // Fills the case list (start-up does this before the options are read).
    void fill_case_list();

private:
    QComboBox* cmbUnzipCase;
};

} // namespace vt
