#pragma once
// One chip opened through the bridge library for the length of a command. Every call that fails
// throws a ChipFailure naming the device path and what failed; a command therefore stops at
// the first call a chip does not answer, after one time-out.

#include "device/hid_host.h"
#include "device/ostrel_library.h"
#include "failure.h"
#include "host_facts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

enum class StringField { Manufacturer, Product, Serial };

// "manufacturer", "product", "serial number".
std::string_view fieldName(StringField field);

// A release number as USB gives it (BCD), "1.00".
std::string releaseText(uint16_t bcd);

// A failed call's reason in words, from the library's last-error value.
std::string failureReason(uint32_t lastError, uint32_t timeoutMs);

// A chip that could not be opened or did not do what it was asked, and what that says of its
// node (a listing shows it).
class ChipFailure : public CommandFailure {
public:
    ChipFailure(ExitStatus status, const std::string& message, Access access, std::string device)
        : CommandFailure(status, message, std::move(device)), access_(access) {}
    Access access() const { return access_; }

private:
    Access access_;
};

// A chip found in use by another writer: another program (or another handle of this one) holds
// its writer lock. Status 1, access Busy; `holder` names who, where the host can tell.
class HeldChip : public ChipFailure {
public:
    HeldChip(const std::string& message, std::string device, std::string holder)
        : ChipFailure(ExitStatus::ChipFailed, message, Access::Busy, std::move(device)),
          holder_(std::move(holder)) {}
    const std::string& holder() const { return holder_; }

private:
    std::string holder_;
};

// "in use by another program", and " (HOLDER)" when the holder is known.
std::string inUseByAnotherProgram(const std::string& holder);

// What a command does with the chip: a writer holds the chip's writer lock from the open to the
// close (nobody else writes it meanwhile, and it is refused while someone else does); a reader
// takes no lock, sees a chip while another program writes it, and cannot write.
enum class ChipUse { Write, Read };

class Chip {
public:
    // Opens the interface for `use` and sets both time-outs; throws when it cannot be opened
    // (status 4 for a refused permission, 3 when it has gone, 1 otherwise: a HeldChip when
    // another writer holds it, naming the holder `host` tells).
    Chip(device::OstrelLibrary& library, device::HidHost& host, const std::string& path,
         uint32_t timeoutMs, ChipUse use);
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const std::string& path() const { return path_; }

    // The IDs and release the host sees (they change at the next plug, not at a write).
    device::HidAttributes attributes();
    // The string the chip holds.
    std::u16string readString(StringField field);
    // The twelve pins' levels, bits 4-15.
    uint16_t readLevels();

    // From now on every write below throws before a report is sent: a dry run's promise, kept
    // here as well as by the verbs, which do not call them then. A reader's chip starts so.
    void forbidWrites() { writesForbidden_ = true; }

    void setIdentity(uint16_t vendorId, uint16_t productId, const std::string& manufacturer,
                     const std::string& product, const std::string& serial);
    void setSerialDefaults(uint8_t baud, uint8_t parity, uint8_t stopBits, uint8_t dataBits,
                           uint8_t baudAux);
    void setDirections(uint16_t mask);
    void writeLevels(uint16_t mask);
    void factoryReset();

private:
    // Throws when `result` is 0, naming what was being done.
    void check(int32_t result, std::string_view what);
    // Throws (a fault of the program) when writes are forbidden.
    void mayWrite(std::string_view what) const;

    device::OstrelLibrary& library_;
    std::string path_;
    uint32_t timeoutMs_;
    int32_t handle_ = device::NO_DEVICE;
    bool writesForbidden_ = false;
};

} // namespace cli
