// factory-reset: the factory identity and serial settings, after a confirmation on a terminal
// (or --yes). Not confirmed either way, it is refused with the same status.

#include "cli/chip.h"
#include "cli/profile_write.h"
#include "config/hex_ids.h"
#include "config/serial_settings.h"
#include "config/usb_identity.h"
#include "verbs.h"

#include <istream>
#include <memory>
#include <ostream>

namespace cli {

namespace {

ExitStatus run(bool confirmed, VerbContext& context) {
    Session& session = context.session;
    // A dry run changes nothing: there is nothing to confirm.
    confirmed = confirmed || context.dryRun;
    // Refused before a chip is chosen or opened, since without a terminal no answer could come.
    if (!confirmed && !session.env.inputIsTerminal) {
        refuse("factory-reset not confirmed: it asks on a terminal, and there is none; give "
               "--yes to reset without asking");
    }
    // Both texts are built from the config constants once and used in the question as well as in
    // the final message, so the two name the same values.
    const std::string factoryIds = config::idPairText(config::FACTORY_VID, config::FACTORY_PID);
    const std::string factorySerial = config::describeSerialSettings(
        config::DEFAULT_BAUD_CODE, config::DEFAULT_PARITY_CODE, config::DEFAULT_STOP_BITS_CODE,
        config::DEFAULT_DATA_BITS_CODE);
    // Opened before the question, so that the question can name the chip's path and a chip that
    // won't open is reported without asking first.
    Chip chip = session.open(session.choose(context.target), context.target.timeoutMs,
                             context.dryRun ? ChipUse::Read : ChipUse::Write);
    if (!confirmed) {
        // The question goes to the error stream, leaving standard output to the result, which may
        // be JSON. It ends without a line break, hence the explicit flush before waiting for
        // input.
        session.env.err << "Restore the factory settings of " << chip.path() << " (identity "
                        << factoryIds << ", serial " << factorySerial << ")? [y/N] " << std::flush;
        std::string answer;
        // At end of input the answer stays empty and is refused like a bare Enter. Only the exact
        // words y, Y and yes pass: "Yes", or "y" followed by a space, counts as no.
        std::getline(session.env.in, answer);
        if (answer != "y" && answer != "Y" && answer != "yes") {
            refuse(chip.path() + ": factory-reset not confirmed; nothing changed");
        }
    }
    ProfileWrite reset;
    // No profile is written here, so the record for printWrite is filled in by hand. Its values
    // are the config constants, not something read from the chip; keep them in step with what the
    // reset restores.
    reset.sent["factoryReset"] =
        Json{{"identity", identityJson({config::FACTORY_VID, config::FACTORY_PID,
                                        std::string(config::DEFAULT_MANUFACTURER),
                                        std::string(config::DEFAULT_PRODUCT),
                                        std::string(config::DEFAULT_SERIAL)})},
             {"serialSettings",
              serialSettingsJson({config::DEFAULT_BAUD_CODE, config::DEFAULT_BAUD_AUX,
                                  config::DEFAULT_PARITY_CODE, config::DEFAULT_STOP_BITS_CODE,
                                  config::DEFAULT_DATA_BITS_CODE})}};
    // Nothing is read back after the reset, so identity and serial settings are listed as
    // unverified, each with its reason.
    reset.unverified = Json::array(
        {Json{{"what", "ids"}, {"why", "the host sees them once the chip is replugged"}},
         Json{{"what", "strings"}, {"why", "not read back"}},
         Json{{"what", "serialSettings"}, {"why", "the chip cannot report them"}}});
    // The dry run takes this branch in place of the reset, having opened the chip for reading
    // only.
    if (context.dryRun) {
        chip.forbidWrites();
    } else {
        chip.factoryReset();
    }
    printWrite(session.env.out, context.json, chip.path(), context.dryRun, reset,
               chip.path() +
                   (context.dryRun
                        ? ": dry run: would restore the factory settings (identity " + factoryIds +
                              ", serial " + factorySerial + "); nothing written"
                        : ": factory settings restored; the host sees the identity " + factoryIds +
                              " once the chip is replugged"));
    return ExitStatus::Done;
}

} // namespace

void setupFactoryReset(VerbSet& verbs) {
    // Starts false, so leaving the flag out means not confirmed.
    auto yes = std::make_shared<bool>(false);
    verbs.add(
        "factory-reset", "restore the factory identity (1209:0001) and serial settings (9600 8N1)",
        "Asks on a terminal first; --yes does not. Not confirmed (answered no, or no terminal "
        "and no --yes): status 2, nothing changed.",
        {.chip = ChipTakes::One, .dryRun = true},
        [yes](CLI::App& verb) { verb.add_flag("-y,--yes", *yes, "do not ask"); },
        [yes](VerbContext& context) { return run(*yes, context); });
}

} // namespace cli
