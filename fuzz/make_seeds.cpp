// Writes the seed corpus: small, meaningful inputs for each fuzz target in the format its source
// describes (valid replies and requests for each command, a two-fragment identity, Chinese
// text, and a few inputs that go wrong in the usual ways). Run once, by hand, when a format
// changes: make_seeds <fuzz/corpus>.

#include "device/cp936.h"
#include "device/protocol.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace protocol = device::protocol;
using protocol::Command;
using protocol::Status;
using Bytes = std::vector<uint8_t>;

// Set once by main before the first seed is written; write() puts each target's files in a
// subdirectory of it.
std::filesystem::path root;

// Writes one input to root/target/name, creating the directory when needed and replacing a file of
// the same name. Trimming only shortens the file: ok_read_io is 3 bytes, a 4-byte reply header and
// the levels F0 5A, 9 bytes in all, because the last two levels and the padding are zero. With
// `trim` false the bytes go out exactly as built, so an op that ends in zeros keeps its full
// length.
void write(const std::string& target, const std::string& name, Bytes bytes, bool trim = true) {
    // Inputs are zero-filled past their end, so trailing zeros say nothing.
    while (trim && !bytes.empty() && bytes.back() == 0) {
        bytes.pop_back();
    }
    const auto dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Takes any container of byte-sized elements: Bytes, a Report or a std::string. A char converts
// modulo 256, so "\xff" is stored as 0xFF even where char is signed. `from` must not be `to`
// itself, since inserting a vector's own range into it is undefined.
void append(Bytes& to, const auto& from) {
    to.insert(to.end(), std::begin(from), std::end(from));
}

// The result's size counts bytes, not characters: a Chinese character takes two and an ASCII
// letter one, so u"沃斯" gives 4. The length bytes in the seeds below rely on this.
Bytes cp936(std::u16string_view text) {
    const std::string bytes = device::utf16ToCp936(text);
    return {bytes.begin(), bytes.end()};
}

// Low byte first, so U+4E32 becomes 32 4E. Units are copied one by one without pairing surrogates,
// which lets cp936Seeds pass lone ones through unchanged.
Bytes utf16le(std::u16string_view text) {
    Bytes out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

void checkReplySeeds() {
    const auto seed = [](const std::string& name, Command command, uint8_t sequence,
                         uint8_t expected, const protocol::Report& report) {
        // The three leading bytes are what the check is told about the request; the report after
        // them is the reply to judge. A bad seed is made by letting the two disagree, as
        // stale_sequence does with 10 against 9.
        Bytes bytes = {static_cast<uint8_t>(command), sequence, expected};
        append(bytes, report);
        write("check_reply", name, bytes);
    };
    seed("ok_set_default_rate", Command::SetDefaultRate, 1, 0,
         protocol::encodeReply(Command::SetDefaultRate, 1, Status::Ok));
    const Bytes name = utf16le(u"OstrelIC");
    seed("ok_get_string", Command::GetString, 7, 0x80,
         protocol::encodeReply(Command::GetString, 7, Status::Ok, name));
    const Bytes chinese = utf16le(u"串口转换器");
    seed("ok_get_string_chinese", Command::GetString, 200, 0x80,
         protocol::encodeReply(Command::GetString, 200, Status::Ok, chinese));
    const Bytes levels = {0xF0, 0x5A, 0, 0};
    seed("ok_read_io", Command::ReadIoData, 255, 4,
         protocol::encodeReply(Command::ReadIoData, 255, Status::Ok, levels));
    seed("error_busy", Command::SetIdentity, 9, 0,
         protocol::encodeReply(Command::SetIdentity, 9, Status::Busy));
    seed("stale_sequence", Command::SetIoDirection, 10, 0,
         protocol::encodeReply(Command::SetIoDirection, 9, Status::Ok));
    auto padded = protocol::encodeReply(Command::WriteIoData, 3, Status::Ok);
    // A reply without payload fills only its header, so the report's last byte is padding and
    // should be zero. Being nonzero, it also keeps write() from trimming anything here.
    padded[63] = 1;
    seed("dirty_padding", Command::WriteIoData, 3, 0, padded);
}

// ---- library --------------------------------------------------------------------------------

// Script helpers in readScript's format.
Bytes okReply(const Bytes& payload = {}) {
    // Header 0x01 is one read and no failing write. Control 0x1C is a report (bits 0-1 zero) with
    // bits 2, 3 and 4 set, so command, sequence and length are filled in when the script is read
    // and the four header bytes can stay zero here. The count covers header and payload:
    // u"OstrelIC" is 16 bytes, so the count is 20 and the length byte becomes 16. A count stops at
    // 64, which limits the payload to 60 bytes.
    Bytes script = {0x01, 0x1C, static_cast<uint8_t>(4 + payload.size()), 0, 0, 0, 0};
    append(script, payload);
    return script;
}

void librarySeeds() {
    // Two interfaces: an Ostrel at /dev/hidraw0 and a keyboard at /dev/hidraw1.
    const Bytes host = {2, 0x01, 0x10};
    // Index 0 takes the snapshot, which holds only /dev/hidraw0 because the keyboard is left out;
    // indexes 1 and 2 then lie past its end and must report that there are no more items. Selector
    // 0x00 opens interface 0 with its path unchanged and the host willing.
    const Bytes open = {0, 0, 64, 0, 1, 64, 0, 2, 64, 1, 0x00}; // three paths, then open #0
    // Each library seed starts from the same two interfaces with handle #0 open for writing, so
    // the ops that follow can name it with handle byte 0.
    const auto seed = [&](const std::string& name, const Bytes& ops) {
        Bytes bytes = host;
        append(bytes, open);
        append(bytes, ops);
        write("library", name, bytes, false);
    };
    // The order matters: an op reads its own arguments first, and exchange() then reads the
    // device's script. Ops the host answers alone, such as open, close and attributes, read no
    // script and must be given an empty one, or its bytes would be taken for the next op.
    const auto op = [](uint8_t code, Bytes args, const Bytes& script) {
        Bytes bytes = {code};
        append(bytes, args);
        append(bytes, script);
        return bytes;
    };
    seed("open_only", {});
    {
        // A second writer refused while #0 holds the chip; a reader opened beside it (#1), whose
        // write is refused and whose read is answered.
        Bytes ops = op(1, {0x00}, {});
        // The refused open before this adds no handle to the harness's list, so this reader is #1,
        // the handle byte the next two ops use.
        append(ops, op(16, {0x00}, {}));
        // This call is refused before it reaches the device, but exchange() reads the script
        // before it looks at the refusal. Without okReply() here the bytes of the read that
        // follows would be used up as the script.
        append(ops, op(6, {1, 6, 4, 1, 4, 0x40}, okReply()));
        append(ops, op(14, {1, 0}, okReply({0x30, 0x05, 0, 0})));
        seed("writer_then_reader", ops);
    }
    seed("set_default_rate", op(6, {0, 6, 4, 1, 4, 0x40}, okReply()));
    seed("reset_to_default", op(7, {0}, okReply()));
    seed("get_strings", [&] {
        Bytes ops = op(9, {0, 64}, okReply(utf16le(u"OstrelIC")));
        append(ops, op(10, {0, 5}, okReply(utf16le(u"DIV Od Evoder"))));
        append(ops, op(11, {0, 64}, okReply(utf16le(u"12345678"))));
        return ops;
    }());
    seed("get_string_chinese", op(9, {0, 4}, okReply(utf16le(u"串口转换器"))));
    // Builds the arguments of op 8: handle byte 0, the ids low byte first (09 12 is 0x1209), two
    // more values, then the three texts, each behind its length in bytes. That length is a single
    // byte, so a text may have at most 255.
    const auto identity = [&](const Bytes& m, const Bytes& p, const Bytes& s) {
        Bytes args = {0, 0x09, 0x12, 0x01, 0x00, 50, 0};
        for (const Bytes* text : {&m, &p, &s}) {
            args.push_back(static_cast<uint8_t>(text->size()));
            append(args, *text);
        }
        return args;
    };
    // These two are 22 and 23 bytes and the serial number below is 11: 56 bytes of text, which
    // together with the other fields need a second report. With the short names of
    // set_identity_one_fragment the text is 17 bytes and one report is enough.
    const Bytes m = cp936(u"串口转换器制造有限公司"), p = cp936(u"USB转串口配置工具十五字");
    const Bytes s = cp936(u"SN-20240601");
    seed("set_identity_two_fragments", op(8, identity(m, p, s), okReply()));
    seed("set_identity_one_fragment", op(8, identity(cp936(u"沃斯"), cp936(u"桥"), s), okReply()));
    // 0x60 sets bits 4-5 to 2, so the second write fails, and bit 6, so that write finds the
    // device gone; no reads are scripted. It takes a two-fragment identity, as a shorter one would
    // never make a second write.
    seed("set_identity_second_write_fails", op(8, identity(m, p, s), {0x60}));
    seed("io_words", [&] {
        Bytes ops = op(12, {0, 0xF0, 0x0F}, okReply());
        append(ops, op(13, {0, 0x30, 0x05}, okReply()));
        append(ops, op(14, {0, 0}, okReply({0x30, 0x05, 0, 0})));
        return ops;
    }());
    // A stale reply (previous sequence), a foreign one, then the answer.
    seed("stale_then_answer",
         op(14, {0, 0}, {0x03, 0x04, 8, 0,    0, 0, 4, 1, 2, 3, 4, 0x08, 4, 0x86,
                         0,    0,    0, 0x1C, 8, 0, 0, 0, 4, 1, 2, 3,    4}));
    // 0x81 is one scripted read that repeats forever. Control 0x00 echoes nothing, so each report
    // starts with 0x55, which lacks the reply bit and cannot answer the request; the call has to
    // give up by itself.
    seed("noise_flood", op(6, {0, 6, 4, 1, 4, 0x40}, {0x81, 0x00, 3, 0x55, 0xAA, 0x55}));
    // Control 0x0C echoes command and sequence, so the report does belong to the request, and the
    // length stays 0 as given. Only the third header byte, 0x05 where okReply() has 0, tells it
    // from a success.
    seed("busy_status", op(7, {0}, {0x01, 0x0C, 4, 0, 0, 0x05, 0}));
    // The first call's only read finds the device gone, and checkExchange() carries that into the
    // handle's model. The later calls on the still open handle must then fail, the string read
    // without a single write or read.
    seed("gone_then_calls", [&] {
        Bytes ops = op(7, {0}, {0x01, 0x02});
        append(ops, op(3, {0, 0, 1, 2, 3, 4, 5, 6}, {}));
        append(ops, op(9, {0, 31}, {}));
        return ops;
    }());
    // Read time-out 10 27 00 00 is 10000 ms; the write time-out is the largest 32-bit value and so
    // is cut to MAX_TIMEOUT_MS. The last op uses #0 after its close: it must fail without reaching
    // the device, yet its one-byte script is still read.
    seed("timeouts_and_close", [&] {
        Bytes ops = op(5, {0, 0x10, 0x27, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {});
        append(ops, op(7, {0}, {0x00}));
        append(ops, op(4, {0, 0}, {}));
        append(ops, op(2, {0}, {}));
        append(ops, op(7, {0}, {0x00}));
        return ops;
    }());
}

// ---- chip -----------------------------------------------------------------------------------

void chipSeeds() {
    const auto seed = [](const std::string& name, uint8_t setup,
                         const std::vector<protocol::Report>& reports) {
        Bytes bytes = {setup, 0x30, 0xC0, 0};
        // Reports are laid end to end without a count or separator, so each must keep its full
        // size. Trimming in write() can only shorten the last one, whose missing zeros are filled
        // in again on reading.
        for (const auto& report : reports) {
            append(bytes, report);
        }
        write("chip", name, bytes);
    };
    const auto request = [](Command command, uint8_t sequence, const Bytes& payload) {
        return protocol::encodeRequest(command, sequence, payload);
    };
    const Bytes rate = {13, 1, 2, 3, 0x30};
    seed("set_default_rate", 0, {request(Command::SetDefaultRate, 1, rate)});
    seed("reset_to_default", 0, {request(Command::ResetToDefault, 1, {})});
    seed("get_strings", 0,
         {request(Command::GetString, 1, {1}), request(Command::GetString, 2, {2}),
          request(Command::GetString, 3, {3})});
    seed("io_words", 0,
         {request(Command::SetIoDirection, 1, {0xF0, 0x0F}),
          request(Command::WriteIoData, 2, {0xFF, 0xFF}), request(Command::ReadIoData, 3, {})});

    protocol::IdentityRecord record;
    record.vendorId = 0x1209;
    record.productId = 0x0002;
    record.maxPower = 50;
    record.manufacturer = cp936(u"串口转换器制造有限公司");
    record.product = cp936(u"USB转串口配置工具十五字");
    record.serialNumber = cp936(u"SN-20240601");
    // The bytes are copied out of `record` here, so changing its texts further down leaves this
    // identity and the fragments cut from it as they are.
    const Bytes whole = protocol::encodeIdentity(record);
    // Each fragment is a request of its own with its own sequence number, 5 and then 6. The last
    // two arguments are the fragment's index and the count of fragments.
    const auto first =
        protocol::encodeRequest(Command::SetIdentity, 5, protocol::fragment(whole, 0), 0, 2);
    const auto second =
        protocol::encodeRequest(Command::SetIdentity, 6, protocol::fragment(whole, 1), 1, 2);
    seed("identity_two_fragments", 0, {first, second, request(Command::GetString, 7, {1})});
    // Index 1 of 2 arrives with no index 0 before it, so there is no transfer for it to continue.
    seed("identity_second_fragment_alone", 0, {second});
    // Any split the sender likes: three fragments, the last one short.
    const std::span<const uint8_t> all(whole);
    // The cuts fall at bytes 30 and 60. subspan(60) is only valid while the identity has at least
    // 60 bytes, which the long texts in `record` provide; shortening them would break this seed.
    seed("identity_three_fragments", 0,
         {protocol::encodeRequest(Command::SetIdentity, 10, all.subspan(0, 30), 0, 3),
          protocol::encodeRequest(Command::SetIdentity, 11, all.subspan(30, 30), 1, 3),
          protocol::encodeRequest(Command::SetIdentity, 12, all.subspan(60), 2, 3)});
    // A fragment whose index is not below its count ends the transfer staged before it.
    seed("fragment_index_past_count", 0,
         {first,
          protocol::encodeRequest(Command::SetIdentity, 6, protocol::fragment(whole, 1), 2, 2),
          second});
    // Headers the chip cannot read: sequence 0, bit 7 of the command, and a short report's
    // zero fragment byte.
    auto sequenceZero = request(Command::ReadIoData, 1, {});
    // Each bad header starts as a valid request and has one byte changed, so that byte alone is
    // the reason to reject it. Sequence numbers run from 1 to 255, which leaves 0 free to be
    // invalid.
    sequenceZero[protocol::RequestHeader::SEQUENCE] = 0;
    auto replyBit = request(Command::ReadIoData, 2, {});
    replyBit[protocol::RequestHeader::COMMAND] |= protocol::REPLY_FLAG;
    protocol::Report twoBytes{};
    twoBytes[protocol::RequestHeader::COMMAND] = static_cast<uint8_t>(Command::ReadIoData);
    twoBytes[protocol::RequestHeader::SEQUENCE] = 3;
    seed("malformed_headers", 0, {sequenceZero, replyBit, twoBytes});
    protocol::Report replug{};
    // The marker is a whole report long although only two bytes of it are set, so that the second
    // fragment after it still starts on a report boundary.
    replug[0] = replug[1] = 0xFF;
    seed("unplug_between_fragments", 0, {first, replug, second});
    // Ids, power and serial number stay as set above; only these two texts shrink, so the identity
    // fits in the single unfragmented request below.
    record.manufacturer = cp936(u"沃斯");
    record.product = cp936(u"桥");
    seed("identity_one_fragment", 0,
         {request(Command::SetIdentity, 1, protocol::encodeIdentity(record)),
          request(Command::GetString, 2, {2})});
    seed("faults_stale_foreign", 0x0C,
         {request(Command::ReadIoData, 1, {}), request(Command::WriteIoData, 2, {0x10, 0})});
    seed("fail_next_command", 0x01,
         {request(Command::ResetToDefault, 1, {}), request(Command::ResetToDefault, 2, {})});
}

// ---- cp936 and identity fields --------------------------------------------------------------

void cp936Seeds() {
    const auto seed = [](const std::string& name, uint8_t area, std::u16string_view text,
                         const Bytes& bytes) {
        // The counts are in UTF-16 units, not bytes: "abcdefgh" gives 8 and is followed by 16
        // bytes. The CP936 bytes after the text have no count and run to the end of the file,
        // which is why it is not trimmed.
        Bytes input = {area, static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size())};
        append(input, utf16le(text));
        append(input, bytes);
        write("cp936", name, input, false);
    };
    seed("chinese_fits", 128, u"串口设置工具", cp936(u"厂商abc产品"));
    // Six Chinese characters need 12 CP936 bytes, twice the area given, so the cut has to respect
    // two-byte characters.
    seed("chinese_cut", 6, u"波特率校验位", cp936(u"数据位z"));
    seed("ascii_cut_at_end", 5, u"abcdefgh", {'a', 'b', 'c'});
    // An emoji (no CP936 form), lone surrogates, the euro sign and a Thai letter.
    const char16_t mixed[] = {u'A', 0xD83D, 0xDE00, u'B', 0xD800, u'C', 0xDC00, 0x20AC, 0x0E01};
    // The array has no closing zero, so the view needs its length. In the bytes, 0x81 opens a
    // two-byte character, but 0x7F is no valid second byte, and the final 0x81 has nothing after
    // it.
    seed("unmappable_and_surrogates", 32, {mixed, std::size(mixed)},
         {0x80, 0xFF, 0x81, 0x7F, 0xAA, 0xA1, 0x81});
    // The length of 5 is given because a view made from the pointer alone would end at the zero,
    // after two units. In the bytes, 0x81 and 'a' form one character and 'b' stands alone.
    seed("zero_in_source", 16, std::u16string_view(u"ab\0cd", 5), {0x81, 'a', 'b'});
}

void identityFieldSeeds() {
    // Bit n of `ticks` goes with text n, counted from 0: 0x1C ticks the last three texts and 0x01
    // only the first. All five texts are written whether ticked or not, each behind its length in
    // bytes.
    const auto seed = [](const std::string& name, uint8_t ticks, const std::vector<Bytes>& texts) {
        Bytes input = {ticks};
        for (const auto& text : texts) {
            input.push_back(static_cast<uint8_t>(text.size()));
            append(input, text);
        }
        write("identity_fields", name, input, false);
    };
    const auto ascii = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    seed("all_ticked", 0x1F,
         {ascii("1209"), ascii("00a1"), ascii("OstrelIC"), ascii("DIV Od Evoder"),
          ascii("12345678")});
    seed("chinese_strings", 0x1C,
         {ascii(""), ascii(""), cp936(u"串口转换器制造有限公司"), cp936(u"配置工具"),
          cp936(u"序列号")});
    // Besides the 31-byte product, the first text is wrong too, as G is no hex digit.
    seed("product_too_long", 0x1F,
         {ascii("12G9"), ascii("0001"), ascii("x"), Bytes(31, 'p'), ascii("")});
    seed("vid_short", 0x01, {ascii("12"), ascii(""), ascii(""), ascii(""), ascii("")});
    // The texts include some that would be refused if ticked, such as "zz" and one of 40 bytes,
    // but no tick selects them.
    seed("none_ticked", 0x00, {ascii("zz"), ascii("0"), ascii(""), Bytes(40, 'q'), ascii("s")});
}

// ---- report descriptors ----------------------------------------------------------------------

void reportDescriptorSeeds() {
    const auto seed = [](const std::string& name, uint16_t cut, const Bytes& descriptor) {
        Bytes input = {static_cast<uint8_t>(cut), static_cast<uint8_t>(cut >> 8)};
        append(input, descriptor);
        write("report_descriptor", name, input, false);
    };
    // The emulated chip's: Usage Page (FF4F), Usage (1), one application collection.
    const Bytes chip = {0x06, 0x4F, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01,
                        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,
                        0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
    const Bytes keyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};
    seed("chip", 0xFFFF, chip);
    // The first 7 bytes end right after A1 01, which opens the collection, so its end is never
    // seen.
    seed("chip_cut_in_collection", 7, chip);
    Bytes two = chip;
    append(two, keyboard);
    // The chip's descriptor has 25 bytes, so offset 30 falls inside the keyboard's, between the A1
    // that opens its collection and that item's data byte.
    seed("two_top_level", 30, two);
    // The first C0 closes only the inner collection and the second the outer one. A parser that
    // does not track depth would miscount the top-level collections, of which there are two.
    seed("nested", 0xFFFF, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0xA1,
                            0x02, 0xC0, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0});
    // The four-byte usage 0x00010006 carries its own page, 1, which overrides the current page
    // FF00 for the first collection. After the pop the second collection is on page FF00 again.
    seed("push_pop_extended_usage", 0xFFFF,
         {0x06, 0x00, 0xFF, 0xA4, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0, 0xB4, 0x09, 0x01,
          0xA1, 0x01, 0xC0});
    // FE starts a long item: its size byte 2 covers AA BB, which must be skipped and not read as
    // items. The FE at the end announces 5 data bytes but the descriptor stops there.
    seed(
        "long_item", 0xFFFF,
        {0xFE, 0x02, 0x00, 0xAA, 0xBB, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xFE, 0x05});
    // An end with no collection open, a collection that is never closed, and a pop with nothing
    // pushed.
    seed("unbalanced", 0xFFFF, {0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xB4});
}

// ---- the production log -------------------------------------------------------------------------

void productionLogSeeds() {
    // A first byte of 0 means the rest is the log's text as it stands; rows() below sets bit 0 and
    // sends separate fields instead.
    const auto text = [](const std::string& name, const std::string& log) {
        Bytes input = {0};
        append(input, log);
        write("production_log", name, input, false);
    };
    // The doubled backslashes put a literal \n and \x00 in the file, so a row stays on one line
    // even when its identity holds a line break or a zero byte. The last row breaks off without a
    // line end, like a write that was interrupted.
    text("one_line_log", "time (UTC),serial,location,path,old identity,new identity,result,error\n"
                         "T,OST-000001,1-1,/dev/hidraw0,\"a, \\n\\x00b\",new,started,\n"
                         "T,OST-000001,1-1,/dev/hidraw0,\"a, \\n\\x00b\",new,done,\n"
                         "T,OST-0000");
    // Here the line break inside the quotes is a real one, so a row may span lines, and the last
    // row ends with its quote still open.
    text("legacy_log", "time,serial,location,path,old identity,new identity,result,error\n"
                       "T,OST-000001,,/dev/hidraw0,\"Ostrel\nIC\",new,started,\n"
                       "T,OST-000002,,/dev/hidraw0,\"Ostrel\n");
    // The quote in the first row never closes, so reading by quotes alone would swallow the
    // complete row for OST-000002 that follows.
    text("cut_inside_a_field",
         "time,serial,location,path,old identity,new identity,result,error\n"
         "T,OST-000001,,/dev/hidraw0,\"Ostrel\nT,OST-000002,,/dev/hidraw0,old,new,done,\n");
    const auto rows = [](const std::string& name, uint8_t form, uint16_t cut,
                         const std::vector<std::string>& fields) {
        // The second byte is the number of rows less one, with eight fields to a row as in the
        // log's header: 8 fields give 0. The field count must be a multiple of 8 and not zero,
        // since the unsigned subtraction would wrap.
        Bytes input = {static_cast<uint8_t>(1 | form), static_cast<uint8_t>(fields.size() / 8 - 1)};
        for (const std::string& field : fields) {
            input.push_back(static_cast<uint8_t>(field.size()));
            append(input, field);
        }
        input.push_back(static_cast<uint8_t>(cut));
        input.push_back(static_cast<uint8_t>(cut >> 8));
        write("production_log", name, input, false);
    };
    // The old identity mixes a real line break, quotes and a comma with a literal backslash and n,
    // which must not come back as a line break. The new identity needs its length of 4 to keep the
    // zero byte, and the error text is not valid UTF-8.
    const std::vector<std::string> hostile = {"T",
                                              "OST-000001",
                                              "1-1",
                                              "/dev/hidraw0",
                                              "Ostrel\nIC \"x\", \\n",
                                              std::string("a\0\r\x1b", 4),
                                              "started",
                                              "\xff\xc3("};
    rows("hostile_one_line", 0, 120, hostile);
    rows("hostile_legacy", 2, 100, hostile);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 2;
    }
    // Must come before the seed functions, which all write below it. Files already in the corpus
    // under other names are left alone, so a renamed seed leaves its old file behind.
    root = argv[1];
    checkReplySeeds();
    librarySeeds();
    chipSeeds();
    cp936Seeds();
    identityFieldSeeds();
    reportDescriptorSeeds();
    productionLogSeeds();
    return 0;
}
