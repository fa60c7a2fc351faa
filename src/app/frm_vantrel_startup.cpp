#include "app/frm_vantrel.h"

#include "app/caption_frame.h"
#include "app/image_list.h"
#include "app/marshalled_host.h"
#include "app/qt_dialogs.h"
#include "app/widget_util.h"
#include "common/favorites_file.h"
#include "common/file_system.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/wildcard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

namespace vt {

namespace {

const QStringList kCaseChoices = {QStringLiteral("Use Lower Case"),
                                  QStringLiteral("Use Upper Case"),
                                  QStringLiteral("Use Original Case")};

} // namespace

// Start-up and shut-down: every option, the placement, the history and the favourites.

void frmVantrel::load_option(const OptionSpec& option) {
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(option.control));
    const QString section = QString::fromLatin1(option.section);
    const QString key = QString::fromLatin1(option.key);
    if (!w) return;
    bool ok = false;
    switch (option.form) {
    case OptionForm::CheckBox: {
        auto* box = static_cast<QCheckBox*>(w);
        const int v = m_ctx.settings->get(section, key, box->isChecked() ? "1" : "0").toInt(&ok);
        if (ok) box->setChecked(v != 0);
        break;
    }
    case OptionForm::OptionButton: {
        auto* rad = static_cast<QRadioButton*>(w);
        const QString v = m_ctx.settings->get(section, key, rad->isChecked() ? "True" : "False");
        if (v.compare(u"True", Qt::CaseInsensitive) == 0)
            rad->setChecked(true);
        else if (v.compare(u"False", Qt::CaseInsensitive) == 0)
            rad->setChecked(false);
        break;
    }
    case OptionForm::ListPosition: {
        auto* box = static_cast<QComboBox*>(w);
        // The archive type's default is the constant 0, whatever the list shows.
        const QString def = option.control == std::string_view("cmbCompressionType")
                                ? QStringLiteral("0")
                                : QString::number(box->currentIndex());
        const int v = m_ctx.settings->get(section, key, def).toInt(&ok);
        if (ok && v >= 0 && v < box->count()) box->setCurrentIndex(v);
        break;
    }
    case OptionForm::Slider: {
        auto* slider = static_cast<QSlider*>(w);
        const int v =
            m_ctx.settings->get(section, key, QString::number(slider->value())).toInt(&ok);
        if (ok) {
            const QSignalBlocker quiet(slider); // the level label follows in its own step
            slider->setValue(v);
        }
        break;
    }
    case OptionForm::Text:
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(m_ctx.settings->get(section, key, label->text()));
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(m_ctx.settings->get(section, key, edit->text()));
        break;
    case OptionForm::Secret:
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && m_ctx.secrets)
            if (auto secret = m_ctx.secrets->read(key)) edit->setText(*secret);
        break;
    }
}

void frmVantrel::save_option(const OptionSpec& option) {
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(option.control));
    const QString section = QString::fromLatin1(option.section);
    const QString key = QString::fromLatin1(option.key);
    if (!w) return;
    switch (option.form) {
    case OptionForm::CheckBox:
        m_ctx.settings->put(section, key,
                            static_cast<QCheckBox*>(w)->isChecked() ? QStringLiteral("1")
                                                                    : QStringLiteral("0"));
        break;
    case OptionForm::OptionButton:
        m_ctx.settings->put(section, key,
                            static_cast<QRadioButton*>(w)->isChecked() ? QStringLiteral("True")
                                                                       : QStringLiteral("False"));
        break;
    case OptionForm::ListPosition:
        m_ctx.settings->put(section, key,
                            QString::number(static_cast<QComboBox*>(w)->currentIndex()));
        break;
    case OptionForm::Slider:
        m_ctx.settings->put(section, key, QString::number(static_cast<QSlider*>(w)->value()));
        break;
    case OptionForm::Text:
        if (auto* label = qobject_cast<QLabel*>(w))
            m_ctx.settings->put(section, key, label->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            m_ctx.settings->put(section, key, edit->text());
        break;
    case OptionForm::Secret:
        // Only ever to the credential store; the settings file never holds it.
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && m_ctx.secrets)
            m_ctx.secrets->write(key, edit->text());
        break;
    }
}

void frmVantrel::restore_placement() {
    SettingsStore& s = *m_ctx.settings;
    const QString form = QString::fromLatin1(kFormSection);
    // With its native window made, the window knows its frame wherever the platform can tell
    // it before the window is shown.
    (void)winId();
    const QRect frame = frameGeometry();
    const auto read = [&](const char* key, double current) {
        bool ok = false;
        const float v =
            s.get(form, QString::fromLatin1(key), QString::number(current)).toFloat(&ok);
        return ok ? double(v) : current;
    };
    const double left = read("left", to_twips(frame.x()));
    const double width = read("width", to_twips(frame.width()));
    const double top = read("top", to_twips(frame.y()));
    const double height = read("height", to_twips(frame.height()));
    // The frame's own size is known only once the window is shown: until then outer and inner
    // sizes are one, and the first show corrects the inner size (showEvent).
    move(to_px(left), to_px(top));
    m_stored_outer = QSizeF(width, height);
    const QSize extra = frameGeometry().size() - geometry().size();
    resize(std::max(1, to_px(width) - extra.width()), std::max(1, to_px(height) - extra.height()));

    bool ok = false;
    const int state =
        s.get(form, QStringLiteral("windowstate"), QString::number(int(state_of(this)))).toInt(&ok);
    if (ok && state == int(WindowState::Maximized))
        setWindowState(Qt::WindowMaximized);
    else if (ok && state == int(WindowState::Minimized))
        setWindowState(Qt::WindowMinimized);
}

