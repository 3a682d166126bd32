#include "windows_host_support.h"

#include "windows_api.h"

namespace device {

namespace {

// Not among mingw-w64's names: the system's "the device does not exist" of a removed device.
constexpr uint32_t ERROR_NO_SUCH_DEVICE = 433;

} // namespace

uint32_t openErrorFor(uint32_t systemError) {
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DELETE_PENDING:
        return device::ERROR_FILE_NOT_FOUND;
    case ERROR_SUCCESS:
        return device::ERROR_GEN_FAILURE; // a failure all the same
    default:
        return systemError;
    }
}

uint32_t ioErrorFor(uint32_t systemError) {
    switch (systemError) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DELETE_PENDING:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED: // a read the host did not cancel: the system ended it
    // On a handle already open, access was granted at the open: a refusal now is the device
    // object going away (STATUS_DELETE_PENDING), as wine reports a pending read on a chip
    // pulled out.
    case ERROR_ACCESS_DENIED:
        return device::ERROR_DEVICE_NOT_CONNECTED;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
        return device::ERROR_TIMEOUT;
    default:
        return device::ERROR_GEN_FAILURE;
    }
}

std::string utf8FromUtf16(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    const auto* wide = reinterpret_cast<LPCWCH>(text.data());
    const int units = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, units, out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::u16string();
    }
    const int bytes = static_cast<int>(text.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::u16string out(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes,
                        reinterpret_cast<LPWSTR>(out.data()), units);
    return out;
}

std::string usbLocationOf(const std::vector<DeviceNodeFacts>& ancestors) {
    for (const DeviceNodeFacts& node : ancestors) {
        const std::u16string& id = node.instanceId;
        if (id.size() < 4) {
            continue;
        }
        std::u16string bus = id.substr(0, 4);
        for (char16_t& c : bus) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - u'a' + u'A');
            }
        }
        if (bus == u"USB\\" && id.find(u"&MI_") == std::u16string::npos &&
            id.find(u"&mi_") == std::u16string::npos) {
            return utf8FromUtf16(node.locationInformation);
        }
    }
    return {};
}

} // namespace device
