#pragma once
// What the hosts and the production loop need of an event loop, and nothing of a toolkit: a task
// run later on the loop's thread, a call when a file descriptor has something to read, a call
// after a delay, and running until told to stop. The dialog and the bench run Qt's loop through
// QtEventLoop; ostrelctl runs PollLoop, over poll(2), and links no Qt.

#include <functional>
#include <memory>

namespace device {

class EventLoop {
public:
    using Task = std::function<void()>;

    // Keeps a watch or a timer going; dropping it ends it, and its task is not called after that.
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    virtual ~EventLoop() = default;

    // Runs `task` from the loop once whatever runs now has returned; tasks run in the order they
    // were posted. Never call it from a signal handler.
    virtual void post(Task task) = 0;
    // Calls `onReadable` from the loop whenever `fd` has something to read, for as long as the
    // handle lives. Null when this loop cannot watch it (Qt's, on a thread without its loop).
    virtual std::unique_ptr<Handle> watchReadable(int fd, Task onReadable) = 0;
    // Calls `task` once from the loop, `ms` milliseconds from now, unless the handle is dropped
    // first.
    virtual std::unique_ptr<Handle> after(int ms, Task task) = 0;

    // Runs the loop until quit() is called from one of its tasks.
    virtual void run() = 0;
    virtual void quit() = 0;
    // Runs what is ready now (posted tasks, readable descriptors, timers due) and returns without
    // waiting; what those tasks post runs at the next call. For tests.
    virtual void runPending() = 0;
};

} // namespace device
