// A station of a test line running `ostrelctl program` itself (cli::runOstrelctl, with every
// option the test gives after "--") over emulated chips: it takes boards from a shared bench
// directory one at a time, plugs each into its own virtual host as a chip holding what the
// board's file holds, and once the run has printed the board's outcome pulls it out and puts it
// in out/. What the chip stores is written back to the board's file as soon as the chip stores it
// (its flash), so a station killed mid-write leaves the board as the chip had it.
//
//   emulated_station --boards DIR --name NAME [--report-ms MS] [--idle-ms MS]
//                    [--kill-board K --kill-report N --kill-when W]
//                    -- program PROFILE --template ... --ledger ... --station NAME ...
//
// A board's file: its serial, then VID:PID, manufacturer and product, a line each (missing lines
// are the factory's). It is taken by moving it from plugged/ into at-NAME/ (so one station gets
// it). With --kill-board the station kills itself with SIGKILL at the N-th report its K-th board
// is sent: before the chip takes it (W = before), after the chip took it and before its answer
// is read (after), or once the board's outcome is printed (outcome, N unused). When the bench
// stays empty for --idle-ms (300 ms; 0: never) the station stops itself with SIGINT; it exits with
// ostrelctl's status. --report-ms makes the chip take that long over each report, as a real one
// takes 2 ms.

#include "cli/ostrelctl.h"
#include "cli/strict_cp936.h"
#include "device/poll_loop.h"
#include "device/utf8.h"
#include "emulator/virtual_hid_host.h"
#include "tests/cli/pass_through_host.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string boards, name, killWhen;
    int killBoard = 0;
    int killReport = 0;
    int reportMs = 0;
    int idleMs = 300;
    std::vector<std::string> ostrelctl;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "emulated_station: " << why << "\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc) {
            usage(std::string(argv[i]) + " needs a value");
        }
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--boards") {
            options.boards = value;
        } else if (option == "--name") {
            options.name = value;
        } else if (option == "--kill-board") {
            options.killBoard = std::stoi(value);
        } else if (option == "--kill-report") {
            options.killReport = std::stoi(value);
        } else if (option == "--idle-ms") {
            options.idleMs = std::stoi(value);
        } else if (option == "--report-ms") {
            options.reportMs = std::stoi(value);
        } else if (option == "--kill-when") {
            options.killWhen = value;
        } else {
            usage("unknown option " + option);
        }
    }
    for (++i; i < argc; ++i) {
        options.ostrelctl.emplace_back(argv[i]);
    }
    if (options.boards.empty() || options.name.empty() || options.ostrelctl.empty()) {
        usage("give --boards DIR --name NAME -- OSTRELCTL ARGUMENTS");
    }
    return options;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* handle = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(handle)) {
            if (entry->d_name[0] != '.') {
                found.emplace_back(entry->d_name);
            }
        }
        ::closedir(handle);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::u16string utf16(const std::string& utf8) {
    return device::utf8ToUtf16(utf8);
}

emulator::ChipIdentity readBoard(const std::string& file) {
    emulator::ChipIdentity identity = emulator::factoryIdentity();
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line)) {
        identity.serialNumber = utf16(line);
    }
    if (std::getline(in, line) && line.size() == 9 && line[4] == ':') {
        identity.vendorId = uint16_t(std::stoul(line.substr(0, 4), nullptr, 16));
        identity.productId = uint16_t(std::stoul(line.substr(5), nullptr, 16));
    }
    if (std::getline(in, line)) {
        identity.manufacturer = utf16(line);
    }
    if (std::getline(in, line)) {
        identity.product = utf16(line);
    }
    return identity;
}

// Written whole or not at all, and on disk before the chip answers: the chip's flash.
void writeBoard(const std::string& file, const emulator::ChipIdentity& identity) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", identity.vendorId, identity.productId);
    const std::string text = cli::toUtf8(identity.serialNumber) + "\n" + ids + "\n" +
                             cli::toUtf8(identity.manufacturer) + "\n" +
                             cli::toUtf8(identity.product) + "\n";
    const std::size_t slash = file.rfind('/');
    const std::string temporary = file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        usage("cannot write " + file + ": " + std::strerror(errno));
    }
}

// Standard output as the run writes it, to this process's standard output, each line also told.
class LineTap : public std::streambuf {
public:
    std::function<void(const std::string&)> onLine;

protected:
    int overflow(int c) override {
        if (c == EOF) {
            return 0;
        }
        line_ += char(c);
        if (c == '\n') {
            [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line_.data(), line_.size());
            const std::string done = std::exchange(line_, {});
            if (onLine) {
                onLine(done.substr(0, done.size() - 1));
            }
        }
        return c;
    }

private:
    std::string line_;
};

