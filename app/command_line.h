#pragma once
// What OstrelSetCfg and its virtual bench do with their command line: --help and --version print
// their text and end the program, as a Linux program's do; every other argument is ignored, and
// nothing of the command line reaches Qt.

#include <optional>
#include <string>
#include <string_view>

namespace app {

// What a program prints for the two options.
struct ProgramTexts {
    std::string_view name; // as on the command line and in its --version line
    std::string_view help; // the whole --help text, ending in a newline
};

// The version of both programs, as the build names it.
std::string_view version();

// The text to print on standard output before ending with status 0, when the arguments ask for
// it: the first --help or --version decides, and one after "--" is an operand, no option. Nothing
// when the program is to start.
std::optional<std::string> answerCommandLine(const ProgramTexts& program, int argc,
                                             const char* const* argv);

// Prints an answer on standard output. The program's exit status: 0, or 1, with a message on
// standard error, when the text could not be written out (to a full disk, say).
int printAnswer(const ProgramTexts& program, const std::string& answer);

} // namespace app
