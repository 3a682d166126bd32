// The bridge library's contract as its header states it, in one table: each call under each
// condition that changes its outcome, with the result it returns and the last-error value it
// leaves. The value is set to a marker before every call, so a call that should clear it and does
// not, or one that should leave it alone and does not, shows.

#include "device/last_error.h"
#include "device/ostrel_library.h"
#include "emulator/virtual_hid_host.h"

#include <QTest>
#include <functional>
#include <map>

using namespace device;
using emulator::ChipFault;
using emulator::DeviceFault;

namespace {

// No call leaves this value of its own: seeing it means the call left the value alone.
constexpr uint32_t UNTOUCHED = 0xC0FFEE;

enum class Condition {
    Healthy,
    ClosedHandle,      // the handle was closed before the call
    NullArgument,      // a null pointer where the call writes or reads
    ZeroCapacity,      // an output buffer of capacity 0
    ShortBuffer,       // a path buffer one byte short
    NegativeIndex,     // an enumeration index below 0
    PastEnd,           // an enumeration index past the last Ostrel interface
    DeviceGone,        // the device was unplugged after the open
    GoneNullArgument,  // both: the argument check comes first
    Silent,            // the chip takes requests and never answers
    Garbage,           // the chip answers with random bytes
    StaleFirst,        // a copy of the previous reply comes before each reply
    ForeignFirst,      // another command's reply with the same sequence comes first
    ChipBusy,          // the chip answers the command with status Busy
    BadValue,          // a value the chip answers with status BadValue
    BadText,           // an identity string that is not CP936 text (BadValue)
    LongString,        // an identity string of 31 bytes
    AttributesFail,    // the host cannot read the attributes
    UpperCasedPath,    // the path as the dialog shows it
    ForeignPath,       // the path of a HID interface that is no Ostrel
    UnpluggedPath,     // a path no device has
    RefusedPermission, // the host refuses the open: permission
    RefusedBusy,       // the host refuses the open: held by someone else
    RefusedMissing,    // the host refuses the open: gone as it was opened
    RefusedOther,      // the host refuses the open for another reason
    HeldByHandle,      // the rig's handle, open for writing, holds the writer lock
    HeldElsewhere,     // another program holds the writer lock (the rig's handle closed)
    ReadingHandle,     // the rig's handle was opened for reading
};

// One chip at /dev/hidraw7 and a keyboard at /dev/hidraw1, looked at once and opened for
// writing, as the dialog does before it calls anything else.
struct Rig {
    emulator::VirtualHidHost host;
    OstrelLibrary library{host};
    std::shared_ptr<emulator::OstrelChip> chip = std::make_shared<emulator::OstrelChip>();
    emulator::DeviceId id = host.plugChip(chip, {.path = "/dev/hidraw7"});
    emulator::DeviceId keyboard = host.plugForeign({}, {.path = "/dev/hidraw1"});
    int32_t handle = NO_DEVICE;

    Rig() {
        char path[64];
        library.OstrelGetDevicePath(0, path, sizeof path);
        handle = library.OstrelOpenDevicePath(path);
        library.OstrelSetTimeOut(handle, 3000, 3000);
    }

