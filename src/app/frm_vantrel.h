#pragma once

#include "common/version.h"

#include "app/layout.h"
#include "common/activity_log.h"
#include "common/favorites_file.h"
#include "common/file_system.h"
#include "common/operation.h"
#include "common/settings_store.h"

#include <QItemSelectionModel>
#include <QSet>
#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QFrame;
class QLabel;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeView;

namespace vt {

class BatchListModel;
class BatchView;
class CompressPanel;
class FileListModel;
class IconBatchListModel;
class ImageList;
class OperationRunner;
class OtherSettingsPanel;
class frmCollection;
class UncompressPanel;

// What the window is created with: where it keeps its state and how it asks the user.
struct AppContext {
    QString program_folder;            // tools/ (and a portable copy's favorites.txt) live here
    QString config_folder;             // favorites.txt beside the settings
    SettingsStore* settings = nullptr; // required
    SecretStore* secrets = nullptr;    // nullptr: nothing is remembered
    Dialogs* dialogs = nullptr;        // nullptr: real Qt dialogs
    QString start_folder;              // the tree's folder at start ("" = home)
};

// The main window: the controls, the views and the frame the operations run in. The
// operations themselves live in the core and run on the operation runner's thread.
class frmVantrel final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCaption = kWindowCaption;
    static constexpr const char* kStoppingStatus = "Stopping\u2026";

    explicit frmVantrel(AppContext context, QWidget* parent = nullptr);
    // Application-wide font and names; call once before the window is created.
    static void prepare_application();
    ~frmVantrel() override;

    // The operation frame (on the window's thread).
    void protect_form();
    void release_form();
    void clear_log();
    void add_to_log(const QString& line);
    void set_status(const QString& text);
    void beep(); // the end-of-operation beep, when sound events are on
    bool stop_requested() const;

    // Runs an operation on the runner's thread with a job taken from the window now; refused
    // (false) while one is running. When it returns the views are brought up to date and its
    // closing messages shown.
    bool run_operation(const Operation& operation);
    bool operation_running() const;
    // The job an operation started now would get.
    Job current_job();
    Options options() const;

    QString rar_path() const { return m_rar_path; }
    QString temp_path() const { return m_temp_path; }

    // Selection of the current view.
    QStringList get_selected_filenames();
    // The files selected in the file list of the Classic view, whichever view is shown.
    QStringList file_list_selection() const;
    int count_selected_zips();
    void select_all();
    void select_none();
    void select_reverse();
    QString current_view() const; // "Classic" or "Batch"
    void refresh_views();
    void update_count();

    // The log's capacity in characters (tests set a small one).
    void set_log_capacity(qsizetype capacity) { m_log.set_capacity(capacity); }
    QString log_text() const { return m_log.text(); }
    int beeps_sounded() const { return m_beeps; }
    QString status_text() const;
    QString selection_text() const;
    // The file list: its folder and pattern.
    QString file_list_path() const;
    QString file_list_pattern() const;
    void set_file_list_path(const QString& folder);
    FileListModel* file_list_model() const { return m_files; }
    BatchListModel* batch_model() const;

    // Browsing.
    void set_tree_folder(const QString& folder); // the tree selects it; the file list follows
    // Opens a window on the entries of an archive (ZIP, RAR, 7z), or brings its window to the
    // front when one is open; any other file is left alone.
    void view_archive(const QString& path);
    // Brings the file list (Classic view) to the folder of `file` and selects it there; false
    // when the list does not show it (no such file, or the name filter hides it). Nothing moves
    // while an operation runs.
    bool show_in_file_list(const QString& file);
    // The Collection window (one, made when first asked for), shown and raised.
    void open_collection();
    QString tree_folder() const;
    // After a run: when the folder the tree showed (`shown`) is gone, the tree and the file list
    // go to the nearest folder above it that is still there.
    void leave_vanished_tree_folder(const QString& shown);
    void apply_name_filter();
    void add_filter_to_history();
    void jump_to_favorite(int position);
    // Sets up the pop-up menus as they show for the current selection and a tree folder.
    void prepare_options_menu();
    void prepare_folders_menu(const QString& folder);
    // The favourites: the folders pop-up's two items.
    void add_favorite(const QString& folder);
    void remove_favorite(const QString& folder);
    // The folder the folders pop-up speaks of (the one right-clicked).
    QString menu_folder() const { return m_menu_folder; }

    // The batch list.
    void lvwBatch_AddFile(const QString& path);
    void add_paths_to_batch(const QStringList& paths); // files and whole folders (dropping)
    void add_folder_to_batch(const QString& folder);
    void add_or_remove_selection(); // the "Add to / Remove from Batch List" item

    // The ROM filter.
    QString rom_filter() const;
    void update_ROM_Filter();
    void update_lstROMFilter();
    void update_ROM_Filter_Buttons();

