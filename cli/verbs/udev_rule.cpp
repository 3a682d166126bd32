// udev-rule: the rule lines that open chips with given IDs to the user at the seat, or with
// --group to a group, for machines without a seat.

#include "cli/json_output.h"
#include "config/hex_ids.h"
#include "device/access_advice.h"
#include "device/udev_rules.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

namespace {

// Builds udev rule text from a VID:PID pair and an optional group, and prints it as it is or split
// into a JSON array of lines. No chip is chosen or opened, so the chip need not be plugged in. The
// options are filled at parsing and read by run, which checks them before building any rule.
struct RuleOptions {
    std::string ids;
    std::optional<std::string> group;
};

ExitStatus run(const RuleOptions& options, VerbContext& context) {
    const auto ids = config::parseIdPair(options.ids);
    if (!ids) {
        refuse("udev-rule " + options.ids + ": expected VID:PID, four hex digits each");
    }
    // The name is checked before it goes into the suggested groupadd command and the rule text.
    if (options.group && !device::isGroupName(*options.group)) {
        refuse("--group " + *options.group +
               ": not a group name (a lower-case letter or _, then letters, digits, _ or -)");
    }
    // A group that does not exist yet is no error: the warning is given and the lines are still
    // printed, so the rule can be prepared first.
    if (options.group && device::groupExists(*options.group) == false) {
        context.session.warn("warning: there is no group " + *options.group +
                             " on this machine yet: 'sudo groupadd " + *options.group +
                             "' makes it");
    }
    const std::string rules = device::udevRuleFor(*ids, options.group);
    if (context.json) {
        Json lines = Json::array();
        // Splits at newlines without adding an empty last entry. For \"a\\nb\\n\" start goes 0, 2,
        // 4, giving \"a\" and \"b\", and 4 is the size, so the loop ends. If the last line has no
        // newline, end is npos: substr stops at the end of the text, and start is set to the size
        // because npos + 1 would wrap to 0 and loop again.
        for (std::size_t start = 0; start < rules.size();) {
            const std::size_t end = rules.find('\n', start);
            lines.push_back(rules.substr(start, end - start));
            start = end == std::string::npos ? rules.size() : end + 1;
        }
        printJson(context.session.env.out,
                  Json{{"vendorId", hexIdJson(ids->vendorId)},
                       {"productId", hexIdJson(ids->productId)},
                       {"group", options.group ? Json(*options.group) : Json()},
                       {"lines", lines}});
    } else {
        context.session.env.out << rules;
    }
    return ExitStatus::Done;
}

} // namespace

void setupUdevRule(VerbSet& verbs) {
    // Shared by the two lambdas because both run after this function has returned.
    auto options = std::make_shared<RuleOptions>();
    verbs.add(
        "udev-rule", "print the udev rule lines that open chips with these IDs to their user",
        "The lines give the user at the seat access, ready for a file in /etc/udev/rules.d; with "
        "--group, access for a group instead "
        "(GROUP, MODE 0660), for machines without a seat: SSH sessions, CI runners, headless "
        "rigs",
        {},
        [options](CLI::App& verb) {
            verb.add_option("ids", options->ids, "the chips' USB IDs")
                ->type_name("VID:PID")
                ->required();
            verb.add_option("--group", options->group,
                            "give this group access instead of the seat's user")
                ->type_name("NAME");
        },
        [options](VerbContext& context) { return run(*options, context); });
}

} // namespace cli
