/*
 * Judges whom the installed udev rules let open an Ostrel's hidraw node, and writes rule lines
 * that grant such access. Rule files are gathered by name and cut into logical lines, and each
 * line is split into items of key, operator and value. Its conditions are tested against the
 * values a node with the given IDs would show, and the grants of the lines that pass are merged.
 * Each line is judged by itself, with nothing carried over from the one before.
 */
#include "udev_rules.h"

#include "glob_match.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>

namespace device {

namespace {

struct Item {
    std::string key; // with its attribute, e.g. "ATTRS{idVendor}"
    std::string op;  // ==, !=, =, +=, -=, :=
    std::string value;
};

// Splits a rule into its items; nullopt when it does not parse.
std::optional<std::vector<Item>> parseRule(std::string_view rule) {
    std::vector<Item> items;
    std::size_t i = 0;
    // Commas count as blanks, so commas, spaces and tabs in any mix separate items.
    const auto skipBlanks = [&] {
        while (i < rule.size() && (rule[i] == ' ' || rule[i] == '\t' || rule[i] == ',')) {
            ++i;
        }
    };
    skipBlanks();
    while (i < rule.size()) {
        Item item;
        while (i < rule.size() &&
               (std::isalnum(static_cast<unsigned char>(rule[i])) || rule[i] == '_')) {
            item.key += rule[i++];
        }
        if (i < rule.size() && rule[i] == '{') {
            const std::size_t close = rule.find('}', i);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            // The braces stay in the key, so that conditionHolds can compare "ATTRS{idVendor}" as
            // one string.
            item.key += rule.substr(i, close + 1 - i);
            i = close + 1;
        }
        while (i < rule.size() && std::string_view("=!+-:").find(rule[i]) != std::string::npos) {
            item.op += rule[i++];
        }
        // One malformed item fails the whole rule, and ruleGrant then reports no grant for it.
        if (item.key.empty() || item.op.empty() || i >= rule.size() || rule[i] != '"') {
            return std::nullopt;
        }
        const std::size_t close = rule.find('"', i + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        item.value = rule.substr(i + 1, close - i - 1);
        i = close + 1;
        items.push_back(std::move(item));
        skipBlanks();
    }
    return items;
}

// udev's patterns: shell globs, alternatives separated by '|'.
bool patternMatches(const std::string& pattern, const std::string& value, bool ignoreCase) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = pattern.find('|', start);
        // Without a further bar, the count is still at least the rest of the pattern, so substr
        // takes everything to the end. "hidraw*|js*" gives "hidraw*" (bar at 7), then "js*" from
        // 8.
        const std::string alternative = pattern.substr(start, bar - start);
        if (globMatches(alternative, value, ignoreCase)) {
            return true;
        }
        if (bar == std::string::npos) {
            return false;
        }
        start = bar + 1;
    }
}

bool anyMatches(const std::string& pattern, const std::vector<std::string>& values,
                bool ignoreCase = false) {
    return std::ranges::any_of(
        values, [&](const std::string& v) { return patternMatches(pattern, v, ignoreCase); });
}

std::string upper(std::string text) {
    for (char& c : text) {
        // The cast matters: toupper is undefined for a negative char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Whether a condition holds for an Ostrel's hidraw node: nullopt when it cannot be judged.
std::optional<bool> conditionHolds(const Item& item, const config::IdPair& ids) {
    const std::string vid = config::hexId(ids.vendorId);
    const std::string pid = config::hexId(ids.productId);
    // HID device names have capital hex digits, hence upper(). Only one instance number is tried,
    // .0001 here and hidraw0 below: a pattern such as "hidraw*" holds, one for "hidraw3" does not.
    const std::string hidName = "0003:" + upper(vid) + ":" + upper(pid) + ".0001";
    if (item.key == "ACTION") {
        // Rules are judged for a node being added: ACTION=="remove" fails, while ACTION!="remove"
        // passes.
        return anyMatches(item.value, {"add"});
    }
    if (item.key == "KERNEL") {
        return anyMatches(item.value, {"hidraw0"});
    }
    if (item.key == "SUBSYSTEM") {
        return anyMatches(item.value, {"hidraw"});
    }
    if (item.key == "SUBSYSTEMS") {
        // SUBSYSTEMS also looks at the node's parents, so a match with any one of these levels is
        // enough.
        return anyMatches(item.value, {"hidraw", "hid", "usb"});
    }
    if (item.key == "ATTRS{idVendor}") {
        // Case is ignored because a rule may write the hex digits either way.
        return anyMatches(item.value, {vid}, true);
    }
    if (item.key == "ATTRS{idProduct}") {
        return anyMatches(item.value, {pid}, true);
    }
    if (item.key == "KERNELS") {
        return anyMatches(item.value, {"hidraw0", hidName});
    }
    // Not the same as false: under "!=" a false would count as a condition met, while nullopt
    // fails the rule with either operator.
    return std::nullopt;
}

// A mode's digit for one class of users gives read and write.
bool readWrite(char digit) {
    // Read is 4 and write is 2, so 6 has both and 7 adds execute; 4 or 2 alone is not enough.
    return digit == '6' || digit == '7';
}

// The mode a rule sets, when it sets one ("0660", "660").
std::optional<std::string> modeOf(const std::vector<Item>& items) {
    std::optional<std::string> mode;
    for (const Item& item : items) {
        // The last MODE on the line wins. Requiring three characters lets ruleGrant read the last
        // two digits without checking the length.
        if (item.key == "MODE" && (item.op == "=" || item.op == ":=") && item.value.size() >= 3) {
            mode = item.value;
        }
    }
    return mode;
}

// The rules of a file, comments left out and continued lines joined.
std::vector<std::string> readRules(const std::filesystem::path& file) {
    std::vector<std::string> rules;
    // A file that cannot be opened fails the first getline and so yields no rules.
    std::ifstream in(file);
    std::string line, pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line;
            continue;
        }
        pending += line;
        // Tested on the joined text, so a rule continued over several lines is looked at once, as
        // a whole.
        const std::size_t first = pending.find_first_not_of(" \t");
        if (first != std::string::npos && pending[first] != '#') {
            rules.push_back(pending.substr(first));
        }
        pending.clear();
    }
    return rules;
}

} // namespace

