#pragma once
// An event loop over the thread's message queue, for a Windows program that links no toolkit
// (ostrelctl.exe): it waits in MsgWaitForMultipleObjectsEx for whatever comes first of a window
// message (the host's device notices to its own window, the console's interrupt to the stop
// window, both posted from other threads by the system) and the next timer, dispatches every
// message waiting to its window, then calls the timers due and the tasks posted.

#include "event_loop.h"
#include "loop_tasks.h"

namespace device {

class WindowsEventLoop : public EventLoop {
public:
    WindowsEventLoop() = default;
    WindowsEventLoop(const WindowsEventLoop&) = delete;
    WindowsEventLoop& operator=(const WindowsEventLoop&) = delete;

    void post(Task task) override { tasks_.post(std::move(task)); }
    // Null: Windows has no descriptors for this loop to watch; what other programs would watch a
    // descriptor for arrives here as a window message.
    std::unique_ptr<Handle> watchReadable(int fd, Task onReadable) override;
    std::unique_ptr<Handle> after(int ms, Task task) override {
        return tasks_.after(ms, std::move(task));
    }
    // Runs until quit(), or until the thread's queue is sent WM_QUIT (PostQuitMessage), which it
    // takes for a quit(). Unlike PollLoop it waits even with nothing posted and no timer: a window
    // of the thread may always be sent a message.
    void run() override;
    void quit() override { quit_ = true; }
    void runPending() override;

private:
    // One pass: waits up to `timeoutMs` (-1: until something comes) for a message, dispatches
    // every message waiting, then runs the timers due and what was posted.
    void pass(int timeoutMs);

    LoopTasks tasks_;
    bool quit_ = false;
};

} // namespace device
