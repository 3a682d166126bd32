// The emulated chip's side of the protocol on any sequence of output reports, checking after
// each one what every reply and the chip's state must look like whatever it was sent.
//
// Input: a set-up byte (bit 0 FailNextCommand, bit 1 StopAnswering, bit 2 StaleReplyFirst,
// bit 3 ForeignReplyFirst; the garbage fault stays off, since its replies are noise by design),
// the input levels (LE16), a byte of extra read bits (placed outside IO5-IO16), then 64-byte
// reports, the last one zero-padded. A report that starts FF FF, which the chip ignores, also
// unplugs the chip and plugs it in again.

#include "byte_reader.h"
#include "check.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "device/cp936.h"
#include "emulator/ostrel_chip.h"

#include <algorithm>
#include <memory>

namespace {

namespace protocol = device::protocol;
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

void checkWellFormed(const protocol::Report& r) {
    FUZZ_CHECK((r[0] & protocol::REPLY_FLAG) != 0);
    FUZZ_CHECK(r[1] != 0);
    FUZZ_CHECK(r[2] <= protocol::LAST_STATUS);
    FUZZ_CHECK(r[3] <= protocol::MAX_PAYLOAD);
    FUZZ_CHECK(std::all_of(r.begin() + protocol::HEADER_SIZE + r[3], r.end(),
                           [](uint8_t b) { return b == 0; }));
    FUZZ_CHECK(r[2] == 0 || r[3] == 0); // a failure carries no payload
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
        FUZZ_CHECK((word & 0x000F) == 0);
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
    const std::span<const uint8_t> payload(reply.data() + protocol::HEADER_SIZE, reply[3]);
    switch (static_cast<protocol::Command>(request[0])) {
    case protocol::Command::GetString: {
        const auto identity = chip.identity();
        const std::u16string* texts[] = {&identity.manufacturer, &identity.product,
                                         &identity.serialNumber};
        const auto holds = [&](const std::u16string& text) {
            if (payload.size() != 2 * text.size()) {
                return false;
            }
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (payload[2 * i] != (text[i] & 0xFF) || payload[2 * i + 1] != (text[i] >> 8)) {
                    return false;
                }
            }
            return true;
        };
        if (request[3] == 0x01) {
            // A request in one report names its string right there.
            FUZZ_CHECK(request[2] == 1 && request[4] >= 1 && request[4] <= 3);
            FUZZ_CHECK(holds(*texts[request[4] - 1]));
        } else {
            FUZZ_CHECK(holds(*texts[0]) || holds(*texts[1]) || holds(*texts[2]));
        }
        return;
    }
    case protocol::Command::ReadIoData: {
        FUZZ_CHECK(payload.size() == 4);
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
    if (request[3] != 0x01) {
        return; // a multi-fragment request's content is checked by what it answers with
    }
    const std::span<const uint8_t> payload(request.data() + protocol::HEADER_SIZE, request[2]);
    const auto word = [&] {
        return static_cast<uint16_t>((payload[0] | payload[1] << 8) & 0xFFF0);
    };
    switch (static_cast<protocol::Command>(request[0])) {
    case protocol::Command::SetDefaultRate: {
        FUZZ_CHECK(payload.size() == 5);
        const emulator::SerialDefaults sent{payload[0], payload[1], payload[2], payload[3],
                                            payload[4]};
        FUZZ_CHECK(chip.serialDefaults() == sent);
        return;
    }
    case protocol::Command::ResetToDefault:
        FUZZ_CHECK(chip.serialDefaults() == emulator::factorySerialDefaults());
        FUZZ_CHECK(chip.identity() == emulator::factoryIdentity());
        return;
    case protocol::Command::SetIdentity: {
        const auto record = protocol::parseIdentity(payload);
        FUZZ_CHECK(record.has_value());
        const auto text = [](const std::vector<uint8_t>& bytes) {
            return device::cp936ToUtf16(
                {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        };
        const auto identity = chip.identity();
        FUZZ_CHECK(identity.vendorId == record->vendorId);
        FUZZ_CHECK(identity.productId == record->productId);
        FUZZ_CHECK(identity.maxPower == record->maxPower);
        FUZZ_CHECK(identity.manufacturer == text(record->manufacturer));
        FUZZ_CHECK(identity.product == text(record->product));
        FUZZ_CHECK(identity.serialNumber == text(record->serialNumber));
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
    const uint32_t extraBits = (static_cast<uint32_t>(extra) << 16) | (extra & 0x0F);
    chip.setReadExtraBits(extraBits);
    checkState(chip);

    bool replugged = false;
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
        const bool noHeader = (request[0] & protocol::REPLY_FLAG) != 0 || request[1] == 0;
        if (noHeader || chip.fault(ChipFault::StopAnswering)) {
            FUZZ_CHECK(replies.empty());
        }
        FUZZ_CHECK(replies.size() <= 3);

        // The last reply answers this request; nothing changes unless it says Ok.
        const bool ok = !replies.empty() && replies.back()[2] == 0;
        if (!replies.empty()) {
            FUZZ_CHECK(replies.back()[0] == (request[0] | protocol::REPLY_FLAG));
            FUZZ_CHECK(replies.back()[1] == request[1]);
        }
        FUZZ_CHECK(chip.commandsAccepted() == acceptedBefore + (ok ? 1 : 0));
        if (!ok) {
            FUZZ_CHECK(stateOf(chip) == before);
        } else {
            checkOkPayload(request, replies.back(), chip, extraBits);
            checkOkEffect(request, chip);
        }
        // Unplugging loses a half-received transfer: a later fragment finds nothing staged.
        const auto decoded = protocol::decodeRequest(request);
        if (replugged && decoded && decoded->fragmentIndex > 0 && !replies.empty()) {
            const auto status = static_cast<protocol::Status>(replies.back()[2]);
            FUZZ_CHECK(status == protocol::Status::BadSequence || status == protocol::Status::Busy);
        }
        replugged = false;

        if (request[0] == 0xFF && request[1] == 0xFF) {
            // This marker (no request: the chip ignores it) unplugs the chip and plugs it in.
            chip.powerOn();
            FUZZ_CHECK(chip.ioDirection() == 0 && chip.outputLevels() == 0);
            FUZZ_CHECK(chip.presentedIdentity() == chip.identity());
            replugged = true;
        }
    }
    return 0;
}
