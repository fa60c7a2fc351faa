/*
 * Builds the unCompress option tab: a plain frame holding a captioned Rules frame with the case
 * list and six check boxes, and a Password Protection frame whose text box can only be edited
 * while its check box is ticked. The case list stays empty until fill_case_list is called.
 */
#include "app/uncompress_panel.h"

#include "app/caption_frame.h"
#include "app/widget_util.h"

namespace vt {

UncompressPanel::UncompressPanel(QWidget* parent)
    : OptionPanel(parent) {
    auto* f = plain_frame(this, "fraControl(2)");
    auto* rules = named(new CaptionFrame(QStringLiteral("Rules"), f), "fraUnZIPRules");
    cmbUnzipCase = named(new QComboBox(rules), "cmbUnzipCase");
    check(rules, "chkRenameFiles", "Rename Files after Archive");
    check(rules, "chkExtractROMs", "Only Extract ROMs", true);
    check(rules, "chkDeleteZIPFiles", "Delete Archives After Use");
    check(rules, "chkIgnoreFolders", "Ignore Folders", true);
    check(rules, "chkUnziptoSameFolder", "unCompress to Same Folder");
    check(rules, "chkZIPsToFolders", "Convert Archives to Folders");

    auto* pass =
        named(new CaptionFrame(QStringLiteral("Password Protection"), f), "fraUnzipPassword");
    auto* chkUnzipPassword = check(pass, "chkUnzipPassword", "");
    auto* txtUnzipPassword = text_box(pass, "txtUnzipPassword");
    txtUnzipPassword->setEchoMode(QLineEdit::Password);
    // Starts disabled to match the unticked check box; the toggled connection below then keeps the
    // two in step.
    txtUnzipPassword->setEnabled(false);
    connect(chkUnzipPassword, &QCheckBox::toggled, txtUnzipPassword, &QLineEdit::setEnabled);
}

void UncompressPanel::fill_case_list() {
    cmbUnzipCase->addItems(case_choices());
    cmbUnzipCase->setCurrentIndex(0);
}

} // namespace vt
