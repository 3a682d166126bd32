// The console's requests to stop on Windows. The system calls the control handler on a thread
// of its own; the handler only posts a message to a message-only window of the run's thread,
// which the event loop running there (WindowsEventLoop, or Qt's) dispatches like any other.
// Ctrl+C and Ctrl+Break are taken and the program goes on to end between chips. For the console
// being closed, the user logging off or the machine shutting down, Windows ends the program once
// the handler returns (or after about five seconds), so the handler waits there: the run ends
// between chips and the program exits with its status (143) before that, when the chip at hand
// is done in time.

#include "console_control.h"
#include "stop_signals.h"

#include <atomic>
#include <windows.h>

namespace cli {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"OstrelSetCfgStopRequests";
constexpr UINT WM_STOP_REQUEST = WM_APP + 1;

// Set while a StopSignals lives: the handler's thread reads them.
std::atomic<HWND> stopWindow{nullptr};
std::atomic<int> firstReason{int(StopReason::None)};

StopReason reasonFor(DWORD control) {
    return control == CTRL_C_EVENT ? StopReason::Interrupt : StopReason::Terminate;
}

} // namespace

int handleConsoleControl(unsigned long control) {
    const HWND window = stopWindow.load();
    if (window == nullptr) {
        return FALSE; // the system's default: the program ends
    }
    int none = int(StopReason::None);
    firstReason.compare_exchange_strong(none, int(reasonFor(control)));
    PostMessageW(window, WM_STOP_REQUEST, 0, 0);
    if (control == CTRL_C_EVENT || control == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    // Closed, logged off, shut down: returning ends the program now. Waiting gives the run the
    // time Windows allows to end between chips; the program's exit ends this thread.
    Sleep(10000);
    return TRUE;
}

namespace {

BOOL WINAPI onConsoleControl(DWORD control) {
    return handleConsoleControl(control);
}

} // namespace

struct StopSignals::State {
    HWND window = nullptr;
    std::function<void(StopReason)> stop;

    // The stop window's: a request the handler posted is handed to the run.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        } else if (message == WM_STOP_REQUEST) {
            const auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (state != nullptr && state->stop) {
                state->stop(StopReason(firstReason.load()));
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

StopSignals::StopSignals() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = State::procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return;
    }
    auto state = std::make_unique<State>();
    state->window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), state.get());
    if (state->window == nullptr) {
        return;
    }
    state_ = std::move(state);
    firstReason = int(StopReason::None);
    stopWindow = state_->window;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
    if (!state_) {
        return;
    }
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    stopWindow = nullptr;
    DestroyWindow(state_->window);
}

int StopSignals::stopFd() const {
    return -1;
}

StopReason StopSignals::reason() {
    return StopReason(firstReason.load());
}

void StopSignals::watch(device::EventLoop&, std::function<void(StopReason)> stop) {
    if (state_) {
        state_->stop = std::move(stop);
    }
}

} // namespace cli
