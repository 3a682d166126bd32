#include "production_run.h"

#include "chip.h"
#include "device/cp936.h"
#include "failure.h"
#include "profile_write.h"
#include "strict_cp936.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <utility>

namespace cli {

namespace {

// The time now in UTC, ISO 8601 to the millisecond: "2026-12-26T03:05:39.700Z". From the
// calendar of <chrono>, which every platform's library has (gmtime_r is POSIX's).
std::string isoNow() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

} // namespace

RunPlan planRun(const std::string& templateText, uint64_t start, std::optional<uint64_t> count,
                const ProductionLog& log) {
    const TemplateOutcome parsed = parseSerialTemplate(templateText);
    if (!parsed.error.empty()) {
        refuse(parsed.error);
    }
    RunPlan plan;
    plan.serial = parsed.serial;
    plan.first = start;
    plan.count = count;
    const uint64_t largest = largestCounter(plan.serial);
    if (start > largest) {
        refuse("--start " + std::to_string(start) + ": the template's counter field holds " +
               std::to_string(largest) + " at most");
    }
    if (count) {
        if (*count == 0) {
            refuse("--count 0: give 1 or more chips");
        }
        if (*count - 1 > largest - start) {
            const uint64_t room = largest - start + 1;
            refuse("--count " + std::to_string(*count) + ": the range runs past " +
                   formatSerial(plan.serial, largest) + ", the last serial the template holds" +
                   (plan.serial.width > 0 ? " in " + std::to_string(plan.serial.width) + " digits"
                                          : std::string()) +
                   "; from --start " + std::to_string(start) + " it holds " + std::to_string(room) +
                   (room == 1 ? " serial" : " serials"));
        }
        plan.last = start + *count - 1;
    } else {
        plan.last = largest;
    }
    const std::string tooLong = checkSerialRange(plan.serial, plan.first, plan.last);
    if (!tooLong.empty()) {
        refuse("--template: " + tooLong);
    }
    const std::string range =
        formatSerial(plan.serial, plan.first) + " to " + formatSerial(plan.serial, plan.last);
    plan.next = plan.first;
    bool any = false;
    for (const LogRow& row : log.rows()) {
        if (row.serial.empty()) {
            continue; // a chip that failed before it was given a serial
        }
        const auto counter = serialCounter(plan.serial, row.serial);
        if (!counter || *counter < plan.first || *counter > plan.last) {
            refuse(log.file() + ": it holds serial " + row.serial + ", outside this run's range " +
                   range + " (another bench's log, or another --start or --count?)");
        }
        if (!any || *counter >= plan.next) {
            plan.next = *counter + 1;
        }
        any = true;
    }
    if (plan.next > plan.last || (any && plan.next == 0)) {
        refuse(log.file() + ": every serial of " + range + " has been handed out");
    }
    return plan;
}

ProductionRun::ProductionRun(Session& session, const Profile& profile, RunPlan plan,
                             ProductionLog& log, uint32_t timeoutMs, bool terminal, Clock clock)
    : session_(session), profile_(profile), plan_(std::move(plan)), log_(log),
      timeoutMs_(timeoutMs), terminal_(terminal), clock_(clock ? std::move(clock) : isoNow) {
    // The log's earlier rows count: what reached "done", what failed, and what was started and
    // never finished (a run that was killed, or could not write the log).
    std::map<std::string, std::string> last;
    std::vector<std::string> started;
    for (const LogRow& row : log_.rows()) {
        if (row.serial.empty()) {
            failed_ += row.result == "failed";
            continue;
        }
        if (handedOutEarlier_.insert(row.serial).second) {
            started.push_back(row.serial);
        }
        last[row.serial] = row.result;
    }
    for (const std::string& serial : started) {
        const std::string& result = last[serial];
        if (result == "started") {
            unconfirmed_.push_back(serial);
        } else {
            done_ += result == "done";
            failed_ += result != "done";
        }
    }
}

std::optional<std::string> ProductionRun::nextSerial() const {
    if (plan_.next > plan_.last) {
        return std::nullopt;
    }
    return formatSerial(plan_.serial, plan_.next);
}

std::string ProductionRun::tally() const {
    return std::to_string(done_) +
           (plan_.count ? "/" + std::to_string(*plan_.count) : std::string()) + " done, " +
           std::to_string(failed_) + " failed" +
           (unconfirmed_.empty()
                ? std::string()
                : ", " + std::to_string(unconfirmed_.size()) + " started, not confirmed");
}

bool ProductionRun::start() {
    if (session_.env.loop == nullptr) {
        return false;
    }
    device::Guid hidGuid;
    session_.library.OstrelGetHidGuid(&hidGuid);
    device::DevBroadcastDeviceInterface filter;
    std::memset(static_cast<void*>(&filter), 0, sizeof filter);
    filter.header.dbch_size = sizeof filter;
    filter.header.dbch_devicetype = device::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidGuid;
    // The subscription lasts as long as the host, which may outlive the run.
    const bool subscribed = session_.host.subscribe(
        filter, [run = this, alive = std::weak_ptr<bool>(alive_)](
                    uint32_t eventCode, const device::DevBroadcastHdr* notice) {
            if (!alive.expired()) {
                run->noticed(eventCode, device::noticePath(notice));
            }
        });
    if (!subscribed) {
        return false;
    }
    const auto present = ostrelCandidates(session_.host);
    for (const Candidate& candidate : present) {
        known_.insert(candidate.info.path);
    }
    if (!present.empty()) {
        session_.warn(std::to_string(present.size()) +
                      " Ostrel chip(s) already plugged in are left alone; plug each board in "
                      "once the run has started");
    }
    progress();
    return true;
}

void ProductionRun::stop(StopReason reason) {
    if (!finished_ && stoppedBy_ == StopReason::None) {
        stoppedBy_ = reason;
    }
    stopping_ = true;
    if (!busy_) {
        finish();
    }
}

void ProductionRun::noticed(uint32_t eventCode, const std::string& path) {
    // An arrival or a removal at a path: whatever is there next is a chip not looked at yet,
    // to be looked at once its arrival is announced.
    const bool arrival = eventCode == device::DBT_DEVICEARRIVAL;
    if (!path.empty()) {
        known_.erase(path);
        if (arrival) {
            arrived_.insert(path);
        } else {
            arrived_.erase(path);
        }
    } else if (arrival) {
        unnamedArrival_ = true;
    }
    if (!scanQueued_ && !finished_) {
        scanQueued_ = true;
        session_.env.loop->post([run = this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) {
                run->scan();
            }
        });
    }
}

