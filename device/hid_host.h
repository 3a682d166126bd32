#pragma once
// The host's HID subsystem as the bridge library sees it: which HID interfaces exist, probing and
// opening one, exchanging 64-byte reports with it, and notices of interfaces arriving and leaving.
// LinuxHidHost implements it over hidraw and udev; emulator::VirtualHidHost over virtual devices.

#include "win_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace device {

// Size of the chip's input and output reports, without the report-ID byte.
inline constexpr std::size_t REPORT_SIZE = 64;

// One top-level collection of a HID interface, as enumeration reports it. An interface whose
// report descriptor has several top-level collections appears once for each.
struct HidInterfaceInfo {
    std::string path;     // e.g. "/dev/hidraw3"
    std::string location; // USB bus and port path, e.g. "1-4.2"; empty without a USB parent
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t releaseNumber = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
};

struct HidAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

enum class ReadStatus {
    Ok,      // one report was read
    Timeout, // nothing arrived within the time-out
    Gone,    // the device has left
    Error,   // any other failure
};

// Why an interface could not be probed or opened, as a caller tells the user.
enum class OpenFailure {
    None,       // it opened
    Permission, // this user may not open it (EACCES, EPERM)
    Busy,       // held by someone else: the system (EBUSY), or another writer of the chip
    Missing,    // no such interface, or it has left (ENOENT, ENODEV)
    Other,      // any other failure
};

// The reason a last-error value left by a failed probe or open stands for; None for
// ERROR_SUCCESS.
OpenFailure openFailureFor(uint32_t lastError);

// An open HID interface. Dropping it closes it.
class HidConnection {
public:
    virtual ~HidConnection() = default;

    // Attributes of the interface as the host sees them (IDs and release of the device). False and
    // a last-error value when they cannot be read.
    virtual bool attributes(HidAttributes& out) = 0;

    // Sends one output report of exactly REPORT_SIZE bytes. False (and a last-error value) when
    // the device is gone or the write does not complete within the time-out.
    virtual bool writeReport(std::span<const uint8_t, REPORT_SIZE> report, int timeoutMs) = 0;

    // Waits up to `timeoutMs` for one input report. Reports shorter than REPORT_SIZE are
    // zero-padded; longer ones are cut.
    virtual ReadStatus readReport(std::span<uint8_t, REPORT_SIZE> report, int timeoutMs) = 0;

    // Takes the interface's writer lock for this connection, without waiting: one connection at
    // a time, in this program or any other, may hold it, so that two programs never write one
    // chip at once. It is held until the connection is dropped (a program that ends, however it
    // ends, drops it too); taking it again on the connection that holds it succeeds. Readers
    // take no lock, and a held interface stays open to them. False and a last-error value when
    // it cannot be taken: ERROR_LOCK_VIOLATION while another connection holds it
    // (HidHost::lockHolder tells who, where the host can), ERROR_DEVICE_NOT_CONNECTED when the
    // device has left, anything else when the host failed otherwise.
    //
    // The hosts' connections take a real lock (flock(2) on the hidraw node, a named mutex on
    // Windows, the emulator's own); one that wraps another passes it through. No default: a
    // connection that forgot it would let a second writer in without a word.
    virtual bool lockForWriting() = 0;
};

// Receives device-change notices on the user-interface thread: the event code (DBT_*) and the
// notice, whose header's device type tells what kind of device it concerns.
using DeviceChangeHandler = std::function<void(uint32_t eventCode, const DevBroadcastHdr* notice)>;

class HidHost {
public:
    virtual ~HidHost() = default;

    // Every HID top-level collection currently present, in the host's order.
    virtual std::vector<HidInterfaceInfo> enumerate() = 0;

    // Opens the path for reading and writing and releases it at once. False, with the reason in
    // the last-error value, when it cannot be opened (missing, held by the system, refused).
    virtual bool probe(const std::string& path) = 0;

    // The same probe, with the reason it failed. Every host leaves its reason in the last-error
    // value, so the reason is read from there in one place for them all.
    OpenFailure probeFailure(const std::string& path);

    // Opens the interface at `path` (exactly as enumeration reported it), or nullptr with a
    // last-error value (openFailureFor tells its reason).
    virtual std::unique_ptr<HidConnection> open(const std::string& path) = 0;

    // Opens an interface as enumerate() reported it a moment ago, taking the entry as it stands
    // instead of asking the host again (an enumeration costs far more than an open). The same
    // results and last-error values as open(info.path), which is what a host without a cheaper
    // way does.
    virtual std::unique_ptr<HidConnection> openEnumerated(const HidInterfaceInfo& info);

    // Who holds the writer lock (HidConnection::lockForWriting) of the interface at `path`, in
    // words, e.g. "ostrelctl, process 1234"; empty when nobody does or the host cannot tell.
    // Asked after a lock was refused, the holder may have let go meanwhile: the answer is what
    // the host sees now.
    virtual std::string lockHolder(const std::string& path);

    // Subscribes to arrival and removal notices of the device-interface class the filter names.
    // The filter must be a zeroed DevBroadcastDeviceInterface of size 32 and device type
    // DBT_DEVTYP_DEVICEINTERFACE. Returns false when the subscription cannot be made. The
    // subscription lasts as long as the host.
    virtual bool subscribe(const DevBroadcastDeviceInterface& filter,
                           DeviceChangeHandler handler) = 0;
};

// A notice as a host delivers it: the interface record followed by its path.
struct DeviceInterfaceNotice {
    DevBroadcastDeviceInterface record;
    std::string name;

    const DevBroadcastHdr* header() const { return &record.header; }
};

// The interface path a device-interface notice from a host carries (every host delivers its
// notices as a DeviceInterfaceNotice); empty for no notice or one of another device type.
std::string noticePath(const DevBroadcastHdr* notice);

// True when a subscription filter is well-formed (size 32, device-interface type).
bool isValidInterfaceFilter(const DevBroadcastDeviceInterface& filter);

} // namespace device
