/*
 * Answers report exchanges from memory, so an exchange touches no device or transport. enumerate()
 * lists a single interface, whose path is the one string probe() and open() accept. An opened
 * connection holds one prepared reply: writeReport() stamps it with the request's sequence number
 * and marks it pending, and readReport() hands it out once. A read therefore needs its own
 * ReadIoData write before it.
 */
#include "null_chip.h"

#include "device/last_error.h"
#include "device/protocol.h"

namespace bench {

using namespace device;

namespace {

class NullChipConnection : public HidConnection {
public:
    // Encoded with sequence 0 as a placeholder, which writeReport() overwrites before a reply can
    // be read.
    NullChipConnection()
        : reply_(protocol::encodeReply(protocol::Command::ReadIoData, 0, protocol::Status::Ok,
                                       protocol::encodeLevels(0x5800))) {}

    bool attributes(HidAttributes& out) override {
        out = {0x1209, 0x0001, 0x0100};
        return true;
    }

    // A chip of this process's own, which no other program can reach: nobody else writes it.
    bool lockForWriting() override { return true; }

    bool writeReport(std::span<const uint8_t, REPORT_SIZE> report, int) override {
        // Anything but a ReadIoData request goes unanswered.
        pending_ =
            report[protocol::RequestHeader::COMMAND] == uint8_t(protocol::Command::ReadIoData);
        reply_[protocol::ReplyHeader::SEQUENCE] = report[protocol::RequestHeader::SEQUENCE];
        return true;
    }

    ReadStatus readReport(std::span<uint8_t, REPORT_SIZE> report, int) override {
        // Fails at once instead of waiting out the timeout argument. Two reads after one
        // ReadIoData write give Ok, then Timeout.
        if (!pending_) {
            setLastError(ERROR_TIMEOUT);
            return ReadStatus::Timeout;
        }
        pending_ = false;
        std::copy(reply_.begin(), reply_.end(), report.begin());
        return ReadStatus::Ok;
    }

private:
    protocol::Report reply_;
    bool pending_ = false;
};

} // namespace

std::vector<HidInterfaceInfo> NullChipHost::enumerate() {
    HidInterfaceInfo info;
    info.path = NULL_CHIP_PATH;
    info.vendorId = 0x1209;
    info.productId = 0x0001;
    info.releaseNumber = 0x0100;
    info.usagePage = protocol::OSTREL_USAGE_PAGE;
    info.usage = protocol::OSTREL_USAGE;
    return {info};
}

bool NullChipHost::probe(const std::string& path) {
    // Set on success too, which replaces a code left by an earlier call.
    setLastError(path == NULL_CHIP_PATH ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return path == NULL_CHIP_PATH;
}

std::unique_ptr<HidConnection> NullChipHost::open(const std::string& path) {
    if (path != NULL_CHIP_PATH) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    setLastError(ERROR_SUCCESS);
    return std::make_unique<NullChipConnection>();
}

bool NullChipHost::subscribe(const DevBroadcastDeviceInterface&, DeviceChangeHandler) {
    setLastError(ERROR_GEN_FAILURE); // nothing ever arrives or leaves
    return false;
}

} // namespace bench