void ProductionRun::scan() {
    scanQueued_ = false;
    if (finished_) {
        return;
    }
    const auto candidates = ostrelCandidates(session_.host);
    std::set<std::string> present;
    for (const Candidate& candidate : candidates) {
        present.insert(candidate.info.path);
    }
    std::erase_if(known_, [&](const std::string& path) { return !present.contains(path); });
    const std::set<std::string> arrived = std::exchange(arrived_, {});
    const bool unnamedArrival = std::exchange(unnamedArrival_, false);
    bool programmed = false;
    for (const Candidate& candidate : candidates) {
        if (stopping_ || finished_) {
            break;
        }
        const std::string& path = candidate.info.path;
        if (!unnamedArrival && !arrived.contains(path)) {
            continue; // listed before its own arrival is announced: left for that notice
        }
        if (known_.insert(path).second) {
            busy_ = true;
            try {
                program(candidate);
            } catch (const CommandFailure& failure) {
                fatal_ = failure.what(); // the log could not be written
                fatalStatus_ = failure.status();
                stopping_ = true;
            }
            busy_ = false;
            programmed = true;
            if (plan_.next > plan_.last) {
                stopping_ = true;
            }
        }
    }
    if (stopping_) {
        finish();
    } else if (programmed) {
        progress();
    }
}

LogRow ProductionRun::row(const Candidate& candidate) const {
    LogRow row;
    row.time = clock_();
    row.location = candidate.facts.location;
    row.path = candidate.info.path;
    return row;
}

