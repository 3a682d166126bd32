/*
 * Finds the Ostrel chips on the host and settles which one a command means. ostrelCandidates
 * builds the list, chooseChip narrows it by the user's option to one candidate or throws, and
 * selectorFor words an option that picks a given chip, used when several are left. arrivalFilter
 * serves the other case, boards plugged in later: it accepts only a location and an ID pair, which
 * ArrivalFilter::mismatch tests on a candidate.
 */
#include "chip_choice.h"

#include "device/cp936.h"
#include "device/ostrel_library.h"
#include "failure.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace cli {

namespace {

std::string upper(std::string text) {
    device::charUpperBuff(text.data(), text.size());
    return text;
}

struct IdChoice {
    config::IdPair ids;
    std::size_t ordinal; // 0: any, else the n-th match counting from 1
};

IdChoice parseIdChoice(const std::string& text) {
    const auto fail = [&]() -> IdChoice {
        refuse("--id " + text + ": expected VID:PID or VID:PID:N (hex IDs, N >= 1)");
    };
    const auto ids = config::parseIdPair(std::string_view(text).substr(0, 9));
    if (!ids) {
        return fail();
    }
    std::size_t ordinal = 0;
    if (text.size() > 9) {
        // The ID pair takes the first nine characters, so the ordinal starts at index 10. A length
        // of 10 is a colon with nothing after it, and 14 allows four digits, which keeps the
        // ordinal at 9999 or below and the sum free of overflow. For a suffix of :12 the loop goes
        // 1, then 12.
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
    return {*ids, ordinal};
}

// A path as the user types it back into a command: in double quotes where it holds anything but
// letters, digits and / . _ - (Windows' interface paths hold & # { }, which cmd and PowerShell
// would take apart; double quotes keep them whole in both). Linux's nodes stay as they are.
std::string typedPath(const std::string& path) {
    // The parameter is unsigned char because std::isalnum is undefined for negative values, which
    // bytes above 127 can have as plain char.
    const bool plain = std::ranges::all_of(path, [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-';
    });
    return plain ? path : '"' + path + '"';
}

std::string idsOf(const Candidate& candidate) {
    return config::idPairText(candidate.info.vendorId, candidate.info.productId);
}

// The chips a choice left, each on a line of its own with the option that picks it.
std::string choiceLines(const std::vector<const Candidate*>& matches,
                        const std::vector<Candidate>& candidates) {
    std::vector<std::string> selectors;
    std::size_t width = 0;
    for (const Candidate* c : matches) {
        // Selectors are worked out against the whole list, not just the matches, so a location
        // shared with a chip outside the matches is not offered. Lengths of 14 and 20 get 8 and 2
        // spaces, which lines the paths up.
        selectors.push_back(selectorFor(*c, candidates));
        width = std::max(width, selectors.back().size());
    }
    std::string lines;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        lines += "\n  " + selectors[i] + std::string(width - selectors[i].size() + 2, ' ') +
                 matches[i]->info.path + " " + idsOf(*matches[i]);
    }
    return lines;
}

} // namespace

std::vector<Candidate> ostrelCandidates(device::HidHost& host) {
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    for (auto& info : host.enumerate()) {
        // The interface test comes first, so seen holds only Ostrel paths; insert reports false
        // for a path listed before, and the repeat is dropped.
        if (!device::isOstrelInterface(info) || !seen.insert(info.path).second) {
            continue;
        }
        if (candidates.size() == device::MAX_ENUMERATED_INTERFACES) {
            break;
        }
        // Must come before the next line, which moves info away.
        InterfaceFacts facts = interfaceFacts(host, info);
        candidates.push_back({std::move(info), std::move(facts)});
    }
    return candidates;
}

std::string devicePath(const std::string& given) {
    // Any path with a separator is taken as it is: Windows' interface paths ("\\?\hid#...")
    // have backslashes and no slash.
    return given.find_first_of("/\\") == std::string::npos ? "/dev/" + given : given;
}

