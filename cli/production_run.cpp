#include "production_run.h"

#include "chip.h"
#include "device/cp936.h"
#include "failure.h"
#include "profile_write.h"
#include "strict_cp936.h"

#include <cstring>
#include <ostream>
#include <utility>

namespace cli {

// The profile is copied, but the session and the record are held by reference and must outlive the
// run.
ProductionRun::ProductionRun(Session& session, const Profile& profile, SerialRecord& record,
                             uint32_t timeoutMs, bool terminal)
    : session_(session), profile_(profile), record_(record), timeoutMs_(timeoutMs),
      terminal_(terminal) {}

// With 3 done, no limit, 1 failed and 2 unconfirmed this gives "3 done, 1 failed, 2 started, not
// confirmed"; with a limit of 100 it begins "3/100 done".
std::string ProductionRun::tally() const {
    const RecordTally counted = record_.tally();
    return std::to_string(counted.done) +
           (counted.outOf ? "/" + std::to_string(*counted.outOf) : std::string()) + " done, " +
           std::to_string(counted.failed) + " failed" +
           (counted.unconfirmed.empty()
                ? std::string()
                : ", " + std::to_string(counted.unconfirmed.size()) + " started, not confirmed");
}

bool ProductionRun::start() {
    if (session_.env.loop == nullptr) {
        return false;
    }
    device::Guid hidGuid;
    session_.library.OstrelGetHidGuid(&hidGuid);
    const device::DevBroadcastDeviceInterface filter = device::interfaceClassFilter(hidGuid);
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
    armKeepAlive();
    progress();
    return true;
}

void ProductionRun::armKeepAlive() {
    const int ms = record_.keepAliveMs();
    if (ms <= 0 || finished_) {
        return;
    }
    keepAliveTimer_ = session_.env.loop->after(ms, [run = this, alive = std::weak_ptr(alive_)] {
        if (!alive.expired()) {
            run->keepRecordAlive();
        }
    });
}

void ProductionRun::keepRecordAlive() {
    if (finished_) {
        return;
    }
    try {
        record_.keepAlive();
    } catch (const RecordInterrupted&) {
        stop(interruptedBy ? interruptedBy() : StopReason::Interrupt);
        return;
    } catch (const CommandFailure& failure) {
        // The record cannot go on (another run took the station's name meanwhile).
        fatal_ = failure.what();
        fatalStatus_ = failure.status();
        stopping_ = true;
        finish();
        return;
    }
    armKeepAlive();
}

void ProductionRun::stop(StopReason reason) {
    // The first reason stands; a stop after the end leaves none.
    if (!finished_ && stoppedBy_ == StopReason::None) {
        stoppedBy_ = reason;
    }
    stopping_ = true;
    // Between chips nothing else would end the run, so it ends here. While a chip is being
    // written, scan() sees stopping_ afterwards and finishes.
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
    // Notices that come in before the scan has run share it. It is posted, not called, so that the
    // chips are not programmed inside the host's callback.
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
    // Cleared before any work, so that a notice arriving while a chip is written queues another
    // scan.
    scanQueued_ = false;
    if (finished_) {
        return;
    }
    const auto candidates = ostrelCandidates(session_.host);
    std::set<std::string> present;
    for (const Candidate& candidate : candidates) {
        present.insert(candidate.info.path);
    }
    // Forgets paths that are gone even when their removal notice named no path; otherwise the next
    // chip at such a path would pass for one already looked at.
    std::erase_if(known_, [&](const std::string& path) { return !present.contains(path); });
    // Taken out in one go: arrivals announced during the loop below collect in the emptied set and
    // belong to the next scan.
    const std::set<std::string> arrived = std::exchange(arrived_, {});
    const bool unnamedArrival = std::exchange(unnamedArrival_, false);
    bool programmed = false;
    for (const Candidate& candidate : candidates) {
        if (stopping_ || finished_) {
            break;
        }
        const std::string& path = candidate.info.path;
        // An arrival without a path could be any of the candidates, so it lets them all through to
        // the known_ check, which still holds back those looked at before.
        if (!unnamedArrival && !arrived.contains(path)) {
            continue; // listed before its own arrival is announced: left for that notice
        }
        // Entered before the work starts and kept whatever comes of it: a chip that failed is not
        // tried again until a notice for its path, or its absence from a scan, takes it out.
        if (known_.insert(path).second) {
            busy_ = true;
            bool interrupted = false;
            try {
                program(candidate);
            } catch (const RecordInterrupted&) {
                interrupted = true; // asked to stop while the ledger was away
            } catch (const CommandFailure& failure) {
                fatal_ = failure.what(); // the record could not be written
                // stopping_ is set directly, not through stop(), so that stoppedBy_ does not blame
                // the user; fatal_ tells why the run ended.
                fatalStatus_ = failure.status();
                stopping_ = true;
            }
            busy_ = false;
            // True for a chip left alone as well: its outcome line has replaced the tally, which
            // has to be printed again.
            programmed = true;
            if (interrupted) {
                // busy_ is false by now, so this finishes the run at once, and the return skips
                // the ending below.
                stop(interruptedBy ? interruptedBy() : StopReason::Interrupt);
                return;
            }
            if (usedUp_) {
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
    BoardAtHand board{candidate.facts.location, candidate.info.path, {}};
    // A stop asked while the ledger was away: the board is left as it is, or its outcome is
    // not recorded; the line says which.
    const auto stoppedWhile = [&](const std::string& what, auto&& record) {
        try {
            return record();
        } catch (const RecordInterrupted& interrupted) {
            Json object = chipJson(candidate);
            object["result"] = "stopped";
            object["why"] = what + ": " + interrupted.what();
            outcome(where + ": " + what + ": " + interrupted.what(), std::move(object));
            throw;
        }
    };
    // Before a serial is handed out: a chip that cannot be opened or read is recorded without
    // one. The chip is this run's alone from its open (before the first read) to its close
    // (after the read-back): another writer holding it leaves it to that writer, unrecorded.
    std::optional<Chip> chip;
    ReadIdentity current;
    try {
        chip.emplace(session_.library, session_.host, candidate.info.path, timeoutMs_,
                     ChipUse::Write);
        current = readIdentity(*chip);
    } catch (const HeldChip& held) {
        const std::string why = inUseByAnotherProgram(held.holder());
        Json object = chipJson(candidate);
        object["result"] = "leftAlone";
        object["why"] = why;
        object["heldBy"] = textOrNull(held.holder());
        outcome(where + ": left alone: " + why, std::move(object));
        return;
    } catch (const CommandFailure& failure) {
        stoppedWhile("failed, not recorded",
                     [&] { record_.failedWithoutSerial(board, failure.what()); });
        ++failedThisRun_;
        Json object = chipJson(candidate);
        object["result"] = "failed";
        object["serial"] = nullptr;
        object["error"] = failure.what();
        outcome(where + ": failed: " + failure.what(), std::move(object));
        return;
    }
    if (serialCounter(record_.serialTemplate(), current.serial)) {
        const std::string& held = current.serial;
        const GivenBy given =
            stoppedWhile("holds " + held + ", left alone", [&] { return record_.givenBy(held); });
        Json object = chipJson(candidate);
        object["result"] = "alreadyProgrammed";
        object["serial"] = held;
        object["givenBy"] = given.code;
        if (!given.station.empty()) {
            object["station"] = given.station;
        }
        object["unconfirmed"] = given.unconfirmed;
        outcome(where + ": holds " + held + ", " + given.words + "; not programmed again",
                std::move(object));
        return;
    }

    Profile profile = profile_;
    board.oldIdentity = describeIdentity(current);
    const auto expectedOf = [&](const std::string& serial) {
        profile.serial = utf8ToCp936Strict(serial).bytes;
        return identityAfter(profile, current);
    };
    // On record before the chip is written, and only then handed out.
    const auto drawn = stoppedWhile("not programmed", [&] {
        return record_.reserve(
            board, [&](const std::string& serial) { return describeIdentity(expectedOf(serial)); });
    });
    if (!drawn) {
        usedUp_ = true;
        Json object = chipJson(candidate);
        object["result"] = "leftAlone";
        object["why"] = "every serial of the range has been handed out";
        outcome(where + ": left alone: every serial of the range has been handed out",
                std::move(object));
        return;
    }
    const ReadIdentity expected = expectedOf(drawn->serial);
    usedUp_ = drawn->last;

    std::string error;
    try {
        writeProfile(*chip, profile, current);
    } catch (const CommandFailure& failure) {
        error = failure.what();
    }
    const bool done = error.empty();
    const std::string result = drawn->serial + " " + (done ? "done" : "failed");
    // Counted once it is on record: without it the record says "started" alone, and so does
    // the tally.
    stoppedWhile(result + ", not recorded (started, not confirmed)",
                 [&] { record_.finish(*drawn, done, error); });
    if (!done) {
        ++failedThisRun_;
    }
    Json object = chipJson(candidate);
    object["result"] = done ? "done" : "failed";
    object["serial"] = drawn->serial;
    object["oldIdentity"] = identityJson(current);
    object["newIdentity"] = identityJson(expected);
    if (!error.empty()) {
        object["error"] = error;
    }
    outcome(where + ": " + result + (error.empty() ? std::string() : ": " + error),
            std::move(object));
}

Json ProductionRun::chipJson(const Candidate& candidate) const {
    return Json{{"event", "chip"},
                {"path", candidate.info.path},
                {"location", textOrNull(candidate.facts.location)}};
}

void ProductionRun::outcome(const std::string& line, Json object) {
    if (json_) {
        // Counted at this point, so that a chip just recorded is included in its own object.
        const RecordTally counted = record_.tally();
        object["done"] = counted.done;
        object["failed"] = counted.failed;
        printJsonLine(session_.env.out, object);
        session_.env.out << std::flush;
        return;
    }
    // The tally on a terminal is the line the cursor is on: cleared first, so that the outcome
    // takes its place when both streams are the same terminal.
    if (terminal_ && !session_.quiet) {
        // Back to the first column, then the terminal sequence that erases to the end of the line.
        session_.env.err << "\r\033[K" << std::flush;
    }
    session_.env.out << line << '\n' << std::flush;
    // No tally is on the screen now, so note() must not put one back until progress() has run.
    waiting_ = false;
}

void ProductionRun::progress() {
    if (session_.quiet || json_) {
        return;
    }
    std::ostream& err = session_.env.err;
    if (terminal_) {
        err << "\r\033[K";
    }
    // Without a line end the cursor stays on the tally, where the next output can overwrite it; in
    // a file or pipe each tally gets its own line.
    err << tally() << ", waiting for the next chip" << (terminal_ ? "" : "\n") << std::flush;
    waiting_ = true;
}

void ProductionRun::note(const std::string& text) {
    if (session_.quiet || json_) {
        session_.warn(text); // as a warning object with --json
        return;
    }
    std::ostream& err = session_.env.err;
    if (terminal_) {
        err << "\r\033[K";
    }
    err << "ostrelctl: " << text << '\n' << std::flush;
    // On a terminal the tally is the line the cursor is on: put back below the message.
    if (terminal_ && waiting_ && !busy_ && !finished_) {
        progress();
    }
}

void ProductionRun::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!session_.quiet && !json_) {
        // Asked first: what the record says while it is asked comes before the line.
        const auto next = record_.nextSerial();
        std::ostream& err = session_.env.err;
        if (terminal_) {
            err << "\r\033[K";
        }
        err << "stopped: " << tally();
        if (next) {
            err << (record_.nextSerialAsLastSeen() ? "; the next serial, as last seen, is "
                                                   : "; the next serial is ")
                << *next;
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