// The chip in the station's hands, as its host sees it: each report it is sent counted, what it
// stores written back to the board's file, and the station killed where the test asks.
class BoardHost : public PassThroughHost {
public:
    using PassThroughHost::PassThroughHost;
    std::function<void(bool afterTheChip)> onReport; // before and after the chip takes one

    std::unique_ptr<device::HidConnection> open(const std::string& path) override {
        auto connection = inner_.open(path);
        return connection ? std::make_unique<Connection>(std::move(connection), *this) : nullptr;
    }

private:
    class Connection : public PassThroughConnection {
    public:
        Connection(std::unique_ptr<device::HidConnection> inner, BoardHost& host)
            : PassThroughConnection(std::move(inner)), host_(host) {}
        bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report,
                         int timeoutMs) override {
            if (host_.onReport) {
                host_.onReport(false);
            }
            const bool ok = inner_->writeReport(report, timeoutMs);
            if (host_.onReport) {
                host_.onReport(true);
            }
            return ok;
        }

    private:
        BoardHost& host_;
    };
};

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    device::PollLoop loop;
    const std::string plugged = options.boards + "/plugged";
    const std::string hands = options.boards + "/at-" + options.name;
    const std::string out = options.boards + "/out";
    ::mkdir(hands.c_str(), 0755);

    emulator::VirtualHidHost virtualHost(loop);
    BoardHost host(virtualHost);
    struct InHand {
        std::string name;
        std::string file;
        std::shared_ptr<emulator::OstrelChip> chip;
        emulator::DeviceId id = 0;
        emulator::ChipIdentity stored;
        int reports = 0;
    };
    std::optional<InHand> board;
    int boardsTaken = 0;
    int idleTicks = 0;
    const auto killing = [&] { return options.killBoard > 0 && boardsTaken == options.killBoard; };

    host.onReport = [&](bool afterTheChip) {
        if (!board) {
            return;
        }
        if (!afterTheChip) {
            ++board->reports;
            if (options.reportMs > 0) {
                ::usleep(useconds_t(options.reportMs) * 1000);
            }
        } else if (const auto now = board->chip->identity(); now != board->stored) {
            writeBoard(board->file, now);
            board->stored = now;
        }
        if (killing() && board->reports == options.killReport &&
            options.killWhen == (afterTheChip ? "after" : "before")) {
            std::printf("killed at report %d of board %d (%s), %s the chip took it\n",
                        board->reports, boardsTaken, board->name.c_str(),
                        afterTheChip ? "after" : "before");
            std::fflush(stdout);
            ::raise(SIGKILL);
        }
    };

    LineTap tap;
    tap.onLine = [&](const std::string& line) {
        // Each board's outcome is one line (with --json one object), and the run prints nothing
        // else there but the JSON of its start and summary.
        if (!board ||
            !(line.starts_with("/dev/hidraw") || line.starts_with("{\"event\":\"chip\""))) {
            return;
        }
        if (killing() && options.killWhen == "outcome") {
            std::printf("killed at the outcome of board %d (%s)\n", boardsTaken,
                        board->name.c_str());
            std::fflush(stdout);
            ::raise(SIGKILL);
        }
        const InHand done = *board;
        board.reset();
        // Pulled out once the run is done with it, as an operator does.
        loop.post([&virtualHost, done, out] {
            virtualHost.unplug(done.id);
            ::rename(done.file.c_str(), (out + "/" + done.name).c_str());
        });
    };

    // Every 2 ms: takes the next board when none is in hand; stops the run once the bench stays
    // empty.
    std::unique_ptr<device::EventLoop::Handle> ticking;
    std::function<void()> tick = [&] {
        ticking = loop.after(2, tick);
        if (board) {
            return;
        }
        for (const std::string& name : names(plugged)) {
            const std::string file = hands + "/" + name;
            if (::rename((plugged + "/" + name).c_str(), file.c_str()) != 0) {
                continue; // another station took it
            }
            idleTicks = 0;
            ++boardsTaken;
            auto chip = std::make_shared<emulator::OstrelChip>();
            const emulator::ChipIdentity identity = readBoard(file);
            chip->setIdentity(identity);
            board = InHand{name, file, chip, 0, identity, 0};
            board->id = virtualHost.plugChip(chip);
            return;
        }
        if (options.idleMs > 0 && ++idleTicks == options.idleMs / 2) {
            std::printf("the bench is empty\n");
            std::fflush(stdout);
            ::raise(SIGINT);
        }
    };
    ticking = loop.after(2, tick);

    std::vector<const char*> args{"ostrelctl"};
    for (const std::string& arg : options.ostrelctl) {
        args.push_back(arg.c_str());
    }
    std::ostream runOut(&tap);
    std::istringstream in;
    cli::Environment env{runOut, std::cerr, in, false, {}, false, {true, {}}, &loop};
    const int status = cli::runOstrelctl(int(args.size()), args.data(), host, env);
    std::cerr.flush();
    std::printf("exit status %d\n", status);
    return status;
}
