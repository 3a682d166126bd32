#include "ostrel_library.h"

#include "cp936.h"
#include "last_error.h"
#include "monotonic_clock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace device {

using protocol::Command;

namespace {

// What is left of `timeoutMs` counted from `since`, never below 0.
int remainingMs(const timespec& since, uint32_t timeoutMs) {
    const timespec now = monotonicNow();
    const int64_t elapsedMs =
        int64_t(now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
    return static_cast<int>(std::max<int64_t>(int64_t(timeoutMs) - elapsedMs, 0));
}

// Reports that may be set aside while waiting for one reply before the wait gives up; a device
// flooding the host with noise cannot hold a call past this, whatever the clock says.
constexpr int MAX_DISCARDED_REPORTS = 64;

std::string upperCased(std::string text) {
    charUpperBuff(text.data(), text.size());
    return text;
}

bool validString(const char* text, uint8_t length) {
    return text != nullptr && length >= 1 && length <= protocol::MAX_IDENTITY_STRING_BYTES;
}

} // namespace

bool isOstrelInterface(const HidInterfaceInfo& info) {
    return info.usagePage == protocol::OSTREL_USAGE_PAGE && info.usage == protocol::OSTREL_USAGE;
}

struct OstrelLibrary::OpenDevice {
    std::unique_ptr<HidConnection> connection;
    uint32_t readTimeoutMs = DEFAULT_TIMEOUT_MS;
    uint32_t writeTimeoutMs = DEFAULT_TIMEOUT_MS;
    uint8_t sequence = 0;
    bool gone = false;        // the device has left; every later call fails at once
    bool readOnly = false;    // opened for reading: no writer lock, no call that changes the chip
    protocol::Report reply{}; // the latest report read
};

OstrelLibrary::OstrelLibrary(HidHost& host) : OstrelLibrary(host, std::random_device{}()) {}

OstrelLibrary::OstrelLibrary(HidHost& host, uint32_t sequenceSeed)
    : host_(host), sequenceSeed_(sequenceSeed) {}

OstrelLibrary::~OstrelLibrary() = default;

void OstrelLibrary::OstrelDllInt() {
    snapshot_.clear();
    haveSnapshot_ = false;
}

void OstrelLibrary::OstrelGetHidGuid(Guid* classId) {
    if (classId != nullptr) {
        *classId = HID_INTERFACE_CLASS;
    }
}

int32_t OstrelLibrary::OstrelGetDevicePath(int32_t index, char* buffer, uint32_t capacity) {
    if (index < 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (index == 0 || !haveSnapshot_) {
        snapshot_.clear();
        for (auto& info : host_.enumerate()) {
            if (isOstrelInterface(info) && snapshot_.size() < MAX_ENUMERATED_INTERFACES) {
                snapshot_.push_back(std::move(info));
            }
        }
        haveSnapshot_ = true;
    }
    if (static_cast<std::size_t>(index) >= snapshot_.size()) {
        setLastError(ERROR_NO_MORE_ITEMS);
        return 0;
    }
    if (buffer == nullptr || capacity == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string& path = snapshot_[static_cast<std::size_t>(index)].path;
    if (path.size() + 1 > capacity) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    setLastError(ERROR_SUCCESS);
    return 1;
}

const HidInterfaceInfo* OstrelLibrary::enumeratedInterface(int32_t index) const {
    if (!haveSnapshot_ || index < 0 || static_cast<std::size_t>(index) >= snapshot_.size()) {
        return nullptr;
    }
    return &snapshot_[static_cast<std::size_t>(index)];
}

int32_t OstrelLibrary::OstrelOpenDevicePath(const char* path) {
    return openPath(path, true);
}

int32_t OstrelLibrary::openDevicePathForReading(const char* path) {
    return openPath(path, false);
}

int32_t OstrelLibrary::openPath(const char* path, bool forWriting) {
    if (path == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return NO_DEVICE;
    }
    // Only an interface the host reports now may be opened; the caller may have upper-cased its
    // path, so an exact match is preferred and a case-blind one accepted.
    const std::string wanted = path;
    const std::string wantedUpper = upperCased(wanted);
    std::optional<HidInterfaceInfo> match;
    for (auto& info : host_.enumerate()) {
        if (!isOstrelInterface(info)) {
            continue;
        }
        if (info.path == wanted) {
            match = std::move(info);
            break;
        }
        if (!match && upperCased(info.path) == wantedUpper) {
            match = std::move(info);
        }
    }
    if (!match) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return NO_DEVICE;
    }
    // The entry just found is opened as it stands: asking the host again would cost a second
    // enumeration.
    auto connection = host_.openEnumerated(*match);
    if (!connection) {
        return NO_DEVICE;
    }
    // Taken before anything is read, so that a writer never acts on what it read of a chip
    // another writer was changing; the connection's last-error value says why not.
    if (forWriting && !connection->lockForWriting()) {
        return NO_DEVICE;
    }
    while (find(nextHandle_, false) != nullptr) {
        nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    }
    const int32_t handle = nextHandle_;
    nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    auto device = std::make_unique<OpenDevice>();
    device->connection = std::move(connection);
    device->readOnly = !forWriting;
    // Each handle counts from its own starting point, so that two programs (or two handles)
    // talking to one chip at once seldom use the same sequence numbers.
    device->sequence = static_cast<uint8_t>(sequenceSeed_() % 255 + 1);
    devices_.emplace_back(handle, std::move(device));
    setLastError(ERROR_SUCCESS);
    return handle;
}

int32_t OstrelLibrary::OstrelCloseDevice(int32_t handle) {
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [handle](const auto& entry) { return entry.first == handle; });
    if (it == devices_.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    devices_.erase(it);
    setLastError(ERROR_SUCCESS);
    return 1;
}

OstrelLibrary::OpenDevice* OstrelLibrary::find(int32_t handle, bool reportUnknown) {
    for (const auto& [open, device] : devices_) {
        if (open == handle) {
            return device.get();
        }
    }
    if (reportUnknown) {
        setLastError(ERROR_INVALID_HANDLE);
    }
    return nullptr;
}

OstrelLibrary::OpenDevice* OstrelLibrary::findWriter(int32_t handle) {
    OpenDevice* device = find(handle);
    if (device != nullptr && device->readOnly) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return device;
}

int32_t OstrelLibrary::OstrelGetAttributes(int32_t handle, uint16_t* vendorId, uint16_t* productId,
                                           uint16_t* version) {
    OpenDevice* device = find(handle);
    if (device == nullptr) {
        return 0;
    }
    if (vendorId == nullptr || productId == nullptr || version == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (device->gone) {
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return 0;
    }
    HidAttributes attributes;
    if (!device->connection->attributes(attributes)) {
        return 0;
    }
    *vendorId = attributes.vendorId;
    *productId = attributes.productId;
    *version = attributes.versionNumber;
    setLastError(ERROR_SUCCESS);
    return 1;
}

int32_t OstrelLibrary::OstrelGetBufferLen(int32_t handle, uint16_t* inputLength,
                                          uint16_t* outputLength) {
    if (find(handle) == nullptr) {
        return 0;
    }
    if (inputLength == nullptr || outputLength == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *inputLength = static_cast<uint16_t>(REPORT_SIZE + 1);
    *outputLength = static_cast<uint16_t>(REPORT_SIZE + 1);
    setLastError(ERROR_SUCCESS);
    return 1;
}

int32_t OstrelLibrary::OstrelSetTimeOut(int32_t handle, uint32_t readTimeoutMs,
                                        uint32_t writeTimeoutMs) {
    OpenDevice* device = find(handle);
    if (device == nullptr) {
        return 0;
    }
    if (readTimeoutMs != 0) {
        device->readTimeoutMs = std::min(readTimeoutMs, MAX_TIMEOUT_MS);
    }
    if (writeTimeoutMs != 0) {
        device->writeTimeoutMs = std::min(writeTimeoutMs, MAX_TIMEOUT_MS);
    }
    setLastError(ERROR_SUCCESS);
    return 1;
}

// Inlined into each operation: as a call of its own, taking seven arguments (the expected reply
// size through the stack), it cost some forty instructions an exchange.
[[gnu::always_inline]] inline bool
OstrelLibrary::transact(OpenDevice& device, Command command, std::span<const uint8_t> payload,
                        std::optional<std::size_t> expectedReplyPayload,
                        std::span<const uint8_t>* replyPayload) {
    if (device.gone) {
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    const std::size_t fragments = protocol::fragmentCount(payload.size());
    if (fragments > protocol::MAX_FRAGMENTS) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Nothing that is already waiting can answer a request not yet sent: every open handle of
    // an interface hears every reply, other programs' and earlier timed-out ones included.
    for (int stale = 0; stale < MAX_DISCARDED_REPORTS; ++stale) {
        if (device.connection->readReport(device.reply, 0) != ReadStatus::Ok) {
            break;
        }
    }
    // The sequence number of the request's last report, which its reply echoes, is the device's.
    const auto send = [&](std::span<const uint8_t> part, std::size_t index) {
        device.sequence = protocol::nextSequence(device.sequence);
        const auto report =
            protocol::encodeRequest(command, device.sequence, part, static_cast<uint8_t>(index),
                                    static_cast<uint8_t>(fragments));
        if (!device.connection->writeReport(report, static_cast<int>(device.writeTimeoutMs))) {
            device.gone = getLastError() == ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        return true;
    };
    // Nearly every request fits one report; only the long identity needs the fragment loop.
    if (fragments == 1) [[likely]] {
        if (!send(payload, 0)) {
            return false;
        }
    } else {
        for (std::size_t i = 0; i < fragments; ++i) {
            if (!send(protocol::fragment(payload, i), i)) {
                return false;
            }
        }
    }

    // Only the last fragment is answered. Reports that are not that answer (a late reply to an
    // earlier request, another program's exchange, noise) are set aside until the time-out,
    // counted from the moment the request has gone out; at most MAX_DISCARDED_REPORTS of them.
    // The clock is read here and turned into milliseconds only once a report has been set
    // aside: nearly every exchange takes its first report.
    const timespec sentAt = monotonicNow();
    int waitMs = static_cast<int>(device.readTimeoutMs);
    for (int discarded = 0; discarded < MAX_DISCARDED_REPORTS; ++discarded) {
        if (discarded > 0) {
            waitMs = remainingMs(sentAt, device.readTimeoutMs);
        }
        switch (device.connection->readReport(device.reply, waitMs)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::Timeout:
            setLastError(ERROR_TIMEOUT);
            return false;
        case ReadStatus::Gone:
            device.gone = true;
            setLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        case ReadStatus::Error:
            setLastError(ERROR_GEN_FAILURE);
            return false;
        }
        protocol::ReplyView reply;
        switch (protocol::checkReply(device.reply, command, device.sequence, expectedReplyPayload,
                                     reply)) {
        case protocol::ReplyVerdict::Accepted:
            if (replyPayload != nullptr) {
                *replyPayload = reply.payload;
            }
            setLastError(ERROR_SUCCESS);
            return true;
        case protocol::ReplyVerdict::ErrorStatus:
            setLastError(ERROR_GEN_FAILURE);
            return false;
        case protocol::ReplyVerdict::Discard:
            if (waitMs == 0) {
                setLastError(ERROR_TIMEOUT);
                return false;
            }
            continue;
        }
    }
    setLastError(ERROR_INVALID_DATA);
    return false;
}

int32_t OstrelLibrary::OstrelSetDefaultRate(int32_t handle, uint8_t baudCode, uint8_t parityCode,
                                            uint8_t stopBitsCode, uint8_t dataBitsCode,
                                            uint8_t baudAux) {
    OpenDevice* device = findWriter(handle);
    if (device == nullptr) {
        return 0;
    }
    const auto payload =
        protocol::encodeDefaultRate({baudCode, parityCode, stopBitsCode, dataBitsCode, baudAux});
    return transact(*device, Command::SetDefaultRate, payload, 0) ? 1 : 0;
}

int32_t OstrelLibrary::OstrelResetToDefault(int32_t handle) {
    OpenDevice* device = findWriter(handle);
    if (device == nullptr) {
        return 0;
    }
    return transact(*device, Command::ResetToDefault, {}, 0) ? 1 : 0;
}

int32_t OstrelLibrary::OstrelSetDeviceCfg(int32_t handle, uint16_t vendorId, uint16_t productId,
                                          uint8_t maxPower, const char* manufacturer,
                                          uint8_t manufacturerLength, const char* product,
                                          uint8_t productLength, const char* serialNumber,
                                          uint8_t serialNumberLength) {
    OpenDevice* device = findWriter(handle);
    if (device == nullptr) {
        return 0;
    }
    if (!validString(manufacturer, manufacturerLength) || !validString(product, productLength) ||
        !validString(serialNumber, serialNumberLength)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto bytes = [](const char* text, uint8_t length) {
        return std::vector<uint8_t>(text, text + length);
    };
    protocol::IdentityRecord record;
    record.vendorId = vendorId;
    record.productId = productId;
    record.maxPower = maxPower;
    record.manufacturer = bytes(manufacturer, manufacturerLength);
    record.product = bytes(product, productLength);
    record.serialNumber = bytes(serialNumber, serialNumberLength);
    const auto payload = protocol::encodeIdentity(record);
    return transact(*device, Command::SetIdentity, payload, 0) ? 1 : 0;
}

int32_t OstrelLibrary::getString(int32_t handle, protocol::StringId id, char16_t* buffer,
                                 uint32_t capacity) {
    if (buffer != nullptr && capacity > 0) {
        buffer[0] = 0;
    }
    OpenDevice* device = find(handle);
    if (device == nullptr) {
        return 0;
    }
    if (buffer == nullptr || capacity == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto payload = protocol::encodeStringRequest(id);
    std::span<const uint8_t> reply;
    if (!transact(*device, Command::GetString, payload, std::nullopt, &reply)) {
        return 0;
    }
    // Cut to the caller's buffer, always leaving room for the terminating zero.
    const std::size_t units = protocol::decodeString(reply, {buffer, capacity - 1});
    buffer[units] = 0;
    return 1;
}

int32_t OstrelLibrary::OstrelGetManufacturerString(int32_t handle, char16_t* buffer,
                                                   uint32_t capacity) {
    return getString(handle, protocol::StringId::Manufacturer, buffer, capacity);
}

int32_t OstrelLibrary::OstrelGetProductString(int32_t handle, char16_t* buffer, uint32_t capacity) {
    return getString(handle, protocol::StringId::Product, buffer, capacity);
}

int32_t OstrelLibrary::OstrelGetSerialNumberString(int32_t handle, char16_t* buffer,
                                                   uint32_t capacity) {
    return getString(handle, protocol::StringId::SerialNumber, buffer, capacity);
}

int32_t OstrelLibrary::OstrelSetIODir(int32_t handle, uint16_t directionMask) {
    OpenDevice* device = findWriter(handle);
    if (device == nullptr) {
        return 0;
    }
    const auto payload = protocol::encodePinWord(directionMask);
    return transact(*device, Command::SetIoDirection, payload, 0) ? 1 : 0;
}

int32_t OstrelLibrary::OstrelWriteIOData(int32_t handle, uint16_t levelMask) {
    OpenDevice* device = findWriter(handle);
    if (device == nullptr) {
        return 0;
    }
    const auto payload = protocol::encodePinWord(levelMask);
    return transact(*device, Command::WriteIoData, payload, 0) ? 1 : 0;
}

int32_t OstrelLibrary::OstrelReadIOData(int32_t handle, uint32_t* levels) {
    OpenDevice* device = find(handle);
    if (device == nullptr) {
        return 0;
    }
    if (levels == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::span<const uint8_t> reply;
    if (!transact(*device, Command::ReadIoData, {}, protocol::LEVELS_SIZE, &reply)) {
        return 0;
    }
    *levels = protocol::decodeLevels(reply.first<protocol::LEVELS_SIZE>());
    return 1;
}

} // namespace device
