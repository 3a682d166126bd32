/*
 * Builds the command-line parser in stages, then turns a finished parse into one verb ready to
 * run. Verbs are first registered by name with their option callbacks and hints; later only those
 * the command line may name get their options. Values given before and after the verb land in
 * separate Common records, which are merged once the parse is over and then checked against what
 * the verb takes. The order of calls is therefore groups, their verbs, define(), the parse,
 * chosen().
 */
#include "verb_set.h"

#include "app/command_line.h"
#include "chip_choice.h"
#include "whole_numbers.h"

#include <algorithm>

namespace cli {

namespace {

constexpr const char* PROGRAM_TEXT =
    "ostrelctl: configure Ostrel USB HID-to-UART bridge chips from the command line. With one "
    "chip plugged in, every verb acts on it; with several, choose one.";

constexpr const char* PROGRAM_FOOTER =
    "'ostrelctl help VERB' or 'ostrelctl VERB --help' shows what a verb takes.\n"
    "Exit status: 0 done; 1 the chip refused, failed or left (program: a chip of the run "
    "failed); 2 usage (bad input, a guard rail refused it, or it was not confirmed); 3 no chip, "
    "none matching, or several and no choice; 4 permission denied on the chip's node; 5 a file "
    "could not be read or written; 130 and 143 program stopped by SIGINT and SIGTERM.";

constexpr const char* HELP_FLAG = "-h,--help";
constexpr const char* HELP_TEXT = "print this help and exit";

constexpr const char* ONE_CHIP_FOOTER =
    "With one chip plugged in, it is the one; with several, choose one with --device, --serial, "
    "--location or --id, before or after the verb.";

constexpr const char* ARRIVALS_FOOTER =
    "Boards plugged in while it runs are taken; with --location or --id only those at that USB "
    "location or with those IDs, and the others are left alone.";

// Text broken into lines of at most WIDTH characters at spaces; its own line breaks stay.
std::string wrapped(const std::string& text) {
    constexpr std::size_t WIDTH = 96;
    std::string out;
    std::size_t lineStart = 0;
    // Index in `out` of the latest space on the current line, or npos while the line has nowhere
    // to break.
    std::size_t lastSpace = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n') {
            lineStart = out.size();
            lastSpace = std::string::npos;
        } else if (text[i] == ' ') {
            lastSpace = out.size() - 1;
        }
        // The 97th character of a line triggers the break, at the latest space. If that character
        // is itself a space, the line keeps exactly 96. A word longer than the limit is not cut:
        // with no space to use, the line runs on to the next space and breaks there.
        if (out.size() - lineStart > WIDTH && lastSpace != std::string::npos) {
            out[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            // No space can follow the one just replaced, as it was the latest. Swapping one
            // character for another keeps `out` the same length, so the indexes stay valid.
            lastSpace = std::string::npos;
        }
    }
    return out;
}

// Pairs a merged choice with its option's name, so chosen() can collect what was given in a fixed
// order.
struct ChoiceOption {
    std::optional<std::string>* value;
    const char* name;
};

} // namespace

// Climbs from the subcommand to the root, putting each name in front: "write", then "gpio write".
// The root has no parent, so the loop ends before adding its name.
std::string verbName(const CLI::App& app) {
    std::string name;
    for (const CLI::App* at = &app; at->get_parent() != nullptr; at = at->get_parent()) {
        name = at->get_name() + (name.empty() ? "" : " " + name);
    }
    return name;
}

VerbSet::VerbSet() : app_(wrapped(PROGRAM_TEXT), "ostrelctl") {
    // Set before any verb is added: the verbs share the program's formatter.
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("SUBCOMMAND", "VERB");
    formatter->label("Positionals", "Operands");
    formatter->column_width(28);
    app_.formatter(formatter);
    // Each subcommand made while the program has a help flag gets one of its own, which costs
    // as much as an option: the program's is set by define(), each verb's as it is defined.
    app_.set_help_flag();
    app_.set_version_flag("-V,--version", "ostrelctl " + std::string(app::version()),
                          "print the version and exit");
    // Exactly one, so a command line without a verb fails in the parse itself.
    app_.require_subcommand(1);
    app_.footer(wrapped(PROGRAM_FOOTER));
    // The verb is not known while these are parsed, so the program accepts the choice of a present
    // chip, the time-out and the dry run for any verb; chosen() refuses afterwards what does not
    // fit.
    addCommonOptions(app_, beforeVerb_, {ChipTakes::One, true, true}, true);
}

