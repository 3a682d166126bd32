/*
 * Turns errno into a File failure, copying it first because building the message may change it.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>

namespace cli {

void fileFailure(const std::string& file, const std::string& what) {
    const int error = errno;
    throw CommandFailure(
        ExitStatus::File,
        file + ": " + what +
            (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()));
}

} // namespace cli