void frmVantrel::save_placement() {
    SettingsStore& s = *m_ctx.settings;
    const QString form = QString::fromLatin1(kFormSection);
    s.put(form, QStringLiteral("windowstate"), QString::number(int(state_of(this))));
    // The bounds of the normal window, frame included, whatever the state now.
    const QSize extra = frameGeometry().size() - geometry().size();
    const QPoint offset = geometry().topLeft() - frameGeometry().topLeft();
    QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    if (!normal.isValid()) normal = geometry();
    const auto put = [&](const char* key, int px) {
        s.put(form, QString::fromLatin1(key), QString::number(float(to_twips(px))));
    };
    put("left", normal.x() - offset.x());
    put("top", normal.y() - offset.y());
    put("width", normal.width() + extra.width());
    put("height", normal.height() + extra.height());
}

void frmVantrel::startup() {
    // 1. Window placement.
    restore_placement();
    // 2. The jump entry of the favourites.
    cmbFavorites->setCurrentIndex(0);
    // 3. The two case lists.
    cmbFileCase->addItems(kCaseChoices);
    cmbFileCase->setCurrentIndex(0);
    cmbUnzipCase->addItems(kCaseChoices);
    cmbUnzipCase->setCurrentIndex(0);
    // 4. The name-filter history starts with "*".
    insert_sorted(txtFilter, QStringLiteral("*"));
    txtFilter->setEditText(QStringLiteral("*"));
    // 5. The RAR archiver beside the program.
    const QString rar = with_backslash(m_ctx.program_folder) + QStringLiteral("tools") +
                        kSeparator + QStringLiteral("rar");
    if (file_system().file_exists(rar)) {
        m_rar_path = rar;
    } else {
        m_rar_path.clear();
        m_dialogs->message_box(
            QStringLiteral("RAR.exe was not found! You must play it in the 'tools' subfolder.") +
                QChar(13) + QStringLiteral("RAR support has been disabled."),
            QStringLiteral("File not found!"), MsgIcon::Exclamation, MsgButtons::Ok);
    }
    // 6 to 8. Every option, section by section.
    for (const OptionSpec& option : option_table())
        load_option(option);
    // 9. The stored name patterns.
    for (int k = 1; k <= 9; ++k) {
        const QString pattern = m_ctx.settings->get(QString::fromLatin1(kSavedFilterSection),
                                                    QString::number(k), QString());
        if (!pattern.isEmpty() && txtFilter->findText(pattern, Qt::MatchFixedString) < 0)
            insert_sorted(txtFilter, pattern);
    }
    txtFilter->setEditText(QStringLiteral("*"));
    // 10. The level label shows the slider.
    lblCompression->setText(QString::number(sliCompression->value()));
    // 11. Favourites.
    if (path_exists(favorites_file()))
        for (const QString& folder : read_favorites(favorites_file()))
            insert_sorted(cmbFavorites, folder);
    cmbFavorites->setCurrentIndex(0);
    // 12. The batch list's header shows "file" over Name and "folder" over Folder (its model).
    // 13. The temporary folder.
    m_temp_path = temp_folder(*m_dialogs);
    // 14. ROM filter buttons, summary, ROM filter list, exclude list.
    update_ROM_Filter_Buttons();
    update_count();
    update_lstROMFilter();
    update_exclude_filter();
    // 15. The file list shows the tree's folder.
    set_tree_folder(m_ctx.start_folder.isEmpty() ? QDir::homePath() : m_ctx.start_folder);
    set_file_list_path(tree_folder());
    // 16. Bring the views up to date.
    refresh_views();
    update_count();
    m_started = true;
}

void frmVantrel::shutdown() {
    // 1. Placement.
    save_placement();
    // 2 to 4. Every option.
    for (const OptionSpec& option : option_table())
        save_option(option);
    // 5. The name-filter history past position 0.
    for (int k = 1; k < txtFilter->count(); ++k)
        m_ctx.settings->put(QString::fromLatin1(kSavedFilterSection), QString::number(k),
                            txtFilter->itemText(k));
    m_ctx.settings->flush();
    // 6. Favourites, even when there are none.
    QStringList favorites;
    for (int i = 1; i < cmbFavorites->count(); ++i)
        favorites << cmbFavorites->itemText(i);
    write_favorites(favorites_file(), favorites);
}

void frmVantrel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown_once) return;
    m_shown_once = true;
    // Once the window system has framed the window, its stored outer size can be honoured.
    QTimer::singleShot(0, this, [this] {
        const QSize extra = frameGeometry().size() - geometry().size();
        if (!extra.isEmpty() && state_of(this) == WindowState::Normal && m_stored_outer.isValid())
            resize(to_px(m_stored_outer.width()) - extra.width(),
                   to_px(m_stored_outer.height()) - extra.height());
        apply_stay_on_top();
    });
    apply_layout();
}

void frmVantrel::closeEvent(QCloseEvent* event) {
    if (m_operation) {
        // Finish the file at hand, then close: nothing is cut off half-way.
        m_stop_requested = true;
        m_close_pending = true;
        event->ignore();
        return;
    }
    if (!m_closing) {
        m_closing = true;
        shutdown();
    }
    event->accept();
}

void frmVantrel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) apply_stay_on_top();
    if (event->type() == QEvent::WindowStateChange) apply_layout();
}

} // namespace vt