// CLI11 keeps references to the fields of `given` and writes them during the parse, so the record
// must outlive it and not move. A Verb's record sits behind a unique_ptr and so keeps its address
// even when verbs_ grows.
void VerbSet::addCommonOptions(CLI::App& app, Common& given, VerbTakes takes, bool beforeVerb) {
    // The time-out goes with the options that pick what it applies to.
    const std::string group = takes.chip == ChipTakes::Arrivals ? "Which boards to take"
                              : takes.chip == ChipTakes::None   ? "Options"
                              : beforeVerb ? "Choosing a chip (here or after the verb)"
                                           : "Choosing a chip";
    if (takes.chip == ChipTakes::One) {
        app.add_option("--device", given.device,
                       "the chip at this path, as list shows it, e.g. /dev/hidraw3 (or hidraw3)")
            ->type_name("PATH")
            ->group(group);
        app.add_option("--serial", given.serial, "the chip holding this serial number")
            ->type_name("S")
            ->group(group);
        app.add_option("--location", given.location, "the chip at this USB location, e.g. 1-4.2")
            ->type_name("L")
            ->group(group);
        app.add_option("--id", given.id,
                       "the chip with these IDs, or the N-th of them (from 1) in list's order")
            ->type_name("VID:PID[:N]")
            ->group(group);
    } else if (takes.chip == ChipTakes::Arrivals) {
        app.add_option("--location", given.location,
                       "only boards at this USB location, e.g. 1-4.2 (a station's hub port)")
            ->type_name("L")
            ->group(group);
        app.add_option("--id", given.id, "only boards with these IDs")
            ->type_name("VID:PID")
            ->group(group);
    }
    if (takes.timeout || takes.chip != ChipTakes::None) {
        // Stored as text; the range named in the help is enforced in chosen(), not by the parser.
        app.add_option("--timeout", given.timeout,
                       "milliseconds to wait for each answer, 1 to " +
                           std::to_string(device::MAX_TIMEOUT_MS) + " (default " +
                           std::to_string(device::DEFAULT_TIMEOUT_MS) + ")")
            ->type_name("MS")
            ->group(group);
    }
    if (takes.dryRun) {
        app.add_flag("--dry-run", given.dryRun,
                     beforeVerb ? "check everything and tell what would be written; write nothing"
                                : "check everything and tell what would be written, write nothing "
                                  "(the chip is opened and read)");
    }
    app.add_flag("--json", given.json, "print JSON (standard error too: one object a message)");
    app.add_flag("-q,--quiet", given.quiet,
                 "errors only on standard error: no warnings or progress");
}

// Call before add() for any verb of this group, which looks the group up by name. The help flag is
// set here because define() goes through verbs_ only, and groups are not in it.
void VerbSet::addGroup(const std::string& name, const std::string& description) {
    CLI::App* group = app_.add_subcommand(name, description);
    group->group("Verbs");
    group->require_subcommand(1);
    group->set_help_flag(HELP_FLAG, HELP_TEXT);
    group->footer("'ostrelctl " + name + " VERB --help' shows what each takes.");
}

CLI::App& VerbSet::add(const std::string& name, const std::string& summary,
                       const std::string& details, VerbTakes takes, VerbOptions options,
                       VerbRun run) {
    // "gpio write" splits at index 4 into the parent "gpio" and the subcommand "write"; a name
    // without a space goes directly under the program. An unknown group makes get_subcommand
    // throw.
    const std::size_t space = name.find(' ');
    CLI::App* parent = &app_;
    if (space != std::string::npos) {
        parent = app_.get_subcommand(name.substr(0, space));
    }
    CLI::App* verb =
        parent->add_subcommand(name.substr(space == std::string::npos ? 0 : space + 1), summary);
    verb->group("Verbs");
    // The details and the option callback are only stored here; defineVerb() uses them if the verb
    // may be on the command line.
    verbs_.push_back(Verb{name, verb, takes, details, std::move(options), std::move(run)});
    // What the options a verb does not take would have done.
    if (!takes.dryRun) {
        hint(*verb, "--dry-run", name + " writes nothing: --dry-run does not apply");
    }
    if (takes.chip == ChipTakes::None) {
        for (const char* option : {"--device", "--serial", "--location", "--id"}) {
            hint(*verb, option, name + " acts on no one chip");
        }
        if (!takes.timeout) {
            hint(*verb, "--timeout", name + " opens no chip");
        }
    } else if (takes.chip == ChipTakes::Arrivals) {
        for (const char* option : {"--device", "--serial"}) {
            hint(*verb, option,
                 name + " takes boards as they are plugged in, not a chip present now; "
                        "--location PORT or --id VID:PID takes only those at that port or with "
                        "those IDs");
        }
    }
    return *verb;
}

// Works once per verb: CLI11 throws when an option name is added to the same subcommand again, so
// a repeated call must return early.
void VerbSet::defineVerb(Verb& verb) {
    if (verb.defined) {
        return;
    }
    verb.defined = true;
    verb.app->set_help_flag(HELP_FLAG, HELP_TEXT);
    const VerbTakes& takes = verb.takes;
    const std::string choice = takes.chip == ChipTakes::One        ? ONE_CHIP_FOOTER
                               : takes.chip == ChipTakes::Arrivals ? ARRIVALS_FOOTER
                                                                   : "";
    // The blank line goes in only when there is text on both sides of it.
    verb.app->footer(
        wrapped(verb.details + (verb.details.empty() || choice.empty() ? "" : "\n\n") + choice));
    addCommonOptions(*verb.app, *verb.given, takes, false);
    if (verb.options) {
        verb.options(*verb.app);
    }
}

