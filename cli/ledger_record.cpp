/*
 * Draws serials for a production run from a shared ledger and records what became of each. A run
 * opens a station, builds the record on it, then for each board calls reserve and later finish
 * with the Drawn it got, or failedWithoutSerial when no serial was drawn. Ledger calls go through
 * onLedger, which turns ledger errors into the command's own exceptions. The tally and next
 * counter are kept locally, so they can be shown without asking the ledger.
 */
#include "ledger_record.h"

#include "failure.h"
#include "ledger/address.h"
#include "text/terminal_text.h"

#include <algorithm>

namespace cli {

namespace {

ledger::BoardAtHand toLedger(const BoardAtHand& board) {
    return {board.location, board.path, board.oldIdentity};
}

} // namespace

std::unique_ptr<ledger::Station> openLedgerStation(const std::string& address,
                                                   const std::string& station,
                                                   std::function<void(const std::string&)> say,
                                                   int interruptFd) {
    // The address is parsed inside the call too, so a ledger error it raises also becomes a
    // CommandFailure.
    return onLedger([&] {
        return std::make_unique<ledger::Station>(ledger::parseAddress(address), station,
                                                 ledger::Patience{std::move(say), interruptFd});
    });
}

std::unique_ptr<ledger::Connection>
openLedgerConnection(const std::string& address, const std::string& verb,
                     std::function<void(const std::string&)> say) {
    return onLedger([&] {
        // No descriptor can end this wait: -1 stands where a station passes its interruptFd.
        auto connection = std::make_unique<ledger::Connection>(
            ledger::parseAddress(address), "ostrelctl ledger " + verb,
            ledger::Patience{std::move(say), -1});
        connection->open();
        return connection;
    });
}

// The station is held by reference and must outlive the record; the template is copied.
LedgerRecord::LedgerRecord(ledger::Station& station, const std::string& templateText,
                           const SerialTemplate& serial, std::optional<ledger::Range> range)
    : station_(station), serial_(serial) {
    onLedger([&] {
        range_ =
            station_.openSeries({templateText, serial.prefix, serial.width, serial.suffix}, range);
        // Counting starts from what the ledger already holds, so the totals cover earlier runs as
        // well as this one.
        const ledger::Tally earlier = station_.tally();
        tally_.done = earlier.done;
        tally_.failed = earlier.failed;
        tally_.unconfirmed = station_.unconfirmed();
        next_ = station_.nextCounter();
    });
}

std::optional<Drawn> LedgerRecord::reserve(const BoardAtHand& board, const Describe& newIdentity) {
    const auto reserved = onLedger([&] { return station_.reserve(toLedger(board)); });
    // No reservation means no serial is left to draw, so the next counter is cleared as well.
    if (!reserved) {
        next_.reset();
        return std::nullopt;
    }
    // The serial is made again from the local template and compared before the caller gets
    // anything to write, so a disagreement stops the run with the chip untouched.
    const std::string expected = formatSerial(serial_, reserved->counter);
    if (reserved->serial != expected) {
        throw CommandFailure(ExitStatus::File,
                             "the ledger made serial '" + text::printable(reserved->serial) +
                                 "' of counter " + std::to_string(reserved->counter) +
                                 ", where the template makes '" + expected +
                                 "'; no chip was written");
    }
    drawnHere_.insert(reserved->serial);
    // With a range ending at 500, counter 499 leaves 500 as next, while counter 500 is marked last
    // and leaves none.
    const bool last = reserved->counter >= range_.last;
    next_ = last ? std::nullopt : std::optional(reserved->counter + 1);
    return Drawn{reserved->counter, reserved->serial, newIdentity(reserved->serial),
                 reserved->token, last};
}

void LedgerRecord::finish(const Drawn& drawn, bool done, const std::string& error) {
    try {
        onLedger([&] {
            station_.finish({drawn.counter, drawn.serial, drawn.key},
                            done ? ledger::Outcome::Done : ledger::Outcome::Failed,
                            drawn.newIdentity, error);
        });
    } catch (...) {
        // The outcome did not reach the record, so the serial is listed as unconfirmed, neither
        // total moves, and the caller still gets the exception.
        tally_.unconfirmed.push_back(drawn.serial);
        throw;
    }
    ++(done ? tally_.done : tally_.failed);
}

void LedgerRecord::failedWithoutSerial(const BoardAtHand& board, const std::string& error) {
    onLedger([&] { station_.failedWithoutSerial(toLedger(board), error); });
    // Reached only once the ledger has taken the entry; a throw above leaves the total as it was.
    ++tally_.failed;
}

GivenBy LedgerRecord::givenBy(const std::string& serial) {
    const auto entry = onLedger([&] { return station_.lookup(serial); });
    if (!entry) {
        return {
            "a serial of this template that the ledger does not hold", "notInTheLedger", {}, false};
    }
    GivenBy given{{}, {}, entry->station, entry->state == "started" && !entry->writing};
    // Tested before the station name, since a serial of this run may carry that name too and would
    // be reported as an earlier run's.
    if (drawnHere_.contains(serial)) {
        given.words = "given by this run";
        given.code = "thisRun";
    } else if (entry->station == station_.name()) {
        given.words = "given by an earlier run of this station";
        given.code = "earlierRun";
    } else {
        given.words = "given by station " + text::printable(entry->station);
        given.code = "anotherStation";
    }
    if (entry->state == "failed") {
        given.words += " (recorded as failed)";
    } else if (entry->state == "started") {
        given.words +=
            entry->writing ? " (started, being written there now)" : " (started, not confirmed)";
    }
    return given;
}

void LedgerRecord::keepAlive() {
    onLedger([&] { station_.keepAlive(); });
}

std::optional<std::string> LedgerRecord::nextSerial() {
    try {
        // An interrupted call throws before the assignment, so next_ keeps its earlier value;
        // other failures pass to the caller.
        next_ = onLedger([&] { return station_.nextCounter(); });
        nextAsLastSeen_ = false;
    } catch (const RecordInterrupted&) {
        // Stopped while the ledger was away: what this station saw last.
        nextAsLastSeen_ = true;
    }
    if (!next_) {
        return std::nullopt;
    }
    return formatSerial(serial_, *next_);
}

} // namespace cli
