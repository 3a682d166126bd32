#pragma once
// The production ledger as a production run's record: serials drawn from the series of the run's
// template in the ledger the stations of a line share, every outcome recorded there.

#include "failure.h"
#include "ledger/station.h"
#include "serial_record.h"
#include "serial_template.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace cli {

// Connects to the ledger at `address` (a connection string, URI or service name) as `station`;
// `say` hears "waiting for the ledger" and "the ledger is back", and a readable `interruptFd`
// ends such a wait. A CommandFailure (status Usage for what the user gave, File for a ledger that
// cannot be reached) when it cannot.
std::unique_ptr<ledger::Station> openLedgerStation(const std::string& address,
                                                   const std::string& station,
                                                   std::function<void(const std::string&)> say,
                                                   int interruptFd);

// A connection to the ledger at `address` for `ostrelctl ledger VERB`, named so to the server's
// administrators; `say` hears that the command waits for the ledger. A CommandFailure when it
// cannot be made.
std::unique_ptr<ledger::Connection>
openLedgerConnection(const std::string& address, const std::string& verb,
                     std::function<void(const std::string&)> say);

// Runs a call on the ledger, its errors as the command's: Refused is Usage (nothing changed,
// what was given does not fit), Unreachable and Failed are File (the record cannot be read or
// written, as a log that cannot), Interrupted is RecordInterrupted.
template <class Call> auto onLedger(Call&& call) -> decltype(call());

class LedgerRecord : public SerialRecord {
public:
    // The series of `templateText` (parsed as `serial`): created with `range` when the ledger has
    // none, else checked to run that range; without one, the ledger's range.
    LedgerRecord(ledger::Station& station, const std::string& templateText,
                 const SerialTemplate& serial, std::optional<ledger::Range> range);

    const SerialTemplate& serialTemplate() const override { return serial_; }
    std::optional<Drawn> reserve(const BoardAtHand& board, const Describe& newIdentity) override;
    void finish(const Drawn& drawn, bool done, const std::string& error) override;
    void failedWithoutSerial(const BoardAtHand& board, const std::string& error) override;
    GivenBy givenBy(const std::string& serial) override;
    RecordTally tally() override { return tally_; }
    // The series' next free serial, as the ledger says now; the last one this station knew of
    // when a stop ends the wait for the ledger.
    std::optional<std::string> nextSerial() override;
    bool nextSerialAsLastSeen() const override { return nextAsLastSeen_; }
    // Every second the session is looked at: a server that restarted, or a connection that
    // broke, while the station waits for a board is noticed then and the name taken again.
    int keepAliveMs() const override { return 1000; }
    void keepAlive() override;

    const ledger::Range& range() const { return range_; }

private:
    ledger::Station& station_;
    SerialTemplate serial_;
    ledger::Range range_;
    RecordTally tally_;
    std::set<std::string> drawnHere_; // by this run
    std::optional<uint64_t> next_;    // the series' next counter, as last seen
    bool nextAsLastSeen_ = false;
};

template <class Call> auto onLedger(Call&& call) -> decltype(call()) {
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
        throw CommandFailure(ExitStatus::File, error.what());
    }
}

} // namespace cli
