#include "app/frm_vantrel.h"
#include "app/keychain_store.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    vt::frmVantrel::prepare_application();
    // Lets the desktop match the window to its launcher entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.vantrel.Vantrel"));

    vt::IniSettingsStore settings;
    vt::KeychainSecretStore secrets;
    vt::AppContext context;
    context.program_folder = QCoreApplication::applicationDirPath();
    context.config_folder = QFileInfo(settings.file_name()).absolutePath();
    context.settings = &settings;
    context.secrets = &secrets;
    if (argc > 1) context.start_folder = QString::fromLocal8Bit(argv[1]);

    vt::frmVantrel window(context);
    window.show();
    return app.exec();
}
