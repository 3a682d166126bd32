/*
 * Keeps a list of virtual devices in step with the host that they are plugged into. Devices enter
 * either through the add methods, which name, store and plug them, or through sync(), which
 * compares the list with the host's own and adopts what it does not know. The optional id ties the
 * two sides together: it is set while an entry is plugged and empty otherwise. Entries are
 * appended and not erased, so an index stays valid once it has been handed out. A busy flag keeps
 * sync() out while a plug or unplug is half done.
 */
#include "bench_devices.h"

#include <algorithm>

namespace bench {

namespace {

const QString CHIP_NAME = QStringLiteral("Ostrel 芯片");
const QString HELD_CHIP_NAME = QStringLiteral("系统占用的 Ostrel");
const QString KEYBOARD_NAME = QStringLiteral("USB 键盘");
const QString OTHER_FOREIGN_NAME = QStringLiteral("HID 设备");

} // namespace

BenchDevices::BenchDevices(emulator::VirtualHidHost& host) : host_(host) {}

std::size_t BenchDevices::addChip(const QString& name, std::shared_ptr<emulator::OstrelChip> chip,
                                  bool heldBySystem) {
    BenchDevice device;
    device.name = name;
    device.kind = emulator::DeviceKind::Ostrel;
    // A null chip asks for a newly made one, which is how addNewChip() and addHeldChip() get
    // theirs.
    device.chip = chip ? std::move(chip) : std::make_shared<emulator::OstrelChip>();
    device.heldBySystem = heldBySystem;
    return add(std::move(device));
}

std::size_t BenchDevices::addForeign(const QString& name, const emulator::ForeignDevice& foreign) {
    BenchDevice device;
    device.name = name;
    device.kind = emulator::DeviceKind::Foreign;
    device.foreign = foreign;
    return add(std::move(device));
}

std::size_t BenchDevices::addNewChip() {
    return addChip(nextName(CHIP_NAME, emulator::DeviceKind::Ostrel, false), nullptr);
}

std::size_t BenchDevices::addNewForeign() {
    return addForeign(nextName(KEYBOARD_NAME, emulator::DeviceKind::Foreign, false));
}

std::size_t BenchDevices::addHeldChip() {
    return addChip(nextName(HELD_CHIP_NAME, emulator::DeviceKind::Ostrel, true), nullptr, true);
}

void BenchDevices::addStartingDevices() {
    addNewChip();
    addNewChip();
    addNewForeign();
}

// The entry is stored before it is plugged, because plug() works on an index and writes the id
// into the stored entry.
std::size_t BenchDevices::add(BenchDevice device) {
    devices_.push_back(std::move(device));
    const std::size_t index = devices_.size() - 1;
    plug(index);
    return index;
}

// Counts the entries of the same kind and held state that carry this base name, then numbers the
// new one after them. With two ordinary chips listed the next gets 3. The first keyboard keeps the
// bare name and the second gets 2.
QString BenchDevices::nextName(const QString& base, emulator::DeviceKind kind,
                               bool heldBySystem) const {
    // Devices named after the same base (a keyboard and another HID device are not alike).
    const auto alike = std::count_if(devices_.begin(), devices_.end(), [&](const auto& device) {
        return device.kind == kind && device.heldBySystem == heldBySystem &&
               (device.name == base || device.name.startsWith(base + QLatin1Char(' ')));
    });
    // Numbered chips count from 1; the first of the other kinds goes without a number.
    if (kind == emulator::DeviceKind::Ostrel && !heldBySystem) {
        return base + QStringLiteral(" %1").arg(alike + 1);
    }
    return alike == 0 ? base : base + QStringLiteral(" %1").arg(alike + 1);
}

bool BenchDevices::plug(std::size_t index) {
    if (index >= devices_.size() || devices_[index].id) {
        return false;
    }
    BenchDevice& device = devices_[index];
    const emulator::PlugOptions options{.path = {}, .heldBySystem = device.heldBySystem};
    // Until the host returns, the entry has no id. A sync() run from a host notification in that
    // gap would not recognise a foreign device and would list it a second time.
    busy_ = true;
    // The chip pointer, not the kind, decides which call is made. The same chip object is handed
    // over on each plug, so its contents survive a replug.
    device.id = device.chip ? host_.plugChip(device.chip, options)
                            : host_.plugForeign(device.foreign, options);
    busy_ = false;
    return true;
}

bool BenchDevices::unplug(std::size_t index) {
    if (index >= devices_.size() || !devices_[index].id) {
        return false;
    }
    busy_ = true;
    host_.unplug(*devices_[index].id);
    busy_ = false;
    // The id is dropped after the host call, which still needs it.
    devices_[index].id.reset();
    return true;
}

// Runs in two passes: first it clears the ids that the host no longer lists, then it matches each
// device on the host to an entry or adds one.
bool BenchDevices::sync() {
    if (busy_) {
        return false;
    }
    const auto plugged = host_.devices();
    const auto onHost = [&plugged](emulator::DeviceId id) {
        return std::any_of(plugged.begin(), plugged.end(),
                           [id](const auto& info) { return info.id == id; });
    };
    // Must come before the matching below, which accepts a known chip only if its entry has no id.
    // If a chip left as id 4 and came back as id 5 between two calls, this clears the 4 so that
    // its entry can take the 5.
    for (auto& device : devices_) {
        if (device.id && !onHost(*device.id)) {
            device.id.reset();
        }
    }
    bool added = false;
    for (const auto& info : plugged) {
        const auto known = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const auto& device) { return device.id == info.id; });
        if (known != devices_.end()) {
            continue;
        }
        // A chip the roster already knows (plugged in again by someone else) keeps its row.
        const auto same = std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) {
            // A device reported without a chip cannot match, so a foreign one under an unknown id
            // gets a new entry.
            return info.chip && device.chip == info.chip && !device.id;
        });
        if (same != devices_.end()) {
            same->id = info.id;
            same->heldBySystem = info.heldBySystem;
            continue;
        }
        BenchDevice device;
        device.kind = info.kind;
        device.chip = info.chip;
        device.heldBySystem = info.heldBySystem;
        device.id = info.id;
        // The host does not tell a foreign device's descriptors; plugged again from the bench
        // it comes back as the default keyboard.
        device.name = info.kind == emulator::DeviceKind::Foreign
                          ? nextName(OTHER_FOREIGN_NAME, info.kind, info.heldBySystem)
                          : nextName(info.heldBySystem ? HELD_CHIP_NAME : CHIP_NAME, info.kind,
                                     info.heldBySystem);
        devices_.push_back(std::move(device));
        added = true;
    }
    return added;
}

std::optional<emulator::VirtualDeviceInfo> BenchDevices::hostView(std::size_t index) const {
    if (index >= devices_.size() || !devices_[index].id) {
        return std::nullopt;
    }
    for (const auto& info : host_.devices()) {
        if (info.id == *devices_[index].id) {
            return info;
        }
    }
    // Reached when the host has already dropped the device but sync() has not yet cleared its id.
    return std::nullopt;
}

} // namespace bench
