/*
 * Turns the WM_DEVICECHANGE messages of a message-only window into calls to the handlers
 * subscribed for a device class. create makes the window and ties it to the object through the
 * window's user data, add registers a class with the system and keeps its handler, and the window
 * procedure passes each message to deliver, which checks and converts it. Everything runs on the
 * thread that called create, since Windows calls a window's procedure on the thread that made it.
 */
#include "windows_device_notices.h"

#include "last_error.h"
#include "windows_api.h"
#include "windows_host_support.h"

#include <cstddef>
#include <cstring>

namespace device {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"OstrelSetCfgDeviceNotices";

LRESULT CALLBACK noticeWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This message comes while CreateWindowExW is still running and carries that call's last
    // argument, the WindowsDeviceNotices. Storing it now lets later messages find the object.
    // DefWindowProcW must still see the message, or the window is not created.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
        auto* notices =
            reinterpret_cast<WindowsDeviceNotices*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // User data is zero until WM_NCCREATE has stored the pointer.
        if (notices != nullptr) {
            notices->deliver(static_cast<uint32_t>(wParam), reinterpret_cast<const void*>(lParam));
        }
        // For a removal query, TRUE means consent, so this window does not hold up the removal of
        // a device.
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The class is registered once for the process; later calls find it there.
bool registerWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = noticeWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Copies the bytes as they lie in memory, so a Guid holds the layout of a Windows GUID: one
// starting with 0x4D1E55B2 is stored as B2 55 1E 4D.
GUID systemGuid(const Guid& guid) {
    static_assert(sizeof(GUID) == sizeof guid.bytes);
    GUID out;
    std::memcpy(&out, guid.bytes.data(), sizeof out);
    return out;
}

Guid projectGuid(const GUID& guid) {
    Guid out;
    std::memcpy(out.bytes.data(), &guid, sizeof guid);
    return out;
}

} // namespace

std::unique_ptr<WindowsDeviceNotices> WindowsDeviceNotices::create() {
    if (!registerWindowClass()) {
        setLastError(GetLastError());
        return nullptr;
    }
    // The object comes before the window because its address is a creation argument. If creation
    // fails, the destructor runs with window_ null and no subscriptions.
    std::unique_ptr<WindowsDeviceNotices> notices(new WindowsDeviceNotices(nullptr));
    // A message-only window: never shown, never sent broadcasts, but sent the notices
    // registered for it.
    HWND window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), notices.get());
    if (window == nullptr) {
        setLastError(GetLastError());
        return nullptr;
    }
    notices->window_ = window;
    return notices;
}

// Registrations name the window as their target, so they end before it does. DestroyWindow works
// only on the thread that created the window, so the object must be destroyed there.
WindowsDeviceNotices::~WindowsDeviceNotices() {
    for (const Subscription& subscription : subscriptions_) {
        UnregisterDeviceNotification(subscription.registration);
    }
    DestroyWindow(static_cast<HWND>(window_));
}

bool WindowsDeviceNotices::add(const Guid& classGuid, DeviceChangeHandler handler) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = systemGuid(classGuid);
    HDEVNOTIFY registration = RegisterDeviceNotificationW(static_cast<HWND>(window_), &filter,
                                                          DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration == nullptr) {
        setLastError(GetLastError());
        return false;
    }
    subscriptions_.push_back({classGuid, std::move(handler), registration});
    return true;
}

void WindowsDeviceNotices::deliver(uint32_t eventCode, const void* broadcast) {
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(broadcast);
    // The name starts at byte 28, after three DWORDs and the 16-byte GUID. A notice of 48 bytes
    // has room for (48 - 28) / 2 = 10 units; refusing sizes below 28 keeps that subtraction from
    // wrapping.
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < nameOffset) {
        return;
    }
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(broadcast);
    // The name ends at its zero or at the end of the notice, whichever comes first.
    const std::size_t room = (header->dbch_size - nameOffset) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < room && record->dbcc_name[length] != L'\0') {
        ++length;
    }
    DeviceInterfaceNotice notice{};
    // The size is that of the program's own record, not the system's variable one, because the
    // name travels separately in notice.name.
    notice.record.header.dbch_size = sizeof(DevBroadcastDeviceInterface);
    notice.record.header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.record.dbcc_classguid = projectGuid(record->dbcc_classguid);
    notice.name = utf8FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(record->dbcc_name), length));
    // Subscriptions made by a handler hear from the next notice on. Each handler is called from
    // a copy, since a subscription it makes may move the list.
    const std::size_t count = subscriptions_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (subscriptions_[i].classGuid == notice.record.dbcc_classguid) {
            const DeviceChangeHandler handler = subscriptions_[i].handler;
            handler(eventCode, notice.header());
        }
    }
}

} // namespace device
