#pragma once
// How long the event loop keeps a waiting timer waiting: a precise 1 ms timer that records how
// late each of its firings comes. Its largest lateness is the longest stretch in which the loop
// did not get back to its timers, which is how long a click or a repaint would have waited.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace bench {

class LoopLatencyProbe : public QObject {
public:
    // `tick` runs on every firing, after the lateness is recorded.
    explicit LoopLatencyProbe(std::function<void()> tick = {}, QObject* parent = nullptr);

    void start();
    void stop();

    int64_t firings() const { return firings_; }
    // Largest and mean time between the due time of a firing and its arrival.
    double maxLatenessMs() const { return static_cast<double>(maxLatenessNs_) / 1e6; }
    double meanLatenessMs() const;

private:
    void fired();

    static constexpr int INTERVAL_MS = 1;
    QTimer timer_;
    QElapsedTimer clock_;
    std::function<void()> tick_;
    int64_t lastNs_ = 0;
    int64_t firings_ = 0;
    int64_t maxLatenessNs_ = 0;
    int64_t totalLatenessNs_ = 0;
};

} // namespace bench
