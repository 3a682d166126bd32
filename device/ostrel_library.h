#pragma once
// The Ostrel bridge library: every operation the configuration tool performs on a chip, with the
// library's own names, argument order and result convention (nonzero success, 0 failure; the
// open returns a handle or NO_DEVICE). It runs over any HidHost: the real one or the emulator's.
//
// All calls are synchronous and meant for one thread. Handles are small integers handed out by
// OstrelOpenDevicePath; an unknown or closed handle fails the call.

#include "hid_host.h"
#include "protocol.h"
#include "win_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace device {

inline constexpr int32_t NO_DEVICE = -1;

// Most interfaces one enumeration reports; indices past it end the enumeration.
inline constexpr std::size_t MAX_ENUMERATED_INTERFACES = 1024;

// Time-outs (milliseconds) in force until OstrelSetTimeOut changes them.
inline constexpr uint32_t DEFAULT_TIMEOUT_MS = 1000;
// Largest time-out accepted; larger values are clamped to it.
inline constexpr uint32_t MAX_TIMEOUT_MS = 60000;

class OstrelLibrary {
public:
    explicit OstrelLibrary(HidHost& host);
    // The same with a chosen seed for the handles' starting sequence numbers, for runs that
    // must repeat exactly (fuzzing).
    OstrelLibrary(HidHost& host, uint32_t sequenceSeed);
    ~OstrelLibrary();
    OstrelLibrary(const OstrelLibrary&) = delete;
    OstrelLibrary& operator=(const OstrelLibrary&) = delete;

    // Start-up; nothing to report.
    void OstrelDllInt();

    // The HID device-interface class identifier, for the notification filter.
    void OstrelGetHidGuid(Guid* classId);

    // The path of the index-th Ostrel interface, zero-terminated into `buffer` of `capacity`
    // bytes. Past the last interface it fails with the last error ERROR_NO_MORE_ITEMS; any other
    // failure (a path that does not fit, a null buffer, a negative index) leaves another value.
    // Index 0 takes a fresh look at the host; further indices read that same snapshot.
    int32_t OstrelGetDevicePath(int32_t index, char* buffer, uint32_t capacity);

    // What the host reported of the index-th Ostrel interface in the look OstrelGetDevicePath
    // took last (its IDs, strings and location), without asking the host again; null past its
    // end or before any look. Leaves the last-error value alone.
    const HidInterfaceInfo* enumeratedInterface(int32_t index) const;

    // Opens the interface whose path (compared without regard to case) the host reports now.
    int32_t OstrelOpenDevicePath(const char* path);
    int32_t OstrelCloseDevice(int32_t handle);

    // The device's USB IDs and release number, as the host sees them.
    int32_t OstrelGetAttributes(int32_t handle, uint16_t* vendorId, uint16_t* productId,
                                uint16_t* version);
    // Input and output report lengths in bytes, report-ID byte included.
    int32_t OstrelGetBufferLen(int32_t handle, uint16_t* inputLength, uint16_t* outputLength);
    // Read (reply wait) and write time-outs in milliseconds; 0 keeps the current value.
    int32_t OstrelSetTimeOut(int32_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);

    int32_t OstrelSetDefaultRate(int32_t handle, uint8_t baudCode, uint8_t parityCode,
                                 uint8_t stopBitsCode, uint8_t dataBitsCode, uint8_t baudAux);
    int32_t OstrelResetToDefault(int32_t handle);

    // Writes the whole identity at once; the chip takes all of it or none. `maxPower` is the
    // configuration's bMaxPower in 2 mA units. Each string is `length` CP936 bytes (1-30).
    int32_t OstrelSetDeviceCfg(int32_t handle, uint16_t vendorId, uint16_t productId,
                               uint8_t maxPower, const char* manufacturer,
                               uint8_t manufacturerLength, const char* product,
                               uint8_t productLength, const char* serialNumber,
                               uint8_t serialNumberLength);

    // Each fills `buffer` (capacity in UTF-16 units) with the zero-terminated string the chip
    // holds, cut to fit. On failure the buffer holds the empty string (when capacity > 0).
    int32_t OstrelGetManufacturerString(int32_t handle, char16_t* buffer, uint32_t capacity);
    int32_t OstrelGetProductString(int32_t handle, char16_t* buffer, uint32_t capacity);
    int32_t OstrelGetSerialNumberString(int32_t handle, char16_t* buffer, uint32_t capacity);

    int32_t OstrelSetIODir(int32_t handle, uint16_t directionMask);
    int32_t OstrelWriteIOData(int32_t handle, uint16_t levelMask);
    int32_t OstrelReadIOData(int32_t handle, uint32_t* levels);

private:
    struct OpenDevice;

    OpenDevice* find(int32_t handle);
    int32_t getString(int32_t handle, protocol::StringId id, char16_t* buffer, uint32_t capacity);
    // Sends one request (in as many fragments as its payload needs) and waits for its reply.
    // True when the reply was accepted; `replyPayload` then views its payload, which stays valid
    // until the next exchange on the same device.
    bool transact(OpenDevice& device, protocol::Command command, std::span<const uint8_t> payload,
                  std::optional<std::size_t> expectedReplyPayload,
                  std::span<const uint8_t>* replyPayload = nullptr);

    HidHost& host_;
    std::vector<HidInterfaceInfo> snapshot_; // Ostrel interfaces of the latest look at the host
    bool haveSnapshot_ = false;
    std::map<int32_t, std::unique_ptr<OpenDevice>> devices_;
    int32_t nextHandle_ = 1;
    std::minstd_rand sequenceSeed_;
};

// True when an enumerated collection carries the Ostrel's vendor usage.
bool isOstrelInterface(const HidInterfaceInfo& info);

} // namespace device
