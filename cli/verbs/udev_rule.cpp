// udev-rule: the rule lines that open chips with given IDs to the user at the seat, or with
// --group to a group, for machines without a seat.

#include "config/hex_ids.h"
#include "device/udev_rules.h"
#include "verbs.h"

#include <grp.h>
#include <memory>
#include <ostream>

namespace cli {

namespace {

struct RuleOptions {
    std::string ids;
    std::optional<std::string> group;
};

ExitStatus run(const RuleOptions& options, VerbContext& context) {
    const auto ids = config::parseIdPair(options.ids);
    if (!ids) {
        refuse("udev-rule " + options.ids + ": expected VID:PID, four hex digits each");
    }
    if (options.group && !device::isGroupName(*options.group)) {
        refuse("--group " + *options.group +
               ": not a group name (a lower-case letter or _, then letters, digits, _ or -)");
    }
    if (options.group && ::getgrnam(options.group->c_str()) == nullptr) {
        context.session.warn("warning: there is no group " + *options.group +
                             " on this machine yet: 'sudo groupadd " + *options.group +
                             "' makes it");
    }
    context.session.env.out << device::udevRuleFor(*ids, options.group);
    return ExitStatus::Done;
}

} // namespace

void setupUdevRule(VerbSet& verbs) {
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
