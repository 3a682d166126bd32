/*
 * Answers the console questions from argv, isatty and TERM, passing text through unchanged.
 */
#include "console.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace cli {

char** utf8Arguments(int&, char** argv) {
    return argv;
}

void showUtf8OnConsoles() {}

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool standardErrorTakesEscapes() {
    // Null when TERM is unset, so that is tested before its first character.
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::strcmp(term, "dumb") != 0;
}

} // namespace cli
