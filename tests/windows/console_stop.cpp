// The console's Ctrl+C reaching ostrelctl.exe program as Windows delivers it, for the windows tier
// (which runs this in a console: a pseudo-terminal wine makes one of). wine 8 sends no Ctrl+Break
// (GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE): that key is tested through the
// control handler itself (tests/support/stop_request.h).
//
// Usage: console_stop OSTRELCTL.exe FOLDER
// Starts `ostrelctl.exe program` on a profile it writes into FOLDER, in this console, waiting for
// boards over the machine's own host (none come); once the program says it is programming, sends
// the console's Ctrl+C (to every process of the console; this one takes it and carries on), and
// waits for the program to end. Exit 0 when it ended by itself with 130 and said it stopped; 1
// otherwise, 2 when the key could not be sent.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI carryOn(DWORD) {
    return TRUE;
}

std::wstring wide(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_stop OSTRELCTL.exe FOLDER\n");
        return 2;
    }
    const std::wstring folder = wide(argv[2]);
    const std::wstring profile = folder + L"\\stop.toml";
    if (FILE* out = _wfopen(profile.c_str(), L"wb")) {
        std::fputs("[identity]\nproduct = \"Widget\"\n", out);
        std::fclose(out);
    }
    SetConsoleCtrlHandler(carryOn, TRUE);

    // The program's standard error comes back through a pipe, to know when it waits and what it
    // said at its end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    std::wstring command = L"\"" + wide(argv[1]) + L"\" program \"" + profile +
                           L"\" --template OST-{:06} --start 1 --count 5";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "console_stop: cannot start %s (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(writeEnd);

    std::string said;
    bool sent = false;
    char buffer[512];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        said.append(buffer, n);
        if (!sent && said.find("programming OST-000001 onwards") != std::string::npos) {
            Sleep(500); // well inside its wait for boards
            sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            if (!sent) {
                std::fprintf(stderr, "console_stop: the console would not send Ctrl+C (%lu)\n",
                             GetLastError());
                TerminateProcess(process.hProcess, 1);
                return 2;
            }
        }
    }
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        std::fprintf(stderr, "console_stop: the program did not end\n%s", said.c_str());
        return 1;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    const bool stopped = said.find("stopped: ") != std::string::npos;
    std::fprintf(stderr, "console_stop: Ctrl+C: ostrelctl program ended with %lu%s\n", status,
                 stopped ? ", saying it stopped" : "");
    if (status != 130 || !stopped) {
        std::fprintf(stderr, "console_stop: wanted 130 and a stop; it said:\n%s", said.c_str());
        return 1;
    }
    return 0;
}
