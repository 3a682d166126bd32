#include "stop_signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

// A signal becomes a byte on a pipe (the signal's number), which the event loop reads between
// chips; it also makes a second pipe readable for good, which other waits watch, so that a stop
// ends them at once. Writing to a pipe is all a handler may safely do.
int signalPipe[2] = {-1, -1};
int stopLatch[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const ssize_t latched = ::write(stopLatch[1], &byte, 1);
}

} // namespace

struct StopSignals::State {
    StopReason reason = StopReason::None;
    std::unique_ptr<device::EventLoop::Handle> watch;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

StopSignals::StopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    if (::pipe2(stopLatch, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    state_ = std::make_unique<State>();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &state_->oldInt);
    ::sigaction(SIGTERM, &action, &state_->oldTerm);
}

StopSignals::~StopSignals() {
    if (!state_) {
        return;
    }
    ::sigaction(SIGINT, &state_->oldInt, nullptr);
    ::sigaction(SIGTERM, &state_->oldTerm, nullptr);
    state_->watch.reset();
    for (int* ends : {signalPipe, stopLatch}) {
        ::close(ends[0]);
        ::close(ends[1]);
        ends[0] = ends[1] = -1;
    }
}

int StopSignals::stopFd() const {
    return stopLatch[0];
}

StopReason StopSignals::reason() {
    if (!state_) {
        return StopReason::None;
    }
    char byte;
    while (::read(signalPipe[0], &byte, 1) > 0) {
        if (state_->reason == StopReason::None) { // the first signal names the reason
            state_->reason = byte == SIGTERM ? StopReason::Terminate : StopReason::Interrupt;
        }
    }
    return state_->reason;
}

void StopSignals::watch(device::EventLoop& loop, std::function<void(StopReason)> stop) {
    if (!state_) {
        return;
    }
    state_->watch = loop.watchReadable(signalPipe[0], [this, stop = std::move(stop)] {
        if (const StopReason asked = reason(); asked != StopReason::None) {
            stop(asked);
        }
    });
}

} // namespace cli
