#pragma once
// How a command ends: its exit status, and the one-line message of a command that did not
// complete. Verbs throw CommandFailure; the program's entry point prints it and returns its status.

#include <stdexcept>
#include <string>

namespace cli {

enum class ExitStatus : int {
    Done = 0,       // the command did what it was asked
    ChipFailed = 1, // the chip refused, did not answer, or left (for program: a chip of the run)
    Usage = 2,      // the command line is wrong, a guard rail refused it, or it was not confirmed
    NoChip = 3,     // no chip, none matching the choice, or several and no choice
    Permission = 4, // the chip's node may not be opened by this user
    File = 5,       // a file could not be read or written; the message gives the system's reason
    Interrupted = 130, // program stopped by SIGINT, as a shell reports 128 + 2
    Terminated = 143,  // program stopped by SIGTERM, 128 + 15
};

class CommandFailure : public std::runtime_error {
public:
    // `device`: the node of the chip it concerns, when one does (--json names it apart).
    CommandFailure(ExitStatus status, const std::string& message, std::string device = {})
        : std::runtime_error(message), status_(status), device_(std::move(device)) {}
    ExitStatus status() const { return status_; }
    const std::string& device() const { return device_; }

private:
    ExitStatus status_;
    std::string device_;
};

// Throws a CommandFailure with status Usage.
[[noreturn]] inline void refuse(const std::string& message) {
    throw CommandFailure(ExitStatus::Usage, message);
}

// "FILE: what: the system's reason" with status File, from errno as the failed call left it.
[[noreturn]] void fileFailure(const std::string& file, const std::string& what);

} // namespace cli