std::string selectorFor(const Candidate& candidate, const std::vector<Candidate>& candidates) {
    const std::string& location = candidate.facts.location;
    // A location is offered only when exactly one candidate has it; if two share it, or it is
    // empty, the path is used.
    if (!location.empty() && std::ranges::count_if(candidates, [&](const Candidate& c) {
                                 return c.facts.location == location;
                             }) == 1) {
        return "--location " + location;
    }
    return "--device " + typedPath(candidate.info.path);
}

Candidate chooseChip(const std::vector<Candidate>& candidates, const ChipChoice& choice,
                     const SerialReader& readSerial) {
    std::vector<const Candidate*> matches;
    std::string wanted;
    // The options are tried in this order and the first one set decides; the others are then not
    // looked at. With none set, every candidate matches, so a lone chip is taken without asking.
    // matches points into candidates, and the chosen one is returned as a copy.
    if (choice.device) {
        const std::string path = devicePath(*choice.device);
        wanted = "at " + path;
        for (const auto& c : candidates) {
            if (upper(c.info.path) == upper(path)) {
                matches.push_back(&c);
            }
        }
    } else if (choice.location) {
        wanted = "at USB location " + *choice.location;
        for (const auto& c : candidates) {
            // Chips without a location are left out, so an empty option cannot match them.
            if (!c.facts.location.empty() && c.facts.location == *choice.location) {
                matches.push_back(&c);
            }
        }
    } else if (choice.id) {
        const IdChoice id = parseIdChoice(*choice.id);
        wanted = "with IDs " + config::idPairText(id.ids);
        for (const auto& c : candidates) {
            if (c.info.vendorId == id.ids.vendorId && c.info.productId == id.ids.productId) {
                matches.push_back(&c);
            }
        }
        // An ordinal counts in list order and settles the choice here: 2 of three matches returns
        // index 1, and 4 of three throws. Without one, several matches go on to the common refusal
        // at the end.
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
            // readSerial is called only for a chip with Access::Ok; for the others an empty
            // SerialRead stands in, and they are noted as unread.
            const SerialRead read =
                c.facts.access == Access::Ok ? readSerial(c.info.path) : SerialRead{};
            if (read.serial == *choice.serial) {
                matches.push_back(&c);
            } else if (!read.serial) {
                // One refused chip is enough to make the exit status Permission instead of NoChip,
                // if nothing matches.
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
    throw CommandFailure(ExitStatus::NoChip,
                         std::to_string(matches.size()) + " Ostrel chips " +
                             (wanted.empty() ? "are plugged in" : wanted) +
                             "; choose one with one of these:" + choiceLines(matches, candidates));
}

// Returns an empty string for a board that fits. The location is tested first, so a board wrong in
// both is reported by location alone; a filter with neither set takes any board.
std::string ArrivalFilter::mismatch(const Candidate& candidate) const {
    if (location && candidate.facts.location != *location) {
        return candidate.facts.location.empty() ? "it has no USB location, not " + *location
                                                : "not at USB location " + *location;
    }
    if (ids &&
        (candidate.info.vendorId != ids->vendorId || candidate.info.productId != ids->productId)) {
        return "its IDs are " + idsOf(candidate) + ", not " + config::idPairText(*ids);
    }
    return {};
}

std::string ArrivalFilter::describe() const {
    std::string text;
    if (location) {
        text += "at USB location " + *location;
    }
    if (ids) {
        text += (text.empty() ? "" : " ") + std::string("with IDs ") + config::idPairText(*ids);
    }
    return text;
}

ArrivalFilter arrivalFilter(const ChipChoice& choice) {
    if (choice.device || choice.serial) {
        refuse(std::string(choice.device ? "--device" : "--serial") +
               ": program takes the boards plugged in while it runs, not a chip present now; "
               "give --location PORT or --id VID:PID to take only the boards at that port or "
               "with those IDs");
    }
    ArrivalFilter filter;
    filter.location = choice.location;
    if (choice.id) {
        // The whole text is parsed, unlike in parseIdChoice, which cuts off nine characters first,
        // so an ordinal is not silently dropped.
        filter.ids = config::parseIdPair(*choice.id);
        if (!filter.ids) {
            refuse("--id " + *choice.id +
                   ": program takes VID:PID, four hex digits each (the N-th chip of VID:PID:N "
                   "chooses among chips present, not arriving ones)");
        }
    }
    return filter;
}

} // namespace cli
