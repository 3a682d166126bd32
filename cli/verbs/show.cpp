// show: one chip's IDs, release, location, strings and pin levels.

#include "cli/chip.h"
#include "cli/json_output.h"
#include "cli/pin_args.h"
#include "cli/strict_cp936.h"
#include "config/hex_ids.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <ostream>

namespace cli {

namespace {

// Gathers everything about one chip into a Shown, then prints it as a JSON object or as aligned
// text. The path and location come from the candidate that was chosen, while the IDs, release,
// strings and levels come from the opened chip. Printing waits until the last read is done, so a
// read that throws leaves no half-written output.
struct Shown {
    std::string path;
    std::string location;
    device::HidAttributes attributes;
    std::u16string manufacturer, product, serial;
    uint16_t levels = 0;
};

void print(std::ostream& out, const Shown& s, bool json) {
    const config::IdPair ids{s.attributes.vendorId, s.attributes.productId};
    if (json) {
        printJson(out, Json{{"path", s.path},
                            {"vendorId", hexIdJson(ids.vendorId)},
                            {"productId", hexIdJson(ids.productId)},
                            {"release", releaseText(s.attributes.versionNumber)},
                            {"location", textOrNull(s.location)},
                            {"manufacturer", toUtf8(s.manufacturer)},
                            {"product", toUtf8(s.product)},
                            {"serialNumber", toUtf8(s.serial)},
                            {"pins", pinsJson(s.levels)}});
        return;
    }
    out << "device        " << s.path << '\n'
        << "id            " << config::idPairText(ids) << '\n'
        << "release       " << releaseText(s.attributes.versionNumber) << '\n'
        << "location      " << (s.location.empty() ? "-" : s.location) << '\n'
        << "manufacturer  " << text::printable(toUtf8(s.manufacturer)) << '\n'
        << "product       " << text::printable(toUtf8(s.product)) << '\n'
        << "serial        " << text::printable(toUtf8(s.serial)) << '\n'
        << "pins          " << levelsText(s.levels);
}

ExitStatus runShow(VerbContext& context) {
    Session& session = context.session;
    const Candidate chosen = session.choose(context.target);
    Chip chip = session.open(chosen, context.target.timeoutMs, ChipUse::Read);
    Shown shown{chosen.info.path, chosen.facts.location, chip.attributes(), {}, {}, {}, 0};
    shown.manufacturer = chip.readString(StringField::Manufacturer);
    shown.product = chip.readString(StringField::Product);
    shown.serial = chip.readString(StringField::Serial);
    shown.levels = chip.readLevels();
    print(session.env.out, shown, context.json);
    return ExitStatus::Done;
}

} // namespace

void setupShow(VerbSet& verbs) {
    // The empty braces before runShow stand where other verbs pass the function that adds their
    // options: this verb has none of its own.
    verbs.add("show", "show one chip: IDs, release, location, strings, pin levels",
              "The IDs and release are those the host sees; the strings those the chip holds.",
              {.chip = ChipTakes::One}, {}, runShow);
}

} // namespace cli