    // The layout of the last pass, in twips, and the twips of one pixel.
    const LayoutRects& last_layout() const { return m_layout; }
    double twips_per_pixel() const;

Q_SIGNALS:
    void operation_finished();
    void status_changed(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class WindowReport;
    class WindowAsk;

    void make_front(); // the report, the questions and the runner
    void build_window();
    QWidget* build_control_panel();
    QWidget* build_log_panel();
    void build_menus();
    void bind_events();
    void bind_operation(const Operation& operation, std::initializer_list<QObject*> sources);
    void on_operation_finished(const Outcome& outcome);

    void startup();
    void shutdown();
    void restore_placement();
    void save_placement();

    void apply_layout();
    void place(const QString& name, QWidget* widget, const QRectF& twips);
    void fit_captions();

    void bulk_select(QItemSelectionModel::SelectionFlag change);
    void bind_browse_events();
    void reveal_tree_target();
    void keep_tree_folder_in_view();
    void on_roms_toggled(bool checked);
    void set_file_list_pattern(const QString& pattern);
    QStringList selected_batch_paths() const;
    void restore_batch_selection(const QSet<QString>& paths);
    void set_bound(QAction* action, bool bound = true);
    void on_always_on_top(bool checked);
    void choose_info_file();
    void apply_stay_on_top();
    QAction* action(const char* name) const;

    int to_px(double twips) const;
    double to_twips(int px) const;
    FavoritesPlace m_favorites; // where favorites.txt is read and written

    AppContext m_ctx;
    frmCollection* m_collection = nullptr;
    std::unique_ptr<Dialogs> m_own_dialogs;
    Dialogs* m_dialogs = nullptr;
    std::unique_ptr<WindowReport> m_report;
    std::unique_ptr<WindowAsk> m_ask;
    std::unique_ptr<OperationRunner> m_runner;
    ImageList* m_images = nullptr;

    QString m_rar_path;
    QString m_temp_path;
    bool m_bulk_selecting = false;
    ActivityLog m_log;
    int m_beeps = 0;
    QString m_tree_target;   // the folder the tree is opening towards
    bool m_stopping = false; // Stop was pressed and the run has not ended yet
    QString m_tree_in_view;  // the folder kept in view while the tree reads and sorts, until the
                             // user moves the tree
    QString m_menu_folder;   // the folder the folders pop-up was opened over
    bool m_batch_sorted = false;   // a column was clicked: the batch list keeps that order
    QSet<QString> m_bound_actions; // menu items whose work the program carries out
    QString m_cmd_file_name;       // the common dialog's file name, kept between uses

    bool m_refresh_after = true; // the running operation's views are brought up to date after it
    // The window holds the busy state itself while an operation without one of its own (the
    // renames, deleting files) runs on the runner's thread, so nothing else starts under it.
    bool m_front_busy = false;
    bool m_wait_cursor = false; // the busy cursor is shown (set once, taken off once)
    QString m_tree_before_run;  // the tree's folder when the running operation started
    bool m_close_pending = false;
    bool m_closing = false;
    bool m_started = false;
    bool m_shown_once = false;
    QRectF m_stored_outer; // twips, from the store, applied once the frame is known
    QRect m_placed_inner;  // what was set before the frame was known (unchanged: not the user's)
    bool m_position_stored = false; // else the window manager places the window
    // Checks, after the first show, until the window manager has framed the window.
    void honour_stored_outer(int tries_left);
    QMargins frame_margins() const; // the window manager's frame, once it has drawn one
    LayoutRects m_layout;
    bool m_in_layout = false;

    // The window's own controls (object names are the control names); the settings tabs are
    // panels of their own.
    QTabWidget* Tabs = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdZipFiles = nullptr;
    QPushButton* cmdUnzipFiles = nullptr;
    QPushButton* cmdExit = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* panStatus = nullptr;
    QLabel* panSelection = nullptr;
    QComboBox* cmbFavorites = nullptr;
    QTreeView* Tree1 = nullptr;
    QFileSystemModel* m_tree_model = nullptr;
    QTabWidget* TabsView = nullptr;
    QLabel* lblFilter = nullptr;
    QComboBox* txtFilter = nullptr;
    QCheckBox* chkROMs = nullptr;
    QListView* File1 = nullptr;
    FileListModel* m_files = nullptr;
    BatchView* lvwBatch = nullptr;
    IconBatchListModel* m_batch = nullptr;
    CompressPanel* m_compress = nullptr;
    UncompressPanel* m_uncompress = nullptr;
    OtherSettingsPanel* m_other = nullptr;
    QPlainTextEdit* txtLog = nullptr;
    QMenu* menOptions = nullptr;
    QMenu* menFolders = nullptr;
};

} // namespace vt
