/*
 * Keeps the option settings as a table. Each row binds an Options member, through a member pointer
 * held in a variant, to a settings section and key, a control form and a count of choices.
 * to_stored and from_stored convert one member to and from its stored text according to the
 * member's type. load_options and save_options walk the table in order; rows with no section are
 * neither loaded nor saved, and Secret rows go only through the SecretStore.
 */
#include "common/options.h"

#include "common/settings_store.h"

namespace vt {

const std::vector<OptionSpec>& option_table() {
    using F = OptionForm;
    using O = Options;
    static const char* zip = "zip settings";
    static const char* unzip = "unzip settings";
    static const char* other = "other settings";
    // Built once, on the first call. txtZIPPassword has no section, so it lives only in memory;
    // the integer after the member in a list or slider row is its number of choices.
    static const std::vector<OptionSpec> table = {
        {"radMultipleZIPs", zip, "radMultipleZIPs", F::OptionButton, "True", &O::radMultipleZIPs},
        {"chkUseOriginalExtensions", zip, "chkUseOriginalExtensions", F::CheckBox, "0",
         &O::chkUseOriginalExtensions},
        {"cmbFileCase", zip, "cmbFileCase", F::ListPosition, "0", &O::cmbFileCase, 3},
        {"radOneZIP", zip, "radOneZIP", F::OptionButton, "False", &O::radOneZIP},
        {"chkDeleteFiles", zip, "chkDeleteFiles", F::CheckBox, "0", &O::chkDeleteFiles},
        {"chkUseZIPPaths", zip, "chkUseZIPPaths", F::CheckBox, "0", &O::chkUseZIPPaths},
        {"chkSaveZIPsinSameFolder", zip, "chkSaveZIPsinSameFolder", F::CheckBox, "0",
         &O::chkSaveZIPsinSameFolder},
        {"sliCompression", zip, "sliCompression", F::Slider, "6", &O::sliCompression, 10},
        {"chkInfoFile", zip, "chkInfoFile", F::CheckBox, "0", &O::chkInfoFile},
        {"txtInfoFile", zip, "txtInfoFile", F::Text, "", &O::txtInfoFile},
        {"chkZIPPassword", zip, "chkZIPPassword", F::CheckBox, "0", &O::chkZIPPassword},
        {"txtZIPPassword", nullptr, "txtZIPPassword", F::Text, "", &O::txtZIPPassword},
        {"cmbCompressionType", zip, "cmbCompressionType", F::ListPosition, "0",
         &O::cmbCompressionType, 2},
        {"chkOriginalArchive", zip, "chkOriginalArchive", F::CheckBox, "1", &O::chkOriginalArchive},
        {"chkTorrentZip", zip, "chkTorrentZip", F::CheckBox, "0", &O::chkTorrentZip},
        {"cmbUnzipCase", unzip, "cmbUnzipCase", F::ListPosition, "0", &O::cmbUnzipCase, 3},
        {"chkRenameFiles", unzip, "chkRenameFiles", F::CheckBox, "0", &O::chkRenameFiles},
        {"chkExtractROMs", unzip, "chkExtractROMs", F::CheckBox, "1", &O::chkExtractROMs},
        {"chkDeleteZIPFiles", unzip, "chkDeleteZIPFiles", F::CheckBox, "0", &O::chkDeleteZIPFiles},
        {"chkIgnoreFolders", unzip, "chkIgnoreFolders", F::CheckBox, "1", &O::chkIgnoreFolders},
        {"chkUnziptoSameFolder", unzip, "chkUnziptoSameFolder", F::CheckBox, "0",
         &O::chkUnziptoSameFolder},
        {"chkUnzipPassword", unzip, "chkUnzipPassword", F::CheckBox, "0", &O::chkUnzipPassword},
        {"txtUnzipPassword", unzip, "txtUnzipPassword", F::Secret, "", &O::txtUnzipPassword},
        {"chkZIPsToFolders", unzip, "chkZipsToFolders", F::CheckBox, "0", &O::chkZIPsToFolders},
        {"lblROMFilter", other, "lblROMFilter", F::Text, "", &O::lblROMFilter},
        {"chkSound", other, "chkSound", F::CheckBox, "1", &O::chkSound},
        {"chkAlwaysOnTop", other, "chkAlwaysOnTop", F::CheckBox, "0", &O::chkAlwaysOnTop},
    };
    return table;
}

QString to_stored(const OptionSpec& option, const Options& o) {
    return std::visit(
        [&](auto member) -> QString {
            // member points to a data member of Options; its type picks the branch at compile
            // time.
            const auto& value = o.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (option.form == OptionForm::OptionButton)
                    return value ? QStringLiteral("True") : QStringLiteral("False");
                return value ? QStringLiteral("1") : QStringLiteral("0");
            } else if constexpr (std::is_same_v<T, int>) {
                return QString::number(value);
            } else {
                return value;
            }
        },
        option.field);
}