    void apply(Condition condition) {
        switch (condition) {
        case Condition::ClosedHandle:
            library.OstrelCloseDevice(handle);
            break;
        case Condition::DeviceGone:
        case Condition::GoneNullArgument:
            host.unplug(id);
            break;
        case Condition::Silent:
            chip->setFault(ChipFault::StopAnswering, true);
            break;
        case Condition::Garbage:
            chip->setFault(ChipFault::AnswerGarbage, true);
            break;
        case Condition::StaleFirst:
            chip->setFault(ChipFault::StaleReplyFirst, true);
            break;
        case Condition::ForeignFirst:
            chip->setFault(ChipFault::ForeignReplyFirst, true);
            break;
        case Condition::ChipBusy:
            chip->setFault(ChipFault::FailNextCommand, true);
            break;
        case Condition::AttributesFail:
            host.setDeviceFault(id, DeviceFault::FailAttributes, true);
            break;
        case Condition::RefusedPermission:
            host.setOpenRefusal(id, OpenFailure::Permission);
            break;
        case Condition::RefusedBusy:
            host.setOpenRefusal(id, OpenFailure::Busy);
            break;
        case Condition::RefusedMissing:
            host.setOpenRefusal(id, OpenFailure::Missing);
            break;
        case Condition::RefusedOther:
            host.setOpenRefusal(id, OpenFailure::Other);
            break;
        case Condition::HeldElsewhere:
            library.OstrelCloseDevice(handle);
            host.setHeldByAnotherWriter(id, "ostrelctl, process 4242");
            break;
        case Condition::ReadingHandle:
            library.OstrelCloseDevice(handle);
            handle = library.openDevicePathForReading("/dev/hidraw7");
            library.OstrelSetTimeOut(handle, 3000, 3000);
            break;
        default:
            break; // the call's arguments carry it
        }
    }
};

bool nullArgument(Condition c) {
    return c == Condition::NullArgument || c == Condition::GoneNullArgument;
}

using Call = std::function<int32_t(Rig&, Condition)>;

int32_t getString(Rig& r, Condition c,
                  int32_t (OstrelLibrary::*get)(int32_t, char16_t*, uint32_t)) {
    char16_t text[64];
    return (r.library.*get)(r.handle, nullArgument(c) ? nullptr : text,
                            c == Condition::ZeroCapacity ? 0 : 64);
}

// One of the two opens, of the path the condition gives. The rig's handle holds the chip for
// writing: it is closed first unless the condition is that it holds it.
int32_t openPath(Rig& r, Condition c, int32_t (OstrelLibrary::*open)(const char*)) {
    if (c != Condition::HeldByHandle) {
        r.library.OstrelCloseDevice(r.handle);
    }
    const char* path = c == Condition::NullArgument     ? nullptr
                       : c == Condition::UpperCasedPath ? "/DEV/HIDRAW7"
                       : c == Condition::ForeignPath    ? "/dev/hidraw1"
                       : c == Condition::UnpluggedPath  ? "/dev/hidraw9"
                                                        : "/dev/hidraw7";
    setLastError(UNTOUCHED);
    const int32_t handle = (r.library.*open)(path);
    // A handle is positive and new; a failure is NO_DEVICE and nothing else.
    if (handle == NO_DEVICE) {
        return 0;
    }
    return handle > 0 && handle != r.handle ? 1 : -1;
}

const std::map<QString, Call>& calls() {
    static const std::map<QString, Call> table = {
        {"DllInt",
         [](Rig& r, Condition) {
             r.library.OstrelDllInt();
             return r.library.enumeratedInterface(0) == nullptr ? 1 : 0; // the look is forgotten
         }},
        {"GetHidGuid",
         [](Rig& r, Condition c) {
             Guid guid;
             r.library.OstrelGetHidGuid(nullArgument(c) ? nullptr : &guid);
             return nullArgument(c) || guid == HID_INTERFACE_CLASS ? 1 : 0;
         }},
        {"GetDevicePath",
         [](Rig& r, Condition c) {
             char path[64];
             const int32_t index = c == Condition::NegativeIndex ? -1
                                   : c == Condition::PastEnd     ? 1
                                                                 : 0;
             // "/dev/hidraw7" and its terminator are 13 bytes.
             return r.library.OstrelGetDevicePath(index, nullArgument(c) ? nullptr : path,
                                                  c == Condition::ShortBuffer ? 12 : 64);
         }},
        {"enumeratedInterface",
         [](Rig& r, Condition c) {
             return r.library.enumeratedInterface(c == Condition::PastEnd ? 1 : 0) != nullptr ? 1
                                                                                              : 0;
         }},
        {"OpenDevicePath",
         [](Rig& r, Condition c) { return openPath(r, c, &OstrelLibrary::OstrelOpenDevicePath); }},
        {"openDevicePathForReading",
         [](Rig& r, Condition c) {
             return openPath(r, c, &OstrelLibrary::openDevicePathForReading);
         }},
        {"CloseDevice", [](Rig& r, Condition) { return r.library.OstrelCloseDevice(r.handle); }},
        {"GetAttributes",
         [](Rig& r, Condition c) {
             uint16_t vid = 0, pid = 0, version = 0;
             return r.library.OstrelGetAttributes(r.handle, nullArgument(c) ? nullptr : &vid, &pid,
                                                  &version);
         }},
        {"GetBufferLen",
         [](Rig& r, Condition c) {
             uint16_t in = 0, out = 0;
             return r.library.OstrelGetBufferLen(r.handle, nullArgument(c) ? nullptr : &in, &out);
         }},
        {"SetTimeOut",
         [](Rig& r, Condition) { return r.library.OstrelSetTimeOut(r.handle, 2000, 2000); }},
        {"SetDefaultRate",
         [](Rig& r, Condition c) {
             const uint8_t baud = c == Condition::BadValue ? 14 : 6; // 13 codes in the table
             return r.library.OstrelSetDefaultRate(r.handle, baud, 4, 1, 4, 0x40);
         }},
        {"ResetToDefault",
         [](Rig& r, Condition) { return r.library.OstrelResetToDefault(r.handle); }},
        {"SetDeviceCfg",
         [](Rig& r, Condition c) {
             const QByteArray longText(31, 'x');
             const char* manufacturer = nullArgument(c)              ? nullptr
                                        : c == Condition::BadText    ? "\xC9" // a lone lead byte
                                        : c == Condition::LongString ? longText.constData()
                                                                     : "Acme";
             const auto length = uint8_t(c == Condition::LongString ? 31
                                         : c == Condition::BadText  ? 1
                                                                    : 4);
             const uint8_t maxPower = c == Condition::BadValue ? 251 : 50;
             return r.library.OstrelSetDeviceCfg(r.handle, 0x1234, 0x5678, maxPower, manufacturer,
                                                 length, "Widget", 6, "42", 2);
         }},
        {"GetManufacturerString",
         [](Rig& r, Condition c) {
             return getString(r, c, &OstrelLibrary::OstrelGetManufacturerString);
         }},
        {"GetProductString",
         [](Rig& r, Condition c) {
             return getString(r, c, &OstrelLibrary::OstrelGetProductString);
         }},
        {"GetSerialNumberString",
         [](Rig& r, Condition c) {
             return getString(r, c, &OstrelLibrary::OstrelGetSerialNumberString);
         }},
        {"SetIODir", [](Rig& r, Condition) { return r.library.OstrelSetIODir(r.handle, 0x5800); }},
        {"WriteIOData",
         [](Rig& r, Condition) { return r.library.OstrelWriteIOData(r.handle, 0x0800); }},
        {"ReadIOData",
         [](Rig& r, Condition c) {
             uint32_t levels = 0;
             return r.library.OstrelReadIOData(r.handle, nullArgument(c) ? nullptr : &levels);
         }},
    };
    return table;
}

} // namespace

