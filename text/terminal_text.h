#pragma once
// The one rule for text that came from a chip, a template, a station or the ledger and is shown
// on a terminal: it reaches the terminal as text, never as something the terminal acts on. A
// control character (C0, DEL, C1), a bidirectional formatting character (which would reorder
// what follows it on the line) and a byte that is no part of valid UTF-8 are shown escaped as
// the production log escapes bytes: \n, \r, \t, and \xhh for each byte of anything else. A
// backslash is shown as it is. Machine output (--json) carries the exact text instead.

#include <string>
#include <string_view>

namespace text {

// Appends `byte` as the log and the terminal escape a byte: \xhh, lower-case digits.
void appendByteEscape(std::string& out, unsigned char byte);

// Control characters (U+0000-U+001F, U+007F-U+009F) and the bidirectional formatting
// characters (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
bool actsOnTerminal(char32_t code);

// `text` for a terminal, on one line.
std::string printable(std::string_view text);

// Whether `text` holds a character that acts on a terminal (a byte that is no UTF-8 counts).
bool holdsTerminalControl(std::string_view text);

} // namespace text
