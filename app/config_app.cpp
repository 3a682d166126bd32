#include "config_app.h"

#include "command_line.h"
#include "device/ostrel_library.h"
#include "qt_translation.h"
#include "ui/config_dialog.h"

ConfigApp::ConfigApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("OstrelSetCfg"));
    setApplicationVersion(
        QString::fromUtf8(app::version().data(), qsizetype(app::version().size())));
    // Lets a Wayland compositor match the window with the installed desktop entry and its icon.
    setDesktopFileName(QStringLiteral("io.github.ostrelsetcfg.OstrelSetCfg"));
    // The standard buttons read "确定" as the program's own texts do; without the translation
    // installed they stay in English.
    app::installQtChineseTranslation(*this);
}

bool ConfigApp::InitInstance(device::HidHost& host, device::OstrelLibrary& library) {
    // Hosted controls and three-dimensional control drawing need no switching on here: Qt's
    // widgets are what the dialog is made of.
    library.OstrelDllInt();
    {
        ui::ConfigDialog dialog(host, library);
        dialog.DoModal(); // its result is not examined
    }
    return false;
}
