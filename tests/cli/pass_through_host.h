#pragma once
// Hosts for the command-line tests that pass everything through to another host (the writer
// lock included) and change one thing: a base that only passes through (and a connection that
// does), one that tells a test each
// identity-record fragment a chip has taken (to change the chip or pull it out right then), and one
// that records the command of every output report sent (what a dry run must not send is seen
// there).

#include "device/hid_host.h"
#include "device/protocol.h"

#include <functional>
#include <memory>
#include <vector>

// A connection that passes every call through to another, the writer lock included; a wrapper
// overrides what it watches.
class PassThroughConnection : public device::HidConnection {
public:
    explicit PassThroughConnection(std::unique_ptr<device::HidConnection> inner)
        : inner_(std::move(inner)) {}
    bool attributes(device::HidAttributes& out) override { return inner_->attributes(out); }
    bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report, int timeoutMs) override {
        return inner_->writeReport(report, timeoutMs);
    }
    device::ReadStatus readReport(std::span<uint8_t, device::REPORT_SIZE> report,
                                  int timeoutMs) override {
        return inner_->readReport(report, timeoutMs);
    }
    bool lockForWriting() override { return inner_->lockForWriting(); }

protected:
    std::unique_ptr<device::HidConnection> inner_;
};

class PassThroughHost : public device::HidHost {
public:
    explicit PassThroughHost(device::HidHost& inner) : inner_(inner) {}

    std::vector<device::HidInterfaceInfo> enumerate() override { return inner_.enumerate(); }
    bool probe(const std::string& path) override { return inner_.probe(path); }
    std::unique_ptr<device::HidConnection> open(const std::string& path) override {
        return inner_.open(path);
    }
    std::string lockHolder(const std::string& path) override { return inner_.lockHolder(path); }
    bool subscribe(const device::DevBroadcastDeviceInterface& filter,
                   device::DeviceChangeHandler handler) override {
        return inner_.subscribe(filter, std::move(handler));
    }

protected:
    device::HidHost& inner_;
};

class IdentityWriteWatcher : public PassThroughHost {
public:
    // Called once a chip has taken a fragment of an identity record.
    using Hook = std::function<void(const device::protocol::RequestView& fragment)>;

    IdentityWriteWatcher(device::HidHost& inner, Hook hook)
        : PassThroughHost(inner), hook_(std::move(hook)) {}

    std::unique_ptr<device::HidConnection> open(const std::string& path) override {
        auto connection = inner_.open(path);
        return connection ? std::make_unique<Connection>(std::move(connection), hook_) : nullptr;
    }

private:
    class Connection : public PassThroughConnection {
    public:
        Connection(std::unique_ptr<device::HidConnection> inner, const Hook& hook)
            : PassThroughConnection(std::move(inner)), hook_(hook) {}
        bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report,
                         int timeoutMs) override {
            const bool ok = inner_->writeReport(report, timeoutMs);
            const auto request = device::protocol::decodeRequest(report);
            if (ok && request && request->command == device::protocol::Command::SetIdentity) {
                hook_(*request);
            }
            return ok;
        }

    private:
        const Hook& hook_; // the host's, which outlives the connections a command opens
    };

    Hook hook_;
};

class ReportRecorder : public PassThroughHost {
public:
    using PassThroughHost::PassThroughHost;

    // The command of each output report sent since the last clear, in order (a report that is
    // no request is recorded as command 0).
    std::vector<device::protocol::Command> sent;
    // Those of them that change the chip: every command but GetString and ReadIoData.
    std::vector<device::protocol::Command> writes() const {
        std::vector<device::protocol::Command> out;
        for (const auto command : sent) {
            if (command != device::protocol::Command::GetString &&
                command != device::protocol::Command::ReadIoData) {
                out.push_back(command);
            }
        }
        return out;
    }

    std::unique_ptr<device::HidConnection> open(const std::string& path) override {
        auto connection = inner_.open(path);
        return connection ? std::make_unique<Connection>(std::move(connection), sent) : nullptr;
    }

private:
    class Connection : public PassThroughConnection {
    public:
        Connection(std::unique_ptr<device::HidConnection> inner,
                   std::vector<device::protocol::Command>& sent)
            : PassThroughConnection(std::move(inner)), sent_(sent) {}
        bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report,
                         int timeoutMs) override {
            const auto request = device::protocol::decodeRequest(report);
            sent_.push_back(request ? request->command : device::protocol::Command{});
            return inner_->writeReport(report, timeoutMs);
        }

    private:
        std::vector<device::protocol::Command>& sent_; // the host's, which outlives it
    };
};
