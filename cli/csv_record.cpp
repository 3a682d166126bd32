/*
 * Hands out serials in order from a checked range and records what became of each board in a CSV
 * log. planRange settles the range from the template, start and count, and planRun moves the next
 * counter past the serials already logged. CsvRecord rebuilds its tallies from the same rows. For
 * each board, reserve logs a "started" row and keeps a copy, which finish turns into the "done" or
 * "failed" row, so reserve has to come first; a board that never got a serial goes through
 * failedWithoutSerial instead.
 */
#include "csv_record.h"

#include "failure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
    // The time since midnight UTC, split into fields: 11139700 ms gives 3 h, 5 min, 39 s and 700
    // ms.
    const hh_mm_ss time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

} // namespace

RunPlan planRange(const std::string& templateText, uint64_t start, std::optional<uint64_t> count) {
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
        // Compared by subtraction because start + count could overflow; start <= largest and count
        // >= 1 hold by now, so neither side wraps. With largest 99, start 98 and count 3, 2 > 1
        // refuses and room is 2.
        if (*count - 1 > largest - start) {
            const uint64_t room = largest - start + 1;
            refuse("--count " + std::to_string(*count) + ": the range runs past " +
                   formatSerial(plan.serial, largest) + ", the last serial the template holds" +
                   (plan.serial.width > 0 ? " in " + std::to_string(plan.serial.width) + " digits"
                                          : std::string()) +
                   "; from --start " + std::to_string(start) + " it holds " + std::to_string(room) +
                   (room == 1 ? " serial" : " serials"));
        }
        // Inclusive: start 1 and count 50 end at 50.
        plan.last = start + *count - 1;
    } else {
        // Without a count the run may go on to the largest counter the template holds.
        plan.last = largest;
    }
    const std::string tooLong = checkSerialRange(plan.serial, plan.first, plan.last);
    if (!tooLong.empty()) {
        refuse("--template: " + tooLong);
    }
    plan.next = plan.first;
    return plan;
}

RunPlan planRun(const std::string& templateText, uint64_t start, std::optional<uint64_t> count,
                const ProductionLog& log) {
    RunPlan plan = planRange(templateText, start, count);
    const std::string range =
        formatSerial(plan.serial, plan.first) + " to " + formatSerial(plan.serial, plan.last);
    bool any = false;
    for (const LogRow& row : log.rows()) {
        if (row.serial.empty()) {
            continue; // a chip that failed before it was given a serial
        }
        const auto counter = serialCounter(plan.serial, row.serial);
        // One foreign serial refuses the whole run, since the next counter is worked out from this
        // log alone.
        if (!counter || *counter < plan.first || *counter > plan.last) {
            refuse(log.file() + ": it holds serial " + row.serial + ", outside this run's range " +
                   range + " (another bench's log, or another --start or --count?)");
        }
        // Keeps the highest counter plus one, whatever the order of the rows. A range from 1 with
        // 1, 5 and 2 logged goes on at 6; the gaps at 3 and 4 are not filled.
        if (!any || *counter >= plan.next) {
            plan.next = *counter + 1;
        }
        any = true;
    }
    // If the highest counter is the largest uint64_t, adding one wraps to 0, which the first test
    // would miss.
    if (plan.next > plan.last || (any && plan.next == 0)) {
        refuse(log.file() + ": every serial of " + range + " has been handed out");
    }
    return plan;
}

CsvRecord::CsvRecord(RunPlan plan, ProductionLog& log, Clock clock)
    : plan_(std::move(plan)), log_(log), clock_(clock ? std::move(clock) : isoNow) {
    // A serial has one row when started and another when finished, so it is judged by its latest
    // row: "started" then "done" counts once as done. The vector keeps the order of first
    // appearance, which the map would lose.
    std::map<std::string, std::string> last;
    std::vector<std::string> started;
    for (const LogRow& row : log_.rows()) {
        if (row.serial.empty()) {
            // Without a serial there is nothing to pair rows by, so each such "failed" row counts
            // by itself.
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
            // A last result other than "started" or "done" counts as failed.
            failed_ += result != "done";
        }
    }
}

