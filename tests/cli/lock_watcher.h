#pragma once
// A host for the command-line tests that passes everything through to a virtual host, and at
// each request a connection sends notes whether this host's connection held the chip's writer
// lock as it went out; a test may act there too (try the chip from elsewhere).

#include "device/protocol.h"
#include "emulator/virtual_hid_host.h"
#include "pass_through_host.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LockWatcher : public PassThroughHost {
public:
    explicit LockWatcher(emulator::VirtualHidHost& inner) : PassThroughHost(inner), host_(inner) {}

    // Each request's command, and whether the lock was this program's as it went out.
    std::vector<std::pair<device::protocol::Command, bool>> requests;
    // Called at each request, before the chip takes it, with the path it goes to.
    std::function<void(device::protocol::Command, const std::string& path)> onRequest;

    std::unique_ptr<device::HidConnection> open(const std::string& path) override {
        auto connection = inner_.open(path);
        return connection ? std::make_unique<Connection>(std::move(connection), *this, path)
                          : nullptr;
    }

private:
    class Connection : public PassThroughConnection {
    public:
        Connection(std::unique_ptr<device::HidConnection> inner, LockWatcher& host,
                   std::string path)
            : PassThroughConnection(std::move(inner)), host_(host), path_(std::move(path)) {}
        bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report,
                         int timeoutMs) override {
            const auto request = device::protocol::decodeRequest(report);
            const auto command = request ? request->command : device::protocol::Command{};
            host_.requests.emplace_back(command,
                                        host_.host_.lockHolder(path_) == emulator::THIS_PROGRAM);
            if (host_.onRequest) {
                host_.onRequest(command, path_);
            }
            return inner_->writeReport(report, timeoutMs);
        }

    private:
        LockWatcher& host_;
        std::string path_;
    };

    emulator::VirtualHidHost& host_;
};
