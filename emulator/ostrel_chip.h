#pragma once
// The Ostrel chip's firmware, emulated: what it keeps in flash (default serial settings and USB
// identity), what its twelve pins do, and its side of the report protocol. It consumes output
// reports and produces the input reports it answers with, exactly as a real chip on the wire.
//
// Tests and the virtual bench read and set its state directly, and switch on faults. All members
// are safe to call from any thread.

#include "device/protocol.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator {

using device::protocol::Report;

// The default serial settings the chip keeps: the five bytes SetDefaultRate carries.
using SerialDefaults = device::protocol::DefaultRate;

struct ChipIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t maxPower = 0; // bMaxPower, 2 mA units
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
    friend bool operator==(const ChipIdentity&, const ChipIdentity&) = default;
};

// The identity and serial settings the chip leaves the factory with.
ChipIdentity factoryIdentity();
SerialDefaults factorySerialDefaults();

enum class ChipFault {
    FailNextCommand,   // the next command is refused with a failure status (then clears itself)
    AnswerGarbage,     // every reply is replaced by random bytes
    StopAnswering,     // requests are taken but never answered
    StaleReplyFirst,   // each reply is preceded by a copy of the previous reply
    ForeignReplyFirst, // each reply is preceded by a reply to another command, same sequence
};

class OstrelChip {
public:
    OstrelChip();

    // The device side of the protocol: one output report in, the input reports it answers
    // with out (none for a fragment that awaits its sequel, or when the chip does not answer).
    // A report shorter than REPORT_SIZE is read as if zero-filled, and bytes past it are not read.
    std::vector<Report> handleOutputReport(std::span<const uint8_t> report);

    // Power: unplugging loses what the chip holds in RAM (pins, a half-received transfer);
    // plugging it in presents its stored identity to the host.
    void powerOn();

    // ---- Flash ------------------------------------------------------------------------------
    SerialDefaults serialDefaults() const;
    void setSerialDefaults(const SerialDefaults& defaults);
    ChipIdentity identity() const;
    void setIdentity(const ChipIdentity& identity);
    // The identity the host saw when the chip was last powered on: it enumerates with these
    // descriptors until the next plug.
    ChipIdentity presentedIdentity() const;
    uint16_t releaseNumber() const { return 0x0100; }

    // ---- Pins ---------------------------------------------------------------------------------
    // Every word holds IO5-IO16 in gpio::PIN_BITS; the chip keeps no other bit.
    uint16_t ioDirection() const;  // 1 = output
    uint16_t outputLevels() const; // as last written (all twelve bits kept)
    uint16_t inputLevels() const;  // what the outside world holds on the pins
    void setInputLevels(uint16_t levels);
    // What a read reports: output pins as driven, input pins as held from outside.
    uint16_t pinLevels() const;
    // Extra bits (outside IO5-IO16) that a level read reports; 0 on a healthy chip.
    void setReadExtraBits(uint32_t bits);

    // ---- Faults -------------------------------------------------------------------------------
    void setFault(ChipFault fault, bool on);
    bool fault(ChipFault fault) const;

    // ---- Observation --------------------------------------------------------------------------
    // Commands carried out (accepted with status Ok) since construction.
    uint64_t commandsAccepted() const;
    // Output reports received since construction.
    uint64_t reportsReceived() const;

private:
    struct Reply {
        device::protocol::Status status;
        std::vector<uint8_t> payload;
    };
    Reply execute(device::protocol::Command command, std::span<const uint8_t> payload);
    Reply applyIdentity(std::span<const uint8_t> bytes);
    uint16_t levelsLocked() const;
    std::vector<Report> deliver(Report reply, device::protocol::Command command, uint8_t sequence);

    mutable std::mutex mutex_;
    SerialDefaults serial_;
    ChipIdentity identity_;
    ChipIdentity presented_;
    uint16_t direction_ = 0;
    uint16_t outputs_ = 0;
    uint16_t inputs_ = 0;
    uint32_t readExtraBits_ = 0;
    // A transfer whose later fragments are still to come.
    std::vector<uint8_t> staged_;
    uint8_t stagedSequence_ = 0;
    uint8_t stagedNext_ = 0;
    uint8_t stagedCount_ = 0;
    std::optional<Report> lastReply_;
    std::array<bool, std::size_t(ChipFault::ForeignReplyFirst) + 1> faults_{};
    uint32_t garbageState_ = 0x2545F491u;
    uint64_t commandsAccepted_ = 0;
    uint64_t reportsReceived_ = 0;
};

} // namespace emulator