// Keeps quotes, blanks and newlines out of the name, which udevRuleFor places between quotes
// unescaped.
bool isGroupName(std::string_view name) {
    if (name.empty() || name.size() > 32 ||
        !(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return std::islower(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::string udevRuleFor(const config::IdPair& ids, const std::optional<std::string>& group) {
    const std::string vid = config::hexId(ids.vendorId);
    const std::string pid = config::hexId(ids.productId);
    const std::string grant =
        group ? "GROUP=\"" + *group + "\", MODE=\"0660\"" : std::string("TAG+=\"uaccess\"");
    // These lines use only keys that conditionHolds can judge. Keep the two in step, or
    // installedGrants will no longer recognise the rules written here.
    return "KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + vid +
           "\", ATTRS{idProduct}==\"" + pid + "\", " + grant + "\n" +
           "KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:" + upper(vid) + ":" +
           upper(pid) + ".*\", " + grant + "\n";
}

RuleGrant ruleGrant(std::string_view rule, const config::IdPair& ids) {
    const auto items = parseRule(rule);
    if (!items) {
        return {};
    }
    RuleGrant grant;
    for (const Item& item : *items) {
        if (item.op == "==" || item.op == "!=") {
            const auto holds = conditionHolds(item, ids);
            // Passes when the match result agrees with the operator: true for "==", false for
            // "!=". Returning an empty grant also discards what earlier items on the line had set.
            if (!holds || *holds != (item.op == "==")) {
                return {};
            }
        } else if (item.key == "TAG" && (item.op == "+=" || item.op == "=")) {
            grant.seat = grant.seat || item.value == "uaccess";
        } else if (item.key == "GROUP" && (item.op == "=" || item.op == ":=")) {
            grant.group = item.value;
        }
    }
    // Read from the whole line, so it makes no difference whether GROUP or MODE comes first.
    const auto mode = modeOf(*items);
    grant.everyone = mode && readWrite(mode->back());
    // The last digit is for everyone, the one before it for the group. With GROUP="input", "0660"
    // grants the group only, "0666" grants both, and "0640" clears the group, since 4 lacks write.
    if (!mode || !readWrite((*mode)[mode->size() - 2])) {
        grant.group.clear(); // the group is given no access by this rule
    }
    return grant;
}

InstalledGrants installedGrants(const std::vector<std::filesystem::path>& dirs,
                                const config::IdPair& ids) {
    // By name, as udev orders them; the first directory to hold a name keeps it.
    std::map<std::string, std::filesystem::path> files;
    for (const auto& dir : dirs) {
        std::error_code error;
        // With an error code, a missing or unreadable directory gives an empty range instead of
        // throwing, so it is passed over.
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".rules") {
                // emplace leaves an existing entry alone; assigning instead would let later
                // directories win.
                files.emplace(name, entry.path());
            }
        }
    }
    InstalledGrants grants;
    for (const auto& [name, file] : files) {
        for (const std::string& rule : readRules(file)) {
            const RuleGrant grant = ruleGrant(rule, ids);
            grants.seat = grants.seat || grant.seat;
            grants.everyone = grants.everyone || grant.everyone;
            // An empty group means no group grant; the search keeps a group named by several rules
            // from being listed twice.
            if (!grant.group.empty() &&
                std::ranges::find(grants.groups, grant.group) == grants.groups.end()) {
                grants.groups.push_back(grant.group);
            }
        }
    }
    return grants;
}

} // namespace device
