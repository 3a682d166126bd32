#include "console.h"
#include "device/utf8.h"

#include <iostream>
#include <streambuf>
#include <string>
#include <vector>
#include <windows.h>

namespace cli {

namespace {

// A console's handle, as opposed to a file or a pipe the stream was sent to.
bool isConsole(DWORD stream, DWORD* mode) {
    const HANDLE handle = GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode);
}

// A stream buffer that hands a console its text as UTF-16: what was written is kept until a
// flush (or a full buffer), and a sequence cut at that point waits for its other bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            pending_ += traits_type::to_char_type(c);
            if (pending_.size() >= 4096) {
                sync();
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        pending_.append(text, std::size_t(n));
        if (pending_.size() >= 4096) {
            sync();
        }
        return n;
    }
    int sync() override {
        // Up to the last complete sequence: a lead byte near the end whose trail bytes have
        // not come yet stays.
        std::size_t complete = pending_.size();
        for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
            const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
            if ((byte & 0xC0) == 0x80) {
                continue; // a trail byte: look further back for its lead
            }
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) {
                complete = pending_.size() - back;
            }
            break;
        }
        const std::u16string text =
            device::utf8ToUtf16(std::string_view(pending_).substr(0, complete));
        pending_.erase(0, complete);
        DWORD written = 0;
        return text.empty() ||
                       WriteConsoleW(console_, text.data(), DWORD(text.size()), &written, nullptr)
                   ? 0
                   : -1;
    }

private:
    HANDLE console_;
    std::string pending_;
};

void showOnConsole(std::ostream& stream, DWORD which) {
    DWORD mode = 0;
    if (!isConsole(which, &mode)) {
        return;
    }
    stream.flush();
    stream.rdbuf(new ConsoleBuffer(GetStdHandle(which))); // as long as the stream: never freed
}

} // namespace

char** utf8Arguments(int& argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return argv;
    }
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(device::utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    LocalFree(wide);
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    argc = count;
    return pointers.data();
}

void showUtf8OnConsoles() {
    showOnConsole(std::cout, STD_OUTPUT_HANDLE);
    showOnConsole(std::cerr, STD_ERROR_HANDLE);
}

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
