/*
 * Emulates a HID host in memory, with devices that calls plug in, list, open, disturb and pull
 * out. A written report goes straight through deliverOutput to the chip, and its answers are
 * queued on the open connections before the write returns, so a read finds them at once or not at
 * all. Device-change notices take the other way: they are posted to the event loop and reach
 * subscribers later. The host's list and the open connections share each device's record, so a
 * connection outlives an unplug and then reports the device as gone. Failures leave a last-error
 * value as the real hosts do.
 */
#include "virtual_hid_host.h"

#include "device/last_error.h"
#include "device/qt_event_loop.h"

#include <algorithm>
#include <array>

namespace emulator {

using namespace device;

namespace {
constexpr std::size_t MAX_QUEUED_REPORTS = 64;
// Sizes the fault array, so VanishMidOperation must stay the highest enumerator: one placed after
// it would index past the array's end.
constexpr std::size_t DEVICE_FAULTS = std::size_t(DeviceFault::VanishMidOperation) + 1;

uint32_t lastErrorForRefusal(OpenFailure reason) {
    switch (reason) {
    case OpenFailure::None:
        return ERROR_SUCCESS;
    case OpenFailure::Permission:
        return ERROR_ACCESS_DENIED;
    case OpenFailure::Busy:
        return ERROR_SHARING_VIOLATION;
    case OpenFailure::Missing:
        return ERROR_FILE_NOT_FOUND;
    case OpenFailure::Other:
        break;
    }
    return ERROR_GEN_FAILURE;
}

// The lowest number from 1 up that is not in `used`.
std::size_t lowestFree(const std::vector<std::size_t>& used) {
    // Counting starts at 1, not 0: {1, 2, 4} gives 3 and an empty list gives 1.
    std::size_t number = 1;
    while (std::find(used.begin(), used.end(), number) != used.end()) {
        ++number;
    }
    return number;
}
} // namespace

// One plugged device, owned jointly by devices_ and by each connection open on it. Whether `chip`
// is set decides how it is treated: without one, the identity comes from `foreign` and reports are
// only counted. `connections` holds plain pointers that do not own; a connection enters itself
// when constructed and removes itself when destroyed.
struct VirtualHidHost::Device {
    DeviceId id = 0;
    DeviceKind kind = DeviceKind::Ostrel;
    std::string path;
    std::string location;
    bool heldBySystem = false;
    OpenFailure refusal = OpenFailure::None;
    bool plugged = true;
    std::shared_ptr<OstrelChip> chip;
    ForeignDevice foreign;
    std::array<bool, DEVICE_FAULTS> faults{};
    std::vector<Connection*> connections;
    // The writer lock: the connection of this host that holds it, or the program that does.
    const Connection* writer = nullptr;
    // Empty when no outside program holds the lock. At most one of `writer` and `otherWriter` is
    // set, since lockForWriting and setHeldByAnotherWriter each refuse while the other's is.
    std::string otherWriter;

    bool fault(DeviceFault f) const { return faults[static_cast<std::size_t>(f)]; }
};

// An open interface as its caller holds it. It works while live(); afterwards writes, attribute
// queries and locking fail with ERROR_DEVICE_NOT_CONNECTED, while input reports already queued can
// still be read.
class VirtualHidHost::Connection : public HidConnection {
public:
    Connection(VirtualHidHost* host, std::shared_ptr<Device> device)
        : host_(host), device_(std::move(device)) {
        device_->connections.push_back(this);
    }

    ~Connection() override {
        // Must go first: deliverOutput writes through these pointers, and whoever answers
        // changed() by counting connections should find this one already gone.
        std::erase(device_->connections, this);
        // Closing is what gives the writer lock back; there is no separate unlock.
        if (device_->writer == this) {
            device_->writer = nullptr;
        }
        // A bench shows how often each device is open: closing counts as a change.
        if (host_ != nullptr) {
            emit host_->changed();
        }
    }

    void detachHost() { host_ = nullptr; }
    // Like hidraw, a reader keeps at most 64 input reports; newer ones are dropped until it
    // reads some.
    void receive(const Report& report) {
        if (input_.size() < MAX_QUEUED_REPORTS) {
            input_.push_back(report);
        }
    }

