#pragma once
// The user's request to stop the production loop, while a run holds it: on Linux SIGINT (Ctrl+C)
// and SIGTERM, through a self-pipe the event loop watches; on Windows the console's Ctrl+C,
// Ctrl+Break and close, through a message the console's control handler posts to a window of
// this thread. The first request names the reason: Interrupt for SIGINT and Ctrl+C, Terminate
// for SIGTERM, Ctrl+Break and the console's close, log-off or shutdown. stop_signals_posix.cpp
// and stop_signals_windows.cpp hold the two sides; the build picks one.

#include "device/event_loop.h"
#include "production_run.h"

#include <functional>
#include <memory>

namespace cli {

class StopSignals {
public:
    // Takes the requests from now on, on this thread, instead of letting them end the program.
    StopSignals();
    // Gives the requests back to the system.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable from the first request on, for waits that watch descriptors of their own; -1 on
    // Windows, which has none.
    int stopFd() const;

    // The request that came first, if any.
    StopReason reason();

    // From now on `loop` hands each request to `stop`, on this thread.
    void watch(device::EventLoop& loop, std::function<void(StopReason)> stop);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cli
