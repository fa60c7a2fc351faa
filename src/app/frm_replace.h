#pragma once

#include "common/dialogs.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace vt {

// "Find and Replace": a text to find in the names of the selected files and its replacement.
class frmReplace final : public QDialog {
    Q_OBJECT
public:
    explicit frmReplace(QWidget* parent = nullptr);
    // Enables "Replace" exactly when the find text is not empty and the replacement holds none
    // of the characters a file name may not hold. It follows the find text only: editing the
    // replacement alone does not look again.
    void validate_text();
    std::optional<FindReplace> answer() const { return m_answer; }
    static std::optional<FindReplace> ask(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* txtFind;
    QLineEdit* txtReplace;
    QPushButton* cmdReplace;
    std::optional<FindReplace> m_answer;
};

} // namespace vt
