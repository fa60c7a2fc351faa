#pragma once

#include "app/option_panel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QToolButton;

namespace vt {

// The "Compress" tab: rules, compression level, info file and password, with their
// interlocks.
class CompressPanel final : public OptionPanel {
    Q_OBJECT
public:
    explicit CompressPanel(QWidget* parent = nullptr);
    // Fills the case list (start-up does this before the options are read).
    void fill_case_list();
    // The level label shows the slider.
    void show_level();
    QString info_file() const;
    void set_info_file(const QString& path);

Q_SIGNALS:
    // The "…" button beside the info file was pressed.
    void info_file_requested();

private:
    QRadioButton* radMultipleZIPs;
    QCheckBox* chkUseOriginalExtensions;
    QComboBox* cmbFileCase;
    QRadioButton* radOneZIP;
    QSlider* sliCompression;
    QLabel* lblCompression;
    QCheckBox* chkInfoFile;
    QLineEdit* txtInfoFile;
    QToolButton* cmdInfoFile;
    QCheckBox* chkZIPPassword;
    QLineEdit* txtZIPPassword;
};

} // namespace vt
