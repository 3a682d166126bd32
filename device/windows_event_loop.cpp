#include "windows_event_loop.h"

#include <windows.h>

namespace device {

std::unique_ptr<EventLoop::Handle> WindowsEventLoop::watchReadable(int, Task) {
    return nullptr;
}

void WindowsEventLoop::pass(int timeoutMs) {
    if (const int due = tasks_.waitMs(); due >= 0 && (timeoutMs < 0 || due < timeoutMs)) {
        timeoutMs = due;
    }
    // MWMO_INPUTAVAILABLE: messages already in the queue (seen by an earlier peek, say) end the
    // wait too, not only new ones.
    MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (!quit_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit_ = true;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    tasks_.runDue(quit_);
}

void WindowsEventLoop::run() {
    quit_ = false;
    while (!quit_) {
        pass(-1);
    }
    quit_ = false;
}

void WindowsEventLoop::runPending() {
    pass(0);
}

} // namespace device
