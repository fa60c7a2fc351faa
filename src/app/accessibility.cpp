#include "app/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

namespace vt {

namespace {

// A window whose open pop-up menus are among its children. A pop-up is a window of its own that
// the application does not list, and a widget does not list its menus, so a screen reader
// walking the tree would never meet an open menu; the menu already names this window as its
// parent.
class FrameWithPopups final : public QAccessibleWidget {
public:
    explicit FrameWithPopups(QWidget* w)
        : QAccessibleWidget(w, QAccessible::Window) {}

    int childCount() const override {
        return QAccessibleWidget::childCount() + int(open_menus().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own) return QAccessibleWidget::child(index);
        const QList<QMenu*> menus = open_menus();
        return index - own < menus.size() ? QAccessible::queryAccessibleInterface(menus[index - own])
                                          : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child->object())
            if (auto* menu = qobject_cast<QMenu*>(child->object())) {
                const int at = int(open_menus().indexOf(menu));
                return at < 0 ? -1 : QAccessibleWidget::childCount() + at;
            }
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    // The window's own pop-ups that are open (their sub-menus are their children).
    QList<QMenu*> open_menus() const {
        QList<QMenu*> open;
        for (QMenu* menu : widget()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            if (menu->isVisible()) open << menu;
        return open;
    }
};

// A plain top-level widget is announced as a "filler"; the program's windows are frames.
QAccessibleInterface* window_as_frame(const QString& class_name, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (class_name == QLatin1String("vt::frmVantrel"))
        return new FrameWithPopups(static_cast<QWidget*>(object));
    if (class_name == QLatin1String("vt::frmAudit") ||
        class_name == QLatin1String("vt::frmArchive"))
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
    {"tvwArchive", "Archive entries"},
    {"txtArchiveFilter", "Filter entries by name"},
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
