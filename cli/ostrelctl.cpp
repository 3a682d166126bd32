#include "ostrelctl.h"

#include "app/command_line.h"
#include "failure.h"
#include "verbs.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace cli {

namespace {

constexpr const char* FOOTER_TEXT =
    "A chip is chosen with --device PATH, --serial S, --location L or --id VID:PID[:N], and "
    "--timeout MS bounds each wait, before or after the verb (after 'identity set', --serial "
    "is the new serial number: choose by serial number before the verb). With one chip "
    "plugged in, it is the one.\n"
    "Exit status: 0 done; 1 the chip refused, failed or left; 2 usage (bad input, or a guard "
    "rail refused it); 3 no chip, none matching, or several and no choice; 4 permission denied "
    "on the chip's node.";

// The options choosing a chip and the time-out, taken before or after the verb. After
// "identity set", --serial is the new serial number; a choice by serial number then goes before
// the verb.
void addTargetOptions(CLI::App& app, Target& target) {
    const char* group = "Choosing a chip (before or after the verb)";
    auto* device =
        app.add_option("--device", target.choice.device, "the chip at this node, e.g. /dev/hidraw3")
            ->group(group);
    auto* serial =
        app.add_option("--serial", target.choice.serial, "the chip holding this serial number")
            ->group(group);
    auto* location = app.add_option("--location", target.choice.location,
                                    "the chip at this USB location, e.g. 1-4.2")
                         ->group(group);
    auto* id = app.add_option("--id", target.choice.id,
                              "the chip with these IDs, VID:PID, or the N-th of them (from 1), "
                              "VID:PID:N")
                   ->group(group);
    device->excludes(serial)->excludes(location)->excludes(id);
    serial->excludes(location)->excludes(id);
    location->excludes(id);
    app.add_option("--timeout", target.timeoutMs, "milliseconds to wait for each answer")
        ->check(CLI::Range(1u, device::MAX_TIMEOUT_MS))
        ->capture_default_str()
        ->group(group);
}

void addJson(CLI::App* verb, bool& json) {
    verb->add_flag("--json", json, "print JSON");
}

// The status of a run that did what it was asked, once its output is out: output that could not
// be written (a full disk, a closed pipe) is a failure.
int finish(Environment& env) {
    env.out.flush();
    if (!env.out) {
        env.err << "ostrelctl: cannot write to standard output\n";
        return static_cast<int>(ExitStatus::ChipFailed);
    }
    return static_cast<int>(ExitStatus::Done);
}

} // namespace

