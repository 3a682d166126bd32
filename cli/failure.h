#pragma once
// How a command ends: its exit status, and the one-line message of a command that did not
// complete. Verbs throw CommandFailure; the program's entry point prints it and returns its status.

#include <stdexcept>
#include <string>

namespace cli {

enum class ExitStatus : int {
    Done = 0,       // the command did what it was asked
    ChipFailed = 1, // the chip refused, did not answer, or left
    Usage = 2,      // the command line is wrong, or a guard rail refused it
    NoChip = 3,     // no chip, none matching the choice, or several and no choice
    Permission = 4, // the chip's node may not be opened by this user
};

class CommandFailure : public std::runtime_error {
public:
    CommandFailure(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

} // namespace cli
