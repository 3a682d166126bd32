/*
 * Keeps one thread's posted tasks in a queue and its timers in a map sorted by due time, for an
 * event loop to drain. A loop asks waitMs() how long it may sleep, then calls runDue(), which runs
 * due timers before posted tasks. Nothing here locks, so calls must all come from the loop's
 * thread.
 */
#include "loop_tasks.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace device {

namespace {

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Dropping the handle cancels the timer by its id; if the timer has already run, or the LoopTasks
// is gone, nothing happens.
class LoopTasks::TimerHandle : public EventLoop::Handle {
public:
    TimerHandle(std::weak_ptr<Timers> timers, uint64_t id) : timers_(std::move(timers)), id_(id) {}
    ~TimerHandle() override {
        if (const auto timers = timers_.lock()) {
            std::erase_if(timers->byDue,
                          [this](const auto& timer) { return timer.second.id == id_; });
        }
    }

private:
    std::weak_ptr<Timers> timers_;
    uint64_t id_;
};

LoopTasks::LoopTasks() : timers_(std::make_shared<Timers>()) {}

LoopTasks::~LoopTasks() = default;

void LoopTasks::post(EventLoop::Task task) {
    posted_.push_back(std::move(task));
}

std::unique_ptr<EventLoop::Handle> LoopTasks::after(int ms, EventLoop::Task task) {
    const uint64_t id = timers_->nextId++;
    // A negative delay counts as 0. Timers due at the same millisecond keep the order they were
    // added in.
    timers_->byDue.emplace(steadyMs() + (ms > 0 ? ms : 0), Timer{id, std::move(task)});
    return std::make_unique<TimerHandle>(timers_, id);
}

int LoopTasks::waitMs() const {
    if (!posted_.empty()) {
        return 0;
    }
    if (timers_->byDue.empty()) {
        return -1;
    }
    const int64_t left = timers_->byDue.begin()->first - steadyMs();
    // Capped so the value fits an int: 5,000,000 ms left gives 1,000,000, and a runDue() after
    // that wait finds the timer not yet due and leaves it.
    return left <= 0 ? 0 : int(std::min<int64_t>(left, 1000 * 1000));
}

bool LoopTasks::idle() const {
    return posted_.empty() && timers_->byDue.empty();
}

void LoopTasks::runDue(const bool& quit) {
    // The timers due now; those they start wait for a later pass.
    std::vector<uint64_t> due;
    const int64_t now = steadyMs();
    for (const auto& [when, timer] : timers_->byDue) {
        if (when > now) {
            break;
        }
        due.push_back(timer.id);
    }
    // Looked up again by id, since a task may cancel other timers and so invalidate a stored
    // iterator.
    for (const uint64_t id : due) {
        if (quit) {
            break;
        }
        auto& byDue = timers_->byDue;
        for (auto timer = byDue.begin(); timer != byDue.end(); ++timer) {
            if (timer->second.id == id) { // not dropped by a task of this pass
                // Taken out of the map before the call, so the task can drop its own handle
                // without destroying itself while it runs.
                const EventLoop::Task task = std::move(timer->second.task);
                byDue.erase(timer);
                task();
                break;
            }
        }
    }
    // What was posted before this point; what those tasks post runs at the next pass.
    for (std::size_t n = posted_.size(); n > 0 && !posted_.empty() && !quit; --n) {
        const EventLoop::Task task = std::move(posted_.front());
        posted_.pop_front();
        task();
    }
}

} // namespace device
