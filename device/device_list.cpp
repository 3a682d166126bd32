/*
 * Walks the bridge library's interface indices, passes on the paths that can be opened, and turns
 * device-change notices into plug codes. The listing overloads all end in one loop and differ in
 * the callbacks they hand it; for each index, lookup, probe and insertion run in that order. The
 * loop stops on the shared last-error value, so what the callbacks leave in that value is part of
 * its control flow.
 */
#include "device_list.h"

#include "cp936.h"
#include "hid_host.h"
#include "last_error.h"
#include "ostrel_library.h"

#include <array>
#include <cstring>

namespace device {

namespace {

// Probes a path, and puts one upper-cased path at the top, with the index the lookup returned
// it at.
using IndexedProbe = std::function<bool(const std::string& path, int32_t index)>;
using InsertIndexedAtTop = std::function<void(std::string_view path, int32_t index)>;

std::size_t listIndexed(const PathLookup& lookup, const IndexedProbe& probe,
                        const InsertIndexedAtTop& insertAtTop) {
    std::array<char, DEVICE_PATH_CAPACITY> buffer{};
    int32_t index = 0;
    // An ERROR_NO_MORE_ITEMS left from an earlier enumeration would end the loop before its first
    // lookup.
    setLastError(ERROR_SUCCESS);
    while (getLastError() != ERROR_NO_MORE_ITEMS &&
           static_cast<std::size_t>(index) < MAX_ENUMERATED_INTERFACES) {
        // Wipes the previous path, so a shorter one ends at a zero even if the lookup writes none.
        buffer.fill(0);
        if (lookup(index, buffer.data(), static_cast<uint32_t>(buffer.size())) != 0) {
            // A path must end inside the buffer; one that fills it to the last byte is no path.
            const std::size_t length = strnlen(buffer.data(), buffer.size());
            if (length < buffer.size() && probe(std::string(buffer.data(), length), index)) {
                // The probe has already released the node it opened.
                charUpperBuff(buffer.data(), length);
                // The view points into the buffer the next pass overwrites, so a callback must
                // copy what it keeps.
                insertAtTop(std::string_view(buffer.data(), length), index);
            }
        }
        ++index;
    }
    // Counts the lookup that ended the loop too: after two devices and a third lookup that reports
    // no more items, this is 3.
    return static_cast<std::size_t>(index);
}

PathLookup libraryLookup(OstrelLibrary& library) {
    return [&library](int32_t index, char* buffer, uint32_t capacity) {
        return library.OstrelGetDevicePath(index, buffer, capacity);
    };
}

} // namespace

std::size_t listOpenableDevices(const PathLookup& lookup, const PathProbe& probe,
                                const InsertAtTop& insertAtTop) {
    return listIndexed(
        lookup, [&probe](const std::string& path, int32_t) { return probe(path); },
        [&insertAtTop](std::string_view path, int32_t) { insertAtTop(path); });
}

std::size_t listOpenableDevices(OstrelLibrary& library, HidHost& host,
                                const InsertAtTop& insertAtTop) {
    return listOpenableDevices(
        libraryLookup(library), [&host](const std::string& path) { return host.probe(path); },
        insertAtTop);
}

std::size_t listOpenableDevices(OstrelLibrary& library, HidHost& host, const ProbeRefused& refused,
                                const InsertDeviceAtTop& insertAtTop) {
    const auto probe = [&library, &host, &refused](const std::string& path, int32_t index) {
        const OpenFailure reason = host.probeFailure(path);
        // An empty refused callback is allowed; refusals then go untold.
        if (reason != OpenFailure::None && refused) {
            refused(path, reason, library.enumeratedInterface(index));
        }
        return reason == OpenFailure::None;
    };
    return listIndexed(libraryLookup(library), probe,
                       [&library, &insertAtTop](std::string_view path, int32_t index) {
                           insertAtTop({path, library.enumeratedInterface(index)});
                       });
}

std::optional<uint32_t> plugCodeForDeviceChange(uint32_t eventCode, const DevBroadcastHdr* notice) {
    // Tested before the event code, since arrivals and removals are also sent for volumes and
    // ports.
    if (notice == nullptr || notice->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return std::nullopt;
    }
    switch (eventCode) {
    case DBT_DEVICEARRIVAL:
        return PLUG_ARRIVED;
    case DBT_DEVICEREMOVEPENDING:
        return PLUG_REMOVE_PENDING;
    case DBT_DEVICEREMOVECOMPLETE:
        return PLUG_REMOVED;
    default:
        return std::nullopt;
    }
}

} // namespace device
