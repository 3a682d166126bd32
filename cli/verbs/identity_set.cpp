// identity set: the USB identity from FIELD=VALUE operands, the keys of a profile's [identity];
// fields not given keep their current values. Written as a profile of those fields is.

#include "cli/identity_values.h"
#include "cli/identity_warnings.h"
#include "cli/near_words.h"
#include "cli/profile_write.h"
#include "config/hex_ids.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

namespace {

struct IdentityOptions {
    std::vector<std::string> fields; // FIELD=VALUE
    bool force = false;              // allow the IDs 0000 and ffff
    bool noVerify = false;
};

// The field names for messages, taken from the same table that feeds the suggestions and hints, so
// a new key turns up in each of them. The view is turned into a string because the two can't be
// joined with + directly.
std::string keys() {
    std::string text;
    for (const std::string_view key : IDENTITY_KEYS) {
        text += (text.empty() ? "" : ", ") + std::string(key);
    }
    return text;
}

// The identity the operands give, every value checked; refuses the first at fault.
Profile identityOf(const IdentityOptions& options, const Target& target) {
    Profile profile;
    // The operands are not marked as required in the parser, so an empty list arrives here and
    // gets a fuller message. If --serial was given, the user may have meant to set the serial
    // number, and the message says what that option does instead.
    if (options.fields.empty()) {
        refuse("identity set: nothing to set; give FIELD=VALUE operands, e.g. serial=BENCH-02 "
               "(the fields are " +
               keys() + ")" +
               (target.choice.serial ? "; --serial chooses the chip by the serial number it "
                                       "holds"
                                     : ""));
    }
    // Keys seen so far, kept only to catch repeats.
    std::vector<IdentityKey> given;
    for (const std::string& operand : options.fields) {
        // Splits at the first equals sign, so a value may hold more of them: product=A=B gives the
        // name product and the value A=B.
        const std::size_t equals = operand.find('=');
        // Has to come before the split: npos + 1 wraps to 0, and the whole operand would pass as
        // both name and value.
        if (equals == std::string::npos) {
            refuse("identity set: '" + operand +
                   "': expected FIELD=VALUE, e.g. serial=BENCH-02 (the fields are " + keys() + ")");
        }
        const std::string name = operand.substr(0, equals);
        // For "serial=" this is an empty text, not an error; the value check below judges it.
        const std::string text = operand.substr(equals + 1);
        const auto key = identityKey(name);
        if (!key) {
            refuse("identity set: unknown field '" + name + "'" +
                   didYouMean(name, {IDENTITY_KEYS.begin(), IDENTITY_KEYS.end()}) +
                   "; the fields are " + keys());
        }
        // A repeat is refused even with the same value, rather than letting the last one win.
        if (std::ranges::find(given, *key) != given.end()) {
            refuse("identity set: " + name + " is given twice");
        }
        given.push_back(*key);
        const IdentityValue value = checkIdentityValue(*key, text);
        // Messages about an ID quote the whole operand, such as vid=0000, while those about a
        // string give only the field's name.
        const std::string at = isIdKey(*key) ? operand : name;
        // A guard-rail value carries an error text too, but --force lets it through. The next test
        // therefore leaves guard-rail values out, or forcing would have no effect; other errors
        // are refused with or without --force.
        if (value.guardRail && !options.force) {
            refuse(at + ": " + value.error + "; give --force to write it all the same");
        }
        if (!value.error.empty() && !value.guardRail) {
            refuse(at + ": " + value.error);
        }
        // Reached only by values that passed or were forced. Fields not given stay unset in the
        // profile, which is how the write knows to keep the current ones.
        setIdentityValue(profile, *key, value);
    }
    return profile;
}

ExitStatus run(const IdentityOptions& options, VerbContext& context) {
    // Everything given is checked before any chip is looked for.
    const Profile profile = identityOf(options, context.target);
    Session& session = context.session;
    Chip chip = session.open(session.choose(context.target), context.target.timeoutMs,
                             context.dryRun ? ChipUse::Read : ChipUse::Write);
    // Read before the write, since these values fill the fields the operands leave out.
    const ReadIdentity current = readKept(chip, profile);
    warnBeforeIdentityWrite(session, chip.path(), profile, current, "vid= and pid=");
    const bool verify = !options.noVerify;
    const ProfileWrite written = writeProfile(chip, profile, current, verify, context.dryRun);
    // Taken from the write's result and not the operands, so the message shows a full pair even
    // when only one ID, or neither, was given.
    const std::string ids = config::idPairText(written.written.vendorId, written.written.productId);
    const std::string text =
        context.dryRun
            ? chip.path() + ": dry run: would store identity " +
                  text::printable(describeIdentity(written.written)) + "; nothing written"
            : chip.path() + ": identity " + ids + " stored" +
                  (verify ? " and its strings read back" : " (not read back)") +
                  "; the host sees it once the chip is replugged";
    printWrite(session.env.out, context.json, chip.path(), context.dryRun, written, text);
    return ExitStatus::Done;
}

} // namespace

void setupIdentitySet(VerbSet& verbs) {
    // Shared by the parser's bindings and the run lambda, both used after this function returns.
    auto options = std::make_shared<IdentityOptions>();
    CLI::App& verb = verbs.add(
        "identity set", "write the USB identity, e.g. 'identity set serial=BENCH-02'",
        "Fields: vid=HHHH pid=HHHH (four hex digits), manufacturer=, "
        "product=, serial= (1-30 bytes in CP936). Fields not given keep their current values: the "
        "strings as the chip holds them, the IDs as "
        "the host sees them, which are not the IDs a write since the last replug stored (give "
        "vid and pid then). The host sees the new identity once the chip is replugged.",
        {.chip = ChipTakes::One, .dryRun = true},
        [options](CLI::App& verb) {
            // Left without required() so that the check in identityOf can answer an empty list
            // with its own message.
            verb.add_option("fields", options->fields, "an identity field and its new value")
                ->type_name("FIELD=VALUE");
            verb.add_flag("--force", options->force, "allow the IDs 0000 and ffff");
            verb.add_flag("--no-verify", options->noVerify,
                          "do not read the strings back after writing");
        },
        [options](VerbContext& context) { return run(*options, context); });
    // Someone may type --vid by analogy with the chip options; the hint then points to vid=VALUE.
    // The serial key is skipped because --serial is a real option with another meaning.
    for (const std::string_view key : IDENTITY_KEYS) {
        if (key != "serial") { // --serial chooses the chip
            verbs.hint(verb, "--" + std::string(key),
                       "give the field as " + std::string(key) + "=VALUE");
        }
    }
}

} // namespace cli
