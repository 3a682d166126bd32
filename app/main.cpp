// OstrelSetCfg over the machine's own HID devices.

#include "config_app.h"
#include "device/ostrel_library.h"
#include "device/qt_event_loop.h"
#include "device/system_hid_host.h"
#include "program_texts.h"
#include "ui/qt_platform.h"

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they need no display.
    if (const auto answer = app::answerCommandLine(app::OSTRELSETCFG_TEXTS, argc, argv)) {
        return app::printAnswer(app::OSTRELSETCFG_TEXTS, *answer);
    }
    // Otherwise the program reads no command line; Qt is given only the program's name.
    static char name[] = "ostrelsetcfg";
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    ui::chooseQtPlatform();
    ConfigApp app(qtArgc, qtArgv);

    device::QtEventLoop loop; // the dialog hears of devices among its own events
    const auto host = device::makeSystemHidHost(loop);
    device::OstrelLibrary library(*host);
    app.InitInstance(*host, library);
    return 0;
}
