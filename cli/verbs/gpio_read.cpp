// gpio read: the twelve pins' levels, output pins as driven, input pins as held from outside.

#include "cli/chip.h"
#include "cli/json_output.h"
#include "cli/pin_args.h"
#include "verbs.h"

#include <ostream>

namespace cli {

namespace {

ExitStatus runGpioRead(VerbContext& context) {
    Session& session = context.session;
    Chip chip =
        session.open(session.choose(context.target), context.target.timeoutMs, ChipUse::Read);
    const uint16_t levels = chip.readLevels();
    if (context.json) {
        printJson(session.env.out, pinsJson(levels));
    } else {
        session.env.out << levelsText(levels, '\n');
    }
    return ExitStatus::Done;
}

} // namespace

void setupGpioRead(VerbSet& verbs) {
    verbs.add("gpio read", "read the twelve pins' levels",
              "Output pins read as driven, input pins as held from outside.",
              {.chip = ChipTakes::One}, {}, runGpioRead);
}

} // namespace cli
