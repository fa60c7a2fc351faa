#pragma once

#include <QDialog>

#include <optional>

class QCheckBox;

namespace vt {

// "Change Attributes": the attributes every file inside the selected archives gets.
class frmAttributes final : public QDialog {
    Q_OBJECT
public:
    explicit frmAttributes(QWidget* parent = nullptr);
    // The DOS bits chosen (read-only 1, hidden 2, archive 32); nothing when cancelled. Closing
    // the dialog by its title bar counts as Cancel: nothing is changed on a guess.
    std::optional<int> chosen() const { return m_chosen; }
    // Shows the dialog modally and gives its answer.
    static std::optional<int> ask(QWidget* parent);

private:
    QCheckBox* chkReadOnly;
    QCheckBox* chkArchive;
    QCheckBox* chkHidden;
    std::optional<int> m_chosen;
};

} // namespace vt
