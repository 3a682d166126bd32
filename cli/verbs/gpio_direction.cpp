// gpio direction: pin directions. The chip cannot report them, so all twelve are sent, the pins
// not named as the dialog starts them.

#include "cli/chip.h"
#include "cli/pin_args.h"
#include "cli/profile_write.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

void setupGpioDirection(VerbSet& verbs) {
    // Held by a shared pointer because the parser fills the list, and the run lambda reads it,
    // after this function has returned.
    auto pins = std::make_shared<std::vector<std::string>>();
    verbs.add(
        "gpio direction", "set pin directions, e.g. IO5=out IO9=in",
        "The chip cannot report directions, so all twelve are sent: pins not named are sent as the "
        "dialog starts them, IO12, IO13 and "
        "IO15 outputs and the others inputs. IO12, IO13 and IO15 are always outputs. Prints "
        "every pin's direction as sent.",
        {.chip = ChipTakes::One, .dryRun = true},
        [pins](CLI::App& verb) {
            verb.add_option("pins", *pins, "a pin and its direction, out or in")
                ->type_name("PIN=out|in")
                ->required();
        },
        [pins](VerbContext& context) {
            // Worked out from the operands alone, so a bad pin or direction is refused before a
            // chip is chosen. The mask is used only once the error is known to be empty.
            const PinWord word = directionWord(*pins);
            if (!word.error.empty()) {
                refuse(word.error);
            }
            Session& session = context.session;
            Chip chip = session.open(session.choose(context.target), context.target.timeoutMs,
                                     context.dryRun ? ChipUse::Read : ChipUse::Write);
            // A profile holding nothing but the direction word lets this verb share the write path
            // of apply. The empty identity stands for current values, which matter only to
            // identity writes, and false skips read-back, as directions can't be read.
            Profile profile;
            profile.directionWord = word.mask;
            const ProfileWrite written = writeProfile(chip, profile, {}, false, context.dryRun);
            // Made from the whole word, not the operands, so the pins the user did not name show
            // up too, with the direction sent for them.
            std::string sent = directionsText(word.mask);
            sent.pop_back(); // its line break
            printWrite(session.env.out, context.json, chip.path(), context.dryRun, written,
                       chip.path() + (context.dryRun ? ": dry run: would send pin directions " +
                                                           sent + "; nothing written"
                                                     : ": pin directions sent: " + sent));
            return ExitStatus::Done;
        });
}

} // namespace cli
