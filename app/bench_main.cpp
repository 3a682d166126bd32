// OstrelSetCfg on the virtual bench: the dialog over emulated devices (two Ostrel chips and a
// keyboard), with a small window to unplug and plug them again.

#include "bench_panel.h"
#include "config_app.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"
#include "ui/config_dialog.h"

#include <memory>

int main(int /*argc*/, char** /*argv*/) {
    static char name[] = "ostrelsetcfg-bench";
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    ConfigApp app(qtArgc, qtArgv);

    emulator::VirtualHidHost host;
    device::OstrelLibrary library(host);
    BenchPanel panel(host);
    panel.addChip(QStringLiteral("Ostrel 芯片 1"), std::make_shared<emulator::OstrelChip>());
    panel.addChip(QStringLiteral("Ostrel 芯片 2"), std::make_shared<emulator::OstrelChip>());
    panel.addForeign(QStringLiteral("USB 键盘"));
    // The devices were there before the program started: their arrival notices are done with.
    QCoreApplication::processEvents();

    library.OstrelDllInt();
    ui::ConfigDialog dialog(host, library);
    // Modal in spirit, but blocking no other window: the bench panel stays usable.
    dialog.setWindowModality(Qt::WindowModal);
    QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
    dialog.ShowModeless();
    panel.move(dialog.frameGeometry().topRight() + QPoint(16, 0));
    panel.show();
    return app.exec();
}
