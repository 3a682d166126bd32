/*
 * Lists, probes and opens HID interfaces through the Setup API, hid.dll and the device tree. An
 * enumeration walks the interfaces present, opens each without read or write access to learn its
 * IDs and usages, and for a full listing adds its strings and USB location. Opening a path repeats
 * that walk without the details, so a path is opened for reports only while the system lists it;
 * the handle then passes to a WindowsHidConnection. Paths are UTF-8 at the public methods and
 * UTF-16 towards the system.
 */
#include "windows_hid_host.h"

#include "last_error.h"
#include "windows_api.h"
#include "windows_device_notices.h"
#include "windows_hid_connection.h"
#include "windows_hid_io.h"
#include "windows_host_support.h"
#include "windows_writer_lock.h"

#include <array>
#include <optional>
#include <utility>

namespace device {

namespace {

// The interfaces one enumeration looks at, at most: a bound on a list the system hands out.
constexpr DWORD MAX_INTERFACES = 1024;
// Device-tree levels looked at above an interface for its USB device.
constexpr int MAX_ANCESTORS = 8;
// Room for a HID string: USB string descriptors hold at most 126 characters.
constexpr std::size_t STRING_UNITS = 256;

// The same class as HID_INTERFACE_CLASS, in the structure the Setup API takes: the first field
// 0x4D1E55B2 is the bytes B2 55 1E 4D there.
const GUID HID_CLASS = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// A handle that is closed when it goes.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so that value also stands
    // for "nothing to close".
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Leaves the invalid value behind, so the destructor closes nothing and the caller must close
    // the handle.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// Opens an interface path; `access` 0 only asks for its attributes, which the system allows even
// for devices it holds (keyboards, mice). The last-error value is the system's on failure.
HANDLE openPath(const std::u16string& path, DWORD access, DWORD flags) {
    return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The report lengths count the report ID byte: an interface with 64-byte reports gives 65.
struct Capabilities {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
};

// Parses the report descriptor data the system keeps for the open handle. The preparsed block is
// freed before the status is looked at, so neither outcome leaks it.
std::optional<Capabilities> capabilities(HANDLE file) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(file, &preparsed)) {
        return std::nullopt;
    }
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return Capabilities{caps.UsagePage, caps.Usage, caps.InputReportByteLength,
                        caps.OutputReportByteLength};
}

using StringQuery = BOOLEAN(NTAPI*)(HANDLE, PVOID, ULONG);

// The query is offered one unit less than the buffer holds (255 units, 510 bytes), so the
// zero-filled last unit ends the text even if the device's string fills the rest. A string the
// device does not give comes back empty.
std::u16string hidString(HANDLE file, StringQuery query) {
    std::array<wchar_t, STRING_UNITS> buffer{};
    if (!query(file, buffer.data(), static_cast<ULONG>((buffer.size() - 1) * sizeof(wchar_t)))) {
        return {};
    }
    std::size_t length = 0;
    while (length < buffer.size() - 1 && buffer[length] != L'\0') {
        ++length;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

// Gives an empty string when the property is missing, is not a plain string or does not fit in 511
// units. As in hidString, the last unit is kept out of the size passed, so the text always ends in
// a zero.
std::u16string nodeProperty(DEVINST node, ULONG property) {
    std::array<wchar_t, 512> buffer{};
    ULONG bytes = static_cast<ULONG>((buffer.size() - 1) * sizeof(wchar_t));
    ULONG type = 0;
    if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &bytes, 0) !=
            CR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()));
}

// The nodes above the interface's own, nearest first, with what tells a USB device's location.
std::vector<DeviceNodeFacts> ancestorsOf(DEVINST node) {
    std::vector<DeviceNodeFacts> ancestors;
    for (int level = 0; level < MAX_ANCESTORS; ++level) {
        DEVINST parent = 0;
        // Fails at the root of the tree; what was gathered below it is still returned.
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            break;
        }
        std::array<wchar_t, MAX_DEVICE_ID_LEN + 1> id{};
        if (CM_Get_Device_IDW(parent, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            break;
        }
        ancestors.push_back({std::u16string(reinterpret_cast<const char16_t*>(id.data())),
                             nodeProperty(parent, CM_DRP_LOCATION_INFORMATION)});
        node = parent;
    }
    return ancestors;
}

// The interface at `path` as enumeration reports it; nothing when it cannot be opened even for
// its attributes, or is no HID interface.
std::optional<HidInterfaceInfo> describe(const std::u16string& path, DEVINST node,
                                         bool withDetails) {
    const FileHandle file(openPath(path, 0, 0));
    if (!file.valid()) {
        return std::nullopt;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    const std::optional<Capabilities> caps = capabilities(file.get());
    // Both answers are needed: an interface that gives its IDs but no capabilities is left out
    // too.
    if (!HidD_GetAttributes(file.get(), &attributes) || !caps) {
        return std::nullopt;
    }
    HidInterfaceInfo info;
    info.path = utf8FromUtf16(path);
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    info.releaseNumber = attributes.VersionNumber;
    info.usagePage = caps->usagePage;
    info.usage = caps->usage;
    if (withDetails) {
        info.manufacturer = hidString(file.get(), HidD_GetManufacturerString);
        info.product = hidString(file.get(), HidD_GetProductString);
        info.serialNumber = hidString(file.get(), HidD_GetSerialNumberString);
        info.location = usbLocationOf(ancestorsOf(node));
    }
    return info;
}

} // namespace

