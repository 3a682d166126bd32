// backup and apply: a chip's identity to a profile file, and a profile file to a chip.

#include "chip.h"
#include "failure.h"
#include "identity_args.h"
#include "profile.h"
#include "profile_write.h"
#include "saved_file.h"
#include "udev_rules.h"
#include "verbs.h"

#include <ostream>
#include <sstream>
#include <toml++/toml.h>

namespace cli {

namespace {

// A TOML string, escaped as TOML needs.
std::string quoted(const std::string& text) {
    // toml++ prints the value in its TOML source form, quotes included, so backupText adds none
    // around these fields.
    std::ostringstream out;
    out << toml::value<std::string>(text);
    return out.str();
}

// Builds the whole file in memory, so that backupProfile can parse it before saving. The opening
// lines start with '#', so a parser skips them, the sample [serial] and [pins] tables included,
// and only [identity] takes effect. The IDs go in quotes because a bare 0001 is no TOML integer.
std::string backupText(const ReadIdentity& identity, const Candidate& chosen) {
    std::ostringstream out;
    out << "# Ostrel profile, backed up by ostrelctl from " << chosen.info.path
        << (chosen.facts.location.empty() ? "" : " at USB location " + chosen.facts.location)
        << ".\n"
        << "# The IDs are those the host sees; the strings are those the chip holds.\n"
        << "#\n"
        << "# The chip cannot report its default serial settings or its pin directions, so they\n"
        << "# are not here. Add them if the product needs them, e.g.:\n"
        << "#   [serial]\n"
        << "#   settings = \"115200 8N1\"\n"
        << "#   [pins.direction]\n"
        << "#   IO5 = \"out\"\n"
        << "#   [pins.level]\n"
        << "#   IO5 = 1\n"
        << "\n"
        << "[identity]\n"
        << "vid = \"" << hexId(identity.vendorId) << "\"\n"
        << "pid = \"" << hexId(identity.productId) << "\"\n"
        << "manufacturer = " << quoted(identity.manufacturer) << '\n'
        << "product = " << quoted(identity.product) << '\n'
        << "serial = " << quoted(identity.serial) << '\n';
    return out.str();
}

// A separator goes in once the result holds text: "vid" and "pid" give "vid, pid", and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

} // namespace

void backupProfile(Session& session, const Target& target, const std::string& file) {
    // The whole candidate is kept, not just its path, because the backup's first line also names
    // the USB location when there is one.
    const Candidate chosen = session.choose(target);
    Chip chip(session.library, chosen.info.path, target.timeoutMs);
    const ReadIdentity identity = readIdentity(chip);
    // What is written must read back as a profile, or the backup is of no use.
    const std::string text = backupText(identity, chosen);
    // The parsed profile is dropped: the call is here for its exception, which must leave this
    // function before saveFile touches the file.
    parseProfile(text, file);
    saveFile(file, text, "the profile");
    session.env.out << chosen.info.path << ": identity " << describeIdentity(identity)
                    << " saved to " << file
                    << "; the serial settings and pin directions cannot be read from the chip "
                       "and are not in it\n";
}

void applyProfile(Session& session, const Target& target, const std::string& file) {
    // The profile is loaded before a chip is chosen or opened, so a file that fails to load ends
    // the command with no chip involved.
    const Profile profile = loadProfile(file);
    const std::string path = session.choosePath(target);
    Chip chip(session.library, path, target.timeoutMs);
    const ReadIdentity current = readIdentity(chip);
    // An ID the profile leaves out stays as the chip has it. A profile with only a product ID is
    // therefore checked against the udev rules as the chip's current vendor ID with the new
    // product ID.
    const uint16_t vendorId = profile.vendorId.value_or(current.vendorId);
    const uint16_t productId = profile.productId.value_or(current.productId);
    // A profile that sets neither ID cannot change who may open the chip, so the rules are not
    // consulted. The warning comes before the write but does not stop it.
    if ((profile.vendorId || profile.productId) &&
        !udevRulesCover(session.env.udevRuleDirs, vendorId, productId)) {
        session.warn("warning: no installed udev rule gives the seat's user access to " +
                     hexId(vendorId) + ":" + hexId(productId) +
                     "; after the replug only root can open the chip. These lines in "
                     "/etc/udev/rules.d/70-ostrel-local.rules would:");
        session.env.err << udevRuleFor(vendorId, productId);
    }
    const ProfileWrite written = writeProfile(chip, profile, current);
    session.env.out << path << ": " << file << " written";
    // Either list may be empty, and its clause is then left out of the line.
    if (!written.verified.empty()) {
        session.env.out << "; read back and matching: " << joined(written.verified);
    }
    if (!written.notVerified.empty()) {
        session.env.out << "; not verified: " << joined(written.notVerified);
    }
    session.env.out << '\n';
}

} // namespace cli
