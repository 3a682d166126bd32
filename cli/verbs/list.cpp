// list: every Ostrel interface, whether it opens (and why not), and the strings of each that
// does.

#include "cli/chip.h"
#include "cli/json_output.h"
#include "cli/strict_cp936.h"
#include "cli/text_table.h"
#include "config/hex_ids.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <ostream>

namespace cli {

namespace {

// Probes each Ostrel candidate in turn and reports all of them, readable or not. runList passes
// every candidate to look, which returns a Listed holding either the strings or the reason they
// could not be read, and warns of each reason as it comes up. Only when all have been looked at
// does one of the two printers write the collected list. Both printers go by the access in Listed
// rather than the candidate's own, because an open or a read can still fail after the probe
// succeeded.
struct Listed {
    Candidate candidate;
    Access access = Access::Other;
    std::u16string manufacturer, product, serial; // read when access is Ok
    std::string problem;                          // why it could not be read, naming the node
};

// Words the probe's result for a person, without the path, which the caller puts in front. Only a
// permission problem needs the IDs and the session's grants, to advise on access for this user;
// Other falls out of the switch to the general answer.
std::string hint(Session& session, const Candidate& c) {
    const config::IdPair ids{c.info.vendorId, c.info.productId};
    switch (c.facts.access) {
    case Access::Ok:
        return {};
    case Access::Permission:
        return "permission denied; " +
               device::permissionAdvice(ids, session.grantsFor(ids), session.env.user);
    case Access::Busy:
        return "busy: held by another program or the system";
    case Access::Missing:
        return "gone: it left while being listed";
    case Access::NoAnswer:
        return "no answer";
    case Access::Other:
        break;
    }
    return "cannot be opened";
}

Listed look(Session& session, const Candidate& c, uint32_t timeoutMs) {
    Listed listed{c, c.facts.access, {}, {}, {}, {}};
    // A node that the probe could not open is not tried again; its reason comes from hint.
    if (c.facts.access != Access::Ok) {
        listed.problem = c.info.path + ": " + hint(session, c);
        return listed;
    }
    try {
        // A node may refuse the open after a probe went through, or open and not answer.
        Chip chip = session.open(c, timeoutMs, ChipUse::Read);
        listed.manufacturer = chip.readString(StringField::Manufacturer);
        listed.product = chip.readString(StringField::Product);
        listed.serial = chip.readString(StringField::Serial);
    } catch (const ChipFailure& failure) {
        // Replaces the Ok of the probe. If a later read fails, strings read before it stay in the
        // object, but the printers ignore them because access is no longer Ok. Only ChipFailure is
        // handled here; any other exception ends the whole listing.
        listed.access = failure.access();
        listed.problem = failure.what();
    }
    return listed;
}

void printListJson(std::ostream& out, const std::vector<Listed>& chips) {
    Json array = Json::array();
    for (const Listed& l : chips) {
        const Candidate& c = l.candidate;
        Json entry{{"path", c.info.path},
                   {"vendorId", hexIdJson(c.info.vendorId)},
                   {"productId", hexIdJson(c.info.productId)},
                   {"release", releaseText(c.info.releaseNumber)},
                   {"location", textOrNull(c.facts.location)},
                   {"access", std::string(accessWord(l.access))}};
        // An entry has either the three strings or "error", never both, so a script can branch on
        // "access".
        if (l.access == Access::Ok) {
            entry["manufacturer"] = toUtf8(l.manufacturer);
            entry["product"] = toUtf8(l.product);
            entry["serialNumber"] = toUtf8(l.serial);
        } else {
            entry["error"] = l.problem;
        }
        array.push_back(std::move(entry));
    }
    printJson(out, array);
}

void printListing(std::ostream& out, const std::vector<Listed>& chips) {
    std::vector<std::vector<std::string>> rows = {
        {"PATH", "ID", "RELEASE", "LOCATION", "ACCESS", "MANUFACTURER", "PRODUCT", "SERIAL"}};
    for (const Listed& l : chips) {
        const Candidate& c = l.candidate;
        // Strings that were not read show as "-", which keeps all eight columns filled. Those that
        // were read come from the device, so they pass through text::printable before reaching a
        // terminal.
        const bool read = l.access == Access::Ok;
        rows.push_back({c.info.path, config::idPairText(c.info.vendorId, c.info.productId),
                        releaseText(c.info.releaseNumber),
                        c.facts.location.empty() ? "-" : c.facts.location,
                        std::string(accessWord(l.access)),
                        read ? text::printable(toUtf8(l.manufacturer)) : "-",
                        read ? text::printable(toUtf8(l.product)) : "-",
                        read ? text::printable(toUtf8(l.serial)) : "-"});
    }
    printTable(out, rows);
}

ExitStatus runList(VerbContext& context) {
    Session& session = context.session;
    std::vector<Listed> chips;
    for (const Candidate& c : ostrelCandidates(session.host)) {
        chips.push_back(look(session, c, context.target.timeoutMs));
        // A problem is told but does not stop the loop or change the exit status, so one bad chip
        // does not hide the others.
        if (!chips.back().problem.empty()) {
            session.warn(chips.back().problem);
        }
    }
    if (chips.empty()) {
        // Standard output is the table a script parses: none, and no line saying so there.
        session.warn("no Ostrel chip is plugged in");
    }
    if (context.json) {
        // Runs for an empty list too and then prints an empty array, while the table is left out
        // altogether, header included.
        printListJson(session.env.out, chips);
    } else if (!chips.empty()) {
        printListing(session.env.out, chips);
    }
    return ExitStatus::Done;
}

} // namespace

void setupList(VerbSet& verbs) {
    verbs.add("list",
              "list every Ostrel chip: path, IDs, release, USB location, access and the strings "
              "it holds",
              "A chip that cannot be opened or read is listed with why (ACCESS permission, busy, "
              "gone, no-answer or error) and told on standard error. With no chip plugged in, "
              "standard output is empty (with --json: []) and standard error says so.",
              {.chip = ChipTakes::None, .timeout = true}, {}, runList);
}

} // namespace cli