void ProductionRun::program(const Candidate& candidate) {
    const std::string where =
        candidate.info.path +
        (candidate.facts.location.empty() ? std::string() : " at " + candidate.facts.location);
    if (const std::string mismatch = filter_.mismatch(candidate); !mismatch.empty()) {
        Json object = chipJson(candidate);
        object["result"] = "leftAlone";
        object["why"] = mismatch;
        outcome(where + ": left alone: " + mismatch, std::move(object));
        return;
    }
    // Before a serial is handed out: a chip that cannot be opened or read is logged without one.
    std::optional<Chip> chip;
    ReadIdentity current;
    try {
        chip.emplace(session_.library, candidate.info.path, timeoutMs_);
        current = readIdentity(*chip);
    } catch (const CommandFailure& failure) {
        LogRow failed = row(candidate);
        failed.result = "failed";
        failed.error = failure.what();
        log_.append(failed);
        ++failed_;
        ++failedThisRun_;
        Json object = chipJson(candidate);
        object["result"] = "failed";
        object["serial"] = nullptr;
        object["error"] = failure.what();
        outcome(where + ": failed: " + failure.what(), std::move(object));
        return;
    }
    if (serialCounter(plan_.serial, current.serial)) {
        const std::string& held = current.serial;
        const bool unconfirmed =
            std::find(unconfirmed_.begin(), unconfirmed_.end(), held) != unconfirmed_.end();
        const std::string given = handedOut_.contains(held) ? "given by this run"
                                  : handedOutEarlier_.contains(held)
                                      ? "given by an earlier run of this log"
                                      : "a serial of this template that this log does not hold";
        Json object = chipJson(candidate);
        object["result"] = "alreadyProgrammed";
        object["serial"] = held;
        object["givenBy"] = handedOut_.contains(held)          ? "thisRun"
                            : handedOutEarlier_.contains(held) ? "earlierRun"
                                                               : "notInThisLog";
        object["unconfirmed"] = unconfirmed;
        outcome(where + ": holds " + held + ", " + given +
                    (unconfirmed ? " (started, not confirmed)" : "") + "; not programmed again",
                std::move(object));
        return;
    }

    const std::string serial = formatSerial(plan_.serial, plan_.next);
    Profile profile = profile_;
    profile.serial = utf8ToCp936Strict(serial).bytes;
    const ReadIdentity expected = identityAfter(profile, current);

    LogRow started = row(candidate);
    started.serial = serial;
    started.oldIdentity = describeIdentity(current);
    started.newIdentity = describeIdentity(expected);
    started.result = "started";
    log_.append(started); // on disk before the chip is written, and only then handed out
    ++plan_.next;
    handedOut_.insert(serial);

    LogRow ended = started;
    try {
        writeProfile(*chip, profile, current);
        ended.result = "done";
    } catch (const CommandFailure& failure) {
        ended.result = "failed";
        ended.error = failure.what();
    }
    ended.time = clock_();
    // Counted once its row is on disk: without it the log says "started" alone, and so does
    // the tally.
    try {
        log_.append(ended);
    } catch (const CommandFailure&) {
        unconfirmed_.push_back(serial);
        throw;
    }
    if (ended.result == "done") {
        ++done_;
    } else {
        ++failed_;
        ++failedThisRun_;
    }
    Json object = chipJson(candidate);
    object["result"] = ended.result;
    object["serial"] = serial;
    object["oldIdentity"] = identityJson(current);
    object["newIdentity"] = identityJson(expected);
    if (!ended.error.empty()) {
        object["error"] = ended.error;
    }
    outcome(where + ": " + serial + " " + ended.result +
                (ended.error.empty() ? std::string() : ": " + ended.error),
            std::move(object));
}

Json ProductionRun::chipJson(const Candidate& candidate) const {
    return Json{{"event", "chip"},
                {"path", candidate.info.path},
                {"location", textOrNull(candidate.facts.location)}};
}

void ProductionRun::outcome(const std::string& line, Json object) {
    if (json_) {
        object["done"] = done_;
        object["failed"] = failed_;
        printJsonLine(session_.env.out, object);
        session_.env.out << std::flush;
        return;
    }
    // The tally on a terminal is the line the cursor is on: cleared first, so that the outcome
    // takes its place when both streams are the same terminal.
    if (terminal_ && !session_.quiet) {
        session_.env.err << "\r\033[K" << std::flush;
    }
    session_.env.out << line << '\n' << std::flush;
}

void ProductionRun::progress() {
    if (session_.quiet || json_) {
        return;
    }
    std::ostream& err = session_.env.err;
    if (terminal_) {
        err << "\r\033[K";
    }
    err << tally() << ", waiting for the next chip" << (terminal_ ? "" : "\n") << std::flush;
}

void ProductionRun::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!session_.quiet && !json_) {
        std::ostream& err = session_.env.err;
        if (terminal_) {
            err << "\r\033[K";
        }
        err << "stopped: " << tally();
        if (plan_.next <= plan_.last) {
            err << "; the next serial is " << formatSerial(plan_.serial, plan_.next);
        } else {
            err << "; every serial of the range has been handed out";
        }
        err << '\n' << std::flush;
    }
    if (onFinished) {
        onFinished();
    }
}

} // namespace cli
