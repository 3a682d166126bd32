#pragma once
// The Ostrel bridge library: every operation the configuration tool performs on a chip, with the
// library's own names, argument order and result convention (nonzero success, 0 failure; the
// open returns a handle or NO_DEVICE). It runs over any HidHost: the real one or the emulator's.
//
// All calls are synchronous and meant for one thread. Handles are small integers handed out by
// OstrelOpenDevicePath (the chip's one writer) and openDevicePathForReading (a reader beside
// it); an unknown or closed handle fails the call.
//
// The last-error value (getLastError(), device/last_error.h) follows one rule for every call that
// can fail: success sets ERROR_SUCCESS, failure sets its reason, never ERROR_SUCCESS. Only
// OstrelDllInt, OstrelGetHidGuid and enumeratedInterface, which cannot fail, leave it alone.
// ERROR_NO_MORE_ITEMS comes from OstrelGetDevicePath past the last interface and from nowhere
// else, so that an enumeration loop can stop on it. When several reasons apply, the first of
// these is reported:
//
//   ERROR_INVALID_HANDLE        the handle is unknown or closed
//   ERROR_ACCESS_DENIED         the call would change the chip, and the handle was opened for
//                               reading (openDevicePathForReading); nothing is sent
//   ERROR_INVALID_PARAMETER     an argument is refused before anything is sent (null pointer,
//                               zero capacity, a string length outside 1-30)
//   ERROR_DEVICE_NOT_CONNECTED  the device has left, during this call or before it: a handle
//                               whose device has left fails every call that needs the device
//                               until it is closed
//   ERROR_TIMEOUT               no accepted reply within the read time-out (a silent chip, or
//                               only reports that are not the reply), or a write that did not
//                               complete within the write time-out
//   ERROR_GEN_FAILURE           the chip answered with a failure status (see each call for
//                               which), or the host failed in some other way
//   ERROR_INVALID_DATA          more than 64 reports that were not the reply arrived before it
//
// Calls that talk to the chip (set-rate, reset, identity, strings, pins) send one request and
// take its reply, setting aside any report that is not that reply. Their chip failure statuses:
// Busy when the chip could not carry the command out; BadValue as each call says; BadLength,
// BadSequence and UnknownCommand never for a request this library builds.

