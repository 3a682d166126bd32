// The emulated chip's side of the protocol on any sequence of output reports, checking after
// each one what every reply and the chip's state must look like whatever it was sent.
//
// Input: a set-up byte (bit 0 FailNextCommand, bit 1 StopAnswering, bit 2 StaleReplyFirst,
// bit 3 ForeignReplyFirst; the garbage fault stays off, since its replies are noise by design),
// the input levels (LE16), a byte of extra read bits (placed outside IO5-IO16), then 64-byte
// reports, the last one zero-padded. A report that starts FF FF, which the chip refuses, also
// unplugs the chip and plugs it in again.
//
// The rules are written out here from docs/protocol.md (§n are its sections), reading the bytes
// by hand: only byte positions, limits and table sizes come from the project's headers, never
// the codec under test.

#include "byte_reader.h"
#include "check.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "emulator/ostrel_chip.h"
#include "gpio/pins.h"

#include <algorithm>
#include <memory>

namespace {

namespace protocol = device::protocol;
using Request = protocol::RequestHeader;
using Reply = protocol::ReplyHeader;
using emulator::ChipFault;
using emulator::OstrelChip;

struct State {
    emulator::SerialDefaults serial;
    emulator::ChipIdentity identity;
    uint16_t direction = 0;
    uint16_t outputs = 0;
    friend bool operator==(const State&, const State&) = default;
};

State stateOf(const OstrelChip& chip) {
    return {chip.serialDefaults(), chip.identity(), chip.ioDirection(), chip.outputLevels()};
}

bool zeroFrom(const protocol::Report& r, std::size_t at) {
    return std::all_of(r.begin() + static_cast<std::ptrdiff_t>(at), r.end(),
                       [](uint8_t b) { return b == 0; });
}

// §3: any reply, whatever it answers.
void checkWellFormed(const protocol::Report& r) {
    FUZZ_CHECK((r[Reply::COMMAND] & protocol::REPLY_FLAG) != 0);
    FUZZ_CHECK(r[Reply::STATUS] <= protocol::LAST_STATUS);
    FUZZ_CHECK(r[Reply::LENGTH] <= protocol::MAX_PAYLOAD);
    FUZZ_CHECK(zeroFrom(r, protocol::HEADER_SIZE + r[Reply::LENGTH]));
    // §3.1: a failure carries no payload
    FUZZ_CHECK(r[Reply::STATUS] == uint8_t(protocol::Status::Ok) || r[Reply::LENGTH] == 0);
}

// §2.1: a header the chip cannot read as a request.
bool malformed(const protocol::Report& r) {
    return (r[Request::COMMAND] & protocol::REPLY_FLAG) != 0 || r[Request::SEQUENCE] == 0 ||
           r[Request::LENGTH] > protocol::MAX_PAYLOAD || (r[Request::FRAGMENT] & 0x0F) == 0 ||
           !zeroFrom(r, protocol::HEADER_SIZE + r[Request::LENGTH]);
}

void checkString(const std::u16string& text) {
    FUZZ_CHECK(!text.empty() && text.size() <= protocol::MAX_STRING_UNITS);
    // It came from valid CP936 of 1-30 bytes, and goes back to exactly such bytes.
    FUZZ_CHECK(std::find(text.begin(), text.end(), u'\xFFFD') == text.end());
    const std::string bytes = device::utf16ToCp936(text);
    FUZZ_CHECK(!bytes.empty() && bytes.size() <= protocol::MAX_IDENTITY_STRING_BYTES);
    FUZZ_CHECK(device::isValidCp936(bytes));
}

void checkState(const OstrelChip& chip) {
    for (const uint16_t word :
         {chip.ioDirection(), chip.outputLevels(), chip.inputLevels(), chip.pinLevels()}) {
        FUZZ_CHECK((word & ~gpio::PIN_BITS) == 0);
    }
    const auto serial = chip.serialDefaults();
    FUZZ_CHECK(serial.baudCode >= 1 && serial.baudCode <= config::baudTable().size());
    FUZZ_CHECK(serial.parityCode >= 1 && serial.parityCode <= config::parityTable().size());
    FUZZ_CHECK(serial.stopBitsCode >= 1 && serial.stopBitsCode <= config::stopBitsTable().size());
    FUZZ_CHECK(serial.dataBitsCode >= 1 && serial.dataBitsCode <= config::dataBitsTable().size());
    const auto identity = chip.identity();
    FUZZ_CHECK(identity.maxPower <= config::USB_MAX_POWER_LIMIT);
    checkString(identity.manufacturer);
    checkString(identity.product);
    checkString(identity.serialNumber);
}

// What an Ok answer's payload must be, given the state the command left.
void checkOkPayload(const protocol::Report& request, const protocol::Report& reply,
                    const OstrelChip& chip, uint32_t extraBits) {
    const std::span<const uint8_t> payload(reply.data() + protocol::HEADER_SIZE,
                                           reply[Reply::LENGTH]);
    switch (static_cast<protocol::Command>(request[Request::COMMAND])) {
    case protocol::Command::GetString: {
        const auto identity = chip.identity();
        const std::u16string* texts[] = {&identity.manufacturer, &identity.product,
                                         &identity.serialNumber};
        // §4.1: the string's UTF-16LE units.
        const auto holds = [&](const std::u16string& text) {
            if (payload.size() != protocol::STRING_UNIT_SIZE * text.size()) {
                return false;
            }
            for (std::size_t i = 0; i < text.size(); ++i) {
                const uint8_t* unit = payload.data() + protocol::STRING_UNIT_SIZE * i;
                if (unit[0] != (text[i] & 0xFF) || unit[1] != (text[i] >> 8)) {
                    return false;
                }
            }
            return true;
        };
        if (request[Request::FRAGMENT] == protocol::SINGLE_FRAGMENT) {
            // A request in one report names its string right there.
            const uint8_t id = request[protocol::HEADER_SIZE + protocol::StringRequest::ID];
            FUZZ_CHECK(request[Request::LENGTH] == protocol::StringRequest::SIZE);
            FUZZ_CHECK(id >= 1 && id <= 3);
            FUZZ_CHECK(holds(*texts[id - 1]));
        } else {
            FUZZ_CHECK(holds(*texts[0]) || holds(*texts[1]) || holds(*texts[2]));
        }
        return;
    }
    case protocol::Command::ReadIoData: {
        FUZZ_CHECK(payload.size() == protocol::LEVELS_SIZE); // §4.2: 32 bits, little-endian
        const uint32_t levels = static_cast<uint32_t>(payload[0]) | (payload[1] << 8) |
                                (payload[2] << 16) | (static_cast<uint32_t>(payload[3]) << 24);
        FUZZ_CHECK(levels == (chip.pinLevels() | extraBits));
        return;
    }
    case protocol::Command::SetDefaultRate:
    case protocol::Command::ResetToDefault:
    case protocol::Command::SetIdentity:
    case protocol::Command::SetIoDirection:
    case protocol::Command::WriteIoData:
        FUZZ_CHECK(payload.empty());
        return;
    }
    FUZZ_CHECK(!"an unknown command was carried out");
}

// What an Ok answer to a request sent in one report must have left in the chip.
void checkOkEffect(const protocol::Report& request, const OstrelChip& chip) {
    if (request[Request::FRAGMENT] != protocol::SINGLE_FRAGMENT) {
        return; // a multi-fragment request's content is checked by what it answers with
    }
    const std::span<const uint8_t> payload(request.data() + protocol::HEADER_SIZE,
                                           request[Request::LENGTH]);
    // §4.2: a 16-bit little-endian word, of which the chip keeps the pins' bits.
    const auto word = [&] {
        return static_cast<uint16_t>((payload[0] | payload[1] << 8) & gpio::PIN_BITS);
    };
    switch (static_cast<protocol::Command>(request[Request::COMMAND])) {
    case protocol::Command::SetDefaultRate: {
        using Rate = protocol::DefaultRate;
        FUZZ_CHECK(payload.size() == Rate::SIZE);
        const auto serial = chip.serialDefaults();
        FUZZ_CHECK(serial.baudCode == payload[Rate::BAUD]);
        FUZZ_CHECK(serial.parityCode == payload[Rate::PARITY]);
        FUZZ_CHECK(serial.stopBitsCode == payload[Rate::STOP_BITS]);
        FUZZ_CHECK(serial.dataBitsCode == payload[Rate::DATA_BITS]);
        FUZZ_CHECK(serial.baudAux == payload[Rate::BAUD_AUX]);
        return;
    }
    case protocol::Command::ResetToDefault:
        FUZZ_CHECK(chip.serialDefaults() == emulator::factorySerialDefaults());
        FUZZ_CHECK(chip.identity() == emulator::factoryIdentity());
        return;
    case protocol::Command::SetIdentity: {
        // §4.3: the IDs (little-endian), the power, then three counted CP936 strings.
        using Record = protocol::IdentityRecord;
        FUZZ_CHECK(payload.size() > Record::STRINGS);
        const auto le16 = [&](std::size_t at) {
            return static_cast<uint16_t>(payload[at] | (payload[at + 1] << 8));
        };
        std::size_t at = Record::STRINGS;
        const auto text = [&] {
            FUZZ_CHECK(at < payload.size());
            const std::size_t length = payload[at++];
            FUZZ_CHECK(length <= payload.size() - at);
            const auto* bytes = reinterpret_cast<const char*>(payload.data() + at);
            at += length;
            return device::cp936ToUtf16({bytes, length});
        };
        const auto identity = chip.identity();
        FUZZ_CHECK(identity.vendorId == le16(Record::VENDOR_ID));
        FUZZ_CHECK(identity.productId == le16(Record::PRODUCT_ID));
        FUZZ_CHECK(identity.maxPower == payload[Record::MAX_POWER]);
        FUZZ_CHECK(identity.manufacturer == text());
        FUZZ_CHECK(identity.product == text());
        FUZZ_CHECK(identity.serialNumber == text());
        FUZZ_CHECK(at == payload.size());
        return;
    }
    case protocol::Command::SetIoDirection:
        FUZZ_CHECK(payload.size() == 2 && chip.ioDirection() == word());
        return;
    case protocol::Command::WriteIoData:
        FUZZ_CHECK(payload.size() == 2 && chip.outputLevels() == word());
        return;
    case protocol::Command::GetString:
    case protocol::Command::ReadIoData:
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t setup = in.byte();
    OstrelChip chip;
    chip.setFault(ChipFault::FailNextCommand, (setup & 0x01) != 0);
    chip.setFault(ChipFault::StopAnswering, (setup & 0x02) != 0);
    chip.setFault(ChipFault::StaleReplyFirst, (setup & 0x04) != 0);
    chip.setFault(ChipFault::ForeignReplyFirst, (setup & 0x08) != 0);
    chip.setInputLevels(in.le16());
    const uint8_t extra = in.byte();
    const uint32_t extraBits =
        (static_cast<uint32_t>(extra) << 16) | (extra & ~static_cast<uint32_t>(gpio::PIN_BITS));
    chip.setReadExtraBits(extraBits);
    checkState(chip);

    // §4.5: whether a later fragment can find a transfer staged. Each answered later fragment
    // ends the transfer, carried out or discarded, and unplugging loses it.
    bool nothingStaged = true;
    while (!in.empty()) {
        // Exactly one report on the heap, so that reading past it is an ASan report.
        const auto bytes = std::make_unique<uint8_t[]>(device::REPORT_SIZE);
        in.fill({bytes.get(), device::REPORT_SIZE});
        protocol::Report request;
        std::copy_n(bytes.get(), request.size(), request.begin());
        const State before = stateOf(chip);
        const uint64_t acceptedBefore = chip.commandsAccepted();

        const auto replies = chip.handleOutputReport(
            std::span<const uint8_t, device::REPORT_SIZE>(bytes.get(), device::REPORT_SIZE));
        checkState(chip);
        for (const auto& reply : replies) {
            checkWellFormed(reply);
        }
        const bool silent = chip.fault(ChipFault::StopAnswering);
        if (silent) {
            FUZZ_CHECK(replies.empty());
        }
        FUZZ_CHECK(replies.size() <= 3);

        // The last reply answers this request, echoing its first two bytes (§3); nothing changes
        // unless it says Ok.
        const uint8_t status = replies.empty() ? 0xFF : replies.back()[Reply::STATUS];
        const bool ok = status == uint8_t(protocol::Status::Ok);
        if (!replies.empty()) {
            FUZZ_CHECK(replies.back()[Reply::COMMAND] ==
                       (request[Request::COMMAND] | protocol::REPLY_FLAG));
            FUZZ_CHECK(replies.back()[Reply::SEQUENCE] == request[Request::SEQUENCE]);
        }
        FUZZ_CHECK(chip.commandsAccepted() == acceptedBefore + (ok ? 1 : 0));
        if (!ok) {
            FUZZ_CHECK(stateOf(chip) == before);
        } else {
            checkOkPayload(request, replies.back(), chip, extraBits);
            checkOkEffect(request, chip);
        }

        const uint8_t index = request[Request::FRAGMENT] >> 4;
        const uint8_t count = request[Request::FRAGMENT] & 0x0F;
        if (malformed(request)) {
            // §2.1: answered BadLength all the same; what is staged stays.
            FUZZ_CHECK(silent ||
                       (replies.size() >= 1 && status == uint8_t(protocol::Status::BadLength)));
        } else if (index > 0) {
            // §4.5: a later fragment with nothing staged, or one whose index is not below its
            // count, is refused; any answer ends what was staged.
            if (!silent && (nothingStaged || index >= count)) {
                FUZZ_CHECK(status == uint8_t(protocol::Status::BadSequence));
            }
            nothingStaged = nothingStaged || !replies.empty();
        } else if (count > 1) {
            FUZZ_CHECK(replies.empty()); // §4.5: only the last fragment is answered
            nothingStaged = silent;
        }

        if (request[Request::COMMAND] == 0xFF && request[Request::SEQUENCE] == 0xFF) {
            // This marker (no request: the chip refuses it) unplugs the chip and plugs it in.
            chip.powerOn();
            FUZZ_CHECK(chip.ioDirection() == 0 && chip.outputLevels() == 0);
            FUZZ_CHECK(chip.presentedIdentity() == chip.identity());
            nothingStaged = true;
        }
    }
    return 0;
}
