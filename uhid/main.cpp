// ostrel-uhid: emulated Ostrel chips as real HID devices of the running kernel, made through
// /dev/uhid, so that OstrelSetCfg and ostrelctl (or any hidraw program) can be tried on real
// /dev/hidrawN nodes without a chip. Each chip's flash lives in this process: what it stores
// lasts until it exits.

#include "app/command_line.h"
#include "chip_device.h"
#include "config/hex_ids.h"
#include "device/cp936.h"
#include "device/utf8.h"
#include "hidraw_lookup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// The text spells out limits and defaults that the code takes from MAX_CHIPS, Options and
// factoryIdentity(), so a change there needs one here too.
constexpr const char* USAGE =
    "Usage: ostrel-uhid [--count N] [--vid HHHH] [--pid HHHH] [--manufacturer TEXT]\n"
    "                   [--product TEXT] [--serial TEXT]\n"
    "Plugs emulated Ostrel chips into this kernel through /dev/uhid, each a /dev/hidrawN that\n"
    "OstrelSetCfg and ostrelctl reach as they reach a real chip, and answers their reports\n"
    "until told to stop. Each chip keeps what it is sent (identity, serial settings, pins)\n"
    "until the program ends. Needs write access to /dev/uhid (root, e.g. 'sudo ostrel-uhid\n"
    "--count 3 &', or a udev rule for /dev/uhid) and the uhid and hid-generic drivers.\n"
    "\n"
    "  --count N            chips to plug in, 1 to 16 (default 1), in this order\n"
    "  --vid HHHH           the vendor ID each presents (default 1209, the factory one)\n"
    "  --pid HHHH           the product ID (default 0001)\n"
    "  --manufacturer TEXT  the strings each holds, 1 to 30 bytes in CP936 (defaults: OstrelIC,\n"
    "  --product TEXT       DIV Od Evoder, 12345678); in --serial, {} stands for the chip's\n"
    "  --serial TEXT        number, 1 to N: --serial 'BENCH-{}'\n"
    "  -h, --help           print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "While it runs:\n"
    "  SIGHUP, or the line \"replug\" on standard input: unplug every chip and plug it in again,\n"
    "      presenting the identity it stores now (a new identity takes effect at the next plug)\n"
    "  the line \"replug N\": the same for chip N alone\n"
    "  SIGINT, SIGTERM: unplug them all and exit\n";

// parseOptions also uses this as the longest number when it checks --serial, which holds because
// no smaller chip number has more digits.
constexpr int MAX_CHIPS = 16;
// The longest wait for a node at each plug; running past it is reported but does not count as a
// failure.
constexpr auto NODE_WAIT = std::chrono::seconds(5);

// The serial in identity is only a placeholder: main overwrites it for each chip with the one made
// from serialPattern.
struct Options {
    int count = 1;
    emulator::ChipIdentity identity = emulator::factoryIdentity();
    std::u16string serialPattern = emulator::factoryIdentity().serialNumber;
};

// Exits with 2, where failures at run time exit with 1. Options are parsed before anything is
// plugged, so there is nothing to undo.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "ostrel-uhid: %s (see ostrel-uhid --help)\n", message.c_str());
    std::exit(2);
}

// A string the chip takes: UTF-8 that CP936 holds whole, 1 to 30 bytes in CP936.
std::u16string chipString(const char* option, const std::string& text) {
    const auto utf16 = device::utf8ToUtf16Strict(text);
    if (!utf16) {
        usageError(std::string(option) + ": not valid UTF-8");
    }
    const std::string bytes = device::utf16ToCp936(*utf16);
    // Converting to CP936 and back shows a loss: a character the code page lacks does not return
    // as itself, so the texts differ.
    if (device::cp936ToUtf16(bytes) != *utf16) {
        usageError(std::string(option) + " '" + text + "': CP936 lacks a character of it");
    }
    // The limit counts bytes, not characters: a Chinese character takes two in CP936, so 15 of
    // them fill it.
    if (bytes.empty() || bytes.size() > 30) {
        usageError(std::string(option) + " '" + text + "': 1 to 30 bytes in CP936");
    }
    return *utf16;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (option == "--version") {
            std::printf("ostrel-uhid %.*s\n", int(app::version().size()), app::version().data());
            std::exit(0);
        }
        // Both "--name=value" and "--name value" are taken. The split is at the first equals sign,
        // so --serial=A=B has the value A=B; in the second form the next argument is the value
        // even if it begins with dashes.
        const std::size_t equals = option.find('=');
        const std::string name = option.substr(0, equals);
        std::string value;
        if (equals != std::string::npos) {
            value = option.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            usageError(name + " needs a value");
        }
        if (name == "--count") {
            char* end = nullptr;
            const long count = std::strtol(value.c_str(), &end, 10);
            // The end pointer refuses trailing text such as "3x". A number too large for long
            // comes back from strtol as its limit, which the range test refuses.
            if (value.empty() || *end != '\0' || count < 1 || count > MAX_CHIPS) {
                usageError("--count " + value + ": 1 to " + std::to_string(MAX_CHIPS));
            }
            options.count = int(count);
        } else if (name == "--vid" || name == "--pid") {
            const auto id = config::parseHexId(value);
            if (!id) {
                usageError(name + " " + value + ": four hex digits");
            }
            (name == "--vid" ? options.identity.vendorId : options.identity.productId) = *id;
        } else if (name == "--manufacturer") {
            options.identity.manufacturer = chipString("--manufacturer", value);
        } else if (name == "--product") {
            options.identity.product = chipString("--product", value);
        } else if (name == "--serial") {
            // Invalid UTF-8 does not get past this branch, as chipString below ends the program on
            // it.
            options.serialPattern = device::utf8ToUtf16Strict(value).value_or(u"");
            // Checked with the longest number it will hold.
            std::string longest = value;
            if (const auto at = longest.find("{}"); at != std::string::npos) {
                longest.replace(at, 2, std::to_string(MAX_CHIPS));
            }
            // 'BENCH-{}' is tried as 'BENCH-16', 8 bytes. The converted text is dropped, since
            // serialOf fills in the real number for each chip later.
            chipString("--serial", longest);
        } else {
            usageError("unknown option " + name);
        }
    }
    return options;
}

