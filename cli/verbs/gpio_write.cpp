// gpio write: output levels. All twelve are sent; output pins not named keep the level they
// read back at (an output pin reads back as driven).

#include "cli/chip.h"
#include "cli/pin_args.h"
#include "cli/profile_write.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

void setupGpioWrite(VerbSet& verbs) {
    auto pins = std::make_shared<std::vector<std::string>>();
    verbs.add(
        "gpio write", "drive output pins, e.g. IO5=1 IO6=0",
        "The pins are read first and all twelve levels "
        "sent: output pins not named keep their level. Prints every pin's level as sent.",
        {.chip = ChipTakes::One, .dryRun = true},
        [pins](CLI::App& verb) {
            verb.add_option("pins", *pins, "a pin and its level, 1 or 0")
                ->type_name("PIN=1|0")
                ->required();
        },
        [pins](VerbContext& context) {
            // Checked before any chip is looked for.
            if (const PinWord given = levelWord(*pins); !given.error.empty()) {
                refuse(given.error);
            }
            Session& session = context.session;
            Chip chip = session.open(session.choose(context.target), context.target.timeoutMs,
                                     context.dryRun ? ChipUse::Read : ChipUse::Write);
            const PinWord word = levelWord(*pins, chip.readLevels());
            Profile profile;
            profile.levelWord = word.mask;
            ProfileWrite written = writeProfile(chip, profile, {}, false, context.dryRun);
            // The chip cannot say which pins are outputs, so none is read back.
            written.unverified = Json::array(
                {Json{{"what", "levels"},
                      {"why", "the chip cannot report which pins are outputs; gpio read reads "
                              "the levels"}}});
            std::string sent = levelsText(word.mask);
            sent.pop_back(); // its line break
            printWrite(session.env.out, context.json, chip.path(), context.dryRun, written,
                       chip.path() + (context.dryRun ? ": dry run: would send pin levels " + sent +
                                                           "; nothing written"
                                                     : ": pin levels sent: " + sent));
            return ExitStatus::Done;
        });
}

} // namespace cli