class TestLibraryContract : public QObject {
    Q_OBJECT
private slots:
    void everyCallUnderEveryCondition_data();
    void everyCallUnderEveryCondition();
};

void TestLibraryContract::everyCallUnderEveryCondition_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("condition");
    QTest::addColumn<int>("result");
    QTest::addColumn<uint>("error");
    const auto row = [](const char* call, const char* name, Condition condition, int result,
                        uint32_t error) {
        QTest::addRow("%s, %s", call, name) << QString(call) << int(condition) << result << error;
    };
    using C = Condition;

    // Calls that cannot fail leave the value alone.
    row("DllInt", "healthy", C::Healthy, 1, UNTOUCHED);
    row("GetHidGuid", "healthy", C::Healthy, 1, UNTOUCHED);
    row("GetHidGuid", "null", C::NullArgument, 1, UNTOUCHED);
    row("enumeratedInterface", "healthy", C::Healthy, 1, UNTOUCHED);
    row("enumeratedInterface", "past the end", C::PastEnd, 0, UNTOUCHED);

    row("GetDevicePath", "healthy", C::Healthy, 1, ERROR_SUCCESS);
    row("GetDevicePath", "past the end", C::PastEnd, 0, ERROR_NO_MORE_ITEMS);
    row("GetDevicePath", "device gone", C::DeviceGone, 0, ERROR_NO_MORE_ITEMS);
    row("GetDevicePath", "negative index", C::NegativeIndex, 0, ERROR_INVALID_PARAMETER);
    row("GetDevicePath", "null buffer", C::NullArgument, 0, ERROR_INVALID_PARAMETER);
    row("GetDevicePath", "buffer short", C::ShortBuffer, 0, ERROR_INSUFFICIENT_BUFFER);

    // The two opens alike, but for another writer holding the chip: a writer is refused, a
    // reader is not.
    for (const char* call : {"OpenDevicePath", "openDevicePathForReading"}) {
        row(call, "healthy", C::Healthy, 1, ERROR_SUCCESS);
        row(call, "upper-cased", C::UpperCasedPath, 1, ERROR_SUCCESS);
        row(call, "null", C::NullArgument, 0, ERROR_INVALID_PARAMETER);
        row(call, "foreign", C::ForeignPath, 0, ERROR_FILE_NOT_FOUND);
        row(call, "unplugged", C::UnpluggedPath, 0, ERROR_FILE_NOT_FOUND);
        row(call, "device gone", C::DeviceGone, 0, ERROR_FILE_NOT_FOUND);
        row(call, "permission", C::RefusedPermission, 0, ERROR_ACCESS_DENIED);
        row(call, "busy", C::RefusedBusy, 0, ERROR_SHARING_VIOLATION);
        row(call, "missing", C::RefusedMissing, 0, ERROR_FILE_NOT_FOUND);
        row(call, "other", C::RefusedOther, 0, ERROR_GEN_FAILURE);
    }
    row("OpenDevicePath", "held by a handle", C::HeldByHandle, 0, ERROR_LOCK_VIOLATION);
    row("OpenDevicePath", "held elsewhere", C::HeldElsewhere, 0, ERROR_LOCK_VIOLATION);
    row("openDevicePathForReading", "held by a handle", C::HeldByHandle, 1, ERROR_SUCCESS);
    row("openDevicePathForReading", "held elsewhere", C::HeldElsewhere, 1, ERROR_SUCCESS);

    row("CloseDevice", "healthy", C::Healthy, 1, ERROR_SUCCESS);
    row("CloseDevice", "closed handle", C::ClosedHandle, 0, ERROR_INVALID_HANDLE);
    row("CloseDevice", "device gone", C::DeviceGone, 1, ERROR_SUCCESS);

    row("GetAttributes", "healthy", C::Healthy, 1, ERROR_SUCCESS);
    row("GetAttributes", "closed handle", C::ClosedHandle, 0, ERROR_INVALID_HANDLE);
    row("GetAttributes", "null", C::NullArgument, 0, ERROR_INVALID_PARAMETER);
    row("GetAttributes", "device gone", C::DeviceGone, 0, ERROR_DEVICE_NOT_CONNECTED);
    row("GetAttributes", "gone and null", C::GoneNullArgument, 0, ERROR_INVALID_PARAMETER);
    row("GetAttributes", "host fails", C::AttributesFail, 0, ERROR_GEN_FAILURE);

    // Local: the device need not be there.
    for (const char* call : {"GetBufferLen", "SetTimeOut"}) {
        row(call, "healthy", C::Healthy, 1, ERROR_SUCCESS);
        row(call, "closed handle", C::ClosedHandle, 0, ERROR_INVALID_HANDLE);
        row(call, "device gone", C::DeviceGone, 1, ERROR_SUCCESS);
    }
    row("GetBufferLen", "null", C::NullArgument, 0, ERROR_INVALID_PARAMETER);

    // Every call that talks to the chip.
    for (const char* call :
         {"SetDefaultRate", "ResetToDefault", "SetDeviceCfg", "GetManufacturerString",
          "GetProductString", "GetSerialNumberString", "SetIODir", "WriteIOData", "ReadIOData"}) {
        row(call, "healthy", C::Healthy, 1, ERROR_SUCCESS);
        row(call, "closed handle", C::ClosedHandle, 0, ERROR_INVALID_HANDLE);
        row(call, "device gone", C::DeviceGone, 0, ERROR_DEVICE_NOT_CONNECTED);
        row(call, "silent chip", C::Silent, 0, ERROR_TIMEOUT);
        row(call, "garbage", C::Garbage, 0, ERROR_TIMEOUT);
        row(call, "stale reply first", C::StaleFirst, 1, ERROR_SUCCESS);
        row(call, "foreign reply first", C::ForeignFirst, 1, ERROR_SUCCESS);
        row(call, "chip busy", C::ChipBusy, 0, ERROR_GEN_FAILURE);
    }
    row("SetDefaultRate", "code outside its table", C::BadValue, 0, ERROR_GEN_FAILURE);
    row("SetDeviceCfg", "power above 250", C::BadValue, 0, ERROR_GEN_FAILURE);
    row("SetDeviceCfg", "not CP936", C::BadText, 0, ERROR_GEN_FAILURE);
    row("SetDeviceCfg", "31 bytes", C::LongString, 0, ERROR_INVALID_PARAMETER);
    row("SetDeviceCfg", "null", C::NullArgument, 0, ERROR_INVALID_PARAMETER);
    for (const char* call :
         {"GetManufacturerString", "GetProductString", "GetSerialNumberString"}) {
        row(call, "null", C::NullArgument, 0, ERROR_INVALID_PARAMETER);
        row(call, "zero capacity", C::ZeroCapacity, 0, ERROR_INVALID_PARAMETER);
    }
    row("ReadIOData", "null", C::NullArgument, 0, ERROR_INVALID_PARAMETER);
    row("ReadIOData", "gone and null", C::GoneNullArgument, 0, ERROR_INVALID_PARAMETER);

    // A handle opened for reading reads, and changes nothing: refused before its arguments are
    // looked at, nothing sent.
    for (const char* call :
         {"SetDefaultRate", "ResetToDefault", "SetDeviceCfg", "SetIODir", "WriteIOData"}) {
        row(call, "reading handle", C::ReadingHandle, 0, ERROR_ACCESS_DENIED);
    }
    for (const char* call :
         {"GetAttributes", "GetBufferLen", "SetTimeOut", "GetManufacturerString",
          "GetProductString", "GetSerialNumberString", "ReadIOData", "CloseDevice"}) {
        row(call, "reading handle", C::ReadingHandle, 1, ERROR_SUCCESS);
    }
}

void TestLibraryContract::everyCallUnderEveryCondition() {
    QFETCH(QString, call);
    QFETCH(int, condition);
    QFETCH(int, result);
    QFETCH(uint, error);
    Rig rig;
    QVERIFY(rig.handle != NO_DEVICE);
    rig.apply(Condition(condition));
    const uint64_t reportsBefore = rig.chip->reportsReceived();
    setLastError(UNTOUCHED);
    QCOMPARE(calls().at(call)(rig, Condition(condition)), result);
    QCOMPARE(getLastError(), uint32_t(error));
    if (error == ERROR_ACCESS_DENIED && Condition(condition) == Condition::ReadingHandle) {
        QCOMPARE(rig.chip->reportsReceived(), reportsBefore);
    }
}

QTEST_GUILESS_MAIN(TestLibraryContract)
#include "test_library_contract.moc"
