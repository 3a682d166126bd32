#pragma once
// What ostrelctl asks of the terminal or console it runs in: its arguments and its streams'
// text in UTF-8, whether factory-reset may ask on standard input, and whether program may
// rewrite its progress line in place on standard error. console_posix.cpp and
// console_windows.cpp hold the two platforms' answers; the build picks one.

namespace cli {

// The program's arguments in UTF-8, `argc` of them: argv itself on Linux; on Windows made from
// the wide command line (argv is in the ANSI code page, which cannot hold every name), kept for
// the program's life.
char** utf8Arguments(int& argc, char** argv);

// Makes std::cout and std::cerr show UTF-8 as text: nothing to do on Linux; on Windows, a stream
// that is a console is written through WriteConsoleW (a console shows bytes in its own code
// page), while a file or a pipe gets the UTF-8 bytes as they are.
void showUtf8OnConsoles();

bool standardInputIsTerminal();

// Standard error is a terminal that takes the escape codes of a line rewritten in place: on
// Linux not a dumb one, nor one whose kind is not known; on Windows a console that takes them
// (virtual terminal processing, which this turns on).
bool standardErrorTakesEscapes();

} // namespace cli
