/*
 * Measures lateness from the gap between successive firings of a repeating timer, not against a
 * fixed schedule, so one long stall is not charged again to later firings.
 */
#include "loop_latency.h"

#include <algorithm>

namespace bench {

LoopLatencyProbe::LoopLatencyProbe(std::function<void()> tick, QObject* parent)
    : QObject(parent), tick_(std::move(tick)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(INTERVAL_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { fired(); });
}

void LoopLatencyProbe::start() {
    firings_ = 0;
    maxLatenessNs_ = 0;
    totalLatenessNs_ = 0;
    clock_.start();
    // The first firing is measured from the start.
    lastNs_ = 0;
    timer_.start();
}

void LoopLatencyProbe::stop() {
    timer_.stop();
}

double LoopLatencyProbe::meanLatenessMs() const {
    return firings_ == 0
               ? 0.0
               : static_cast<double>(totalLatenessNs_) / static_cast<double>(firings_) / 1e6;
}

void LoopLatencyProbe::fired() {
    const int64_t now = clock_.nsecsElapsed();
    // Firings at 5.0 and 8.2 ms give 2.2 ms of lateness; an early one counts as 0.
    const int64_t lateness = std::max<int64_t>(0, now - lastNs_ - INTERVAL_MS * 1'000'000);
    lastNs_ = now;
    ++firings_;
    maxLatenessNs_ = std::max(maxLatenessNs_, lateness);
    totalLatenessNs_ += lateness;
    if (tick_) {
        tick_();
    }
}

} // namespace bench
