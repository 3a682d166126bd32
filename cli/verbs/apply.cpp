// apply: a profile (identity, serial settings, pins), checked in full first, written to the
// chosen chip; what can be read back is verified, the rest is named.

#include "cli/chip.h"
#include "cli/identity_warnings.h"
#include "cli/pin_args.h"
#include "cli/profile.h"
#include "cli/profile_write.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

namespace {

// Puts ", " between items by testing whether the result is still empty: "a" and "b" give "a, b",
// one item stands alone, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// What a dry run would send, in words.
std::vector<std::string> sentParts(const ProfileWrite& write, const Profile& profile) {
    // Parts appear in a fixed order, identity, serial settings, directions, levels, and one the
    // profile does not give is left out. The identity text comes from the write's result, not from
    // the profile, which may give only some of the fields.
    std::vector<std::string> parts;
    if (profile.hasIdentity()) {
        parts.push_back("identity " + text::printable(describeIdentity(write.written)));
    }
    if (profile.serialSettings) {
        parts.push_back("serial settings " + profile.serialSettingsText);
    }
    if (profile.directionWord) {
        std::string text = directionsText(*profile.directionWord);
        text.pop_back(); // its line break
        parts.push_back("pin directions " + text);
    }
    if (profile.levelWord) {
        std::string text = levelsText(*profile.levelWord);
        // Drops the trailing line break here too, because the parts are joined into one line.
        text.pop_back();
        parts.push_back("pin levels " + text);
    }
    return parts;
}

ExitStatus run(const std::string& file, VerbContext& context) {
    // Loaded before a chip is chosen, so a file that fails its checks is refused with no chip
    // opened.
    const Profile profile = loadProfile(file);
    if (profile.empty()) {
        refuse(file + ": nothing to write; a profile gives values in [identity], [serial] or "
                      "[pins] (see ostrelctl apply --help)");
    }
    Session& session = context.session;
    // A dry run still opens the chip, for reading only, because the identity it holds is needed
    // below.
    Chip chip = session.open(session.choose(context.target), context.target.timeoutMs,
                             context.dryRun ? ChipUse::Read : ChipUse::Write);
    // Must come before the write: these values stand in for the identity fields the profile leaves
    // out, and the warning compares against them.
    const ReadIdentity current = readKept(chip, profile);
    warnBeforeIdentityWrite(session, chip.path(), profile, current,
                            "identity.vid and identity.pid in the profile");
    // The true asks for read-back. The dry-run flag goes along, so both kinds of run share this
    // path and differ in the wording below.
    const ProfileWrite written = writeProfile(chip, profile, current, true, context.dryRun);
    std::string text;
    if (context.dryRun) {
        text = chip.path() + ": dry run: would write " + file + ": " +
               joined(sentParts(written, profile)) + "; nothing written";
    } else {
        text = chip.path() + ": " + file + " written";
        // The two lists are tested separately, so a write with nothing verified, or nothing left
        // unverified, simply lacks that clause.
        if (!written.verified.empty()) {
            text += "; read back and matching: " + joined(written.verified);
        }
        if (!written.notVerified.empty()) {
            text += "; not verified: " + joined(written.notVerified);
        }
    }
    printWrite(session.env.out, context.json, chip.path(), context.dryRun, written, text);
    return ExitStatus::Done;
}

} // namespace

void setupApply(VerbSet& verbs) {
    // Shared by both lambdas: the parser fills the string after this function has returned, and
    // the run lambda reads it later still. A plain local captured by reference would be gone by
    // then.
    auto file = std::make_shared<std::string>();
    verbs.add(
        "apply", "write a profile (identity, serial settings, pins) to the chip",
        "The whole file is checked first; what can be read back is verified, the rest is named. "
        "Identity fields the "
        "profile leaves out keep their current values (the IDs as the host sees them: give vid "
        "and pid after an identity write not yet replugged).",
        {.chip = ChipTakes::One, .dryRun = true},
        [file](CLI::App& verb) {
            verb.add_option("file", *file, "the profile to read")->type_name("FILE")->required();
        },
        [file](VerbContext& context) { return run(*file, context); });
}

} // namespace cli
