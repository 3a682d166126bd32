/*
 * Wraps one opened chip for the command-line tool and turns the library's result codes into
 * exceptions. The constructor opens the path for reading or for writing and sets the timeouts; the
 * other methods work on that handle until the destructor closes it. Library calls that read or
 * write the chip go through check(), which throws a ChipFailure worded by failureReason(). The
 * writing methods call mayWrite() before they reach the library, so a chip opened for reading is
 * stopped before a command is sent.
 */
#include "chip.h"

#include "config/usb_identity.h"
#include "device/last_error.h"
#include "gpio/pins.h"

#include <cstdio>

namespace cli {

using namespace device;

std::string_view fieldName(StringField field) {
    switch (field) {
    case StringField::Manufacturer:
        return "manufacturer";
    case StringField::Product:
        return "product";
    case StringField::Serial:
        return "serial number";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new field is left out.
    return {};
}

// Printing in hexadecimal shows the BCD digits as they are: 0x0110 gives 1.10 and 0x1234 gives
// 12.34. The longest result, five characters and the terminator, fits the buffer.
std::string releaseText(uint16_t bcd) {
    char text[8];
    std::snprintf(text, sizeof text, "%x.%02x", bcd >> 8, bcd & 0xFF);
    return text;
}

// The timeout is used only in the wording for ERROR_TIMEOUT, so it should be the value the chip
// was opened with. An unlisted code keeps its number in the text, so that it can still be looked
// up.
std::string failureReason(uint32_t lastError, uint32_t timeoutMs) {
    switch (lastError) {
    case ERROR_TIMEOUT:
        return "no answer within " + std::to_string(timeoutMs) + " ms";
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
        return "the device has gone";
    case ERROR_GEN_FAILURE:
        return "the chip refused the command";
    case ERROR_INVALID_DATA:
        return "the chip's answers made no sense";
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_SHARING_VIOLATION:
        return "busy: held by another program or the system";
    case ERROR_LOCK_VIOLATION:
        return inUseByAnotherProgram({});
    default:
        return "failed (error " + std::to_string(lastError) + ")";
    }
}

std::string inUseByAnotherProgram(const std::string& holder) {
    return "in use by another program" + (holder.empty() ? std::string() : " (" + holder + ")");
}

Chip::Chip(OstrelLibrary& library, HidHost& host, const std::string& path, uint32_t timeoutMs,
           ChipUse use)
    : library_(library), path_(path), timeoutMs_(timeoutMs),
      writesForbidden_(use == ChipUse::Read) {
    // For reading there is a single attempt: the loop below tests for writing before its first
    // pass and is skipped.
    if (use == ChipUse::Read) {
        handle_ = library_.openDevicePathForReading(path.c_str());
    }
    // The holder is asked at once, while it holds the chip (a writer holds one for a few
    // milliseconds); one that has let go by then has left the chip free, so the open is tried
    // once more rather than the chip called in use by nobody.
    for (int attempt = 0; use == ChipUse::Write; ++attempt) {
        handle_ = library_.OstrelOpenDevicePath(path.c_str());
        // Leaves the loop on success and on any failure other than a held lock; the latter is
        // reported below from the same last error.
        if (handle_ != NO_DEVICE || getLastError() != ERROR_LOCK_VIOLATION) {
            break;
        }
        const std::string holder = host.lockHolder(path);
        // At most two opens are made. A named holder ends it at once; with no name on attempt 0
        // the open is repeated, and a second lock failure throws even if the holder is still
        // unknown.
        if (!holder.empty() || attempt > 0) {
            throw HeldChip(path + ": cannot open for writing: " + inUseByAnotherProgram(holder) +
                               "; nothing written",
                           path, holder);
        }
    }
    if (handle_ == NO_DEVICE) {
        // Read before anything else is called, since a later call could replace the last error.
        const uint32_t error = getLastError();
        const Access access = accessFromLastError(error);
        switch (access) {
        case Access::Permission:
            // What to do about it depends on the chip's IDs: Session::open adds it.
            throw ChipFailure(ExitStatus::Permission, path + ": permission denied", access, path);
        case Access::Missing:
            throw ChipFailure(ExitStatus::NoChip, path + ": cannot open: the device has gone",
                              access, path);
        default:
            throw ChipFailure(ExitStatus::ChipFailed,
                              path + ": cannot open: " + failureReason(error, timeoutMs), access,
                              path);
        }
    }
    // Reached only with a valid handle. When the constructor throws instead, the destructor does
    // not run, and there is no open handle to close.
    library_.OstrelSetTimeOut(handle_, timeoutMs, timeoutMs);
}

Chip::~Chip() {
    library_.OstrelCloseDevice(handle_);
}

// A result of 0 means failure. The last error is fetched before the message is built, so this has
// to be called directly on the library call's result, with nothing in between that could change
// the error.
void Chip::check(int32_t result, std::string_view what) {
    if (result == 0) {
        const uint32_t error = getLastError();
        throw ChipFailure(ExitStatus::ChipFailed,
                          path_ + ": " + std::string(what) + ": " +
                              failureReason(error, timeoutMs_),
                          accessFromLastError(error), path_);
    }
}

// Throws a logic_error rather than a ChipFailure, because arriving here is a mistake in the
// program and not a condition of the chip.
void Chip::mayWrite(std::string_view what) const {
    if (writesForbidden_) {
        throw std::logic_error(path_ + ": a dry run came to write " + std::string(what));
    }
}

HidAttributes Chip::attributes() {
    HidAttributes attributes;
    check(library_.OstrelGetAttributes(handle_, &attributes.vendorId, &attributes.productId,
                                       &attributes.versionNumber),
          "cannot read the USB IDs");
    return attributes;
}

std::u16string Chip::readString(StringField field) {
    // Room for the longest string the protocol carries, and then some: a reply is never cut.
    char16_t buffer[128] = {};
    // Built before the library call, so that composing the text cannot disturb the last error
    // check() reads.
    const std::string what = "cannot read the " + std::string(fieldName(field)) + " string";
    switch (field) {
    case StringField::Manufacturer:
        check(library_.OstrelGetManufacturerString(handle_, buffer, std::size(buffer)), what);
        break;
    case StringField::Product:
        check(library_.OstrelGetProductString(handle_, buffer, std::size(buffer)), what);
        break;
    case StringField::Serial:
        check(library_.OstrelGetSerialNumberString(handle_, buffer, std::size(buffer)), what);
        break;
    }
    // The conversion stops at the first zero character, so the unused rest of the zeroed buffer is
    // not part of the result.
    return buffer;
}

uint16_t Chip::readLevels() {
    uint32_t levels = 0;
    check(library_.OstrelReadIOData(handle_, &levels), "cannot read the pin levels");
    // Bits that belong to no pin are dropped, so callers can compare the result with pin masks
    // directly.
    return static_cast<uint16_t>(levels & gpio::PIN_BITS);
}

// The strings go to the library as a pointer and a length in bytes, not characters. The length is
// passed in eight bits, so a caller must keep each string to 255 bytes or fewer.
void Chip::setIdentity(uint16_t vendorId, uint16_t productId, const std::string& manufacturer,
                       const std::string& product, const std::string& serial) {
    mayWrite("the identity");
    check(library_.OstrelSetDeviceCfg(handle_, vendorId, productId, config::IDENTITY_MAX_POWER,
                                      manufacturer.data(),
                                      static_cast<uint8_t>(manufacturer.size()), product.data(),
                                      static_cast<uint8_t>(product.size()), serial.data(),
                                      static_cast<uint8_t>(serial.size())),
          "cannot write the identity");
}

void Chip::setSerialDefaults(uint8_t baud, uint8_t parity, uint8_t stopBits, uint8_t dataBits,
                             uint8_t baudAux) {
    mayWrite("the serial settings");
    check(library_.OstrelSetDefaultRate(handle_, baud, parity, stopBits, dataBits, baudAux),
          "cannot store the serial settings");
}

void Chip::setDirections(uint16_t mask) {
    mayWrite("the pin directions");
    check(library_.OstrelSetIODir(handle_, mask), "cannot set the pin directions");
}

void Chip::writeLevels(uint16_t mask) {
    mayWrite("the pin levels");
    check(library_.OstrelWriteIOData(handle_, mask), "cannot write the pin levels");
}

void Chip::factoryReset() {
    mayWrite("the factory settings");
    check(library_.OstrelResetToDefault(handle_), "cannot restore the factory settings");
}

} // namespace cli