int runOstrelctl(int argc, const char* const* argv, device::HidHost& host, Environment& env) {
    CLI::App app{"ostrelctl: configure Ostrel USB HID-to-UART bridge chips from the command line. "
                 "With one chip plugged in, every verb acts on it; with several, choose one.",
                 "ostrelctl"};
    app.footer(FOOTER_TEXT);
    app.set_version_flag("--version", "ostrelctl " + std::string(app::version()));
    app.require_subcommand(1);
    // Options a verb does not have are taken by the program, so the choice of a chip may follow
    // the verb.
    app.fallthrough();

    Target target;
    addTargetOptions(app, target);
    bool json = false;

    auto* list = app.add_subcommand("list", "list every Ostrel chip: path, IDs, release, USB "
                                            "location, access and the strings it holds");
    addJson(list, json);

    auto* show = app.add_subcommand("show", "show one chip: IDs, release, location, strings, "
                                            "pin levels");
    addJson(show, json);

    IdentityRequest identity;
    auto* identityVerb = app.add_subcommand("identity", "the chip's USB identity");
    identityVerb->require_subcommand(1);
    auto* identitySet = identityVerb->add_subcommand(
        "set", "write the USB identity; fields not given keep their current values (strings "
               "as the chip holds them, IDs as the host sees them). The host sees the new "
               "identity once the chip is replugged.");
    identitySet->add_option("--vid", identity.vendorId, "vendor ID, four hex digits");
    identitySet->add_option("--pid", identity.productId, "product ID, four hex digits");
    identitySet->add_option("--manufacturer", identity.manufacturer,
                            "manufacturer string, 1-30 bytes in CP936");
    identitySet->add_option("--product", identity.product, "product string, 1-30 bytes in CP936");
    identitySet->add_option("--serial", identity.serial,
                            "serial number string, 1-30 bytes in CP936");
    identitySet->add_flag("--force", identity.force, "allow the IDs 0000 and ffff");
    bool noVerify = false;
    identitySet->add_flag("--no-verify", noVerify, "do not read the strings back after writing");

    SerialWords serialWords;
    std::vector<std::string> serialPositionals;
    auto* serialVerb = app.add_subcommand("serial", "the chip's default serial settings");
    serialVerb->require_subcommand(1);
    auto* serialSet = serialVerb->add_subcommand(
        "set", "store default serial settings: 'serial set 115200 8N1', or --baud with "
               "--parity, --stop-bits and --data-bits (those not given: none, 1, 8). "
               "The chip cannot report what it stores.");
    serialSet->add_option("settings", serialPositionals, "BAUD FRAME, e.g. 115200 8N1");
    auto* baud = serialSet->add_option("--baud", serialWords.baud, "baud rate: " + baudChoices());
    auto* parity =
        serialSet->add_option("--parity", serialWords.parity, "parity: " + parityChoices());
    auto* stopBits = serialSet->add_option("--stop-bits", serialWords.stopBits,
                                           "stop bits: " + stopBitsChoices());
    auto* dataBits = serialSet->add_option("--data-bits", serialWords.dataBits,
                                           "data bits: " + dataBitsChoices());

    std::vector<std::string> pins;
    auto* gpioVerb = app.add_subcommand("gpio", "pins IO5-IO16");
    gpioVerb->require_subcommand(1);
    auto* gpioRead = gpioVerb->add_subcommand("read", "read the twelve pins' levels");
    addJson(gpioRead, json);
    auto* gpioDirection = gpioVerb->add_subcommand(
        "direction", "set pin directions, e.g. IO5=out IO9=in. The chip cannot report "
                     "directions, so all twelve are sent: pins not named are sent as the dialog "
                     "starts them, IO12, IO13 and IO15 outputs and the others inputs. IO12, IO13 "
                     "and IO15 are always outputs.");
    gpioDirection->add_option("pins", pins, "PIN=out|in")->required();
    auto* gpioWrite = gpioVerb->add_subcommand(
        "write", "drive output pins, e.g. IO5=1 IO6=0. All twelve levels are sent: pins not "
                 "named are sent low (0).");
    gpioWrite->add_option("pins", pins, "PIN=1|0")->required();

    bool yes = false;
    auto* reset = app.add_subcommand("factory-reset",
                                     "restore the factory identity (1209:0001) and serial settings "
                                     "(9600 8N1); asks on a terminal first");
    reset->add_flag("--yes,-y", yes, "do not ask");

    std::string profileFile;
    auto* backup = app.add_subcommand(
        "backup", "save the chosen chip's IDs and strings as a profile (TOML); the chip cannot "
                  "report its serial settings or pin directions, and the file says so");
    backup->add_option("file", profileFile, "the profile to write")->required();
    auto* apply = app.add_subcommand(
        "apply", "write a profile (identity, serial settings, pins) to the chosen chip, checked "
                 "in full first; what can be read back is verified, the rest is named");
    apply->add_option("file", profileFile, "the profile to read")->required();

    ProgramRequest program;
    auto* programVerb = app.add_subcommand(
        "program", "the production loop: wait for chips to be plugged in, give each the profile "
                   "with the next serial number, verify and log it; Ctrl+C stops between chips");
    programVerb->add_option("profile", program.profile, "the profile (TOML)")->required();
    auto* programSerial = programVerb->add_option(
        "--serial", program.serialTemplate,
        "serial template with one counter field, {:0N} or {}, e.g. 'OST-{:06}'");
    programVerb->add_option("--start", program.start, "the first serial's counter")->required();
    programVerb->add_option("--count", program.count,
                            "serials in this bench's range (the run ends when they are used)");
    programVerb->add_option("--log", program.log,
                            "CSV log; an earlier run's log continues after its highest serial");

    std::string ruleIds;
    auto* udevRule = app.add_subcommand(
        "udev-rule", "print the udev rule lines that give the seat's user access to chips with "
                     "these IDs, ready for a file in /etc/udev/rules.d");
    udevRule->add_option("ids", ruleIds, "VID:PID")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) { // --help or --version
            app.exit(error, env.out, env.err);
            return finish(env);
        }
        env.err << "ostrelctl: " << error.what() << "; see ostrelctl --help\n";
        return static_cast<int>(ExitStatus::Usage);
    }

    Session session(host, env);
    try {
        if (*list) {
            if (target.choice.device || target.choice.serial || target.choice.location ||
                target.choice.id) {
                throw CommandFailure(ExitStatus::Usage,
                                     "list shows every chip; it takes no choice of one");
            }
            listChips(session, target.timeoutMs, json);
        } else if (*show) {
            showChip(session, target, json);
        } else if (*identitySet) {
            identity.verify = !noVerify;
            setIdentity(session, target, identity);
        } else if (*serialSet) {
            const bool longForm = *baud || *parity || *stopBits || *dataBits;
            if (longForm == !serialPositionals.empty()) {
                throw CommandFailure(ExitStatus::Usage,
                                     "serial set: give either BAUD FRAME (115200 8N1) or --baud "
                                     "and its companions, not both, not neither");
            }
            if (!longForm) {
                if (serialPositionals.size() != 2 ||
                    !splitFrame(serialPositionals[1], serialWords)) {
                    throw CommandFailure(ExitStatus::Usage,
                                         "serial set: expected BAUD FRAME, e.g. 115200 8N1 (data "
                                         "bits, parity O/E/S/N, stop bits)");
                }
                serialWords.baud = serialPositionals[0];
            } else if (!*baud) {
                throw CommandFailure(ExitStatus::Usage, "serial set: --baud is needed");
            }
            setSerialDefaults(session, target, serialWords);
        } else if (*gpioRead) {
            readPins(session, target, json);
        } else if (*gpioDirection) {
            setPinDirections(session, target, pins);
        } else if (*gpioWrite) {
            writePins(session, target, pins);
        } else if (*reset) {
            factoryReset(session, target, yes);
        } else if (*backup) {
            backupProfile(session, target, profileFile);
        } else if (*apply) {
            applyProfile(session, target, profileFile);
        } else if (*programVerb) {
            if (!*programSerial) {
                throw CommandFailure(ExitStatus::Usage, "program: --serial TEMPLATE is needed");
            }
            programChips(session, target, program);
        } else if (*udevRule) {
            printUdevRule(session, ruleIds);
        }
    } catch (const CommandFailure& failure) {
        env.out.flush();
        env.err << "ostrelctl: " << failure.what() << '\n';
        return static_cast<int>(failure.status());
    }
    return finish(env);
}

} // namespace cli