// The serial of chip `number`: the pattern with {} replaced by the number.
std::u16string serialOf(const std::u16string& pattern, int number) {
    std::u16string serial = pattern;
    // Only the first {} is replaced, as in the check in parseOptions. A pattern without one gives
    // every chip the same serial.
    if (const auto at = serial.find(u"{}"); at != std::u16string::npos) {
        const std::string digits = std::to_string(number);
        serial.replace(at, 2, std::u16string(digits.begin(), digits.end()));
    }
    return serial;
}

// The order of the members matters: they are destroyed in reverse, so the device, whose handler
// refers to the chip, goes before the chip does.
struct Plugged {
    emulator::OstrelChip chip;
    std::unique_ptr<uhid::UhidDevice> device;
};

// Plugs the chip in under a fresh phys and prints where it appeared, blocking for up to NODE_WAIT.
// The result is null only when the device could not be created; a node that fails to appear just
// changes the printed line.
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
    // Output to a pipe or file is buffered in blocks, so without this a script waiting for the
    // node's name would not see it yet.
    std::fflush(stdout);
    return device;
}

// The chip object stays while its device is replaced, so what it has stored survives. The old
// device is released first; assigning alone would create the new one while the old was still
// plugged in.
bool replug(Plugged& plugged) {
    plugged.device.reset();
    std::printf("ostrel-uhid: unplugged\n");
    plugged.device = plugIn(plugged.chip);
    return plugged.device != nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    // The signals are taken through a descriptor; blocked before the devices' threads start, so
    // that the threads inherit the mask and never take one themselves.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::perror("ostrel-uhid: sigprocmask");
        return 1;
    }
    // signalfd only delivers signals that are blocked; left unblocked, these would take their
    // default action and end the process before the chips are unplugged.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("ostrel-uhid: signalfd");
        return 1;
    }

    // Held by pointer so that each chip keeps its address when the vector grows, because the
    // device's handler refers to it.
    std::vector<std::unique_ptr<Plugged>> chips;
    for (int number = 1; number <= options.count; ++number) {
        auto plugged = std::make_unique<Plugged>();
        emulator::ChipIdentity identity = options.identity;
        identity.serialNumber = serialOf(options.serialPattern, number);
        plugged->chip.setIdentity(identity);
        plugged->device = plugIn(plugged->chip);
        if (!plugged->device) {
            return 1;
        }
        chips.push_back(std::move(plugged));
    }

    bool stdinOpen = true;
    std::string pending; // a line of standard input still without its end
    for (bool running = true; running;) {
        // poll ignores an entry with a negative descriptor. Once standard input has ended it would
        // otherwise report ready every time, and the loop would spin.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("ostrel-uhid: poll");
            return 1;
        }
        // Requests are gathered from both descriptors first and carried out afterwards, in order.
        // "replug" and "replug 2" read together therefore replug chip 2 twice.
        std::vector<int> toReplug; // chip numbers; 0: all
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // One signal is read per round; if another is pending the descriptor stays readable
            // and the next poll returns at once.
            if (::read(signalFd, &info, sizeof(info)) == sizeof(info)) {
                if (info.ssi_signo == SIGHUP) {
                    toReplug.push_back(0);
                } else {
                    running = false;
                }
            }
        }
        // A hang-up or error also leads to the read, whose result then closes this input for good.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[256];
            const ssize_t got = ::read(0, buffer, sizeof(buffer));
            if (got <= 0) {
                stdinOpen = false; // end of input: from now on only signals are heard
            } else {
                pending.append(buffer, static_cast<std::size_t>(got));
                // One read can hold several lines or part of one: "replug 1\nrepl" yields one
                // command and leaves "repl" for the next read to complete.
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    int number = 0;
                    // Catches text after the number: "replug 2 x" fills both variables, so sscanf
                    // returns 2 and the line is refused, while trailing spaces still give 1.
                    char extra = 0;
                    if (line == "replug") {
                        toReplug.push_back(0);
                    } else if (std::sscanf(line.c_str(), "replug %d %c", &number, &extra) == 1 &&
                               number >= 1 && number <= int(chips.size())) {
                        toReplug.push_back(number);
                    } else if (!line.empty()) {
                        std::fprintf(stderr,
                                     "ostrel-uhid: unknown command \"%s\" (known: replug, "
                                     "replug N with N from 1 to %zu)\n",
                                     line.c_str(), chips.size());
                    }
                }
                // A line that never ends is no command; do not keep it.
                if (pending.size() > 256) {
                    pending.clear();
                }
            }
        }
        // A stop signal drops the replugs gathered in the same round, as the chips are about to be
        // unplugged anyway.
        for (const int number : running ? toReplug : std::vector<int>{}) {
            for (std::size_t i = 0; i < chips.size(); ++i) {
                if ((number == 0 || number == int(i) + 1) && !replug(*chips[i])) {
                    // A chip that cannot be plugged in again ends the program, as at the start;
                    // the remaining devices are released with the vector.
                    return 1;
                }
            }
        }
    }
    for (auto& plugged : chips) {
        plugged->device.reset();
        std::printf("ostrel-uhid: unplugged\n");
    }
    std::fflush(stdout);
    ::close(signalFd);
    return 0;
}