#include "hid_host.h"
#include "protocol.h"
#include "win_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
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

    // Start-up: forgets the latest enumeration, so that the next OstrelGetDevicePath looks
    // afresh. Cannot fail; leaves the last-error value alone.
    void OstrelDllInt();

    // The HID device-interface class identifier, for the notification filter. A null pointer
    // is ignored. Cannot fail; leaves the last-error value alone.
    void OstrelGetHidGuid(Guid* classId);

    // The path of the index-th Ostrel interface, zero-terminated into `buffer` of `capacity`
    // bytes. Index 0 takes a fresh look at the host; further indices read that same snapshot (a
    // host that cannot be enumerated shows no interfaces). 1 on success; on failure 0, the
    // buffer untouched, and:
    //   ERROR_INVALID_PARAMETER    a negative index; or, at an index that exists, a null buffer
    //                              or zero capacity
    //   ERROR_NO_MORE_ITEMS        the index is past the last interface (whatever the buffer)
    //   ERROR_INSUFFICIENT_BUFFER  the path and its terminator do not fit
    int32_t OstrelGetDevicePath(int32_t index, char* buffer, uint32_t capacity);

    // What the host reported of the index-th Ostrel interface in the look OstrelGetDevicePath
    // took last (its IDs, strings and location), without asking the host again; null past its
    // end or before any look. Leaves the last-error value alone.
    const HidInterfaceInfo* enumeratedInterface(int32_t index) const;

    // Opens the Ostrel interface whose path (compared without regard to case) the host reports
    // now, as its one writer: the handle holds the interface's writer lock
    // (HidConnection::lockForWriting) until it is closed, so that no other program, nor another
    // handle of this one, writes the chip meanwhile. A new handle (> 0) on success, every open a
    // handle of its own; on failure NO_DEVICE and one of these, which openFailureFor()
    // (hid_host.h) turns into the reason to show:
    //   ERROR_INVALID_PARAMETER    a null path                                   (Other)
    //   ERROR_FILE_NOT_FOUND       no Ostrel interface has that path now, or it  (Missing)
    //                              left while being opened
    //   ERROR_ACCESS_DENIED        this user may not open it                     (Permission)
    //   ERROR_SHARING_VIOLATION    someone else holds it, the system included    (Busy)
    //   ERROR_LOCK_VIOLATION       another writer holds it: a program, or a      (Busy)
    //                              handle of this library, that has it open for
    //                              writing (HidHost::lockHolder says who, where the host can)
    //   ERROR_DEVICE_NOT_CONNECTED it left as it was opened                      (Missing)
    //   any other value            the host failed otherwise                     (Other)
    int32_t OstrelOpenDevicePath(const char* path);
    // The same open for looking at the chip only: it takes no writer lock, so it succeeds while
    // a writer holds the interface (and never keeps one out), with the same results otherwise
    // (ERROR_LOCK_VIOLATION never). Its handle reads (attributes, strings, pin levels) as any
    // other; every call that would change the chip (OstrelSetDefaultRate,
    // OstrelResetToDefault, OstrelSetDeviceCfg, OstrelSetIODir, OstrelWriteIOData) fails on it
    // with ERROR_ACCESS_DENIED and sends nothing.
    int32_t openDevicePathForReading(const char* path);
    // Closes the handle, also one whose device has left. 1, or 0 with ERROR_INVALID_HANDLE.
    int32_t OstrelCloseDevice(int32_t handle);

    // The device's USB IDs and release number, as the host saw them when it was plugged in.
    // 1 on success; on failure 0, the outputs untouched, and ERROR_INVALID_HANDLE,
    // ERROR_INVALID_PARAMETER (a null output), ERROR_DEVICE_NOT_CONNECTED, or the host's reason
    // when it cannot read them (ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE).
    int32_t OstrelGetAttributes(int32_t handle, uint16_t* vendorId, uint16_t* productId,
                                uint16_t* version);
    // Input and output report lengths in bytes, report-ID byte included (65 each). Needs no
    // device: 1 also when it has left; 0 with ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER
    // (a null output).
    int32_t OstrelGetBufferLen(int32_t handle, uint16_t* inputLength, uint16_t* outputLength);
    // Read (reply wait) and write time-outs in milliseconds; 0 keeps the current value, values
    // above MAX_TIMEOUT_MS are clamped to it. Needs no device: 1 also when it has left; 0 with
    // ERROR_INVALID_HANDLE.
    int32_t OstrelSetTimeOut(int32_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);

    // The calls below talk to the chip: 1 once it has accepted the command, 0 and a reason from
    // the list at the top otherwise.

    // The serial defaults, as codes of the serial tables (baud 1-13, parity 1-4, stop bits 1-2,
    // data bits 1-4; baudAux any). A code outside its table: BadValue, ERROR_GEN_FAILURE.
    int32_t OstrelSetDefaultRate(int32_t handle, uint8_t baudCode, uint8_t parityCode,
                                 uint8_t stopBitsCode, uint8_t dataBitsCode, uint8_t baudAux);
    // Restores the factory serial defaults and identity; pins keep their state.
    int32_t OstrelResetToDefault(int32_t handle);

    // Writes the whole identity at once; the chip takes all of it or none. `maxPower` is the
    // configuration's bMaxPower in 2 mA units. Each string is `length` CP936 bytes (1-30).
    // A null string or a length outside 1-30: ERROR_INVALID_PARAMETER, nothing sent. Text that
    // is not well-formed CP936 or a maxPower above 250: BadValue, ERROR_GEN_FAILURE.
    int32_t OstrelSetDeviceCfg(int32_t handle, uint16_t vendorId, uint16_t productId,
                               uint8_t maxPower, const char* manufacturer,
                               uint8_t manufacturerLength, const char* product,
                               uint8_t productLength, const char* serialNumber,
                               uint8_t serialNumberLength);

    // Each fills `buffer` (capacity in UTF-16 units) with the zero-terminated string the chip
    // holds, cut to fit. On failure the buffer holds the empty string (when capacity > 0). A
    // null buffer or zero capacity: ERROR_INVALID_PARAMETER, nothing sent.
    int32_t OstrelGetManufacturerString(int32_t handle, char16_t* buffer, uint32_t capacity);
    int32_t OstrelGetProductString(int32_t handle, char16_t* buffer, uint32_t capacity);
    int32_t OstrelGetSerialNumberString(int32_t handle, char16_t* buffer, uint32_t capacity);

    // Pin words: bit n-1 stands for pin IOn, so bits 4-15 (gpio::PIN_BITS) are IO5-IO16; the
    // chip ignores bits 0-3. A direction bit set makes the pin an output; a level bit set drives
    // an output high (the level of an input pin is kept for when it becomes an output).
    int32_t OstrelSetIODir(int32_t handle, uint16_t directionMask);
    int32_t OstrelWriteIOData(int32_t handle, uint16_t levelMask);
    // The 32-bit level word: in bits 4-15, output pins as driven and input pins as the outside
    // world holds them. Bits 0-3 and 16-31 are 0 from a healthy chip and are passed on as they
    // come, so a caller masks with gpio::PIN_BITS. A null `levels`: ERROR_INVALID_PARAMETER,
    // nothing sent; on any failure `*levels` is left as it was.
    int32_t OstrelReadIOData(int32_t handle, uint32_t* levels);

private:
    struct OpenDevice;

    // Both opens: `forWriting` takes the writer lock.
    int32_t openPath(const char* path, bool forWriting);
    // The open device of a handle; null, and ERROR_INVALID_HANDLE when asked, if there is none.
    OpenDevice* find(int32_t handle, bool reportUnknown = true);
    // The open device of a handle that may change the chip; null, with ERROR_INVALID_HANDLE or
    // ERROR_ACCESS_DENIED (a handle opened for reading), if there is none.
    OpenDevice* findWriter(int32_t handle);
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
    // Handle and device of every open handle, in opening order: a program holds one or two, so a
    // scan beats any tree.
    std::vector<std::pair<int32_t, std::unique_ptr<OpenDevice>>> devices_;
    int32_t nextHandle_ = 1;
    std::minstd_rand sequenceSeed_;
};

// True when an enumerated collection carries the Ostrel's vendor usage.
bool isOstrelInterface(const HidInterfaceInfo& info);

} // namespace device
