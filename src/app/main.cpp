/*
 * Handles --version and --help without opening a window. Otherwise it builds the application, an
 * INI settings store and a keychain secret store, wires them into an AppContext together with the
 * program, configuration and start folders, and runs the main window until it is closed.
 */
#include "app/frm_vantrel.h"
#include "app/keychain_store.h"
#include "common/tools.h"
#include "common/version.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Asked before any window (or display) is needed.
    if (argc > 1) {
        const QByteArray first(argv[1]);
        // Only the first argument is checked, and before QApplication exists, so these flags work
        // without a display.
        if (first == "--version") {
            std::printf("vantrel %s (the window's title: %s)\n", vt::kVersion, vt::kWindowCaption);
            return 0;
        }
        if (first == "--help" || first == "-h") {
            std::printf("Usage: vantrel [FOLDER | FILE]\n"
                        "Opens the window, its folder tree and file list at FOLDER (else the home "
                        "folder);\n"
                        "a FILE opens its folder with the file selected.\n"
                        "  --version  Show the version.\n"
                        "  -h, --help Show this help.\n"
                        "The command line: vantrel-cli --help\n");
            return 0;
        }
    }
    vt::read_time_zone_once();
    QApplication app(argc, argv);
    vt::frmVantrel::prepare_application();
    // Lets the desktop match the window to its launcher entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.vantrel.Vantrel"));

    // Declared before the window, so they are destroyed after it and the pointers placed in
    // context stay valid for the window's whole life.
    vt::IniSettingsStore settings;
    vt::KeychainSecretStore secrets;
    vt::AppContext context;
    context.program_folder = QCoreApplication::applicationDirPath();
    context.config_folder = QFileInfo(settings.file_name()).absolutePath();
    context.settings = &settings;
    context.secrets = &secrets;
    // Any other first argument, including an unknown option, is passed on as the start folder or
    // file.
    if (argc > 1) context.start_folder = QString::fromLocal8Bit(argv[1]);

    vt::frmVantrel window(context);
    window.show();
    return app.exec();
}