WindowsHidHost::WindowsHidHost() : WindowsHidHost(WindowsHidIo::system()) {}

WindowsHidHost::WindowsHidHost(WindowsHidIo& io) : io_(io) {}

WindowsHidHost::~WindowsHidHost() = default;

std::vector<HidInterfaceInfo> WindowsHidHost::enumerate() {
    return collect(true);
}

// Interfaces that vanish or cannot be described are skipped without an error; only a failure to
// get the list itself sets the last-error value, and the result is then empty.
std::vector<HidInterfaceInfo> WindowsHidHost::collect(bool withDetails) {
    std::vector<HidInterfaceInfo> interfaces;
    HDEVINFO set =
        SetupDiGetClassDevsW(&HID_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        setLastError(ERROR_GEN_FAILURE);
        return interfaces;
    }
    for (DWORD index = 0; index < MAX_INTERFACES; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &HID_CLASS, index, &interfaceData)) {
            break; // ERROR_NO_MORE_ITEMS past the last one
        }
        DWORD required = 0;
        // This call has no buffer and is expected to fail; it only tells the size needed, which
        // differs with the length of each path.
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue; // it left between the two calls
        }
        // DWORD-aligned, as the structure needs.
        std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The size of the fixed structure, not of the storage: the system checks it to know the
        // layout and refuses other values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA deviceData{};
        deviceData.cbSize = sizeof deviceData;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr,
                                              &deviceData)) {
            continue;
        }
        // The path ends at its zero, within what the system wrote.
        const std::size_t room =
            (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        // With the path at offset 4, a required size of 204 bytes leaves room for 100 units. The
        // size check above keeps that subtraction from wrapping below zero.
        std::size_t length = 0;
        while (length < room && detail->DevicePath[length] != L'\0') {
            ++length;
        }
        const std::u16string path(reinterpret_cast<const char16_t*>(detail->DevicePath), length);
        if (auto info = describe(path, deviceData.DevInst, withDetails)) {
            interfaces.push_back(std::move(*info));
        }
    }
    // The loop leaves only by break or by its bound, so the set is released here once; a return
    // added inside the loop would leak it.
    SetupDiDestroyDeviceInfoList(set);
    return interfaces;
}

bool WindowsHidHost::probe(const std::string& path) {
    const std::optional<std::u16string> wide = utf16FromUtf8(path);
    if (!wide) {
        setLastError(ERROR_FILE_NOT_FOUND); // no interface has such a name
        return false;
    }
    // The same access and flags as openEnumerated uses, so the answer matches what a real open
    // would meet. The handle closes again on return.
    const FileHandle file(openPath(*wide, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED));
    if (!file.valid()) {
        setLastError(openErrorFor(GetLastError()));
        return false;
    }
    setLastError(ERROR_SUCCESS);
    return true;
}

std::unique_ptr<HidConnection> WindowsHidHost::open(const std::string& path) {
    // The comparison is exact, so the path must be spelled as an enumeration reported it, letter
    // case included.
    for (const HidInterfaceInfo& info : collect(false)) {
        if (info.path == path) {
            return openEnumerated(info);
        }
    }
    setLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

std::unique_ptr<HidConnection> WindowsHidHost::openEnumerated(const HidInterfaceInfo& info) {
    const std::optional<std::u16string> wide = utf16FromUtf8(info.path);
    if (!wide) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Overlapped mode is required by the connection, which bounds its reads and writes by waiting
    // on events.
    FileHandle file(openPath(*wide, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED));
    if (!file.valid()) {
        setLastError(openErrorFor(GetLastError()));
        return nullptr;
    }
    // A handle that tells no report lengths is no HID interface (or has just left).
    const std::optional<Capabilities> caps = capabilities(file.get());
    if (!caps) {
        setLastError(openErrorFor(GetLastError()));
        return nullptr;
    }
    // The connection owns the handle from here even if create fails, hence release() and not
    // get(). It keeps a reference to io_, which must outlive it.
    auto connection = WindowsHidConnection::create(
        io_, file.release(), *wide, caps->inputReportLength, caps->outputReportLength);
    HidAttributes attributes;
    // The values read are dropped; the call only confirms that the device still answers. On
    // failure the connection goes, closing the handle, and the last-error value is the one the
    // failed step set.
    if (!connection || !connection->attributes(attributes)) {
        return nullptr;
    }
    return connection;
}

// Knows only of locks held inside this process; for a path locked by another program the answer is
// empty.
std::string WindowsHidHost::lockHolder(const std::string& path) {
    const std::optional<std::u16string> wide = utf16FromUtf8(path);
    if (!wide || !writerLockHeldHere(*wide)) {
        return {};
    }
    return "a handle of this program, process " + std::to_string(GetCurrentProcessId());
}

bool WindowsHidHost::subscribe(const DevBroadcastDeviceInterface& filter,
                               DeviceChangeHandler handler) {
    if (!isValidInterfaceFilter(filter) || !handler) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The first subscription makes the notice window on the calling thread, and later ones share
    // it. That thread must run a message loop, or no notice reaches a handler.
    if (!notices_) {
        notices_ = WindowsDeviceNotices::create();
        if (!notices_) {
            return false;
        }
    }
    return notices_->add(filter.dbcc_classguid, std::move(handler));
}

} // namespace device
