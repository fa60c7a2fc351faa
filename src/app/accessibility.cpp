#include "app/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace vt {

namespace {

// A plain top-level widget is announced as a "filler"; the program's windows are frames.
QAccessibleInterface* window_as_frame(const QString& class_name, QObject* object) {
    if ((class_name == QLatin1String("vt::frmVantrel") ||
         class_name == QLatin1String("vt::frmAudit")) &&
        object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

struct Name {
    const char* object;
    const char* name;
};

// Controls whose caption does not name them (lists, trees, text areas, boxes beside a label
// they are not tied to).
constexpr Name kNames[] = {
    {"cmbFavorites", "Favorite folders"},
    {"Tree1", "Folders"},
    {"TabsView", "File view"},
    {"txtFilter", "Name filter"},
    {"File1", "Files"},
    {"lvwBatch", "Batch list"},
    {"txtLog", "Log"},
    {"StatusBarPanel2", "Selection"},
    {"cmbFileCase", "Case of archive names"},
    {"cmbCompressionType", "Compress with"},
    {"sliCompression", "Compression level"},
    {"txtInfoFile", "Info file"},
    {"cmdInfoFile", "Choose the info file"},
    {"txtZIPPassword", "Password for new archives"},
    {"cmbUnzipCase", "Case of renamed files"},
    {"txtUnzipPassword", "Password for encrypted archives"},
    {"txtROMFilter", "ROM extension to add"},
    {"lstROMFilter", "ROM extensions"},
    {"lblROMFilter", "ROM filter"},
    {"tvwAudit", "Audit results"},
    {"cmbAuditFilter", "Show"},
};

} // namespace

void name_for_screen_readers(QWidget& window) {
    static const bool installed = [] {
        QAccessible::installFactory(window_as_frame);
        return true;
    }();
    (void)installed;
    for (const Name& n : kNames)
        if (auto* w = window.findChild<QWidget*>(QString::fromLatin1(n.object)))
            w->setAccessibleName(QString::fromLatin1(n.name));
    // A combo box's own text field and drop-down list are read on their own: they carry its
    // name.
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        const QString name = combo->accessibleName();
        if (name.isEmpty()) continue;
        combo->view()->setAccessibleName(name);
        if (combo->lineEdit()) combo->lineEdit()->setAccessibleName(name);
    }
}

} // namespace vt
