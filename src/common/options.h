#pragma once

#include "common/archive_kind.h"

#include <QString>

#include <variant>
#include <vector>

namespace vt {

// The state of every option control, named after the control.
struct Options {
    // "zip settings"
    bool radMultipleZIPs = true;
    bool chkUseOriginalExtensions = false;
    int cmbFileCase = 0; // 0 lower, 1 upper, 2 original
    bool radOneZIP = false;
    bool chkDeleteFiles = false;
    bool chkUseZIPPaths = false;
    bool chkSaveZIPsinSameFolder = false;
    int sliCompression = 6;
    bool chkInfoFile = false;
    QString txtInfoFile;
    bool chkZIPPassword = false;
    QString txtZIPPassword;     // never stored
    int cmbCompressionType = 0; // 0 ZIP, 1 RAR
    bool chkOriginalArchive = true;
    bool chkTorrentZip = false; // new ZIP archives (and rebuilt ones) laid out as TorrentZip
    // "unzip settings"
    int cmbUnzipCase = 0;
    bool chkRenameFiles = false;
    bool chkExtractROMs = true;
    bool chkDeleteZIPFiles = false;
    bool chkIgnoreFolders = true;
    bool chkUnziptoSameFolder = false;
    bool chkUnzipPassword = false;
    QString txtUnzipPassword;
    bool chkZIPsToFolders = false;
    // "other settings"
    QString lblROMFilter;
    bool chkSound = true;
    bool chkAlwaysOnTop = false;

    // What the controls mean to the operations.
    // The password new and rebuilt archives are encrypted with ("" for none).
    QString zip_password() const { return chkZIPPassword ? txtZIPPassword : QString(); }
    // The password encrypted archives are opened with ("" for none).
    QString unzip_password() const { return chkUnzipPassword ? txtUnzipPassword : QString(); }
    // The kind of archive one archive per file makes.
    ArchiveKind archive_kind() const {
        return cmbCompressionType == 1 ? ArchiveKind::Rar : ArchiveKind::Zip;
    }
};

// How an option's value is written in the settings store.
enum class OptionForm {
    CheckBox,     // "0" / "1"
    OptionButton, // "True" / "False"
    ListPosition, // decimal position from 0
    Slider,       // decimal value
    Text,         // the text itself
    Secret,       // kept in the credential store, never in the settings file
};

using OptionField = std::variant<bool Options::*, int Options::*, QString Options::*>;

struct OptionSpec {
    const char* control; // control name
    const char* section; // nullptr: never stored (the compress password)
    const char* key;
    OptionForm form;
    QString default_value; // the design value, written as the store writes it
    OptionField field;     // where the value lives in Options
    int choices = 0;       // list positions: how many entries the list holds; slider: values
};

// Every option, section by section in the order start-up reads and shut-down writes.
const std::vector<OptionSpec>& option_table();

class SettingsStore;
class SecretStore;

// The options as stored: every stored option read from `store` (secrets from `secrets` when
// there is one), starting from the design values; a stored text that does not convert leaves
// the design value. The two archive-mode buttons are one group, in which the one read later
// (radOneZIP) decides.
Options load_options(SettingsStore& store, SecretStore* secrets);
// Writes every stored option, in table order.
void save_options(const Options& options, SettingsStore& store, SecretStore* secrets);

// One option's value as the store writes it, and back. from_stored leaves the field alone
// when the text does not convert.
QString to_stored(const OptionSpec& option, const Options& options);
void from_stored(const OptionSpec& option, const QString& text, Options& options);

inline constexpr const char* kAppName = "vantrel";
inline constexpr const char* kFormSection = "form";
inline constexpr const char* kSavedFilterSection = "saved filter";

} // namespace vt
