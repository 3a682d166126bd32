#pragma once
// Where a production run draws its serials and records what became of each board: the CSV log
// of one bench (the default, CsvRecord) or the ledger that a line of stations shares
// (LedgerRecord). For each board the run calls reserve() before the chip is written, and
// finish() after; a board that cannot even be read is recorded with failedWithoutSerial(); a
// board that already holds a serial of the template is left alone, and givenBy() says whose it
// is.
//
// Every call returns once what it records is durable (on disk, or committed); it throws a
// CommandFailure when it cannot be, and RecordInterrupted when the run was asked to stop while the
// record was away (the ledger's server restarting), in which case nothing was reserved or the
// reservation stays "started".

#include "serial_template.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

struct BoardAtHand {
    std::string location; // the USB port path, or empty
    std::string path;
    std::string oldIdentity; // describeIdentity() of what the chip holds; empty when unread
};

// A serial reserved for a board.
struct Drawn {
    uint64_t counter = 0;
    std::string serial;
    std::string newIdentity; // what the board is to hold, as the record keeps it
    std::string key;         // the record's own handle of the reservation
    bool last = false;       // the last serial of the range: none is left after it
};

struct RecordTally {
    uint64_t done = 0;
    uint64_t failed = 0;
    // Serials started and never finished, with nobody at work on them: a run ended (killed, or
    // unable to record the outcome) while it wrote the chip, which holds the serial or its old
    // identity; nobody knows which until the board is read. In the order they were started.
    std::vector<std::string> unconfirmed;
    // The number of serials "done" counts against (the range of a log run with --count).
    std::optional<uint64_t> outOf;
};

// Who gave a serial a board holds, as the record knows it.
struct GivenBy {
    // In the words of the run's outcome line: "given by this run", "given by station A
    // (started, not confirmed)", "a serial of this template that this log does not hold".
    std::string words;
    // For JSON: thisRun, earlierRun (of this log, or of this station), anotherStation,
    // notInThisLog or notInTheLedger.
    std::string code;
    std::string station; // the station that gave it, on a ledger
    bool unconfirmed = false;
};

class RecordInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialRecord {
public:
    using Describe = std::function<std::string(const std::string& serial)>;

    virtual ~SerialRecord() = default;

    // The template the serials are made by.
    virtual const SerialTemplate& serialTemplate() const = 0;
    // The next free serial, reserved for `board`; none once the range is used up.
    // `newIdentity(serial)` describes what the board will hold.
    virtual std::optional<Drawn> reserve(const BoardAtHand& board, const Describe& newIdentity) = 0;
    // Records the outcome of a reserved serial; when it cannot (it throws), the serial is
    // started, not confirmed.
    virtual void finish(const Drawn& drawn, bool done, const std::string& error) = 0;
    virtual void failedWithoutSerial(const BoardAtHand& board, const std::string& error) = 0;
    // Who gave `serial`, a serial of the run's template that a board holds.
    virtual GivenBy givenBy(const std::string& serial) = 0;
    // This bench's (or station's) boards, for the run's tally.
    virtual RecordTally tally() = 0;
    // The serial the next reservation would get, for the run's last line; none when used up.
    virtual std::optional<std::string> nextSerial() = 0;
    // Whether nextSerial() answered with what the record saw last instead of asking it now (the
    // ledger could not be reached as the run stopped).
    virtual bool nextSerialAsLastSeen() const { return false; }

    // How often the record wants keepAlive() while the run waits for a board; 0 for never.
    virtual int keepAliveMs() const { return 0; }
    // Keeps what the record holds while the run waits (a ledger's session and the station's
    // name). Throws as the other calls do: a CommandFailure when the run cannot go on,
    // RecordInterrupted when a stop was asked while the record was away.
    virtual void keepAlive() {}
};

} // namespace cli
