#pragma once

#include "app/layout.h"
#include "archive/engine_events.h"
#include "archive/zip.h"
#include "common/activity_log.h"
#include "common/file_system.h"
#include "common/host.h"
#include "common/settings_store.h"

#include <QItemSelectionModel>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStatusBar;
class QTabWidget;
class QThread;
class QToolButton;
class QTreeView;
class QTreeWidget;

namespace vt {

class BatchListModel;
class BatchView;
class FileListModel;
class IconBatchListModel;
class ImageList;

// What the window is created with: where it keeps its state and how it asks the user.
struct AppContext {
    QString program_folder;            // favorites.txt and tools/ live here
    SettingsStore* settings = nullptr; // required
    SecretStore* secrets = nullptr;    // nullptr: nothing is remembered
    Dialogs* dialogs = nullptr;        // nullptr: real Qt dialogs
    QString start_folder;              // the tree's folder at start ("" = home)
};

// The main window: every control, option and operation of the program.
class frmVantrel final : public QWidget, public Host {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Vantrel 1.35 Beta 2";
    static constexpr const char* kIdleStatus = "Ready";

    explicit frmVantrel(AppContext context, QWidget* parent = nullptr);
    // Application-wide font and names; call once before the window is created.
    static void prepare_application();
    ~frmVantrel() override;

    // Dialogs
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
    // Host
    Options options() override;
    QString rar_path() override { return m_rar_path; }
    QString temp_path() override { return m_temp_path; }
    QStringList selected_filenames() override { return get_selected_filenames(); }
    void refresh_views() override;
    void update_count() override;
    void protect_form() override;
    void release_form() override;
    bool stop_requested() override { return m_stop_requested.load(); }
    void set_stop_requested(bool requested) override { m_stop_requested = requested; }
    void clear_log() override;
    void add_to_log(const QString& line) override;
    void set_status(const QString& text) override;
    QString idle_status_text() override { return QString::fromLatin1(kIdleStatus); }
    void beep() override;
    void process_events() override;
    void end_program() override;

    // Selection of the current view.
    QStringList get_selected_filenames();
    int count_selected_zips();
    void select_all();
    void select_none();
    void select_reverse();
    QString current_view() const; // "Classic" or "Batch"

    // Runs `operation` on a worker thread so the window stays responsive; every Host call it
    // makes reaches the window on its own thread. Refused (false) while one is running.
    bool run_operation(std::function<void(Host&)> operation);
    bool operation_running() const { return m_operation != nullptr; }
    const ArchiveSession& archive_session() const { return m_session; }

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
    QString tree_folder() const;
    void apply_name_filter();
    void add_filter_to_history();
    void jump_to_favorite(int position);
    // Sets up the pop-up menus as they show for the current selection and tree folder.
    void prepare_options_menu();
    void prepare_folders_menu();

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
    FsResult update_exclude_filter();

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
    void build_window();
    QWidget* build_control_panel();
    QWidget* build_compress_panel();
    QWidget* build_uncompress_panel();
    QWidget* build_other_panel();
    QWidget* build_log_panel();
    void build_menus();
    void bind_events();

    void startup();
    void shutdown();
    void load_option(const struct OptionSpec& option);
    void save_option(const struct OptionSpec& option);
    void restore_placement();
    void save_placement();

    void apply_layout();
    void place(const QString& name, QWidget* widget, const QRectF& twips);
    void fit_captions();

    void bulk_select(QItemSelectionModel::SelectionFlag change);
    void bind_browse_events();
    void reveal_tree_target();
    void on_roms_toggled(bool checked);
    void add_rom_extension();
    void remove_rom_extension();
    void set_file_list_pattern(const QString& pattern);
    QStringList selected_batch_paths() const;
    void restore_batch_selection(const QSet<QString>& paths);
    void set_bound(QAction* action, bool bound = true);
    void on_always_on_top(bool checked);
    void choose_info_file();
    void apply_stay_on_top();

    int to_px(double twips) const;
    double to_twips(int px) const;
    QString favorites_file() const;

    AppContext m_ctx;
    std::unique_ptr<Dialogs> m_own_dialogs;
    Dialogs* m_dialogs = nullptr;
    ImageList* m_images = nullptr;

