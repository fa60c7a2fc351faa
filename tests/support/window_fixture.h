#pragma once

#include "app/frm_vantrel.h"
#include "common/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>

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
