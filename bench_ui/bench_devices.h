#pragma once
// The bench's roster of virtual devices. The host forgets a device once it is unplugged; the
// roster keeps it (a chip keeps its flash), so that it can be plugged in again, and it gives each
// device the name a technician would write on its label.
//
// The roster follows the host: after sync(), a device that left by itself (it vanished in the
// middle of an operation, or someone else unplugged it) is unplugged here too, and a device
// plugged behind the roster's back is listed.

#include "emulator/virtual_hid_host.h"

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace bench {

struct BenchDevice {
    QString name;
    emulator::DeviceKind kind = emulator::DeviceKind::Ostrel;
    std::shared_ptr<emulator::OstrelChip> chip; // null for a foreign device
    emulator::ForeignDevice foreign;            // its descriptors, for a foreign device
    bool heldBySystem = false;
    std::optional<emulator::DeviceId> id; // set while plugged
};

class BenchDevices {
public:
    explicit BenchDevices(emulator::VirtualHidHost& host);

    // Each lists a device, plugs it in and returns its index.
    std::size_t addChip(const QString& name, std::shared_ptr<emulator::OstrelChip> chip,
                        bool heldBySystem = false);
    std::size_t addForeign(const QString& name, const emulator::ForeignDevice& foreign = {});
    // The same, named in turn: "Ostrel 芯片 3", "USB 键盘 2", "系统占用的 Ostrel".
    std::size_t addNewChip();
    std::size_t addNewForeign();
    std::size_t addHeldChip();
    // What the bench program starts with: two chips and a USB keyboard ("Ostrel 芯片 1",
    // "Ostrel 芯片 2", "USB 键盘").
    void addStartingDevices();

    // False when the index is out of range, or the device already is (or is not) plugged.
    bool plug(std::size_t index);
    bool unplug(std::size_t index);

    // Takes in what the host did by itself since the last call; true when devices were added
    // to the list. Does nothing while a plug or unplug of the roster's own is under way (the
    // host reports those before they return).
    bool sync();

    std::size_t size() const { return devices_.size(); }
    const BenchDevice& operator[](std::size_t index) const { return devices_[index]; }
    // The host's view of a listed device while it is plugged.
    std::optional<emulator::VirtualDeviceInfo> hostView(std::size_t index) const;

    emulator::VirtualHidHost& host() const { return host_; }

private:
    std::size_t add(BenchDevice device);
    QString nextName(const QString& base, emulator::DeviceKind kind, bool heldBySystem) const;

    emulator::VirtualHidHost& host_;
    std::vector<BenchDevice> devices_;
    bool busy_ = false;
};

} // namespace bench
