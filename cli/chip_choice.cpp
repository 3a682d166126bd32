#include "chip_choice.h"

#include "device/cp936.h"
#include "device/ostrel_library.h"
#include "failure.h"
#include "identity_args.h"

#include <set>

namespace cli {

namespace {

std::string describe(const Candidate& candidate) {
    std::string line = candidate.info.path + " " + hexId(candidate.info.vendorId) + ":" +
                       hexId(candidate.info.productId);
    if (!candidate.facts.location.empty()) {
        line += " at " + candidate.facts.location;
    }
    return line;
}

std::string upper(std::string text) {
    device::charUpperBuff(text.data(), text.size());
    return text;
}

struct IdChoice {
    uint16_t vendorId;
    uint16_t productId;
    std::size_t ordinal; // 0: any, else the n-th match counting from 1
};

IdChoice parseIdChoice(const std::string& text) {
    const auto fail = [&]() -> IdChoice {
        throw CommandFailure(ExitStatus::Usage,
                             "--id " + text + ": expected VID:PID or VID:PID:N (hex IDs, N >= 1)");
    };
    if (text.size() < 9 || text[4] != ':') {
        return fail();
    }
    const auto vid = parseHexId(std::string_view(text).substr(0, 4));
    const auto pid = parseHexId(std::string_view(text).substr(5, 4));
    if (!vid || !pid) {
        return fail();
    }
    std::size_t ordinal = 0;
    if (text.size() > 9) {
        if (text[9] != ':' || text.size() == 10 || text.size() > 14) {
            return fail();
        }
        for (const char c : text.substr(10)) {
            if (c < '0' || c > '9') {
                return fail();
            }
            ordinal = ordinal * 10 + std::size_t(c - '0');
        }
        if (ordinal == 0) {
            return fail();
        }
    }
    return {*vid, *pid, ordinal};
}

} // namespace

std::vector<Candidate> ostrelCandidates(device::HidHost& host) {
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    for (auto& info : host.enumerate()) {
        if (!device::isOstrelInterface(info) || !seen.insert(info.path).second) {
            continue;
        }
        if (candidates.size() == device::MAX_ENUMERATED_INTERFACES) {
            break;
        }
        InterfaceFacts facts = interfaceFacts(host, info);
        candidates.push_back({std::move(info), std::move(facts)});
    }
    return candidates;
}

Candidate chooseChip(const std::vector<Candidate>& candidates, const ChipChoice& choice,
                     const SerialReader& readSerial) {
    std::vector<const Candidate*> matches;
    std::string wanted;
    if (choice.device) {
        wanted = "at " + *choice.device;
        for (const auto& c : candidates) {
            if (upper(c.info.path) == upper(*choice.device)) {
                matches.push_back(&c);
            }
        }
    } else if (choice.location) {
        wanted = "at USB location " + *choice.location;
        for (const auto& c : candidates) {
            if (!c.facts.location.empty() && c.facts.location == *choice.location) {
                matches.push_back(&c);
            }
        }
    } else if (choice.id) {
        const IdChoice id = parseIdChoice(*choice.id);
        wanted = "with IDs " + choice.id->substr(0, 9);
        for (const auto& c : candidates) {
            if (c.info.vendorId == id.vendorId && c.info.productId == id.productId) {
                matches.push_back(&c);
            }
        }
        if (id.ordinal != 0) {
            if (id.ordinal > matches.size()) {
                throw CommandFailure(ExitStatus::NoChip, "no chip " + *choice.id + ": " +
                                                             std::to_string(matches.size()) +
                                                             " chip(s) " + wanted);
            }
            return *matches[id.ordinal - 1];
        }
    } else if (choice.serial) {
        wanted = "with serial number " + *choice.serial;
        std::string unread;
        bool denied = false;
        for (const auto& c : candidates) {
            const SerialRead read =
                c.facts.access == Access::Ok ? readSerial(c.info.path) : SerialRead{};
            if (read.serial == *choice.serial) {
                matches.push_back(&c);
            } else if (!read.serial) {
                denied = denied || read.permissionDenied || c.facts.access == Access::Permission;
                unread += (unread.empty() ? "" : ", ") + c.info.path;
            }
        }
        // A chip that could not be read may be the one: say so rather than "no such chip".
        if (matches.empty() && !unread.empty()) {
            throw CommandFailure(denied ? ExitStatus::Permission : ExitStatus::NoChip,
                                 "no Ostrel chip " + wanted + " among those that could be read; " +
                                     (denied ? "permission denied on some of " : "not read: ") +
                                     unread);
        }
    } else {
        for (const auto& c : candidates) {
            matches.push_back(&c);
        }
    }

    if (matches.size() == 1) {
        return *matches.front();
    }
    if (matches.empty()) {
        throw CommandFailure(ExitStatus::NoChip, candidates.empty() ? "no Ostrel chip is plugged in"
                                                                    : "no Ostrel chip " + wanted);
    }
    std::string message = std::to_string(matches.size()) + " Ostrel chips " +
                          (wanted.empty() ? "are plugged in" : wanted) +
                          "; choose one with --device, --serial, --location or --id:";
    for (const Candidate* c : matches) {
        message += "\n  " + describe(*c);
    }
    throw CommandFailure(ExitStatus::NoChip, message);
}

} // namespace cli