void from_stored(const OptionSpec& option, const QString& text, Options& o) {
    std::visit(
        [&](auto member) {
            auto& value = o.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (option.form == OptionForm::OptionButton) {
                    // Case is ignored; text that is neither word, such as "yes", leaves the value
                    // as it was.
                    if (text.compare(u"True", Qt::CaseInsensitive) == 0) value = true;
                    if (text.compare(u"False", Qt::CaseInsensitive) == 0) value = false;
                } else {
                    bool ok = false;
                    const int v = text.toInt(&ok);
                    // Any integer but zero sets a check box: "2" gives true, while "on" changes
                    // nothing.
                    if (ok) value = v != 0;
                }
            } else if constexpr (std::is_same_v<T, int>) {
                bool ok = false;
                const int v = text.toInt(&ok);
                // Text that is not a whole number leaves the value as it was, whatever the form.
                if (!ok) return;
                // A slider clamps into range (with 10 choices, "15" becomes 9 and "-3" becomes 0);
                // a list position outside 0 to choices-1 is ignored, and choices 0 sets no upper
                // bound.
                if (option.form == OptionForm::Slider)
                    value = std::clamp(v, 0, option.choices - 1); // the slider keeps its range
                else if (v >= 0 && (option.choices == 0 || v < option.choices))
                    value = v;
            } else {
                value = text;
            }
        },
        option.field);
}

Options load_options(SettingsStore& store, SecretStore* secrets) {
    Options o;
    for (const OptionSpec& option : option_table()) {
        if (!option.section) continue;
        // The fallback handed to store.get is the member's own value in stored form, so a missing
        // key leaves it as Options built it.
        const QString key = QString::fromLatin1(option.key);
        if (option.form == OptionForm::Secret) {
            // With no secret store the secret keeps its default, as it does when read returns
            // nothing.
            if (!secrets) continue;
            if (const auto secret = secrets->read(key)) from_stored(option, *secret, o);
            continue;
        }
        from_stored(option,
                    store.get(QString::fromLatin1(option.section), key, to_stored(option, o)), o);
    }
    // One group: setting one button clears the other, and a group always has one set.
    o.radMultipleZIPs = !o.radOneZIP;
    return o;
}

void save_options(const Options& o, SettingsStore& store, SecretStore* secrets) {
    for (const OptionSpec& option : option_table()) {
        // The same rows are skipped as in load_options, so an option with no section is never
        // written.
        if (!option.section) continue;
        const QString key = QString::fromLatin1(option.key);
        if (option.form == OptionForm::Secret) {
            // Only ever to the credential store; the settings file never holds it.
            if (secrets) secrets->write(key, to_stored(option, o));
            continue;
        }
        // Every other option is written back in table order, in the form to_stored gives.
        store.put(QString::fromLatin1(option.section), key, to_stored(option, o));
    }
}

} // namespace vt
