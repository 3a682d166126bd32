#pragma once
// A HidHost of virtual devices: emulated Ostrel chips and foreign HID interfaces that tests and
// the virtual bench plug and unplug at will. Enumeration, probe, open, report exchange and
// device-change notices behave as the real host's do; notices are delivered from the event loop
// it is given (by default Qt's, so a QCoreApplication must exist), never from inside plug() or
// unplug().
//
// Time is simulated: the chip answers as soon as a request is written, so a reply that is not
// there will never come. A read that finds nothing fails at once with a time-out and adds the
// time-out to simulatedMs(), the time a real host would have waited.

#include "device/event_loop.h"
#include "device/hid_host.h"
#include "emulator/ostrel_chip.h"

#include <QObject>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace emulator {

using DeviceId = int;

// How lockHolder() names a connection of this host that holds a device's writer lock.
inline constexpr const char* THIS_PROGRAM = "a handle of this program";

enum class DeviceKind { Ostrel, Foreign };

// Faults of a device as the host sees it (chip faults live on OstrelChip).
enum class DeviceFault {
    RefuseOpen,         // open() fails (probe still succeeds)
    FailAttributes,     // reading the attributes fails
    VanishMidOperation, // the device is unplugged right after it takes its next output report
};

struct PlugOptions {
    std::string path;          // empty: the lowest free "/dev/hidrawN"
    bool heldBySystem = false; // probe and open are refused, as for a keyboard the system holds
};

// A foreign HID interface: reported by enumeration, but with some other usage than the Ostrel's.
struct ForeignDevice {
    uint16_t vendorId = 0x046D;
    uint16_t productId = 0xC31C;
    uint16_t usagePage = 0x0001; // generic desktop
    uint16_t usage = 0x0006;     // keyboard
    std::u16string manufacturer = u"Generic";
    std::u16string product = u"USB Keyboard";
};

struct VirtualDeviceInfo {
    DeviceId id = 0;
    DeviceKind kind = DeviceKind::Ostrel;
    std::string path;
    std::string location;
    bool heldBySystem = false;
    int openConnections = 0;
    std::shared_ptr<OstrelChip> chip; // null for a foreign device
    // Who holds its writer lock, in the words lockHolder() gives; empty when nobody does.
    std::string writer;
};

class VirtualHidHost : public QObject, public device::HidHost {
    Q_OBJECT
public:
    // Notices delivered from Qt's event loop.
    explicit VirtualHidHost(QObject* parent = nullptr);
    // Notices delivered from `loop`, which must outlive the host (ostrelctl's tests run its
    // poll(2) loop).
    explicit VirtualHidHost(device::EventLoop& loop, QObject* parent = nullptr);
    ~VirtualHidHost() override;

    // ---- HidHost --------------------------------------------------------------------------
    std::vector<device::HidInterfaceInfo> enumerate() override;
    bool probe(const std::string& path) override;
    std::unique_ptr<device::HidConnection> open(const std::string& path) override;
    // THIS_PROGRAM while a connection of this host holds the device's writer lock; the holder
    // setHeldByAnotherWriter() named while another program does; empty otherwise.
    std::string lockHolder(const std::string& path) override;
    bool subscribe(const device::DevBroadcastDeviceInterface& filter,
                   device::DeviceChangeHandler handler) override;

    // ---- The bench ------------------------------------------------------------------------
    // Plugs a chip in (it powers on and presents its stored identity) and posts an arrival.
    DeviceId plugChip(std::shared_ptr<OstrelChip> chip, const PlugOptions& options = {});
    DeviceId plugForeign(const ForeignDevice& device = {}, const PlugOptions& options = {});
    // Unplugs a device: its open connections see it gone, and a removal notice is posted
    // (preceded by a remove-pending notice when asked). False for an unknown id.
    bool unplug(DeviceId id, bool withRemovePending = false);
    // Unplugs a chip and plugs it in again at once, as a user pulling and reinserting it.
    DeviceId replug(DeviceId id);
    // Posts an arbitrary device-change notice with a bare header of the given device type.
    void raiseNotice(uint32_t eventCode, uint32_t deviceType);

    void setSubscriptionFails(bool fails) { subscriptionFails_ = fails; }
    void setDeviceFault(DeviceId id, DeviceFault fault, bool on);
    // Makes probe and open of the device fail for the given reason, with the last-error value a
    // real host leaves for it (Permission: access denied; Busy: sharing violation; Missing: not
    // found; Other: general failure), or succeed again (None). The device stays listed.
    void setOpenRefusal(DeviceId id, device::OpenFailure reason);
    // Every device is plugged into the lowest free port of the first root hub ("1-1", "1-2",
    // ...) and keeps its port when replugged; this puts it elsewhere (e.g. behind a hub, "3-1.4").
    void setLocation(DeviceId id, const std::string& location);
    // Makes another program, described as `holder` ("ostrelctl, process 4242"), hold the
    // device's writer lock, as a program that has the chip open for writing does: this host's
    // connections cannot take it, and lockHolder() names the holder. An empty holder lets it go.
    // It holds for the current plug only (the device a replug makes is another node). False for
    // an unknown id, or while a connection of this host holds the lock.
    bool setHeldByAnotherWriter(DeviceId id, const std::string& holder);
    bool deviceFault(DeviceId id, DeviceFault fault) const;

    std::vector<VirtualDeviceInfo> devices() const;
    std::shared_ptr<OstrelChip> chip(DeviceId id) const;
    int openConnectionCount() const;

    // ---- Measurement ----------------------------------------------------------------------
    uint64_t simulatedMs() const { return simulatedMs_; }
    uint64_t reportsWritten() const { return reportsWritten_; }
    uint64_t reportsRead() const { return reportsRead_; }
    // Output reports that reached foreign devices (the library must never send any).
    uint64_t reportsToForeignDevices() const { return reportsToForeign_; }

signals:
    // Something a bench would show changed: a device came or went, was opened or closed, or a
    // chip took a report.
    void changed();

private:
    struct Device;
    class Connection;
    friend class Connection;

    DeviceId plug(std::shared_ptr<Device> device, const PlugOptions& options);
    std::string freePath() const;
    std::string freeLocation() const;
    std::shared_ptr<Device> findByPath(const std::string& path) const;
    std::shared_ptr<Device> findById(DeviceId id) const;
    void postNotice(uint32_t eventCode, uint32_t deviceType, const std::string& path);
    void deliverOutput(Device& device, std::span<const uint8_t, device::REPORT_SIZE> report);

    std::unique_ptr<device::EventLoop> ownLoop_; // Qt's, when no loop is given
    device::EventLoop& loop_;
    // Notices posted on a loop the host may not outlive see that it has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<device::DeviceChangeHandler> handlers_;
    bool subscriptionFails_ = false;
    DeviceId nextId_ = 1;
    uint64_t simulatedMs_ = 0;
    uint64_t reportsWritten_ = 0;
    uint64_t reportsRead_ = 0;
    uint64_t reportsToForeign_ = 0;
};

} // namespace emulator
