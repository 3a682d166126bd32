/*
 * Scans the arguments for an option that only prints text, and writes that text out. The caller
 * passes the result of answerCommandLine to printAnswer and returns its status; an empty result
 * means start normally.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app {

std::string_view version() {
    return OSTREL_VERSION;
}

std::optional<std::string> answerCommandLine(const ProgramTexts& program, int argc,
                                             const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") {
            break;
        }
        if (argument == "--help") {
            return std::string(program.help);
        }
        if (argument == "--version") {
            return std::string(program.name) + ' ' + std::string(version()) + '\n';
        }
    }
    return std::nullopt;
}

int printAnswer(const ProgramTexts& program, const std::string& answer) {
    // fputs may only fill the buffer, so a full disk can first show up at fflush; both must
    // succeed.
    if (std::fputs(answer.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) {
        return 0;
    }
    // Saved first, because fprintf may itself change errno.
    const int error = errno;
    std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n", int(program.name.size()),
                 program.name.data(), std::strerror(error));
    return 1;
}

} // namespace app
