// A station of a test line: it takes boards from a shared bench directory, one at a time, and
// programs each through the production run's record (cli::LedgerRecord over the ledger), as
// `ostrelctl program --ledger` will. A board is a file holding its serial; it is taken by moving
// it from plugged/ into at-STATION/ (so one station gets it), written the way the chip takes an
// identity (all or nothing: a new file renamed over it) and put in out/ when finished.
//
//   ledger_station --ledger CONNINFO --station NAME --template T --first N --last N --boards DIR
//                  [--chip-ms MS] [--pause-at STEP --pause-board K]
//
// With --pause-at the station stops itself (SIGSTOP) at STEP of its K-th board, for the test to
// do what it will (kill it, hold a lock, cut its connection) before it goes on. The steps, in
// order: taken, before-reserve, reserved, mid-write, written, finished.
//
// A board holding "unreadable" cannot be read; one holding "refuses" takes no write.
// Exit status: 0 when the bench is empty or the range used up, 1 when the record failed.

#include "cli/failure.h"
#include "cli/ledger_record.h"
#include "cli/serial_template.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string ledger, station, templateText, boards, pauseAt;
    uint64_t first = 0, last = 0;
    int pauseBoard = 0;
    int chipMs = 0;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "ledger_station: " << why << "\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    std::map<std::string, std::string> given;
    for (int i = 1; i + 1 < argc; i += 2) {
        given[argv[i]] = argv[i + 1];
    }
    const auto need = [&](const char* name) {
        const auto found = given.find(name);
        if (found == given.end()) {
            usage(std::string("missing ") + name);
        }
        return found->second;
    };
    Options options;
    options.ledger = need("--ledger");
    options.station = need("--station");
    options.templateText = need("--template");
    options.first = std::stoull(need("--first"));
    options.last = std::stoull(need("--last"));
    options.boards = need("--boards");
    options.chipMs = given.contains("--chip-ms") ? std::stoi(given["--chip-ms"]) : 0;
    if (given.contains("--pause-at")) {
        options.pauseAt = given["--pause-at"];
        options.pauseBoard = std::stoi(need("--pause-board"));
    }
    return options;
}

std::string readBoard(const std::string& file) {
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    return content;
}

void durableWrite(const std::string& file, const std::string& content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string line = content + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size()) ||
        ::fsync(fd) != 0) {
        usage("cannot write " + file + ": " + std::strerror(errno));
    }
    ::close(fd);
}

// A board from plugged/, moved into this station's hands; none when the bench is empty.
std::optional<std::string> takeBoard(const std::string& plugged, const std::string& hands) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(plugged.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (::rename((plugged + "/" + name).c_str(), (hands + "/" + name).c_str()) == 0) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parse(argc, argv);
    const cli::TemplateOutcome parsed = cli::parseSerialTemplate(options.templateText);
    if (!parsed.error.empty()) {
        usage(parsed.error);
    }
    const std::string plugged = options.boards + "/plugged";
    const std::string hands = options.boards + "/at-" + options.station;
    const std::string out = options.boards + "/out";
    ::mkdir(hands.c_str(), 0755);

    int board = 0;
    const auto pause = [&](const char* step) {
        if (options.pauseAt == step && board == options.pauseBoard) {
            std::printf("pausing at %s of board %d\n", step, board);
            ::raise(SIGSTOP);
        }
    };
    try {
        const auto station = cli::openLedgerStation(
            options.ledger, options.station,
            [](const std::string& line) { std::printf("%s\n", line.c_str()); }, -1);
        cli::LedgerRecord record(*station, options.templateText, parsed.serial,
                                 ledger::Range{options.first, options.last});
        while (const auto name = takeBoard(plugged, hands)) {
            ++board;
            const std::string file = hands + "/" + *name;
            pause("taken");
            const std::string held = readBoard(file);
            const cli::BoardAtHand at{*name, file, "board " + *name + " / " + held};
            const auto finished = [&] { ::rename(file.c_str(), (out + "/" + *name).c_str()); };
            if (held == "unreadable") {
                record.failedWithoutSerial(at, "the board cannot be read");
                std::printf("%s: failed: the board cannot be read\n", name->c_str());
                finished();
                continue;
            }
            if (cli::serialCounter(parsed.serial, held)) {
                std::printf("%s: holds %s, %s\n", name->c_str(), held.c_str(),
                            record.givenBy(held).words.c_str());
                finished();
                continue;
            }
            pause("before-reserve");
            const auto drawn = record.reserve(
                at, [&](const std::string& serial) { return "board " + *name + " / " + serial; });
            if (!drawn) {
                std::printf("the range is used up\n");
                ::rename(file.c_str(), (plugged + "/" + *name).c_str());
                break;
            }
            pause("reserved");
            bool written = false;
            if (held != "refuses") {
                const std::string temporary = hands + "/." + *name + ".new";
                durableWrite(temporary, drawn->serial);
                std::this_thread::sleep_for(std::chrono::milliseconds(options.chipMs));
                pause("mid-write");
                written = ::rename(temporary.c_str(), file.c_str()) == 0;
            }
            pause("written");
            record.finish(*drawn, written, written ? "" : "the chip refused the identity");
            pause("finished");
            finished();
            std::printf("%s: %s %s\n", name->c_str(), drawn->serial.c_str(),
                        written ? "done" : "failed");
        }
        const cli::RecordTally tally = record.tally();
        std::printf("tally: %llu done, %llu failed, %zu started, not confirmed\n",
                    (unsigned long long)tally.done, (unsigned long long)tally.failed,
                    tally.unconfirmed.size());
    } catch (const cli::CommandFailure& failure) {
        std::printf("failure: %s\n", failure.what());
        return 1;
    }
    return 0;
}
