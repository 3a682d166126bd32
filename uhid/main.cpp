// ostrel-uhid: one emulated Ostrel chip as a real HID device of the running kernel, made through
// /dev/uhid, so that OstrelSetCfg (or any hidraw program) can be tried on a real /dev/hidrawN
// without a chip. The chip's flash lives in this process: what it stores lasts until it exits.

#include "chip_device.h"
#include "hidraw_lookup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr const char* USAGE =
    "Usage: ostrel-uhid [--help]\n"
    "Plugs one emulated Ostrel chip (factory settings) into this kernel through /dev/uhid and\n"
    "answers its reports until told to stop. Needs write access to /dev/uhid (usually root)\n"
    "and the uhid and hid-generic drivers.\n"
    "  SIGHUP, or the line \"replug\" on standard input: unplug and plug in again, presenting\n"
    "      the identity the chip stores now (a new identity takes effect at the next plug)\n"
    "  SIGINT, SIGTERM: unplug and exit\n";

constexpr auto NODE_WAIT = std::chrono::seconds(5);

std::unique_ptr<uhid::UhidDevice> plugIn(emulator::OstrelChip& chip) {
    std::string error;
    auto device = uhid::plugChip(chip, uhid::uniquePhys("ostrel-uhid"), error);
    if (!device) {
        std::fprintf(stderr, "ostrel-uhid: %s\n", error.c_str());
        return nullptr;
    }
    const auto& description = device->description();
    const auto node = uhid::waitForHidrawNode(description.phys, NODE_WAIT);
    std::printf("ostrel-uhid: plugged in as %s: VID %04X PID %04X, product \"%s\", serial \"%s\"\n",
                node ? node->c_str() : "(no hidraw node appeared: is hid-generic loaded?)",
                description.vendorId, description.productId, description.name.c_str(),
                description.uniq.c_str());
    std::fflush(stdout);
    return device;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(USAGE, help ? stdout : stderr);
        return help && argc == 2 ? 0 : 2;
    }

    // The signals are taken through a descriptor; blocked before the device's thread starts, so
    // that the thread inherits the mask and never takes one itself.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::perror("ostrel-uhid: sigprocmask");
        return 1;
    }
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("ostrel-uhid: signalfd");
        return 1;
    }

    emulator::OstrelChip chip;
    auto device = plugIn(chip);
    if (!device) {
        return 1;
    }

    bool stdinOpen = true;
    std::string pending; // a line of standard input still without its end
    for (bool running = true; running;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("ostrel-uhid: poll");
            return 1;
        }
        bool replug = false;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof(info)) == sizeof(info)) {
                if (info.ssi_signo == SIGHUP) {
                    replug = true;
                } else {
                    running = false;
                }
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[256];
            const ssize_t got = ::read(0, buffer, sizeof(buffer));
            if (got <= 0) {
                stdinOpen = false; // end of input: from now on only signals are heard
            } else {
                pending.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (line == "replug") {
                        replug = true;
                    } else if (!line.empty()) {
                        std::fprintf(stderr,
                                     "ostrel-uhid: unknown command \"%s\" (known: replug)\n",
                                     line.c_str());
                    }
                }
                // A line that never ends is no command; do not keep it.
                if (pending.size() > 256) {
                    pending.clear();
                }
            }
        }
        if (running && replug) {
            device.reset();
            std::printf("ostrel-uhid: unplugged\n");
            device = plugIn(chip);
            if (!device) {
                return 1;
            }
        }
    }
    device.reset();
    std::printf("ostrel-uhid: unplugged\n");
    std::fflush(stdout);
    ::close(signalFd);
    return 0;
}
