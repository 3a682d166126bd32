#pragma once
// The device list of the configuration dialog and the plug events that rebuild it.
//
// The list holds every interface the bridge library reports whose path can be opened for reading
// and writing, upper-cased. Each path is inserted at the top, so the list stands in the reverse of
// the library's order; it is never sorted and duplicates stay.

#include "hid_host.h"
#include "win_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace device {

class OstrelLibrary;

// Size of the path buffer each lookup fills, terminating zero included.
inline constexpr std::size_t DEVICE_PATH_CAPACITY = 1024;

// Codes a plug event carries.
inline constexpr uint32_t PLUG_REMOVED = 0;
inline constexpr uint32_t PLUG_REMOVE_PENDING = 1;
inline constexpr uint32_t PLUG_ARRIVED = 3;

// OstrelGetDevicePath's shape: index, buffer, capacity; nonzero when the buffer holds a path.
using PathLookup = std::function<int32_t(int32_t index, char* buffer, uint32_t capacity)>;
// Opens a path for reading and writing and releases it; false when it cannot be opened.
using PathProbe = std::function<bool(const std::string& path)>;
// Puts one upper-cased path (CP936 bytes) at the top of the list.
using InsertAtTop = std::function<void(std::string_view path)>;

// One enumeration. The last-error value is cleared, then indices 0, 1, 2, ... are looked up until
// the last-error value read after a pass is ERROR_NO_MORE_ITEMS. A path whose lookup succeeds is
// probed exactly as returned; if the probe succeeds it is upper-cased and inserted. A failed lookup
// or probe skips only that index. At most MAX_ENUMERATED_INTERFACES indices are tried, so a
// lookup that keeps failing with some other error cannot hold the caller in the loop.
// Returns the number of lookups made.
std::size_t listOpenableDevices(const PathLookup& lookup, const PathProbe& probe,
                                const InsertAtTop& insertAtTop);

// The same over the bridge library's lookup and the host's probe.
std::size_t listOpenableDevices(OstrelLibrary& library, HidHost& host,
                                const InsertAtTop& insertAtTop);

// One entry as it is inserted: the upper-cased path, and what the host reported of the interface
// in the library's look (null only if the library no longer holds it).
struct ListedDevice {
    std::string_view path;
    const HidInterfaceInfo* reported = nullptr;
};
using InsertDeviceAtTop = std::function<void(const ListedDevice& device)>;
// Told of each path whose probe failed (exactly as the library returned it), why, and what the
// host reported of it (null only if the library no longer holds it).
using ProbeRefused = std::function<void(const std::string& path, OpenFailure reason,
                                        const HidInterfaceInfo* reported)>;

// The same enumeration over the library and the host, with the same lookups and probes in the
// same order, that also tells of every refused probe and hands each entry's host report along.
std::size_t listOpenableDevices(OstrelLibrary& library, HidHost& host, const ProbeRefused& refused,
                                const InsertDeviceAtTop& insertAtTop);

// The plug code a device-change notice stands for: an arrival, a pending or a completed removal
// of a device interface. Every other event, a notice of another device type, or no notice at all
// gives nullopt.
std::optional<uint32_t> plugCodeForDeviceChange(uint32_t eventCode, const DevBroadcastHdr* notice);

} // namespace device
