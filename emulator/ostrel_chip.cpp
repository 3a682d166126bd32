#include "ostrel_chip.h"

#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"

#include <algorithm>

namespace emulator {

using device::protocol::Command;
using device::protocol::Status;
namespace protocol = device::protocol;

namespace {

std::u16string asciiToUtf16(std::string_view text) {
    return {text.begin(), text.end()};
}

std::size_t faultIndex(ChipFault fault) {
    return static_cast<std::size_t>(fault);
}

bool inRange(uint8_t value, std::size_t last) {
    return value >= 1 && value <= last;
}

// Largest transfer the chip stages: fifteen fragments.
constexpr std::size_t MAX_STAGED = 15 * protocol::MAX_PAYLOAD;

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
    return SerialDefaults{};
}

OstrelChip::OstrelChip()
    : serial_(factorySerialDefaults()), identity_(factoryIdentity()), presented_(identity_) {}

void OstrelChip::powerOn() {
    std::lock_guard lock(mutex_);
    presented_ = identity_;
    direction_ = 0;
    outputs_ = 0;
    staged_.clear();
    stagedCount_ = 0;
    lastReply_.reset();
}

std::vector<Report>
OstrelChip::handleOutputReport(std::span<const uint8_t, device::REPORT_SIZE> report) {
    std::lock_guard lock(mutex_);
    ++reportsReceived_;
    if ((report[0] & protocol::REPLY_FLAG) != 0 || report[1] == 0) {
        return {}; // no request header to answer to
    }
    const auto command = static_cast<Command>(report[0]);
    const uint8_t sequence = report[1];
    const auto request = protocol::decodeRequest(report);
    if (faults_[faultIndex(ChipFault::StopAnswering)]) {
        return {};
    }
    if (!request) {
        return deliver(protocol::encodeReply(command, sequence, Status::BadLength), command,
                       sequence);
    }

    // Multi-fragment transfers: the first fragment starts one, each later fragment must follow
    // the previous one directly, and only the last is answered.
    std::vector<uint8_t> whole;
    if (request->fragmentCount > 1) {
        if (request->fragmentIndex == 0) {
            staged_.assign(request->payload.begin(), request->payload.end());
            stagedSequence_ = sequence;
            stagedNext_ = 1;
            stagedCount_ = request->fragmentCount;
            return {};
        }
        const bool follows = stagedCount_ == request->fragmentCount &&
                             stagedNext_ == request->fragmentIndex &&
                             protocol::nextSequence(stagedSequence_) == sequence &&
                             staged_.size() + request->payload.size() <= MAX_STAGED;
        if (!follows) {
            staged_.clear();
            stagedCount_ = 0;
            return deliver(protocol::encodeReply(command, sequence, Status::BadSequence), command,
                           sequence);
        }
        staged_.insert(staged_.end(), request->payload.begin(), request->payload.end());
        stagedSequence_ = sequence;
        ++stagedNext_;
        if (request->fragmentIndex + 1 < request->fragmentCount) {
            return {};
        }
        whole.swap(staged_);
        stagedCount_ = 0;
    } else {
        whole.assign(request->payload.begin(), request->payload.end());
    }

    // A refused command is refused whole, when it is about to be carried out.
    if (faults_[faultIndex(ChipFault::FailNextCommand)]) {
        faults_[faultIndex(ChipFault::FailNextCommand)] = false;
        return deliver(protocol::encodeReply(command, sequence, Status::Busy), command, sequence);
    }
    const Reply reply = execute(*request, whole);
    if (reply.status == Status::Ok) {
        ++commandsAccepted_;
    }
    return deliver(protocol::encodeReply(command, sequence, reply.status, reply.payload), command,
                   sequence);
}

OstrelChip::Reply OstrelChip::execute(const protocol::RequestView& request,
                                      std::span<const uint8_t> payload) {
    const auto expect = [&](std::size_t size) { return payload.size() == size; };
    switch (request.command) {
    case Command::SetDefaultRate: {
        if (!expect(5)) {
            return {Status::BadLength, {}};
        }
        if (!inRange(payload[0], config::baudTable().size()) ||
            !inRange(payload[1], config::parityTable().size()) ||
            !inRange(payload[2], config::stopBitsTable().size()) ||
            !inRange(payload[3], config::dataBitsTable().size())) {
            return {Status::BadValue, {}};
        }
        serial_ = {payload[0], payload[1], payload[2], payload[3], payload[4]};
        return {Status::Ok, {}};
    }
    case Command::ResetToDefault:
        if (!expect(0)) {
            return {Status::BadLength, {}};
        }
        serial_ = factorySerialDefaults();
        identity_ = factoryIdentity();
        return {Status::Ok, {}};
    case Command::SetIdentity:
        return applyIdentity(payload);
    case Command::GetString: {
        if (!expect(1)) {
            return {Status::BadLength, {}};
        }
        const std::u16string* text = nullptr;
        switch (static_cast<protocol::StringId>(payload[0])) {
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
        if (text == nullptr) {
            return {Status::BadValue, {}};
        }
        std::vector<uint8_t> bytes;
        const std::size_t units = std::min(text->size(), protocol::MAX_STRING_UNITS);
        for (std::size_t i = 0; i < units; ++i) {
            bytes.push_back(static_cast<uint8_t>((*text)[i] & 0xFF));
            bytes.push_back(static_cast<uint8_t>((*text)[i] >> 8));
        }
        return {Status::Ok, bytes};
    }
    case Command::SetIoDirection:
    case Command::WriteIoData: {
        if (!expect(2)) {
            return {Status::BadLength, {}};
        }
        const auto word = static_cast<uint16_t>((payload[0] | (payload[1] << 8)) & PIN_MASK);
        (request.command == Command::SetIoDirection ? direction_ : outputs_) = word;
        return {Status::Ok, {}};
    }
    case Command::ReadIoData: {
        if (!expect(0)) {
            return {Status::BadLength, {}};
        }
        const uint32_t levels = levelsLocked() | readExtraBits_;
        return {Status::Ok,
                {static_cast<uint8_t>(levels), static_cast<uint8_t>(levels >> 8),
                 static_cast<uint8_t>(levels >> 16), static_cast<uint8_t>(levels >> 24)}};
    }
    }
    return {Status::UnknownCommand, {}};
}

OstrelChip::Reply OstrelChip::applyIdentity(std::span<const uint8_t> bytes) {
    const auto record = protocol::parseIdentity(bytes);
    if (!record) {
        return {Status::BadLength, {}};
    }
    // Every field is checked before any is taken: the identity changes whole or not at all.
    for (const auto* text : {&record->manufacturer, &record->product, &record->serialNumber}) {
        if (text->empty() || text->size() > protocol::MAX_IDENTITY_STRING_BYTES) {
            return {Status::BadLength, {}};
        }
        const std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
        if (!device::isValidCp936(view)) {
            return {Status::BadValue, {}};
        }
    }
    if (record->maxPower > config::USB_MAX_POWER_LIMIT) {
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

std::vector<Report> OstrelChip::deliver(Report reply, Command command, uint8_t sequence) {
    std::vector<Report> out;
    if (faults_[faultIndex(ChipFault::StaleReplyFirst)] && lastReply_) {
        out.push_back(*lastReply_);
    }
    if (faults_[faultIndex(ChipFault::ForeignReplyFirst)]) {
        const auto other =
            command == Command::ReadIoData ? Command::WriteIoData : Command::ReadIoData;
        out.push_back(protocol::encodeReply(other, sequence, Status::Ok));
    }
    lastReply_ = reply;
    if (faults_[faultIndex(ChipFault::AnswerGarbage)]) {
        for (auto& byte : reply) {
            // xorshift32: noise that is the same from run to run.
            garbageState_ ^= garbageState_ << 13;
            garbageState_ ^= garbageState_ >> 17;
            garbageState_ ^= garbageState_ << 5;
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

void OstrelChip::setSerialDefaults(const SerialDefaults& defaults) {
    std::lock_guard lock(mutex_);
    serial_ = defaults;
}

ChipIdentity OstrelChip::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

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
    inputs_ = levels & PIN_MASK;
}

uint16_t OstrelChip::pinLevels() const {
    std::lock_guard lock(mutex_);
    return levelsLocked();
}

uint16_t OstrelChip::levelsLocked() const {
    return static_cast<uint16_t>(((outputs_ & direction_) | (inputs_ & ~direction_)) & PIN_MASK);
}

void OstrelChip::setReadExtraBits(uint32_t bits) {
    std::lock_guard lock(mutex_);
    readExtraBits_ = bits & ~static_cast<uint32_t>(PIN_MASK);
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
