#pragma once
// What the event loops without a toolkit share (PollLoop on Linux, WindowsEventLoop on Windows):
// the tasks posted on one thread and its timers, run in the order the EventLoop interface
// promises. Each loop adds its own way of waiting (poll(2), the thread's message queue).

#include "event_loop.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace device {

class LoopTasks {
public:
    LoopTasks();
    ~LoopTasks();
    LoopTasks(const LoopTasks&) = delete;
    LoopTasks& operator=(const LoopTasks&) = delete;

    void post(EventLoop::Task task);
    std::unique_ptr<EventLoop::Handle> after(int ms, EventLoop::Task task);

    // How long the loop may wait before something here is due, in ms: 0 with a task posted, -1
    // (for ever) with neither a task nor a timer.
    int waitMs() const;
    // Nothing posted and no timer: nothing here could ever call a task.
    bool idle() const;

    // Calls the timers due now (those they start wait for a later call), then the tasks posted
    // before this call (what they post waits too), in order; stops between two tasks once
    // `quit` holds.
    void runDue(const bool& quit);

private:
    struct Timer {
        uint64_t id;
        EventLoop::Task task;
    };
    class TimerHandle;
    // Shared with the handles, so that a handle dropped after its loop harms nothing.
    struct Timers {
        uint64_t nextId = 1;
        std::multimap<int64_t, Timer> byDue; // by the steady clock's time due, in ms
    };
    std::shared_ptr<Timers> timers_;
    std::deque<EventLoop::Task> posted_;
};

} // namespace device
