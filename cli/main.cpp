// ostrelctl over the machine's HID devices.

#include "device/access_advice.h"
#include "device/linux_hid_host.h"
#include "device/poll_loop.h"
#include "device/udev_rules.h"
#include "ostrelctl.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

// Standard error is a terminal that takes the escape codes of a progress line rewritten in
// place: not a dumb one, nor one whose kind is not known.
bool errorTakesEscapes() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::strcmp(term, "dumb") != 0;
}

} // namespace

int main(int argc, char** argv) {
    device::PollLoop loop;
    device::LinuxHidHost host(loop);
    cli::Environment env{std::cout,
                         std::cerr,
                         std::cin,
                         ::isatty(STDIN_FILENO) == 1,
                         device::systemUdevRuleDirs(),
                         errorTakesEscapes(),
                         device::thisUser(),
                         &loop};
    return cli::runOstrelctl(argc, argv, host, env);
}
