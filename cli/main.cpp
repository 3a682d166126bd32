// ostrelctl over the machine's HID devices.

#include "console.h"
#include "device/access_advice.h"
#include "device/system_event_loop.h"
#include "device/system_hid_host.h"
#include "device/udev_rules.h"
#include "ostrelctl.h"

#include <iostream>

int main(int argc, char** argv) {
    cli::showUtf8OnConsoles();
    char** arguments = cli::utf8Arguments(argc, argv);
    // The host is built over the loop, so the loop is declared first; locals are destroyed in
    // reverse order, and the host is gone before the loop it was given.
    const auto loop = device::makeSystemEventLoop();
    const auto host = device::makeSystemHidHost(*loop);
    // The values are matched by position. The last one is a plain pointer: `loop` keeps ownership
    // and outlives the run.
    cli::Environment env{std::cout,
                         std::cerr,
                         std::cin,
                         cli::standardInputIsTerminal(),
                         device::systemUdevRuleDirs(),
                         cli::standardErrorTakesEscapes(),
                         device::thisUser(),
                         loop.get()};
    return cli::runOstrelctl(argc, arguments, *host, env);
}