void VerbSet::define(int argc, const char* const* argv) {
    app_.set_help_flag(HELP_FLAG, HELP_TEXT);
    // A word that may be the verb: its last word ("write" of "gpio write") anywhere on the
    // command line. A word that only looks like one (a value) costs a verb defined for nothing.
    std::vector<std::string_view> words(argv + 1, argv + argc);
    // Only the last word is compared, so "write" defines every verb ending in it, whatever its
    // group. "help gpio write" matches as well, which gives the subcommand that find() returns its
    // options.
    for (Verb& verb : verbs_) {
        if (std::find(words.begin(), words.end(), verb.app->get_name()) != words.end()) {
            defineVerb(verb);
        }
    }
}

// Keyed by the subcommand's address and the option as typed. A later text for the same pair
// replaces the earlier one, so a caller can override a hint that add() set.
void VerbSet::hint(const CLI::App& verb, const std::string& option, const std::string& text) {
    hints_[&verb][option] = text;
}

// Merges both sides first and checks afterwards, so an option misplaced before the verb is refused
// just like one after it. The code relies on refuse() not returning: `verb` is dereferenced right
// after the null check.
VerbSet::Chosen VerbSet::chosen() const {
    const Verb* verb = nullptr;
    for (const Verb& v : verbs_) {
        if (v.app->parsed()) {
            verb = &v;
        }
    }
    if (verb == nullptr) {
        refuse("no verb given; see ostrelctl --help");
    }
    if (!verb->defined) {
        refuse(verb->name + ": not set up; see ostrelctl --help"); // define() missed it
    }
    const Common& after = *verb->given;
    // Giving an option on both sides is refused even when the two values are equal, so neither
    // silently wins.
    const auto both = [&](const std::optional<std::string>& before,
                          const std::optional<std::string>& later, const char* option) {
        if (before && later) {
            refuse(std::string(option) + " is given twice, before and after the verb");
        }
        return before ? before : later;
    };
    Chosen chosen;
    chosen.name = verb->name;
    chosen.run = verb->run;
    ChipChoice& choice = chosen.target.choice;
    choice.device = both(beforeVerb_.device, after.device, "--device");
    choice.serial = both(beforeVerb_.serial, after.serial, "--serial");
    choice.location = both(beforeVerb_.location, after.location, "--location");
    choice.id = both(beforeVerb_.id, after.id, "--id");
    const auto timeout = both(beforeVerb_.timeout, after.timeout, "--timeout");

    // This order, not that of the command line, decides which names an error shows: "--id A
    // --serial B" is reported as "--serial and --id".
    const ChoiceOption options[] = {{&choice.device, "--device"},
                                    {&choice.serial, "--serial"},
                                    {&choice.location, "--location"},
                                    {&choice.id, "--id"}};
    std::vector<std::string> given;
    for (const ChoiceOption& option : options) {
        if (*option.value) {
            given.push_back(option.name);
        }
    }
    const VerbTakes& takes = verb->takes;
    // The parser accepts these options before any verb, so this is where one that the verb does
    // not take is caught.
    if (takes.chip == ChipTakes::None && !given.empty()) {
        refuse(verb->name + " acts on no one chip: " + given.front() + " does not apply");
    }
    if (timeout && takes.chip == ChipTakes::None && !takes.timeout) {
        refuse(verb->name + " opens no chip: --timeout does not apply");
    }
    if (takes.chip == ChipTakes::One && given.size() > 1) {
        refuse("choose a chip one way: " + given[0] + " and " + given[1] + " are both given");
    }
    // Location and IDs may be combined here as filters, so the limit of one choice above leaves
    // this case out. The call is made for its refusal alone; its result is not used.
    if (takes.chip == ChipTakes::Arrivals) {
        arrivalFilter(choice); // refuses what chooses among chips present
    }
    // Without the option, timeoutMs keeps the value Target starts with.
    if (timeout) {
        chosen.target.timeoutMs = static_cast<uint32_t>(
            wholeNumber("--timeout", *timeout, 1, device::MAX_TIMEOUT_MS, "milliseconds"));
    }
    // Flags are joined with "or", so unlike the values above they may stand on both sides of the
    // verb.
    chosen.json = beforeVerb_.json || after.json;
    chosen.dryRun = beforeVerb_.dryRun || after.dryRun;
    if (chosen.dryRun && !takes.dryRun) {
        refuse(verb->name + " writes nothing: --dry-run does not apply");
    }
    chosen.quiet = beforeVerb_.quiet || after.quiet;
    return chosen;
}

// Descends one level per word, matching names exactly. No words give the program itself, and a
// group's name alone gives the group.
CLI::App* VerbSet::find(const std::vector<std::string>& words) {
    CLI::App* at = &app_;
    for (const std::string& word : words) {
        CLI::App* next = nullptr;
        // The filter accepts everything because get_subcommands() without one returns only the
        // subcommands that were parsed.
        for (CLI::App* sub : at->get_subcommands([](CLI::App*) { return true; })) {
            if (sub->get_name() == word) {
                next = sub;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        at = next;
    }
    return at;
}

} // namespace cli
