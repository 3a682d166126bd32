/*
 * Emulates the chip's end of the report protocol: one output report goes in and its replies come
 * out of the same call. handleOutputReport pads and decodes the report, joins fragments, runs the
 * finished command through execute and hands the answer to deliver, which applies the reply
 * faults. Serial settings and identity survive powerOn, while driven pins, a half-received
 * transfer and the last reply do not. One non-recursive mutex guards the state: public methods
 * lock it, and the private helpers run with it already held.
 */
#include "ostrel_chip.h"

#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "gpio/pins.h"

#include <algorithm>

namespace emulator {

using device::protocol::Command;
using device::protocol::Status;
namespace protocol = device::protocol;

namespace {

// Widens byte by byte, which is right for ASCII only; a multi-byte character would come out as
// several wrong ones.
std::u16string asciiToUtf16(std::string_view text) {
    return {text.begin(), text.end()};
}

std::size_t faultIndex(ChipFault fault) {
    return static_cast<std::size_t>(fault);
}

// Codes count from 1, so 0 is refused and the table's size is itself the highest valid code: a
// table of 5 takes 1 to 5.
bool inRange(uint8_t value, std::size_t last) {
    return value >= 1 && value <= last;
}

} // namespace

ChipIdentity factoryIdentity() {
    ChipIdentity identity;
    identity.vendorId = config::FACTORY_VID;
    identity.productId = config::FACTORY_PID;
    identity.maxPower = config::IDENTITY_MAX_POWER;
    identity.manufacturer = asciiToUtf16(config::DEFAULT_MANUFACTURER);
    identity.product = asciiToUtf16(config::DEFAULT_PRODUCT);
    identity.serialNumber = asciiToUtf16(config::DEFAULT_SERIAL);
    return identity;
}

SerialDefaults factorySerialDefaults() {
    return {config::DEFAULT_BAUD_CODE, config::DEFAULT_PARITY_CODE, config::DEFAULT_STOP_BITS_CODE,
            config::DEFAULT_DATA_BITS_CODE, config::DEFAULT_BAUD_AUX};
}

// presented_ copies identity_, which works because the class declares identity_ first; members are
// initialised in declaration order.
OstrelChip::OstrelChip()
    : serial_(factorySerialDefaults()), identity_(factoryIdentity()), presented_(identity_) {}

// This is where an identity stored since the last plug becomes the one the host sees. inputs_
// stays, since those levels are held from outside, and so do the faults and counters.
void OstrelChip::powerOn() {
    std::lock_guard lock(mutex_);
    presented_ = identity_;
    direction_ = 0;
    outputs_ = 0;
    staged_.clear();
    stagedCount_ = 0;
    lastReply_.reset();
}

std::vector<Report> OstrelChip::handleOutputReport(std::span<const uint8_t> data) {
    // §2.1: a report shorter than 64 bytes reads as if zero-filled; bytes past 64 are not read.
    Report report{};
    // Copying the smaller of the two sizes stays in bounds either way: 10 bytes leave 54 zeros
    // behind them, and of 70 bytes the last 6 are ignored.
    std::copy_n(data.begin(), std::min(data.size(), report.size()), report.begin());

    std::lock_guard lock(mutex_);
    // Counted before any fault or check, so reports that are ignored or refused count too.
    ++reportsReceived_;
    // The report is dropped before decoding, so a transfer already staged is left as it was.
    if (faults_[faultIndex(ChipFault::StopAnswering)]) {
        return {};
    }
    // Read apart from the full decoding, because the BadLength reply needs the command and
    // sequence even when decodeRequest gives nothing.
    const protocol::RequestHeader header = protocol::readRequestHeader(report);
    const auto command = static_cast<Command>(header.command);
    const uint8_t sequence = header.sequence;
    const auto request = protocol::decodeRequest(report);
    if (!request) {
        // §2.1: a malformed header is answered all the same, echoing its first two bytes, so
        // that its sender need not wait out a time-out.
        return deliver(protocol::encodeReply(command, sequence, Status::BadLength), command,
                       sequence);
    }

    // §4.5: the first fragment of several starts a transfer, each later fragment must follow
    // the previous one directly, and only the last is answered.
    std::vector<uint8_t> whole;
    // With three fragments, the first sets stagedNext_ to 1 and stagedCount_ to 3. Fragment 1
    // raises stagedNext_ to 2, still below 3, so nothing is answered; fragment 2 raises it to 3,
    // and the joined payload goes on to be executed.
    if (request->fragmentIndex > 0) {
        const bool follows = stagedCount_ == request->fragmentCount &&
                             stagedNext_ == request->fragmentIndex &&
                             protocol::nextSequence(stagedSequence_) == sequence;
        if (!follows) {
            // An index not below its count never follows either.
            staged_.clear();
            // One fragment out of order loses the whole transfer; the sender has to start again
            // from its first fragment.
            stagedCount_ = 0;
            return deliver(protocol::encodeReply(command, sequence, Status::BadSequence), command,
                           sequence);
        }
        // The fragment byte's nibble bounds a transfer to MAX_FRAGMENTS fragments.
        staged_.insert(staged_.end(), request->payload.begin(), request->payload.end());
        stagedSequence_ = sequence;
        ++stagedNext_;
        if (stagedNext_ < stagedCount_) {
            return {};
        }
        // whole is still empty here, so the swap both hands over the bytes without copying and
        // empties staged_ for the next transfer.
        whole.swap(staged_);
        stagedCount_ = 0;
    } else if (request->fragmentCount > 1) {
        // A new first fragment silently replaces a transfer that was never finished.
        staged_.assign(request->payload.begin(), request->payload.end());
        stagedSequence_ = sequence;
        stagedNext_ = 1;
        stagedCount_ = request->fragmentCount;
        return {};
    } else {
        // A staged transfer is not discarded here, but it can go on only if its next fragment
        // carries the sequence right after stagedSequence_.
        whole.assign(request->payload.begin(), request->payload.end());
    }

    // A refused command is refused whole, when it is about to be carried out.
    if (faults_[faultIndex(ChipFault::FailNextCommand)]) {
        // Spent by one complete command; malformed reports and fragments before the last do not
        // use it up.
        faults_[faultIndex(ChipFault::FailNextCommand)] = false;
        return deliver(protocol::encodeReply(command, sequence, Status::Busy), command, sequence);
    }
    const Reply reply = execute(request->command, whole);
    if (reply.status == Status::Ok) {
        ++commandsAccepted_;
    }
    return deliver(protocol::encodeReply(command, sequence, reply.status, reply.payload), command,
                   sequence);
}

// Each case checks its payload before it changes anything, so a refused command leaves the chip as
// it was. A command byte that matches no case drops out of the switch and is answered with
// UnknownCommand.
OstrelChip::Reply OstrelChip::execute(Command command, std::span<const uint8_t> payload) {
    switch (command) {
    case Command::SetDefaultRate: {
        const auto rate = protocol::decodeDefaultRate(payload);
        if (!rate) {
            return {Status::BadLength, {}};
        }
        // §4: every code within its table
        if (!inRange(rate->baudCode, config::baudTable().size()) ||
            !inRange(rate->parityCode, config::parityTable().size()) ||
            !inRange(rate->stopBitsCode, config::stopBitsTable().size()) ||
            !inRange(rate->dataBitsCode, config::dataBitsTable().size())) {
            return {Status::BadValue, {}};
        }
        serial_ = *rate;
        return {Status::Ok, {}};
    }
    case Command::ResetToDefault:
        if (!payload.empty()) { // §4.1: no payload
            return {Status::BadLength, {}};
        }
        // Only the stored values go back: the pins keep their state, and the host goes on seeing
        // presented_ until the next powerOn.
        serial_ = factorySerialDefaults();
        identity_ = factoryIdentity();
        return {Status::Ok, {}};
    case Command::SetIdentity:
        return applyIdentity(payload);
    case Command::GetString: {
        const auto id = protocol::decodeStringRequest(payload);
        if (!id) {
            return {Status::BadLength, {}};
        }
        // The id is a raw value from the wire and may be no enumerator at all; it then matches no
        // case and text stays null.
        const std::u16string* text = nullptr;
        switch (static_cast<protocol::StringId>(*id)) {
        case protocol::StringId::Manufacturer:
            text = &identity_.manufacturer;
            break;
        case protocol::StringId::Product:
            text = &identity_.product;
            break;
        case protocol::StringId::SerialNumber:
            text = &identity_.serialNumber;
            break;
        }
        if (text == nullptr) { // §4: string ids 1-3
            return {Status::BadValue, {}};
        }
        return {Status::Ok, protocol::encodeString(*text)};
    }
    case Command::SetIoDirection:
    case Command::WriteIoData: {
        // Both commands carry the same kind of word and differ only in where it is stored.
        // Changing the direction leaves outputs_ alone, so a level written while a pin is an input
        // appears once it becomes an output.
        const auto word = protocol::decodePinWord(payload);
        if (!word) {
            return {Status::BadLength, {}};
        }
        // §4.2: bits 0-3 are no pins, and are ignored
        const auto pins = static_cast<uint16_t>(*word & gpio::PIN_BITS);
        (command == Command::SetIoDirection ? direction_ : outputs_) = pins;
        return {Status::Ok, {}};
    }
    case Command::ReadIoData: {
        if (!payload.empty()) { // §4.1: no payload
            return {Status::BadLength, {}};
        }
        // Calls levelsLocked because pinLevels would lock mutex_ a second time and deadlock.
        const auto levels = protocol::encodeLevels(levelsLocked() | readExtraBits_);
        return {Status::Ok, {levels.begin(), levels.end()}};
    }
    }
    return {Status::UnknownCommand, {}};
}

// Takes a record whose strings are CP936 bytes and stores them as UTF-16. The host sees the result
// only after the next powerOn.
OstrelChip::Reply OstrelChip::applyIdentity(std::span<const uint8_t> bytes) {
    const auto record = protocol::decodeIdentity(bytes);
    if (!record) {
        return {Status::BadLength, {}};
    }
    // Every field is checked before any is taken: the identity changes whole or not at all.
    for (const auto* text : {&record->manufacturer, &record->product, &record->serialNumber}) {
        // The limit counts encoded bytes, not characters: 15 two-byte characters already fill the
        // 30.
        if (text->empty() || text->size() > protocol::MAX_IDENTITY_STRING_BYTES) { // §4.3: 1-30
            return {Status::BadLength, {}};
        }
        const std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
        if (!device::isValidCp936(view)) { // §4.4: well-formed CP936
            return {Status::BadValue, {}};
        }
    }
    if (record->maxPower > config::USB_MAX_POWER_LIMIT) { // §4.3: at most 250
        return {Status::BadValue, {}};
    }
    const auto toUtf16 = [](const std::vector<uint8_t>& text) {
        return device::cp936ToUtf16(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    };
    identity_.vendorId = record->vendorId;
    identity_.productId = record->productId;
    identity_.maxPower = record->maxPower;
    identity_.manufacturer = toUtf16(record->manufacturer);
    identity_.product = toUtf16(record->product);
    identity_.serialNumber = toUtf16(record->serialNumber);
    return {Status::Ok, {}};
}

// Every answer passes through here, refusals included. The list is in the order the host reads it:
// the stale copy, the foreign reply, then the real one, so with those faults on a client must pick
// out its own reply.
std::vector<Report> OstrelChip::deliver(Report reply, Command command, uint8_t sequence) {
    std::vector<Report> out;
    // The first reply after power-on has no predecessor, so nothing is put ahead of it.
    if (faults_[faultIndex(ChipFault::StaleReplyFirst)] && lastReply_) {
        out.push_back(*lastReply_);
    }
    if (faults_[faultIndex(ChipFault::ForeignReplyFirst)]) {
        const auto other =
            command == Command::ReadIoData ? Command::WriteIoData : Command::ReadIoData;
        out.push_back(protocol::encodeReply(other, sequence, Status::Ok));
    }
    // Stored after the stale copy was taken, or that copy would be the current reply, and before
    // the garbling below, so a later stale reply is still well formed.
    lastReply_ = reply;
    if (faults_[faultIndex(ChipFault::AnswerGarbage)]) {
        for (auto& byte : reply) {
            // xorshift32: noise that is the same from run to run.
            garbageState_ ^= garbageState_ << 13;
            garbageState_ ^= garbageState_ >> 17;
            garbageState_ ^= garbageState_ << 5;
            // The state carries over to the next byte and reply. Its seed must not be zero,
            // because xorshift would then yield zeros for ever.
            byte = static_cast<uint8_t>(garbageState_);
        }
    }
    out.push_back(reply);
    return out;
}

SerialDefaults OstrelChip::serialDefaults() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

// Stores the codes without the table checks SetDefaultRate makes.
void OstrelChip::setSerialDefaults(const SerialDefaults& defaults) {
    std::lock_guard lock(mutex_);
    serial_ = defaults;
}

ChipIdentity OstrelChip::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

// Skips the length, encoding and power checks of applyIdentity, and leaves presented_ alone until
// powerOn.
void OstrelChip::setIdentity(const ChipIdentity& identity) {
    std::lock_guard lock(mutex_);
    identity_ = identity;
}

ChipIdentity OstrelChip::presentedIdentity() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

uint16_t OstrelChip::ioDirection() const {
    std::lock_guard lock(mutex_);
    return direction_;
}

uint16_t OstrelChip::outputLevels() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

uint16_t OstrelChip::inputLevels() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

void OstrelChip::setInputLevels(uint16_t levels) {
    std::lock_guard lock(mutex_);
    inputs_ = levels & gpio::PIN_BITS;
}

uint16_t OstrelChip::pinLevels() const {
    std::lock_guard lock(mutex_);
    return levelsLocked();
}

// The caller must hold mutex_. Each pin follows outputs_ where its direction bit is 1 and inputs_
// where it is 0: direction 0x0030, outputs 0x0010 and inputs 0x0060 give 0x0010 | 0x0040 = 0x0050.
uint16_t OstrelChip::levelsLocked() const {
    return static_cast<uint16_t>(((outputs_ & direction_) | (inputs_ & ~direction_)) &
                                 gpio::PIN_BITS);
}

void OstrelChip::setReadExtraBits(uint32_t bits) {
    std::lock_guard lock(mutex_);
    // Pin bits are masked out, so a read can gain stray bits but never a false pin level.
    readExtraBits_ = bits & ~static_cast<uint32_t>(gpio::PIN_BITS);
}

void OstrelChip::setFault(ChipFault fault, bool on) {
    std::lock_guard lock(mutex_);
    faults_[faultIndex(fault)] = on;
}

bool OstrelChip::fault(ChipFault fault) const {
    std::lock_guard lock(mutex_);
    return faults_[faultIndex(fault)];
}

uint64_t OstrelChip::commandsAccepted() const {
    std::lock_guard lock(mutex_);
    return commandsAccepted_;
}

uint64_t OstrelChip::reportsReceived() const {
    std::lock_guard lock(mutex_);
    return reportsReceived_;
}

} // namespace emulator
