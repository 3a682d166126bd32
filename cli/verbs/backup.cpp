// backup: the chosen chip's IDs and strings as a profile, to a file or ("-") standard output.
// An existing file is replaced only with --force, whole, and nothing but a regular file ever is.

#include "cli/chip.h"
#include "cli/profile.h"
#include "cli/profile_write.h"
#include "cli/saved_file.h"
#include "config/hex_ids.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <memory>
#include <ostream>
#include <sstream>
#include <toml++/toml.h>

namespace cli {

namespace {

struct BackupOptions {
    std::string file; // "-": standard output
    bool force = false;
};

// A TOML string, escaped as TOML needs.
std::string quoted(const std::string& text) {
    std::ostringstream out;
    out << toml::value<std::string>(text);
    return out.str();
}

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
        << "vid = \"" << config::hexId(identity.vendorId) << "\"\n"
        << "pid = \"" << config::hexId(identity.productId) << "\"\n"
        << "manufacturer = " << quoted(identity.manufacturer) << '\n'
        << "product = " << quoted(identity.product) << '\n'
        << "serial = " << quoted(identity.serial) << '\n';
    return out.str();
}

// A regular file at the name is replaced only with --force; what else may be there, saveFile
// judges (a device or a pipe is written through, anything else refused).
void refuseToReplace(const std::string& file) {
    if (regularFileAt(file)) {
        refuse(file + ": exists; give --force to replace it");
    }
}

ExitStatus run(const BackupOptions& options, VerbContext& context) {
    Session& session = context.session;
    const Candidate chosen = session.choose(context.target);
    Chip chip = session.open(chosen, context.target.timeoutMs, ChipUse::Read);
    const ReadIdentity identity = readIdentity(chip);
    // What is written must read back as a profile, or the backup is of no use.
    const std::string text = backupText(identity, chosen);
    parseProfile(text, options.file);
    const std::string summary = chosen.info.path + ": identity " +
                                text::printable(describeIdentity(identity)) + " saved to " +
                                (options.file == "-" ? "standard output" : options.file) +
                                "; the serial settings and pin directions cannot be read from "
                                "the chip and are not in it";
    if (options.file != "-") {
        if (!options.force) {
            refuseToReplace(options.file);
        }
        saveFile(options.file, text, "the profile");
    }
    if (context.json) {
        Json saved{{"path", chosen.info.path},
                   {"file", options.file},
                   {"identity", identityJson(identity)},
                   {"notSaved", Json::array({"serialSettings", "directions"})}};
        if (options.file == "-") {
            saved["profile"] = text; // standard output holds this object alone
        }
        printJson(session.env.out, saved);
    } else if (options.file == "-") {
        session.env.out << text;
        session.warn(summary); // standard output holds the profile alone
    } else {
        session.env.out << summary << '\n';
    }
    return ExitStatus::Done;
}

} // namespace

void setupBackup(VerbSet& verbs) {
    auto options = std::make_shared<BackupOptions>();
    verbs.add(
        "backup",
        "save the chip's IDs and strings as a profile (TOML), to FILE or - (standard output)",
        "The chip cannot report its serial settings or pin directions, and "
        "the file says so. An existing file is replaced only with --force.",
        {.chip = ChipTakes::One},
        [options](CLI::App& verb) {
            verb.add_option("file", options->file, "the profile to write, or - for standard output")
                ->type_name("FILE")
                ->required();
            verb.add_flag("--force", options->force, "replace the file if it exists");
        },
        [options](VerbContext& context) { return run(*options, context); });
}

} // namespace cli
