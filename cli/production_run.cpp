#include "production_run.h"

#include "chip.h"
#include "device/cp936.h"
#include "failure.h"
#include "profile_write.h"
#include "strict_cp936.h"

#include <QPointer>
#include <cstring>
#include <ostream>
#include <utility>

namespace cli {

ProductionRun::ProductionRun(Session& session, const Profile& profile, SerialRecord& record,
                             uint32_t timeoutMs, bool terminal)
    : session_(session), profile_(profile), record_(record), timeoutMs_(timeoutMs),
      terminal_(terminal) {}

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
    device::Guid hidGuid;
    session_.library.OstrelGetHidGuid(&hidGuid);
    device::DevBroadcastDeviceInterface filter;
    std::memset(static_cast<void*>(&filter), 0, sizeof filter);
    filter.header.dbch_size = sizeof filter;
    filter.header.dbch_devicetype = device::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidGuid;
    // The subscription lasts as long as the host, which may outlive the run.
    const bool subscribed = session_.host.subscribe(
        filter, [run = this, alive = QPointer<QObject>(&context_)](
                    uint32_t eventCode, const device::DevBroadcastHdr* notice) {
            if (alive) {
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
        QMetaObject::invokeMethod(
            &context_, [this] { scan(); }, Qt::QueuedConnection);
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
            bool interrupted = false;
            try {
                program(candidate);
            } catch (const RecordInterrupted&) {
                interrupted = true; // asked to stop while the ledger was away
            } catch (const CommandFailure& failure) {
                fatal_ = failure.what(); // the record could not be written
                fatalStatus_ = failure.status();
                stopping_ = true;
            }
            busy_ = false;
            programmed = true;
            if (interrupted) {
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
        outcome(where + ": left alone: " + mismatch);
        return;
    }
    BoardAtHand board{candidate.facts.location, candidate.info.path, {}};
    // A stop asked while the ledger was away: the board is left as it is, or its outcome is
    // not recorded; the line says which.
    const auto stoppedWhile = [&](const std::string& what, auto&& record) {
        try {
            return record();
        } catch (const RecordInterrupted& interrupted) {
            outcome(where + ": " + what + ": " + interrupted.what());
            throw;
        }
    };
    // Before a serial is handed out: a chip that cannot be opened or read is recorded without
    // one.
    std::optional<Chip> chip;
    ReadIdentity current;
    try {
        chip.emplace(session_.library, candidate.info.path, timeoutMs_);
        current = readIdentity(*chip);
    } catch (const CommandFailure& failure) {
        stoppedWhile("failed, not recorded",
                     [&] { record_.failedWithoutSerial(board, failure.what()); });
        ++failedThisRun_;
        outcome(where + ": failed: " + failure.what());
        return;
    }
    if (serialCounter(record_.serialTemplate(), current.serial)) {
        const std::string& held = current.serial;
        const std::string given =
            stoppedWhile("holds " + held + ", left alone", [&] { return record_.givenBy(held); });
        outcome(where + ": holds " + held + ", " + given + "; not programmed again");
        return;
    }

    Profile profile = profile_;
    board.oldIdentity = describeIdentity(current);
    // On record before the chip is written, and only then handed out.
    const auto drawn = stoppedWhile("not programmed", [&] {
        return record_.reserve(board, [&](const std::string& serial) {
            profile.serial = utf8ToCp936Strict(serial).bytes;
            return describeIdentity(identityAfter(profile, current));
        });
    });
    if (!drawn) {
        usedUp_ = true;
        outcome(where + ": left alone: every serial of the range has been handed out");
        return;
    }
    profile.serial = utf8ToCp936Strict(drawn->serial).bytes;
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
    outcome(where + ": " + result + (error.empty() ? std::string() : ": " + error));
}

void ProductionRun::outcome(const std::string& line) {
    // The tally on a terminal is the line the cursor is on: cleared first, so that the outcome
    // takes its place when both streams are the same terminal.
    if (terminal_ && !session_.quiet) {
        session_.env.err << "\r\033[K" << std::flush;
    }
    session_.env.out << line << '\n' << std::flush;
    waiting_ = false;
}

void ProductionRun::progress() {
    if (session_.quiet) {
        return;
    }
    std::ostream& err = session_.env.err;
    if (terminal_) {
        err << "\r\033[K";
    }
    err << tally() << ", waiting for the next chip" << (terminal_ ? "" : "\n") << std::flush;
    waiting_ = true;
}

void ProductionRun::note(const std::string& text) {
    if (session_.quiet) {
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
    if (!session_.quiet) {
        std::ostream& err = session_.env.err;
        if (terminal_) {
            err << "\r\033[K";
        }
        err << "stopped: " << tally();
        if (const auto next = record_.nextSerial()) {
            err << "; the next serial is " << *next;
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
