// backup: the chosen chip's IDs and strings as a profile, to a file or ("-") standard output.
// An existing file is replaced only with --force, and then only a regular file.

#include "cli/chip.h"
#include "cli/profile.h"
#include "cli/profile_write.h"
#include "config/hex_ids.h"
#include "verbs.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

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

// Refuses to replace what is there unless `force`, and never anything but a regular file.
void checkTarget(const std::string& file, bool force) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            fileFailure(file, "cannot write the profile");
        }
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        refuse(file + ": not a regular file; backup writes a file of its own, or standard "
                      "output with -");
    }
    if (!force) {
        refuse(file + ": exists; give --force to replace it");
    }
}

// Writes the whole file or nothing: a temporary beside it, synced, then put in its place; without
// `force` never over a file that appeared meanwhile.
void writeFileWhole(const std::string& file, const std::string& text, bool force) {
    checkTarget(file, force);
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        fileFailure(file, "cannot write the profile");
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        ok = n > 0 || (n < 0 && errno == EINTR);
        at += n > 0 ? std::size_t(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // link() fails where a file appeared since the check; rename() replaces one.
    if (ok && (force ? ::rename(temporary.c_str(), file.c_str())
                     : ::link(temporary.c_str(), file.c_str())) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok || !force) {
        ::unlink(temporary.c_str()); // after a rename the name is gone already
    }
    if (!ok) {
        if (error == EEXIST) {
            refuse(file + ": exists; give --force to replace it");
        }
        errno = error;
        fileFailure(file, "cannot write the profile");
    }
}

ExitStatus run(const BackupOptions& options, VerbContext& context) {
    Session& session = context.session;
    const Candidate chosen = session.choose(context.target);
    Chip chip = session.open(chosen, context.target.timeoutMs);
    const ReadIdentity identity = readIdentity(chip);
    // What is written must read back as a profile, or the backup is of no use.
    const std::string text = backupText(identity, chosen);
    parseProfile(text, options.file);
    const std::string summary = chosen.info.path + ": identity " + describeIdentity(identity) +
                                " saved to " +
                                (options.file == "-" ? "standard output" : options.file) +
                                "; the serial settings and pin directions cannot be read from "
                                "the chip and are not in it";
    if (options.file == "-") {
        session.env.out << text;
        session.warn(summary); // standard output holds the profile alone
    } else {
        writeFileWhole(options.file, text, options.force);
        session.env.out << summary << '\n';
    }
    return ExitStatus::Done;
}

} // namespace

void setupBackup(VerbSet& verbs) {
    auto options = std::make_shared<BackupOptions>();
    CLI::App& verb = verbs.add(
        "backup",
        "save the chip's IDs and strings as a profile (TOML), to FILE or - (standard output)",
        "The chip cannot report its serial settings or pin directions, and "
        "the file says so. An existing file is replaced only with --force.",
        {.chip = ChipTakes::One},
        [options](VerbContext& context) { return run(*options, context); });
    verb.add_option("file", options->file, "the profile to write, or - for standard output")
        ->type_name("FILE")
        ->required();
    verb.add_flag("--force", options->force, "replace the file if it exists");
}

} // namespace cli
