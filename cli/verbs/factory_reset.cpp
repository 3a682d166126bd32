// factory-reset: the factory identity and serial settings, after a confirmation on a terminal
// (or --yes). Not confirmed either way, it is refused with the same status.

#include "cli/chip.h"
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
    if (!confirmed && !session.env.inputIsTerminal) {
        refuse("factory-reset not confirmed: it asks on a terminal, and there is none; give "
               "--yes to reset without asking");
    }
    const std::string factoryIds = config::idPairText(config::FACTORY_VID, config::FACTORY_PID);
    Chip chip = session.open(session.choose(context.target), context.target.timeoutMs);
    if (!confirmed) {
        session.env.err << "Restore the factory settings of " << chip.path() << " (identity "
                        << factoryIds << ", serial "
                        << config::describeSerialSettings(
                               config::DEFAULT_BAUD_CODE, config::DEFAULT_PARITY_CODE,
                               config::DEFAULT_STOP_BITS_CODE, config::DEFAULT_DATA_BITS_CODE)
                        << ")? [y/N] " << std::flush;
        std::string answer;
        std::getline(session.env.in, answer);
        if (answer != "y" && answer != "Y" && answer != "yes") {
            refuse(chip.path() + ": factory-reset not confirmed; nothing changed");
        }
    }
    chip.factoryReset();
    session.env.out << chip.path() << ": factory settings restored; the host sees the identity "
                    << factoryIds << " once the chip is replugged\n";
    return ExitStatus::Done;
}

} // namespace

void setupFactoryReset(VerbSet& verbs) {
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
