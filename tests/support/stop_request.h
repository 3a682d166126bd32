#pragma once
// Asks this process to stop as its user would: on Linux the signal itself (SIGINT, SIGTERM); on
// Windows the console's Ctrl+C for SIGINT and Ctrl+Break for SIGTERM, handed to the program's
// console control handler on a thread of its own, as the system calls it (a test runner gives
// the tests no console for the system to deliver keys through; tests/windows/windows-tier sends
// a real Ctrl+C to ostrelctl.exe in a console).

#include <csignal>

#if defined(_WIN32)
#include "cli/console_control.h"

#include <thread>
#include <windows.h>
#endif

namespace test_support {

inline bool requestStop(int signal) {
#if defined(_WIN32)
    int taken = 0;
    std::thread([&] {
        taken = cli::handleConsoleControl(signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT);
    }).join();
    return taken != 0;
#else
    return std::raise(signal) == 0;
#endif
}

} // namespace test_support
