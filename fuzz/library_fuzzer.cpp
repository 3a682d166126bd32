// The bridge library end to end over a fake host whose device answers each call with reports
// taken from the input: every operation, on good and bad handles, with exact-size heap buffers
// so that ASan sees any write past them, each checked against library_model's view of the
// exchange (what is written, how many reports are read, success or failure, the data returned).
//
// Input: the host's interfaces (readInterfaces), then operations until the input ends: an
// operation byte, its arguments (see each op), and for a call that can reach the device the
// device's script (readScript). A device that leaves stays gone for the rest of the input.

#include "library_harness.h"

#include <memory>

namespace {

using namespace fuzz;
using device::protocol::Command;
using device::protocol::StringId;

void runOperation(Harness& h, uint8_t op) {
    switch (op % 18) {
    case 0:
        return opGetDevicePath(h);
    case 1:
        return opOpen(h, true);
    case 2:
        return opClose(h);
    case 3:
        return opGetAttributes(h);
    case 4:
        return opGetBufferLen(h);
    case 5:
        return opSetTimeOut(h);
    case 6:
        return opSetDefaultRate(h);
    case 7:
        return opResetToDefault(h);
    case 8:
        return opSetDeviceCfg(h);
    case 9:
        return opGetString(h, StringId::Manufacturer);
    case 10:
        return opGetString(h, StringId::Product);
    case 11:
        return opGetString(h, StringId::SerialNumber);
    case 12:
        return opSetIoWord(h, Command::SetIoDirection);
    case 13:
        return opSetIoWord(h, Command::WriteIoData);
    case 14:
        return opReadIoData(h);
    case 15:
        // Devices come and go: the host lists others now (the library's snapshot stays).
        return readInterfaces(h);
    case 16:
        return opOpen(h, false);
    default: {
        // Start-up again: the next enumeration takes a fresh look whatever its index.
        h.library->OstrelDllInt();
        h.snapshot.reset();
        const auto guid = std::make_unique<device::Guid>();
        h.library->OstrelGetHidGuid(guid.get());
        h.library->OstrelGetHidGuid(nullptr);
        FUZZ_CHECK(*guid == device::HID_INTERFACE_CLASS);
        return;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Harness h(ByteReader(data, size));
    readInterfaces(h);
    h.library = std::make_unique<device::OstrelLibrary>(h.host, LIBRARY_SEED);
    h.library->OstrelDllInt();
    device::setLastError(device::ERROR_SUCCESS);
    while (!h.in.empty()) {
        runOperation(h, h.in.byte());
    }
    h.library.reset();
    FUZZ_CHECK(h.host.liveConnections() == 0);
    return 0;
}
