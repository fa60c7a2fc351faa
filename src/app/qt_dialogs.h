#pragma once

#include "common/dialogs.h"

class QWidget;

namespace vt {

// The standard dialogs shown for real, over `parent`.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent)
        : m_parent(parent) {}
    Answer message_box(const QString& text, const QString& title, MsgIcon icon,
                       MsgButtons buttons) override;
    std::optional<QString> input_box(const QString& prompt, const QString& title,
                                     const QString& default_text) override;
    std::optional<QString> browse_for_folder(const QString& title,
                                             const QString& start_folder) override;
    std::optional<QString> open_file(const QString& title, const QString& filter,
                                     const QString& start_file) override;
    std::optional<QString> save_file(const QString& title, const QString& filter,
                                     const QString& start_file) override;
    std::optional<QStringList> open_dats(const QString& title, const QString& filter,
                                         const QString& start_file, bool* verify) override;
    std::optional<QStringList> open_files(const QString& title, const QString& filter,
                                          const QString& start_file) override;
    std::optional<int> choose_attributes() override;
    std::optional<FindReplace> find_and_replace() override;

private:
    QWidget* m_parent;
};

// "Info Files (*.nfo)|*.nfo|All Files|*.*" as a Qt name filter list.
QString qt_name_filter(const QString& pipe_filter);

// The program's title, shown on a message box that names none.
inline constexpr const char* kProgramTitle = "Vantrel";

} // namespace vt