    QString m_rar_path;
    QString m_temp_path;
    std::atomic<bool> m_stop_requested{false};
    bool m_bulk_selecting = false;
    ActivityLog m_log;
    int m_beeps = 0;
    QString m_tree_target;         // the folder the tree is opening towards
    bool m_batch_sorted = false;   // a column was clicked: the batch list keeps that order
    QSet<QString> m_bound_actions; // menu items whose work the program carries out
    QString m_cmd_file_name;       // the common dialog's file name, kept between uses

    Zip m_zip;                // the archive engine; its members persist between operations
    ArchiveSession m_session; // what the engine's events read and write
    QThread* m_operation = nullptr;
    bool m_close_pending = false;
    bool m_closing = false;
    bool m_started = false;
    bool m_shown_once = false;
    QSizeF m_stored_outer; // twips, from the store, applied once the frame is known
    LayoutRects m_layout;
    bool m_in_layout = false;

    // Controls (object names are the control names).
    QTabWidget* Tabs = nullptr;
    QFrame* fraAction = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdZipFiles = nullptr;
    QPushButton* cmdUnzipFiles = nullptr;
    QPushButton* cmdExit = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* panStatus = nullptr;
    QLabel* panSelection = nullptr;
    QFrame* fraControl[5] = {};
    QComboBox* cmbFavorites = nullptr;
    QTreeView* Tree1 = nullptr;
    QFileSystemModel* m_tree_model = nullptr;
    QTabWidget* TabsView = nullptr;
    QFrame* fraViewStyle = nullptr;
    QLabel* lblFilter = nullptr;
    QComboBox* txtFilter = nullptr;
    QCheckBox* chkROMs = nullptr;
    QListView* File1 = nullptr;
    FileListModel* m_files = nullptr;
    BatchView* lvwBatch = nullptr;
    IconBatchListModel* m_batch = nullptr;
    QPushButton* cmdSelectAll = nullptr;
    QPushButton* cmdSelectNone = nullptr;
    QPushButton* cmdReverse = nullptr;
    QRadioButton* radMultipleZIPs = nullptr;
    QCheckBox* chkUseOriginalExtensions = nullptr;
    QComboBox* cmbFileCase = nullptr;
    QRadioButton* radOneZIP = nullptr;
    QCheckBox* chkDeleteFiles = nullptr;
    QCheckBox* chkUseZIPPaths = nullptr;
    QCheckBox* chkSaveZIPsinSameFolder = nullptr;
    QComboBox* cmbCompressionType = nullptr;
    QCheckBox* chkOriginalArchive = nullptr;
    QSlider* sliCompression = nullptr;
    QLabel* lblCompression = nullptr;
    QCheckBox* chkInfoFile = nullptr;
    QLineEdit* txtInfoFile = nullptr;
    QToolButton* cmdInfoFile = nullptr;
    QCheckBox* chkZIPPassword = nullptr;
    QLineEdit* txtZIPPassword = nullptr;
    QComboBox* cmbUnzipCase = nullptr;
    QCheckBox* chkRenameFiles = nullptr;
    QCheckBox* chkExtractROMs = nullptr;
    QCheckBox* chkDeleteZIPFiles = nullptr;
    QCheckBox* chkIgnoreFolders = nullptr;
    QCheckBox* chkUnziptoSameFolder = nullptr;
    QCheckBox* chkZIPsToFolders = nullptr;
    QCheckBox* chkUnzipPassword = nullptr;
    QLineEdit* txtUnzipPassword = nullptr;
    QLineEdit* txtROMFilter = nullptr;
    QPushButton* cmdAddROMFilter = nullptr;
    QPushButton* cmdRemoveROMFilter = nullptr;
    QListWidget* lstROMFilter = nullptr;
    QLabel* lblROMFilter = nullptr;
    QCheckBox* chkSound = nullptr;
    QCheckBox* chkAlwaysOnTop = nullptr;
    QPlainTextEdit* txtLog = nullptr;
    QMenu* menOptions = nullptr;
    QMenu* menFolders = nullptr;
};

} // namespace vt
