/*
 * Builds the Compress option tab as four captioned frames (rules, level, info file, password)
 * inside one plain frame, and wires their interlocks. The info-file box and its button follow
 * their check box, the password box follows its own, and the choice between individual archives
 * and a single archive turns the extension and case controls on or off. The slider drives the
 * level label through show_level(). The "…" button only forwards info_file_requested(): the owner
 * picks the file and hands it back through set_info_file(). The case list stays empty until
 * fill_case_list() is called.
 */
#include "app/compress_panel.h"

#include "app/caption_frame.h"
#include "app/widget_util.h"

#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

namespace vt {

CompressPanel::CompressPanel(QWidget* parent)
    : OptionPanel(parent) {
    // Every frame below is parented to this one frame, so the tab's controls all sit inside it.
    auto* f = plain_frame(this, "fraControl(1)");

    auto* rules = named(new CaptionFrame(QStringLiteral("Rules"), f), "fraZIPRules");
    radMultipleZIPs = named(new QRadioButton(QStringLiteral("Compress to Individual Files"), rules),
                            "radMultipleZIPs");
    // Individual files is the starting choice. The toggled handlers are connected later, so they
    // do not run for this. The extension and case controls start enabled only because new widgets
    // are enabled.
    radMultipleZIPs->setChecked(true);
    chkUseOriginalExtensions = check(rules, "chkUseOriginalExtensions", "Use Original Extensions");
    cmbFileCase = named(new QComboBox(rules), "cmbFileCase");
    radOneZIP =
        named(new QRadioButton(QStringLiteral("Compress to Single File"), rules), "radOneZIP");
    // These three check boxes are not kept as members; only their object names identify them.
    check(rules, "chkDeleteFiles", "Delete Original Files");
    check(rules, "chkUseZIPPaths", "Store Path Information");
    check(rules, "chkSaveZIPsinSameFolder", "Save Archives in Same Folder");
    named(new QLabel(QStringLiteral("Compress with:"), rules), "lblCompressWith");
    auto* type = named(new QComboBox(rules), "cmbCompressionType");
    // The order gives ZIP index 0 and RAR index 1.
    type->addItems({QStringLiteral("ZIP"), QStringLiteral("RAR")});
    // Created disabled, so the user cannot change this box from the tab.
    check(rules, "chkOriginalArchive", "Same type when reArchiving", true)->setEnabled(false);
    // New ZIP archives, and those ReCompress rebuilds, laid out as TorrentZip.
    check(rules, "chkTorrentZip", "TorrentZip")
        ->setToolTip(QStringLiteral("The same bytes for the same files with every TorrentZip "
                                    "tool (no password or info file)"));

    auto* level =
        named(new CaptionFrame(QStringLiteral("Compression Level"), f), "fraCompressionLevel");
    // Levels run 0 to 9 and start at 6. The page step of 1 makes a click beside the handle move
    // just one level.
    sliCompression = named(new QSlider(Qt::Horizontal, level), "sliCompression");
    sliCompression->setRange(0, 9);
    sliCompression->setValue(6);
    sliCompression->setPageStep(1);
    sliCompression->setTickPosition(QSlider::TicksBelow);
    sliCompression->setTickInterval(1);
    sliCompression->setToolTip(QStringLiteral("Worst/Fastest to Best/Slowest"));
    // The label starts at "6" by hand: valueChanged fires only on a change, so show_level() has
    // not run for the starting value.
    lblCompression = named(new QLabel(QStringLiteral("6"), level), "lblCompression");
    lblCompression->setFrameShape(QFrame::Box);
    lblCompression->setAlignment(Qt::AlignCenter);

    auto* info = named(new CaptionFrame(QStringLiteral("Info File"), f), "fraInfoFile");
    // The frame's caption names the box, so the check box itself has no text.
    chkInfoFile = check(info, "chkInfoFile", "");
    txtInfoFile = text_box(info, "txtInfoFile");
    // Starts disabled. The toggled handler below enables it only when chkInfoFile is ticked.
    txtInfoFile->setEnabled(false);
    cmdInfoFile = named(new QToolButton(info), "cmdInfoFile");
    cmdInfoFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    cmdInfoFile->setToolTip(QStringLiteral("Select the Info File"));
    cmdInfoFile->setEnabled(false);

    auto* pass =
        named(new CaptionFrame(QStringLiteral("Password Protection"), f), "fraPasswordProtection");
    chkZIPPassword = check(pass, "chkZIPPassword", "");
    txtZIPPassword = text_box(pass, "txtZIPPassword");
    txtZIPPassword->setEchoMode(QLineEdit::Password);
    txtZIPPassword->setEnabled(false);

    // Interlocks run on every change of value, the user's and start-up's alike.
    connect(chkInfoFile, &QCheckBox::toggled, this, [this](bool on) {
        txtInfoFile->setEnabled(on);
        cmdInfoFile->setEnabled(on);
    });
    connect(chkZIPPassword, &QCheckBox::toggled, txtZIPPassword, &QLineEdit::setEnabled);
    // A radio switch emits toggled(false) for the button turned off and toggled(true) for the one
    // turned on. Acting only on `on` means each switch sets the controls once, from the newly
    // chosen button.
    connect(radMultipleZIPs, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        chkUseOriginalExtensions->setEnabled(true);
        cmbFileCase->setEnabled(true);
    });
    connect(radOneZIP, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        chkUseOriginalExtensions->setEnabled(false);
        cmbFileCase->setEnabled(false);
    });
    connect(sliCompression, &QSlider::valueChanged, this, [this] { show_level(); });
    // A signal-to-signal connection: a click re-emits info_file_requested() and does nothing else
    // here.
    connect(cmdInfoFile, &QToolButton::clicked, this, &CompressPanel::info_file_requested);
}

// addItems appends, so a second call would list each choice twice. Index 0 makes the first choice
// current.
void CompressPanel::fill_case_list() {
    cmbFileCase->addItems(case_choices());
    cmbFileCase->setCurrentIndex(0);
}

void CompressPanel::show_level() {
    lblCompression->setText(QString::number(sliCompression->value()));
}

QString CompressPanel::info_file() const {
    return txtInfoFile->text();
}

void CompressPanel::set_info_file(const QString& path) {
    txtInfoFile->setText(path);
}

} // namespace vt
