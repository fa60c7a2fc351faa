#include "app/compress_panel.h"
#include "app/frm_vantrel.h"
#include "app/operation_runner.h"
#include "app/other_settings_panel.h"
#include "app/uncompress_panel.h"
#include "app/widget_util.h"
#include "common/favorites_file.h"
#include "common/leftovers.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/tools.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWindow>

namespace vt {

// Start-up and shut-down: every option, the placement, the history and the favourites.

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
    // The frame's own size is known only once the window is shown and framed: until then outer
    // and inner bounds are one, and once the frame is known they are corrected (showEvent).
    move(to_px(left), to_px(top));
    m_stored_outer = QRectF(left, top, width, height);
    m_position_stored = !s.get(form, QStringLiteral("left"), QString()).isEmpty() &&
                        !s.get(form, QStringLiteral("top"), QString()).isEmpty();
    const QSize extra = frameGeometry().size() - geometry().size();
    resize(std::max(1, to_px(width) - extra.width()), std::max(1, to_px(height) - extra.height()));
    m_placed_inner = geometry();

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
    const QMargins frame = frame_margins();
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QPoint offset(frame.left(), frame.top());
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
    m_compress->fill_case_list();
    m_uncompress->fill_case_list();
    // 4. The name-filter history starts with "*".
    insert_sorted(txtFilter, QStringLiteral("*"));
    txtFilter->setEditText(QStringLiteral("*"));
    // 5. The RAR archiver: beside the program, else on the PATH.
    m_rar_path = find_rar(m_ctx.program_folder);
    if (m_rar_path.isEmpty()) {
        m_dialogs->message_box(
            QStringLiteral("rar was not found! You must play it in the 'tools' subfolder or on "
                           "the PATH.") +
                QChar(13) +
                QStringLiteral("RAR archives cannot be created; they can still be uncompressed."),
            QStringLiteral("File not found!"), MsgIcon::Exclamation, MsgButtons::Ok);
    }
    // 6 to 8. Every option, section by section, each set as a user's change would set it.
    const Options stored = load_options(*m_ctx.settings, m_ctx.secrets);
    m_compress->show_options(stored);
    m_uncompress->show_options(stored);
    m_other->show_options(stored);
    // 9. The stored name patterns.
    for (int k = 1; k <= 9; ++k) {
        const QString pattern = m_ctx.settings->get(QString::fromLatin1(kSavedFilterSection),
                                                    QString::number(k), QString());
        if (!pattern.isEmpty() && txtFilter->findText(pattern, Qt::MatchFixedString) < 0)
            insert_sorted(txtFilter, pattern);
    }
    txtFilter->setEditText(QStringLiteral("*"));
    // 10. The level label shows the slider.
    m_compress->show_level();
    // 11. Favourites.
    m_favorites = favorites_place(m_ctx.program_folder, m_ctx.config_folder);
    if (path_exists(m_favorites.read))
        for (const QString& folder : read_favorites(m_favorites.read))
            insert_sorted(cmbFavorites, folder);
    cmbFavorites->setCurrentIndex(0);
    // 12. The batch list's header shows "file" over Name and "folder" over Folder (its model).
    // 13. The temporary folder.
    m_temp_path = temp_folder(*m_dialogs);
    // 14. ROM filter buttons, summary, ROM filter list (the archiver's exclude list is written
    // by each run that needs one, in a folder of its own).
    update_ROM_Filter_Buttons();
    update_count();
    update_lstROMFilter();
    // 15. The file list shows the tree's folder. A file given (the desktop's "Open With") opens
    // its folder with the file selected: an archive is no folder to show.
    const QFileInfo start(m_ctx.start_folder);
    const bool start_file = !m_ctx.start_folder.isEmpty() && start.exists() && !start.isDir();
    set_tree_folder(m_ctx.start_folder.isEmpty() ? QDir::homePath()
                    : start_file                 ? start.absolutePath()
                                                 : m_ctx.start_folder);
    set_file_list_path(tree_folder());
    // 16. Bring the views up to date.
    refresh_views();
    update_count();
    if (start_file) show_in_file_list(start.absoluteFilePath());
    // What runs that were killed left in the temporary folder and the folder shown goes, and the
    // log says so.
    for (const QString& line : clear_leftovers({m_temp_path, tree_folder()}))
        add_to_log(line);
    m_started = true;
}

void frmVantrel::shutdown() {
    // 1. Placement.
    save_placement();
    // 2 to 4. Every option.
    save_options(options(), *m_ctx.settings, m_ctx.secrets);
    // 5. The name-filter history past position 0.
    for (int k = 1; k < txtFilter->count(); ++k)
        m_ctx.settings->put(QString::fromLatin1(kSavedFilterSection), QString::number(k),
                            txtFilter->itemText(k));
    m_ctx.settings->flush();
    // 6. Favourites, even when there are none.
    QStringList favorites;
    for (int i = 1; i < cmbFavorites->count(); ++i)
        favorites << cmbFavorites->itemText(i);
    if (const QString why = save_favorites(m_favorites, m_ctx.config_folder, favorites);
        !why.isEmpty())
        m_dialogs->message_box(QStringLiteral("Your favourite folders could not be saved:") +
                                   QChar(13) + why,
                               QStringLiteral("Favorites"), MsgIcon::Exclamation, MsgButtons::Ok);
}

void frmVantrel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown_once) return;
    m_shown_once = true;
    QTimer::singleShot(0, this, [this] {
        apply_stay_on_top();
        keep_tree_folder_in_view(); // the tree has its size now
    });
    honour_stored_outer(120);
    apply_layout();
}

QMargins frmVantrel::frame_margins() const {
    // The platform's own answer: the widget learns its frame only with its next move or resize,
    // and lags behind a frame the window manager draws after the last of them.
    const QWindow* window = windowHandle();
    return window ? window->frameMargins() : QMargins();
}

void frmVantrel::honour_stored_outer(int tries_left) {
    // A window manager frames the window some time after it is shown (openbox: after the first
    // events have run); until then the stored outer bounds were applied to the window itself.
    // Once the frame is known the stored bounds are honoured, frame included, so the window
    // neither grows nor creeps at each start. Looked at for up to three seconds: without a
    // window manager there is no frame and nothing to correct.
    const QMargins frame = frame_margins();
    if (frame.isNull()) {
        if (tries_left > 0)
            QTimer::singleShot(25, this, [this, tries_left] { honour_stored_outer(tries_left - 1); });
        return;
    }
    // Only what is as it was placed: a window the user has already moved, resized, maximised
    // or minimised stays as the user left it; one the manager placed (nothing stored) too.
    if (state_of(this) != WindowState::Normal || !m_stored_outer.isValid()) return;
    QRect inner = geometry();
    if (inner.size() == m_placed_inner.size())
        inner.setSize(
            QSize(std::max(1, to_px(m_stored_outer.width()) - frame.left() - frame.right()),
                  std::max(1, to_px(m_stored_outer.height()) - frame.top() - frame.bottom())));
    if (m_position_stored && geometry().topLeft() == m_placed_inner.topLeft())
        inner.moveTopLeft(QPoint(to_px(m_stored_outer.x()) + frame.left(),
                                 to_px(m_stored_outer.y()) + frame.top()));
    if (inner != geometry()) setGeometry(inner);
}

void frmVantrel::closeEvent(QCloseEvent* event) {
    if (m_runner->running()) {
        // Finish the file at hand, then close: nothing is cut off half-way.
        m_runner->request_stop();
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
