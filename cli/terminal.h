#pragma once
// What ostrelctl asks of its terminal: whether factory-reset may ask on standard input, and
// whether program may rewrite its progress line in place on standard error. terminal_posix.cpp
// and terminal_windows.cpp hold the two platforms' answers; the build picks one.

namespace cli {

bool standardInputIsTerminal();

// Standard error is a terminal that takes the escape codes of a line rewritten in place: on
// Linux not a dumb one, nor one whose kind is not known; on Windows a console that takes them
// (virtual terminal processing, which this turns on).
bool standardErrorTakesEscapes();

} // namespace cli
