#include "terminal.h"

#include <windows.h>

namespace cli {

namespace {

// A console's handle, as opposed to a file or a pipe the stream was sent to.
bool isConsole(DWORD stream, DWORD* mode) {
    const HANDLE handle = GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode);
}

} // namespace

bool standardInputIsTerminal() {
    DWORD mode = 0;
    return isConsole(STD_INPUT_HANDLE, &mode);
}

bool standardErrorTakesEscapes() {
    // Windows 10's console takes "\r\033[K" once virtual terminal processing is on; an older one
    // (or one that refuses) gets plain lines.
    DWORD mode = 0;
    if (!isConsole(STD_ERROR_HANDLE, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE),
                          mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace cli
