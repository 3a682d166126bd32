#pragma once
// Windows only: the console control handler StopSignals installs (stop_signals_windows.cpp), as
// the system calls it: on a thread of its own, with CTRL_C_EVENT, CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT and the like. Nonzero when a run took the request. The tests call it where a
// test runner gives them no console for the system to deliver the user's keys through.

namespace cli {

int handleConsoleControl(unsigned long control);

} // namespace cli
