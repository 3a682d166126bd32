/*
 * Forwards calls to an inner host and connection, with timedCall() adding the duration of the
 * timed ones to a running total. Connections that open() or openEnumerated() obtain are wrapped by
 * timed(), so their traffic lands in the same HostTimes as the host's own calls. The wrappers keep
 * a reference to that HostTimes, so the TimedHost must outlive every connection it hands out.
 */
#include "timed_host.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time the call takes to `total`.
template <typename Call> auto timedCall(std::chrono::nanoseconds& total, Call&& call) {
    const auto start = Clock::now();
    // The destructor adds the time after the return value has been built, and also when the call
    // throws, so the result passes through without a named copy.
    struct Stop {
        std::chrono::nanoseconds& total;
        Clock::time_point start;
        ~Stop() { total += Clock::now() - start; }
    } stop{total, start};
    return call();
}

class TimedConnection : public device::HidConnection {
public:
    TimedConnection(std::unique_ptr<device::HidConnection> inner, HostTimes& times)
        : inner_(std::move(inner)), times_(times) {}

    bool attributes(device::HidAttributes& out) override {
        return timedCall(times_.system, [&] { return inner_->attributes(out); });
    }
    bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report, int timeoutMs) override {
        // Counted before the call, so failed and timed-out reports count too; one write and one
        // read make 2.
        ++times_.reports;
        return timedCall(times_.exchanges, [&] { return inner_->writeReport(report, timeoutMs); });
    }
    device::ReadStatus readReport(std::span<uint8_t, device::REPORT_SIZE> report,
                                  int timeoutMs) override {
        ++times_.reports;
        return timedCall(times_.exchanges, [&] { return inner_->readReport(report, timeoutMs); });
    }
    bool lockForWriting() override {
        return timedCall(times_.system, [&] { return inner_->lockForWriting(); });
    }

private:
    std::unique_ptr<device::HidConnection> inner_;
    HostTimes& times_;
};

} // namespace

std::vector<device::HidInterfaceInfo> TimedHost::enumerate() {
    ++times_.enumerations;
    // The growth of `system` is this enumeration's share: from 5 ms to 7 ms adds 2 ms to
    // `enumerating`. That time is in both totals, so they must not be summed.
    const auto start = times_.system;
    auto interfaces = timedCall(times_.system, [&] { return inner_.enumerate(); });
    times_.enumerating += times_.system - start;
    return interfaces;
}

bool TimedHost::probe(const std::string& path) {
    return timedCall(times_.system, [&] { return inner_.probe(path); });
}

std::unique_ptr<device::HidConnection> TimedHost::open(const std::string& path) {
    // The timing ends before timed() allocates the wrapper.
    return timed(timedCall(times_.system, [&] { return inner_.open(path); }));
}

std::unique_ptr<device::HidConnection>
TimedHost::openEnumerated(const device::HidInterfaceInfo& info) {
    return timed(timedCall(times_.system, [&] { return inner_.openEnumerated(info); }));
}

std::string TimedHost::lockHolder(const std::string& path) {
    return timedCall(times_.system, [&] { return inner_.lockHolder(path); });
}

bool TimedHost::subscribe(const device::DevBroadcastDeviceInterface& filter,
                          device::DeviceChangeHandler handler) {
    return inner_.subscribe(filter, [this, handler = std::move(handler)](
                                        uint32_t eventCode, const device::DevBroadcastHdr* notice) {
        // Noted before the handler runs, so its work does not delay the timestamp. The lambda
        // captures `this`, so the host must outlive the subscription.
        times_.notices.push_back(Clock::now());
        handler(eventCode, notice);
    });
}

std::unique_ptr<device::HidConnection>
TimedHost::timed(std::unique_ptr<device::HidConnection> inner) {
    // A failed open stays null for the caller to test.
    return inner ? std::make_unique<TimedConnection>(std::move(inner), times_) : nullptr;
}

} // namespace bench
