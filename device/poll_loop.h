#pragma once
// An event loop over poll(2), for a program that links no toolkit (ostrelctl): the descriptors
// watched, the timers and the posted tasks of one thread.

#include "event_loop.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace device {

class PollLoop : public EventLoop {
public:
    PollLoop();
    ~PollLoop() override;
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    void post(Task task) override;
    std::unique_ptr<Handle> watchReadable(int fd, Task onReadable) override;
    std::unique_ptr<Handle> after(int ms, Task task) override;
    // Also returns when nothing is left that could ever call a task (no descriptor watched, no
    // timer, nothing posted), rather than waiting for ever.
    void run() override;
    void quit() override { quit_ = true; }
    void runPending() override;

private:
    struct Watch {
        int fd;
        Task task;
    };
    struct Timer {
        uint64_t id;
        Task task;
    };
    class WatchHandle;
    class TimerHandle;

    // One pass: waits up to `timeoutMs` (-1: until something happens) for a descriptor, then calls
    // the tasks of the descriptors that are readable, of the timers due and of what was posted.
    void pass(int timeoutMs);
    // Milliseconds until the first timer is due; -1 without a timer.
    int untilFirstTimer() const;

    // Shared with the handles, so that a handle dropped after its loop harms nothing.
    struct State {
        uint64_t nextId = 1;
        std::map<uint64_t, Watch> watches;
        std::multimap<int64_t, Timer> timers; // by the monotonic time due, in ms
    };
    std::shared_ptr<State> state_;
    std::deque<Task> posted_;
    bool quit_ = false;
};

} // namespace device
