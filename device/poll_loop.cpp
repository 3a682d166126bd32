#include "poll_loop.h"

#include <poll.h>
#include <vector>

namespace device {

class PollLoop::WatchHandle : public EventLoop::Handle {
public:
    WatchHandle(std::weak_ptr<Watches> watches, uint64_t id)
        : watches_(std::move(watches)), id_(id) {}
    ~WatchHandle() override {
        if (const auto watches = watches_.lock()) {
            watches->byId.erase(id_);
        }
    }

private:
    std::weak_ptr<Watches> watches_;
    uint64_t id_;
};

PollLoop::PollLoop() : watches_(std::make_shared<Watches>()) {}

PollLoop::~PollLoop() = default;

std::unique_ptr<EventLoop::Handle> PollLoop::watchReadable(int fd, Task onReadable) {
    if (fd < 0 || !onReadable) {
        return nullptr;
    }
    const uint64_t id = watches_->nextId++;
    watches_->byId.emplace(id, Watch{fd, std::move(onReadable)});
    return std::make_unique<WatchHandle>(watches_, id);
}

void PollLoop::pass(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (const auto& [id, watch] : watches_->byId) {
        fds.push_back({watch.fd, POLLIN, 0});
        ids.push_back(id);
    }
    if (const int due = tasks_.waitMs(); due >= 0 && (timeoutMs < 0 || due < timeoutMs)) {
        timeoutMs = due;
    }
    // EINTR: a signal came; a handler that wrote to a watched pipe is seen at the next pass.
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
        for (std::size_t i = 0; i < fds.size() && !quit_; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const auto watch = watches_->byId.find(ids[i]);
            if (watch == watches_->byId.end()) {
                continue; // dropped by a task of this pass
            }
            if (fds[i].revents & POLLNVAL) {
                watches_->byId.erase(watch); // closed behind the loop's back: it would never do
                continue;
            }
            const Task task = watch->second.task; // the task may drop its own watch
            task();
        }
    }
    tasks_.runDue(quit_);
}

void PollLoop::run() {
    quit_ = false;
    while (!quit_) {
        if (watches_->byId.empty() && tasks_.idle()) {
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
