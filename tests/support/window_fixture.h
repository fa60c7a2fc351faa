#pragma once

#include "app/frm_vantrel.h"
#include "common/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <map>
#include <memory>

namespace vt::test {

// A credential store in memory.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QString> read(const QString& key) override {
        const auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool write(const QString& key, const QString& secret) override {
        values[key] = secret;
        return true;
    }
    std::map<QString, QString> values;
};

// Everything a window needs, kept across several windows so that one run's shut-down is the
// next run's start-up.
class WindowFixture {
public:
    WindowFixture() {
        dir.mkdir("program");
        dir.mkdir("start");
    }
    // A window, its tree and file list starting at `start_folder` (the fixture's "start").
    std::unique_ptr<frmVantrel> open(const QString& start_folder = {}) {
        AppContext ctx;
        ctx.program_folder = dir.file("program");
        ctx.config_folder = dir.file("config");
        ctx.settings = &settings;
        ctx.secrets = secrets;
        ctx.dialogs = &dialogs;
        ctx.start_folder = start_folder.isEmpty() ? dir.file("start") : start_folder;
        return std::make_unique<frmVantrel>(ctx);
    }
    // Puts a stand-in archiver where the program looks for it.
    void install_rar() { dir.write("program/tools/rar", "#!/bin/sh\n"); }

    TempDir dir;
    MemorySettingsStore settings;
    MemorySecretStore keychain;
    SecretStore* secrets = &keychain;
    ScriptedDialogs dialogs;
};

template <class T> T* child(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
}

// The entries of a combo box, in list order.
inline QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Lets events run until `done` holds or the time runs out.
// Saves a picture of the widget when VANTREL_SHOTS names a folder (to look at it by eye).
inline void shoot(QWidget& w, const char* name) {
    const QString folder = qEnvironmentVariable("VANTREL_SHOTS");
    if (!folder.isEmpty()) w.grab().save(folder + u'/' + QString::fromLatin1(name) + ".png");
}

// A double-click as the window system delivers it: press, release, double-click, release.
inline void double_click(QAbstractItemView* view, const QModelIndex& index) {
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    const QPoint global = view->viewport()->mapToGlobal(at);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &e);
    }
}

inline void press_key(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

// Where Tab goes from `from`: the next control that takes the keyboard by Tab.
inline QWidget* next_tab_stop(QWidget* from) {
    for (QWidget* next = from->nextInFocusChain(); next != from; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(from->window()) &&
            next->isEnabled())
            return next;
    return nullptr;
}

// What a screen reader is told a control is called.
inline QString accessible_name(QObject* object) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

template <class F> bool wait_until(F done, int timeout_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace vt::test
