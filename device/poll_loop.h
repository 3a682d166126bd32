#pragma once
// An event loop over poll(2), for a program that links no toolkit (ostrelctl): the descriptors
// watched, the timers and the posted tasks of one thread.

#include "event_loop.h"
#include "loop_tasks.h"

#include <cstdint>
#include <map>
#include <memory>

namespace device {

class PollLoop : public EventLoop {
public:
    PollLoop();
    ~PollLoop() override;
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    void post(Task task) override { tasks_.post(std::move(task)); }
    std::unique_ptr<Handle> watchReadable(int fd, Task onReadable) override;
    std::unique_ptr<Handle> after(int ms, Task task) override {
        return tasks_.after(ms, std::move(task));
    }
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
    class WatchHandle;

    // One pass: waits up to `timeoutMs` (-1: until something happens) for a descriptor, then calls
    // the tasks of the descriptors that are readable, of the timers due and of what was posted.
    void pass(int timeoutMs);

    // Shared with the handles, so that a handle dropped after its loop harms nothing.
    struct Watches {
        uint64_t nextId = 1;
        std::map<uint64_t, Watch> byId;
    };
    std::shared_ptr<Watches> watches_;
    LoopTasks tasks_;
    bool quit_ = false;
};

} // namespace device
