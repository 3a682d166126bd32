// ostrelctl over the machine's HID devices.

#include "device/linux_hid_host.h"
#include "ostrelctl.h"
#include "udev_rules.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    device::LinuxHidHost host;
    cli::Environment env{std::cout,
                         std::cerr,
                         std::cin,
                         ::isatty(STDIN_FILENO) == 1,
                         cli::systemUdevRuleDirs(),
                         ::isatty(STDOUT_FILENO) == 1};
    return cli::runOstrelctl(argc, argv, host, env);
}
