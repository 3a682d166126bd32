#pragma once
// The production ledger as a production run's record: serials drawn from the series of the run's
// template in the ledger the stations of a line share, every outcome recorded there.

#include "ledger/station.h"
#include "serial_record.h"
#include "serial_template.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cli {

// Connects to the ledger at `address` (a connection string, URI or service name) as `station`;
// `say` hears "waiting for the ledger" and "the ledger is back", and a readable `interruptFd`
// ends such a wait. A CommandFailure (status Usage for what the user gave) when it cannot.
std::unique_ptr<ledger::Station> openLedgerStation(const std::string& address,
                                                   const std::string& station,
                                                   std::function<void(const std::string&)> say,
                                                   int interruptFd);

class LedgerRecord : public SerialRecord {
public:
    // The series of `templateText` (parsed as `serial`): created with [first, last] when the
    // ledger has none, else checked to run that range; without one, the ledger's range.
    LedgerRecord(ledger::Station& station, const std::string& templateText,
                 const SerialTemplate& serial, std::optional<ledger::Range> range);

    std::optional<Drawn> reserve(const BoardAtHand& board, const Describe& newIdentity) override;
    void finish(const Drawn& drawn, bool done, const std::string& error) override;
    void failedWithoutSerial(const BoardAtHand& board, const std::string& error) override;
    std::optional<Giver> giver(const std::string& serial) override;
    RecordTally tally() override { return tally_; }
    std::optional<std::string> nextSerial() override;

    const ledger::Range& range() const { return range_; }

private:
    ledger::Station& station_;
    SerialTemplate serial_;
    ledger::Range range_;
    RecordTally tally_;
};

} // namespace cli
