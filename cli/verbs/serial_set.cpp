// serial set: default serial settings, as "115200 8N1" or with --baud and its companions.

#include "cli/chip.h"
#include "cli/profile_write.h"
#include "cli/serial_args.h"
#include "config/serial_settings.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

namespace {

// Turns either spelling of the serial settings into one set of words, the words into the chip's
// codes, and the codes into a profile holding nothing else that is then written. Parsing fills a
// SerialOptions shared with the run, where longForm records which spelling was used. Refusals over
// the words come before a chip is chosen, and a dry run takes the same path as a real one, with
// the flag handed to writeProfile.
struct SerialOptions {
    std::vector<std::string> settings; // BAUD FRAME
    SerialWords words;
    bool longForm = false;
};

// The words to send, from either form.
SerialWords wordsOf(const SerialOptions& options) {
    // Equal flags mean a bad mix: true == true is both forms given, false == false is neither.
    // Past this point exactly one form is present, so the code below needs to test longForm alone.
    if (options.longForm == !options.settings.empty()) {
        refuse("serial set: give either BAUD FRAME (115200 8N1) or --baud and its companions, "
               "not both, not neither");
    }
    if (options.longForm) {
        // Reached when only a companion was given, such as --parity alone: it sets longForm but
        // leaves the baud rate empty.
        if (options.words.baud.empty()) {
            refuse("serial set: --baud is needed");
        }
        return options.words;
    }
    SerialWords words;
    // The count is tested first, so settings[1] is read only when it exists. splitFrame puts its
    // result in words, which is why the baud rate is added afterwards.
    if (options.settings.size() != 2 || !splitFrame(options.settings[1], words)) {
        refuse("serial set: expected BAUD FRAME, e.g. 115200 8N1 (data bits, parity O/E/S/N, "
               "stop bits)");
    }
    words.baud = options.settings[0];
    return words;
}

} // namespace

namespace {

void addOptions(CLI::App& verb, const std::shared_ptr<SerialOptions>& options) {
    verb.add_option("settings", options->settings, "BAUD FRAME, e.g. 115200 8N1")
        ->type_name("BAUD FRAME");
    SerialWords& words = options->words;
    // Any of the four options marks the long form, since each() runs on a value that was given.
    // The lambda holds the shared_ptr, which also keeps the bound strings alive until parsing.
    const auto longForm = [options](const std::string&) { options->longForm = true; };
    verb.add_option("--baud", words.baud, "baud rate: " + baudChoices())
        ->type_name("B")
        ->each(longForm);
    verb.add_option("--parity", words.parity, "parity: " + parityChoices())
        ->type_name("P")
        ->each(longForm);
    verb.add_option("--stop-bits", words.stopBits, "stop bits: " + stopBitsChoices())
        ->type_name("N")
        ->each(longForm);
    verb.add_option("--data-bits", words.dataBits, "data bits: " + dataBitsChoices())
        ->type_name("N")
        ->each(longForm);
}

} // namespace

void setupSerialSet(VerbSet& verbs) {
    auto options = std::make_shared<SerialOptions>();
    verbs.add(
        "serial set", "store the default serial settings, e.g. 'serial set 115200 8N1'",
        "BAUD FRAME: the frame is the data bits (5-8), the parity letter (O, E, S, N) and the "
        "stop bits (1, 2). Or --baud with --parity, "
        "--stop-bits and --data-bits (those not given: none, 1, 8). The chip cannot report what "
        "it stores.",
        {.chip = ChipTakes::One, .dryRun = true},
        [options](CLI::App& verb) { addOptions(verb, options); },
        [options](VerbContext& context) {
            const SerialOutcome outcome = serialCodes(wordsOf(*options));
            if (!outcome.error.empty()) {
                refuse(outcome.error);
            }
            Session& session = context.session;
            Chip chip = session.open(session.choose(context.target), context.target.timeoutMs,
                                     context.dryRun ? ChipUse::Read : ChipUse::Write);
            Profile profile;
            profile.serialSettings = outcome.codes;
            const ProfileWrite written = writeProfile(chip, profile, {}, false, context.dryRun);
            const SerialCodes& c = outcome.codes;
            const std::string settings =
                config::describeSerialSettings(c.baud, c.parity, c.stopBits, c.dataBits);
            printWrite(session.env.out, context.json, chip.path(), context.dryRun, written,
                       chip.path() + (context.dryRun
                                          ? ": dry run: would store the default serial "
                                            "settings " +
                                                settings + "; nothing written"
                                          : ": default serial settings " + settings + " stored"));
            return ExitStatus::Done;
        });
}

} // namespace cli
