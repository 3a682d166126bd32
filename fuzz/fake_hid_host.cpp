/*
 * Plays the device side of each library call from a script and keeps the evidence the checks read
 * afterwards. `beginOperation` loads the script and empties the per-call records; writes then
 * append to `written_` and scripted reads to `readTimeouts_`, and the sizes of those two vectors
 * are the positions in the script. Connections hold no script state of their own: they work on the
 * host by reference, so it must outlive them. The live count, the connection numbers and the
 * writer locks carry over from one call to the next.
 */
#include "fake_hid_host.h"

#include "check.h"
#include "device/last_error.h"

#include <algorithm>

namespace fuzz {

namespace {

// A library that keeps reading past this many reports in one call would never return.
constexpr std::size_t MAX_READS_PER_CALL = 1000;

} // namespace

class FakeHidHost::Connection : public device::HidConnection {
public:
    Connection(FakeHidHost& host, int id, std::string path)
        : host_(host), id_(id), path_(std::move(path)) {
        ++host_.live_;
    }
    ~Connection() override {
        --host_.live_;
        // Only the holder gives up the lock: closing a second connection to the same path must
        // leave the first one's entry in place.
        if (const auto it = host_.writers_.find(path_);
            it != host_.writers_.end() && it->second == id_) {
            host_.writers_.erase(it);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool attributes(device::HidAttributes& out) override {
        if (host_.failAttributes) {
            device::setLastError(device::ERROR_GEN_FAILURE);
            return false;
        }
        out = host_.attributes;
        return true;
    }

    bool writeReport(std::span<const uint8_t, device::REPORT_SIZE> report, int timeoutMs) override {
        WrittenReport record;
        record.connection = id_;
        std::copy(report.begin(), report.end(), record.report.begin());
        record.timeoutMs = timeoutMs;
        // Recorded before the failure test, so a write that fails still counts. With `failWriteAt`
        // 1, the second write makes the size 2 and the index 1, and it fails; the default of -1
        // matches no index.
        host_.written_.push_back(record);
        const auto index = static_cast<int>(host_.written_.size()) - 1;
        if (index == host_.script_.failWriteAt) {
            device::setLastError(host_.script_.writeFailureIsGone
                                     ? device::ERROR_DEVICE_NOT_CONNECTED
                                     : device::ERROR_GEN_FAILURE);
            return false;
        }
        return true;
    }

    bool lockForWriting() override {
        // `emplace` leaves an existing entry alone, so locking again on the same connection
        // succeeds and another connection's attempt fails.
        const auto [it, taken] = host_.writers_.emplace(path_, id_);
        if (!taken && it->second != id_) {
            device::setLastError(device::ERROR_LOCK_VIOLATION);
            return false;
        }
        return true;
    }

    device::ReadStatus readReport(std::span<uint8_t, device::REPORT_SIZE> report,
                                  int timeoutMs) override {
        // Before the operation's first request nothing is waiting: the script's reports are
        // the device's answers to what the library writes.
        if (host_.written_.empty()) {
            FUZZ_CHECK(timeoutMs == 0);
            ++host_.readsBeforeWriting_;
            return device::ReadStatus::Timeout;
        }
        const std::size_t index = host_.readTimeouts_.size();
        FUZZ_CHECK(index < MAX_READS_PER_CALL);
        host_.readTimeouts_.push_back(timeoutMs);
        const auto& reads = host_.script_.reads;
        // Starts as a time-out, which stands when the script has run out, and also when `flood` is
        // set with no reads to repeat.
        ScriptedRead next;
        if (index < reads.size()) {
            next = reads[index];
        } else if (host_.script_.flood && !reads.empty()) {
            next = reads.back();
        }
        // For any other status the caller's buffer is left untouched.
        if (next.status == device::ReadStatus::Ok) {
            std::copy(next.report.begin(), next.report.end(), report.begin());
        }
        return next.status;
    }

private:
    FakeHidHost& host_;
    int id_;
    std::string path_;
};

void FakeHidHost::beginOperation(Script script) {
    script_ = std::move(script);
    written_.clear();
    readTimeouts_.clear();
    readsBeforeWriting_ = 0;
}

bool FakeHidHost::probe(const std::string& path) {
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const auto& info) { return info.path == path; });
}

std::unique_ptr<device::HidConnection> FakeHidHost::open(const std::string& path) {
    lastOpenedPath_ = path;
    if (refuseOpen) {
        device::setLastError(device::ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Numbers start at 1 and are not reused; a refused open takes none, though its path is still
    // recorded.
    return std::make_unique<Connection>(*this, ++made_, path);
}

bool FakeHidHost::subscribe(const device::DevBroadcastDeviceInterface&,
                            device::DeviceChangeHandler) {
    return false;
}

} // namespace fuzz
