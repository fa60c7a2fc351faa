#include "common/options.h"

namespace vt {

const std::vector<OptionSpec>& option_table() {
    using F = OptionForm;
    static const std::vector<OptionSpec> table = {
        {"radMultipleZIPs", "zip settings", "radMultipleZIPs", F::OptionButton, "True"},
        {"chkUseOriginalExtensions", "zip settings", "chkUseOriginalExtensions", F::CheckBox, "0"},
        {"cmbFileCase", "zip settings", "cmbFileCase", F::ListPosition, "0"},
        {"radOneZIP", "zip settings", "radOneZIP", F::OptionButton, "False"},
        {"chkDeleteFiles", "zip settings", "chkDeleteFiles", F::CheckBox, "0"},
        {"chkUseZIPPaths", "zip settings", "chkUseZIPPaths", F::CheckBox, "0"},
        {"chkSaveZIPsinSameFolder", "zip settings", "chkSaveZIPsinSameFolder", F::CheckBox, "0"},
        {"sliCompression", "zip settings", "sliCompression", F::Slider, "6"},
        {"chkInfoFile", "zip settings", "chkInfoFile", F::CheckBox, "0"},
        {"txtInfoFile", "zip settings", "txtInfoFile", F::Text, ""},
        {"chkZIPPassword", "zip settings", "chkZIPPassword", F::CheckBox, "0"},
        {"cmbCompressionType", "zip settings", "cmbCompressionType", F::ListPosition, "0"},
        {"chkOriginalArchive", "zip settings", "chkOriginalArchive", F::CheckBox, "1"},
        {"cmbUnzipCase", "unzip settings", "cmbUnzipCase", F::ListPosition, "0"},
        {"chkRenameFiles", "unzip settings", "chkRenameFiles", F::CheckBox, "0"},
        {"chkExtractROMs", "unzip settings", "chkExtractROMs", F::CheckBox, "1"},
        {"chkDeleteZIPFiles", "unzip settings", "chkDeleteZIPFiles", F::CheckBox, "0"},
        {"chkIgnoreFolders", "unzip settings", "chkIgnoreFolders", F::CheckBox, "1"},
        {"chkUnziptoSameFolder", "unzip settings", "chkUnziptoSameFolder", F::CheckBox, "0"},
        {"chkUnzipPassword", "unzip settings", "chkUnzipPassword", F::CheckBox, "0"},
        {"txtUnzipPassword", "unzip settings", "txtUnzipPassword", F::Secret, ""},
        {"chkZIPsToFolders", "unzip settings", "chkZipsToFolders", F::CheckBox, "0"},
        {"lblROMFilter", "other settings", "lblROMFilter", F::Text, ""},
        {"chkSound", "other settings", "chkSound", F::CheckBox, "1"},
        {"chkAlwaysOnTop", "other settings", "chkAlwaysOnTop", F::CheckBox, "0"},
    };
    return table;
}

} // namespace vt
