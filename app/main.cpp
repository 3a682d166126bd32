// OstrelSetCfg over the machine's own HID devices.

#include "config_app.h"
#include "device/linux_hid_host.h"
#include "device/ostrel_library.h"

int main(int /*argc*/, char** /*argv*/) {
    // The program reads no command line; Qt is given only the program's name.
    static char name[] = "ostrelsetcfg";
    static char* qtArgv[] = {name, nullptr};
    static int qtArgc = 1;
    ConfigApp app(qtArgc, qtArgv);

    device::LinuxHidHost host;
    device::OstrelLibrary library(host);
    app.InitInstance(host, library);
    return 0;
}
