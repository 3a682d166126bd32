#pragma once
// Where a production run draws its serials and records what became of each board: the CSV log
// of one bench (the default) or the ledger that a line of stations shares (LedgerRecord). For
// each board the run calls reserve() before the chip is written, and finish() after; a board that
// cannot even be read is recorded with failedWithoutSerial(); a board that already holds a serial
// of the template is looked up with giver() and left alone.
//
// Every call returns once what it records is durable (on disk, or committed); it throws a
// CommandFailure when it cannot be, and RecordInterrupted when the run was asked to stop while the
// record was away (the ledger's server restarting), in which case nothing was reserved or the
// reservation stays "started".

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace cli {

struct BoardAtHand {
    std::string location; // the USB port path, or empty
    std::string path;
    std::string oldIdentity; // describeIdentity() of what the chip holds
};

// A serial reserved for a board.
struct Drawn {
    uint64_t counter = 0;
    std::string serial;
    std::string newIdentity; // what the board is to hold, as the record keeps it
    std::string key;         // the record's own handle of the reservation
};

// Who gave a serial: a station (empty for this bench's own log), what became of it, when.
struct Giver {
    std::string station;
    std::string state; // started, done, failed
    std::string time;
};

struct RecordTally {
    uint64_t done = 0;
    uint64_t failed = 0; // a serial started and never finished counts as failed
};

class RecordInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialRecord {
public:
    using Describe = std::function<std::string(const std::string& serial)>;

    virtual ~SerialRecord() = default;

    // The next free serial, reserved for `board`; none once the range is used up.
    // `newIdentity(serial)` describes what the board will hold.
    virtual std::optional<Drawn> reserve(const BoardAtHand& board, const Describe& newIdentity) = 0;
    virtual void finish(const Drawn& drawn, bool done, const std::string& error) = 0;
    virtual void failedWithoutSerial(const BoardAtHand& board, const std::string& error) = 0;
    // Who gave `serial`, a serial of the run's template; none when this record never did.
    virtual std::optional<Giver> giver(const std::string& serial) = 0;
    // This bench's boards, for the run's tally.
    virtual RecordTally tally() = 0;
    // The serial the next reservation would get, for the run's last line; none when used up.
    virtual std::optional<std::string> nextSerial() = 0;
};

} // namespace cli
