#include "host_facts.h"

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
    return accessFor(device::openFailureFor(lastError));
}

InterfaceFacts interfaceFacts(device::HidHost& host, const device::HidInterfaceInfo& info) {
    return {accessFor(host.probeFailure(info.path)), info.location};
}

} // namespace cli