// Fills only the time and where the board sits; the caller adds the serial, identities and result.
LogRow CsvRecord::row(const BoardAtHand& board) const {
    LogRow row;
    row.time = clock_();
    row.location = board.location;
    row.path = board.path;
    return row;
}

std::optional<Drawn> CsvRecord::reserve(const BoardAtHand& board, const Describe& newIdentity) {
    // A used-up range is no error: the caller gets nullopt and nothing is logged.
    if (plan_.next > plan_.last) {
        return std::nullopt;
    }
    const std::string serial = formatSerial(plan_.serial, plan_.next);
    LogRow started = row(board);
    started.serial = serial;
    started.oldIdentity = board.oldIdentity;
    started.newIdentity = newIdentity(serial);
    started.result = "started";
    log_.append(started); // on disk before the chip is written, and only then handed out
    // If the append throws, this point is not reached: the counter, handedOut_ and started_ stay
    // as they were.
    const uint64_t counter = plan_.next++;
    handedOut_.insert(serial);
    started_ = started;
    // The last value tells whether this draw used up the range: with last at 3, drawing 3 leaves
    // next at 4, so it is true.
    return Drawn{counter, serial, started.newIdentity, serial, plan_.next > plan_.last};
}

void CsvRecord::finish(const Drawn& drawn, bool done, const std::string& error) {
    // Starts from the kept row to carry over the location, path and old identity. If that row
    // belongs to another serial, those fields stay blank rather than describe the wrong board.
    LogRow ended = started_ && started_->serial == drawn.serial ? *started_ : LogRow{};
    ended.serial = drawn.serial;
    ended.newIdentity = drawn.newIdentity;
    ended.result = done ? "done" : "failed";
    ended.error = error;
    ended.time = clock_();
    started_.reset();
    // Counted once its row is on disk: without it the log says "started" alone, and so does
    // the tally.
    try {
        log_.append(ended);
    } catch (const CommandFailure&) {
        // The serial stays in handedOut_, so it is not drawn again, and givenBy marks it as not
        // confirmed.
        unconfirmed_.push_back(drawn.serial);
        throw;
    }
    ++(done ? done_ : failed_);
}

void CsvRecord::failedWithoutSerial(const BoardAtHand& board, const std::string& error) {
    LogRow failed = row(board);
    failed.result = "failed";
    failed.error = error;
    // Logged before it is counted, so a failed append leaves the tally unchanged. No counter is
    // used up.
    log_.append(failed);
    ++failed_;
}

GivenBy CsvRecord::givenBy(const std::string& serial) {
    GivenBy given;
    // Looked up first because each branch below replaces the whole struct and has to pass this
    // value on.
    given.unconfirmed =
        std::find(unconfirmed_.begin(), unconfirmed_.end(), serial) != unconfirmed_.end();
    if (handedOut_.contains(serial)) {
        given = {"given by this run", "thisRun", {}, given.unconfirmed};
    } else if (handedOutEarlier_.contains(serial)) {
        given = {"given by an earlier run of this log", "earlierRun", {}, given.unconfirmed};
    } else {
        // Reached by whatever is in neither set. The template is not checked here, so the wording
        // holds only for a serial the caller has matched to it.
        given = {"a serial of this template that this log does not hold",
                 "notInThisLog",
                 {},
                 given.unconfirmed};
    }
    if (given.unconfirmed) {
        given.words += " (started, not confirmed)";
    }
    return given;
}

RecordTally CsvRecord::tally() {
    return RecordTally{done_, failed_, unconfirmed_, plan_.count};
}

std::optional<std::string> CsvRecord::nextSerial() {
    // Only a look ahead: the counter does not move and nothing is logged, so repeated calls give
    // the same serial until reserve draws it.
    if (plan_.next > plan_.last) {
        return std::nullopt;
    }
    return formatSerial(plan_.serial, plan_.next);
}

} // namespace cli
