#pragma once
// What a terminal shows after it is given some text: the lines on the screen, as far as a
// progress line uses the terminal — carriage return (to the start of the line), newline (to the
// next line; a line feed after a carriage return, as a tty's ONLCR turns "\n" into "\r\n", is
// one), and "ESC [ K" (erase to the end of the line). Any other escape sequence is kept as text,
// so that a test sees it.

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct TerminalScreen {
    std::vector<std::string> lines{std::string()};
    std::size_t column = 0;

    void write(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            std::string& line = lines.back();
            if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                lines.emplace_back();
                column = 0;
            } else if (text.substr(i, 3) == "\033[K") {
                line.erase(column);
                i += 2;
            } else {
                if (column < line.size()) {
                    line[column] = c;
                } else {
                    line.push_back(c);
                }
                ++column;
            }
        }
    }

    // Every line but the one the cursor is on, when that one is empty.
    std::vector<std::string> shown() const {
        std::vector<std::string> result = lines;
        if (result.back().empty()) {
            result.pop_back();
        }
        return result;
    }
};

} // namespace test_support
