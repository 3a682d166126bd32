// ostrelctl over the machine's HID devices.

#include "device/system_hid_host.h"
#include "ostrelctl.h"
#include "platform.h"
#include "udev_rules.h"

#include <iostream>

int main(int argc, char** argv) {
    const auto host = device::makeSystemHidHost();
    cli::Environment env{std::cout,
                         std::cerr,
                         std::cin,
                         cli::standardInputIsTerminal(),
                         cli::systemUdevRuleDirs(),
                         cli::standardOutputIsTerminal()};
    return cli::runOstrelctl(argc, argv, *host, env);
}
