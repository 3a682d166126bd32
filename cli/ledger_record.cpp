#include "ledger_record.h"

#include "failure.h"
#include "ledger/address.h"

namespace cli {

namespace {

// What the ledger says, as the command's failure.
template <class Call> auto translated(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const ledger::Error& error) {
        switch (error.kind()) {
        case ledger::Error::Kind::Interrupted:
            throw RecordInterrupted(error.what());
        case ledger::Error::Kind::Refused:
            throw CommandFailure(ExitStatus::Usage, error.what());
        case ledger::Error::Kind::Unreachable:
        case ledger::Error::Kind::Failed:
            break;
        }
        throw CommandFailure(ExitStatus::ChipFailed, error.what());
    }
}

ledger::BoardAtHand toLedger(const BoardAtHand& board) {
    return {board.location, board.path, board.oldIdentity};
}

} // namespace

std::unique_ptr<ledger::Station> openLedgerStation(const std::string& address,
                                                   const std::string& station,
                                                   std::function<void(const std::string&)> say,
                                                   int interruptFd) {
    return translated([&] {
        return std::make_unique<ledger::Station>(ledger::parseAddress(address), station,
                                                 ledger::Patience{std::move(say), interruptFd});
    });
}

LedgerRecord::LedgerRecord(ledger::Station& station, const std::string& templateText,
                           const SerialTemplate& serial, std::optional<ledger::Range> range)
    : station_(station), serial_(serial) {
    translated([&] {
        range_ =
            station_.openSeries({templateText, serial.prefix, serial.width, serial.suffix}, range);
        const ledger::Tally earlier = station_.tally();
        tally_.done = earlier.done;
        tally_.failed = earlier.failed + earlier.started;
    });
}

std::optional<Drawn> LedgerRecord::reserve(const BoardAtHand& board, const Describe& newIdentity) {
    const auto reserved = translated([&] { return station_.reserve(toLedger(board)); });
    if (!reserved) {
        return std::nullopt;
    }
    const std::string expected = formatSerial(serial_, reserved->counter);
    if (reserved->serial != expected) {
        throw CommandFailure(ExitStatus::ChipFailed, "the ledger made serial '" + reserved->serial +
                                                         "' of counter " +
                                                         std::to_string(reserved->counter) +
                                                         ", where the template makes '" + expected +
                                                         "'; no chip was written");
    }
    return Drawn{reserved->counter, reserved->serial, newIdentity(reserved->serial),
                 reserved->token};
}

void LedgerRecord::finish(const Drawn& drawn, bool done, const std::string& error) {
    translated([&] {
        station_.finish({drawn.counter, drawn.serial, drawn.key},
                        done ? ledger::Outcome::Done : ledger::Outcome::Failed, drawn.newIdentity,
                        error);
    });
    ++(done ? tally_.done : tally_.failed);
}

void LedgerRecord::failedWithoutSerial(const BoardAtHand& board, const std::string& error) {
    translated([&] { station_.failedWithoutSerial(toLedger(board), error); });
    ++tally_.failed;
}

std::optional<Giver> LedgerRecord::giver(const std::string& serial) {
    const auto entry = translated([&] { return station_.lookup(serial); });
    if (!entry) {
        return std::nullopt;
    }
    return Giver{entry->station, entry->state,
                 entry->finishedAt.empty() ? entry->startedAt : entry->finishedAt};
}

std::optional<std::string> LedgerRecord::nextSerial() {
    const auto next = translated([&] { return station_.nextCounter(); });
    if (!next) {
        return std::nullopt;
    }
    return formatSerial(serial_, *next);
}

} // namespace cli
