#include "poll_loop.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

namespace device {

namespace {

int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

class PollLoop::WatchHandle : public EventLoop::Handle {
public:
    WatchHandle(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    ~WatchHandle() override {
        if (const auto state = state_.lock()) {
            state->watches.erase(id_);
        }
    }

private:
    std::weak_ptr<State> state_;
    uint64_t id_;
};

class PollLoop::TimerHandle : public EventLoop::Handle {
public:
    TimerHandle(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    ~TimerHandle() override {
        if (const auto state = state_.lock()) {
            std::erase_if(state->timers,
                          [this](const auto& timer) { return timer.second.id == id_; });
        }
    }

private:
    std::weak_ptr<State> state_;
    uint64_t id_;
};

PollLoop::PollLoop() : state_(std::make_shared<State>()) {}

PollLoop::~PollLoop() = default;

void PollLoop::post(Task task) {
    posted_.push_back(std::move(task));
}

std::unique_ptr<EventLoop::Handle> PollLoop::watchReadable(int fd, Task onReadable) {
    if (fd < 0 || !onReadable) {
        return nullptr;
    }
    const uint64_t id = state_->nextId++;
    state_->watches.emplace(id, Watch{fd, std::move(onReadable)});
    return std::make_unique<WatchHandle>(state_, id);
}

std::unique_ptr<EventLoop::Handle> PollLoop::after(int ms, Task task) {
    const uint64_t id = state_->nextId++;
    state_->timers.emplace(monotonicMs() + (ms > 0 ? ms : 0), Timer{id, std::move(task)});
    return std::make_unique<TimerHandle>(state_, id);
}

int PollLoop::untilFirstTimer() const {
    if (state_->timers.empty()) {
        return -1;
    }
    const int64_t left = state_->timers.begin()->first - monotonicMs();
    return left <= 0 ? 0 : int(std::min<int64_t>(left, 1000 * 1000));
}

void PollLoop::pass(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (const auto& [id, watch] : state_->watches) {
        fds.push_back({watch.fd, POLLIN, 0});
        ids.push_back(id);
    }
    if (!posted_.empty()) {
        timeoutMs = 0;
    }
    if (const int timer = untilFirstTimer(); timer >= 0 && (timeoutMs < 0 || timer < timeoutMs)) {
        timeoutMs = timer;
    }
    // EINTR: a signal came; a handler that wrote to a watched pipe is seen at the next pass.
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
        for (std::size_t i = 0; i < fds.size() && !quit_; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const auto watch = state_->watches.find(ids[i]);
            if (watch == state_->watches.end()) {
                continue; // dropped by a task of this pass
            }
            if (fds[i].revents & POLLNVAL) {
                state_->watches.erase(watch); // closed behind the loop's back: it would never do
                continue;
            }
            const Task task = watch->second.task; // the task may drop its own watch
            task();
        }
    }
    // The timers due now; those they start wait for a later pass.
    std::vector<uint64_t> due;
    const int64_t now = monotonicMs();
    for (const auto& [when, timer] : state_->timers) {
        if (when > now) {
            break;
        }
        due.push_back(timer.id);
    }
    for (const uint64_t id : due) {
        if (quit_) {
            break;
        }
        for (auto timer = state_->timers.begin(); timer != state_->timers.end(); ++timer) {
            if (timer->second.id == id) {
                const Task task = std::move(timer->second.task);
                state_->timers.erase(timer);
                task();
                break;
            }
        }
    }
    // What was posted before this point; what those tasks post runs at the next pass.
    for (std::size_t n = posted_.size(); n > 0 && !posted_.empty() && !quit_; --n) {
        const Task task = std::move(posted_.front());
        posted_.pop_front();
        task();
    }
}

void PollLoop::run() {
    quit_ = false;
    while (!quit_) {
        if (state_->watches.empty() && state_->timers.empty() && posted_.empty()) {
            break; // nothing could ever call a task
        }
        pass(-1);
    }
    quit_ = false;
}

void PollLoop::runPending() {
    pass(0);
}

} // namespace device
