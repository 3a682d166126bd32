/*
 * Reduces the different ways an interface can fail to open to one Access value, and that value to
 * the word a listing shows. An Access comes either from a fresh probe through the host or from a
 * last-error value an earlier call left behind; both use accessFor, so the same failure reads the
 * same by either route.
 */
#include "host_facts.h"

#include "device/win_types.h"

namespace cli {

namespace {

Access accessFor(device::OpenFailure failure) {
    switch (failure) {
    case device::OpenFailure::None:
        return Access::Ok;
    case device::OpenFailure::Permission:
        return Access::Permission;
    case device::OpenFailure::Busy:
        return Access::Busy;
    case device::OpenFailure::Missing:
        return Access::Missing;
    case device::OpenFailure::Other:
        break;
    }
    return Access::Other;
}

} // namespace

Access accessFromLastError(uint32_t lastError) {
    // Sorted out before the OpenFailure mapping, as accessFor never gives NoAnswer.
    if (lastError == device::ERROR_TIMEOUT) {
        return Access::NoAnswer;
    }
    return accessFor(device::openFailureFor(lastError));
}

std::string_view accessWord(Access access) {
    switch (access) {
    case Access::Ok:
        return "ok";
    case Access::Permission:
        return "permission";
    case Access::Busy:
        return "busy";
    case Access::Missing:
        return "gone";
    case Access::NoAnswer:
        return "no-answer";
    case Access::Other:
        break;
    }
    return "error";
}

InterfaceFacts interfaceFacts(device::HidHost& host, const device::HidInterfaceInfo& info) {
    return {accessFor(host.probeFailure(info.path)), info.location};
}

} // namespace cli