    bool attributes(HidAttributes& out) override {
        if (!live()) {
            setLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        if (device_->fault(DeviceFault::FailAttributes)) {
            setLastError(ERROR_GEN_FAILURE);
            return false;
        }
        if (device_->chip) {
            // The identity as of the last power-on, so one stored in the chip since then does not
            // show until it is plugged in again.
            const auto identity = device_->chip->presentedIdentity();
            out = {identity.vendorId, identity.productId, device_->chip->releaseNumber()};
        } else {
            out = {device_->foreign.vendorId, device_->foreign.productId, 0x0100};
        }
        return true;
    }

    // Completes at once, so the timeout goes unused. It succeeds even when the device is a foreign
    // one that ignores the report, or when VanishMidOperation pulls the device out during the
    // call; in that case the next read on an empty queue returns Gone.
    bool writeReport(std::span<const uint8_t, REPORT_SIZE> report, int) override {
        if (!live()) {
            setLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        ++host_->reportsWritten_;
        host_->deliverOutput(*device_, report);
        return true;
    }

    // As hidraw's flock(2): one connection at a time, and none while another program holds it.
    bool lockForWriting() override {
        if (!live()) {
            setLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        // Taking the lock again on the connection that holds it succeeds and changes nothing, so
        // no signal is sent.
        if (device_->writer == this) {
            return true;
        }
        if (device_->writer != nullptr || !device_->otherWriter.empty()) {
            setLastError(ERROR_LOCK_VIOLATION);
            return false;
        }
        device_->writer = this;
        emit host_->changed();
        return true;
    }

    // Never sleeps. With nothing queued, a timeout of 250 adds 250 to simulatedMs_ and returns
    // Timeout immediately; a negative timeout adds 0.
    ReadStatus readReport(std::span<uint8_t, REPORT_SIZE> report, int timeoutMs) override {
        // The queue is looked at before live(), so answers that arrived before an unplug are still
        // handed out, and Gone comes only once it is empty. That is also why host_ is tested
        // before counting here, but not further down, where live() has vouched for it.
        if (!input_.empty()) {
            std::copy(input_.front().begin(), input_.front().end(), report.begin());
            input_.pop_front();
            if (host_ != nullptr) {
                ++host_->reportsRead_;
            }
            return ReadStatus::Ok;
        }
        if (!live()) {
            return ReadStatus::Gone;
        }
        // The chip answers the moment it is asked: what is not here now never comes.
        host_->simulatedMs_ += static_cast<uint64_t>(std::max(timeoutMs, 0));
        return ReadStatus::Timeout;
    }

private:
    bool live() const { return host_ != nullptr && device_->plugged; }

    VirtualHidHost* host_;
    std::shared_ptr<Device> device_;
    std::deque<Report> input_;
};

// loop_ is bound to the loop that ownLoop_ owns, so ownLoop_ has to be declared before loop_ in
// the class: members are initialized in declaration order.
VirtualHidHost::VirtualHidHost(QObject* parent)
    : QObject(parent), ownLoop_(std::make_unique<device::QtEventLoop>()), loop_(*ownLoop_) {}

// The caller's loop is only borrowed and has to stay valid for as long as this host posts notices
// to it.
VirtualHidHost::VirtualHidHost(device::EventLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop) {}

// Callers own their connections and may keep them longer than the host. Those of the devices still
// listed are cut off here, so that they fail as not connected and send no signal on closing.
VirtualHidHost::~VirtualHidHost() {
    for (const auto& device : devices_) {
        device->plugged = false;
        for (Connection* connection : device->connections) {
            connection->detachHost();
        }
    }
}

// Lists devices in the order they were plugged in, including those the system holds or that refuse
// to open: only probe and open tell these apart. A foreign device's serial number stays empty.
std::vector<HidInterfaceInfo> VirtualHidHost::enumerate() {
    std::vector<HidInterfaceInfo> list;
    list.reserve(devices_.size());
    for (const auto& device : devices_) {
        HidInterfaceInfo info;
        info.path = device->path;
        info.location = device->location;
        if (device->chip) {
            const auto identity = device->chip->presentedIdentity();
            info.vendorId = identity.vendorId;
            info.productId = identity.productId;
            info.releaseNumber = device->chip->releaseNumber();
            info.usagePage = protocol::OSTREL_USAGE_PAGE;
            info.usage = protocol::OSTREL_USAGE;
            info.manufacturer = identity.manufacturer;
            info.product = identity.product;
            info.serialNumber = identity.serialNumber;
        } else {
            info.vendorId = device->foreign.vendorId;
            info.productId = device->foreign.productId;
            info.releaseNumber = 0x0100;
            info.usagePage = device->foreign.usagePage;
            info.usage = device->foreign.usage;
            info.manufacturer = device->foreign.manufacturer;
            info.product = device->foreign.product;
        }
        list.push_back(std::move(info));
    }
    return list;
}

// Gives the same answers as open in the same order (missing, held by the system, refused) but
// opens nothing. It does not consult the RefuseOpen fault.
bool VirtualHidHost::probe(const std::string& path) {
    const auto device = findByPath(path);
    if (!device) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (device->heldBySystem) {
        setLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    if (device->refusal != OpenFailure::None) {
        setLastError(lastErrorForRefusal(device->refusal));
        return false;
    }
    // Clears what an earlier failure left, so that a caller reading the last error after a success
    // does not see a stale value.
    setLastError(ERROR_SUCCESS);
    return true;
}

std::unique_ptr<HidConnection> VirtualHidHost::open(const std::string& path) {
    const auto device = findByPath(path);
    if (!device) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (device->heldBySystem) {
        setLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    if (device->refusal != OpenFailure::None) {
        setLastError(lastErrorForRefusal(device->refusal));
        return nullptr;
    }
    // Only here, not in probe: a device with this fault looks usable when probed and then fails to
    // open with access denied.
    if (device->fault(DeviceFault::RefuseOpen)) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    setLastError(ERROR_SUCCESS);
    auto connection = std::make_unique<Connection>(this, device);
    // Sent after construction, when the new connection is already in the device's list and is
    // counted.
    emit changed();
    return connection;
}

// Empty both when the lock is free and when no device has this path.
std::string VirtualHidHost::lockHolder(const std::string& path) {
    const auto device = findByPath(path);
    if (!device) {
        return {};
    }
    return device->writer != nullptr ? THIS_PROGRAM : device->otherWriter;
}

bool VirtualHidHost::subscribe(const DevBroadcastDeviceInterface& filter,
                               DeviceChangeHandler handler) {
    // An empty handler is turned away here because postNotice calls the stored ones without
    // testing them.
    if (subscriptionFails_ || !isValidInterfaceFilter(filter) || !handler) {
        setLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Notices concern HID interfaces only; another class subscribes but hears nothing.
    if (filter.dbcc_classguid == HID_INTERFACE_CLASS) {
        handlers_.push_back(std::move(handler));
    }
    return true;
}

DeviceId VirtualHidHost::plugChip(std::shared_ptr<OstrelChip> chip, const PlugOptions& options) {
    auto device = std::make_shared<Device>();
    device->kind = DeviceKind::Ostrel;
    device->chip = chip ? std::move(chip) : std::make_shared<OstrelChip>();
    // Powering on before the device is listed makes the chip present the identity it stores now;
    // enumerate reads that presented identity.
    device->chip->powerOn();
    return plug(std::move(device), options);
}

DeviceId VirtualHidHost::plugForeign(const ForeignDevice& foreign, const PlugOptions& options) {
    auto device = std::make_shared<Device>();
    device->kind = DeviceKind::Foreign;
    device->foreign = foreign;
    return plug(std::move(device), options);
}

// Path and location are chosen while the device is not yet in devices_, so the searches for free
// ones see only the others. A path given in the options is taken as it stands.
DeviceId VirtualHidHost::plug(std::shared_ptr<Device> device, const PlugOptions& options) {
    device->id = nextId_++;
    device->path = options.path.empty() ? freePath() : options.path;
    device->location = freeLocation();
    device->heldBySystem = options.heldBySystem;
    device->plugged = true;
    devices_.push_back(device);
    // Only posted, so subscribers hear of the device after this call, when it can already be
    // enumerated and opened.
    postNotice(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, device->path);
    emit changed();
    return device->id;
}

// Returns false for an unknown ID and posts nothing. Connections stay open on the removed device
// but are no longer live.
bool VirtualHidHost::unplug(DeviceId id, bool withRemovePending) {
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [id](const auto& device) { return device->id == id; });
    if (it == devices_.end()) {
        return false;
    }
    // A copy of the shared pointer, not a reference into the list: the erase below invalidates
    // `it` and may drop the last other owner, while the path is still needed for the notices.
    const auto device = *it;
    devices_.erase(it);
    device->plugged = false;
    if (withRemovePending) {
        postNotice(DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, device->path);
    }
    postNotice(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, device->path);
    emit changed();
    return true;
}

// Returns the new ID, or 0 when `id` is unknown; the old ID finds nothing afterwards. The chip or
// foreign description, the system hold and the location carry over. Faults, open refusal and an
// outside writer do not, and connections opened before stay dead.
DeviceId VirtualHidHost::replug(DeviceId id) {
    const auto device = findById(id);
    if (!device) {
        return 0;
    }
    PlugOptions options;
    options.heldBySystem = device->heldBySystem;
    // Must come before plugging in again, so that the old path is free: with hidraw0, 1 and 2 in
    // use, replugging the middle one gives hidraw1 again.
    unplug(id);
    const DeviceId again =
        device->chip ? plugChip(device->chip, options) : plugForeign(device->foreign, options);
    // Pulled and put back into the same port (before anyone can have looked: notices wait for
    // the event loop).
    findById(again)->location = device->location;
    return again;
}

// Posts a notice tied to no device: the name is empty and nothing in the list changes, though the
// class is still the HID one.
void VirtualHidHost::raiseNotice(uint32_t eventCode, uint32_t deviceType) {
    postNotice(eventCode, deviceType, {});
}

void VirtualHidHost::setDeviceFault(DeviceId id, DeviceFault fault, bool on) {
    if (const auto device = findById(id)) {
        device->faults[static_cast<std::size_t>(fault)] = on;
        emit changed();
    }
}

// Affects later probes and opens only; connections already open go on working.
void VirtualHidHost::setOpenRefusal(DeviceId id, OpenFailure reason) {
    if (const auto device = findById(id)) {
        device->refusal = reason;
        emit changed();
    }
}

void VirtualHidHost::setLocation(DeviceId id, const std::string& location) {
    if (const auto device = findById(id)) {
        device->location = location;
        emit changed();
    }
}

// An empty `holder` lets the outside program's lock go. Fails for an unknown ID and while a
// connection of this host holds the lock.
bool VirtualHidHost::setHeldByAnotherWriter(DeviceId id, const std::string& holder) {
    const auto device = findById(id);
    if (!device || device->writer != nullptr) {
        return false;
    }
    device->otherWriter = holder;
    emit changed();
    return true;
}

bool VirtualHidHost::deviceFault(DeviceId id, DeviceFault fault) const {
    const auto device = findById(id);
    return device && device->fault(fault);
}

std::vector<VirtualDeviceInfo> VirtualHidHost::devices() const {
    std::vector<VirtualDeviceInfo> list;
    for (const auto& device : devices_) {
        list.push_back({device->id, device->kind, device->path, device->location,
                        device->heldBySystem, static_cast<int>(device->connections.size()),
                        device->chip,
                        device->writer != nullptr ? THIS_PROGRAM : device->otherWriter});
    }
    return list;
}

// Null for a foreign device as well as for an unknown ID.
std::shared_ptr<OstrelChip> VirtualHidHost::chip(DeviceId id) const {
    const auto device = findById(id);
    return device ? device->chip : nullptr;
}

// Counts connections of devices still plugged in; those left open on an unplugged device are not
// included.
int VirtualHidHost::openConnectionCount() const {
    int count = 0;
    for (const auto& device : devices_) {
        count += static_cast<int>(device->connections.size());
    }
    return count;
}

std::string VirtualHidHost::freePath() const {
    // Like the kernel's minor numbers: the lowest one not in use.
    static constexpr std::string_view PREFIX = "/dev/hidraw";
    // One entry more than there are devices, so at least one always stays false and the search
    // below finds it. With hidraw0 and hidraw2 plugged in, the three entries are true, false,
    // true, and the result is hidraw1.
    std::vector<bool> used(devices_.size() + 1, false);
    for (const auto& device : devices_) {
        const std::string_view path = device->path;
        if (!path.starts_with(PREFIX) || path.size() == PREFIX.size()) {
            continue;
        }
        std::size_t number = 0;
        bool digits = true;
        for (const char c : path.substr(PREFIX.size())) {
            digits = digits && c >= '0' && c <= '9';
            number = number * 10 + static_cast<std::size_t>(c - '0');
            // Stopping at the first number too large for the table loses nothing, as the free
            // number is always smaller, and keeps a long run of digits from overflowing.
            if (!digits || number >= used.size()) {
                break;
            }
        }
        if (digits && number < used.size()) {
            used[number] = true;
        }
    }
    const auto free = std::find(used.begin(), used.end(), false);
    return std::string(PREFIX) + std::to_string(free - used.begin());
}

std::string VirtualHidHost::freeLocation() const {
    // Every device in a port of its own on the first root hub, as "1-1", "1-2", ...
    static constexpr std::string_view PREFIX = "1-";
    // Only plain ports such as "1-3" count; "1-1.2" or any other form a caller has set is passed
    // over. At most five digits are accepted, which keeps std::stoul within its range. Ports 1-1
    // and 1-3 in use give "1-2".
    std::vector<std::size_t> used;
    for (const auto& device : devices_) {
        const std::string_view location = device->location;
        if (location.starts_with(PREFIX) && location.size() > PREFIX.size() &&
            location.find_first_not_of("0123456789", PREFIX.size()) == std::string_view::npos &&
            location.size() - PREFIX.size() < 6) {
            used.push_back(std::stoul(std::string(location.substr(PREFIX.size()))));
        }
    }
    return std::string(PREFIX) + std::to_string(lowestFree(used));
}

std::shared_ptr<VirtualHidHost::Device> VirtualHidHost::findByPath(const std::string& path) const {
    // The first match wins, so a path should be in use only once.
    for (const auto& device : devices_) {
        if (device->path == path) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<VirtualHidHost::Device> VirtualHidHost::findById(DeviceId id) const {
    for (const auto& device : devices_) {
        if (device->id == id) {
            return device;
        }
    }
    return nullptr;
}

void VirtualHidHost::postNotice(uint32_t eventCode, uint32_t deviceType, const std::string& path) {
    DeviceInterfaceNotice notice;
    notice.record.header.dbch_size = sizeof(DevBroadcastDeviceInterface);
    notice.record.header.dbch_devicetype = deviceType;
    notice.record.dbcc_classguid = HID_INTERFACE_CLASS;
    notice.name = path;
    // The notice is captured by value, as it must last until the loop runs the call. The weak
    // pointer expires with the host; testing it first keeps a late call from touching a destroyed
    // `this`.
    loop_.post([this, alive = std::weak_ptr<bool>(alive_), eventCode, notice] {
        if (alive.expired()) {
            return;
        }
        // A handler may subscribe again or plug devices; walk a copy.
        const auto handlers = handlers_;
        for (const auto& handler : handlers) {
            handler(eventCode, notice.header());
        }
    });
}

// Runs entirely inside the write. The caller's connection shares ownership of `device`, which
// keeps the reference valid even when the unplug below takes it off the list.
void VirtualHidHost::deliverOutput(Device& device, std::span<const uint8_t, REPORT_SIZE> report) {
    if (!device.chip) {
        ++reportsToForeign_;
        return;
    }
    const auto replies = device.chip->handleOutputReport(report);
    // Tested after the chip has handled the report: the command may have taken effect, but its
    // answers are dropped, as when a device is pulled before it can reply. unplug sends changed()
    // itself, hence the early return.
    if (device.fault(DeviceFault::VanishMidOperation)) {
        unplug(device.id);
        return;
    }
    // Like hidraw, every open connection of the interface receives each input report.
    for (Connection* connection : device.connections) {
        for (const auto& reply : replies) {
            connection->receive(reply);
        }
    }
    emit changed();
}

} // namespace emulator
