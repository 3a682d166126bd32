#pragma once
// A station of the line: it draws serials of a series from the shared ledger and records what
// became of each board. A serial is reserved in a committed statement before the caller writes
// it to a chip; every counter of a series is drawn once, in order, and reaches the ledger exactly
// once, whatever stops a station or the server.
//
// A station acts only through the ledger's own functions (schema_version_2.cpp): its role may
// read the ledger and call them, and nothing else; each finds out which station calls it from the
// station name its session holds, and touches only that station's rows.
//
// How the serials are drawn: the series' row holds the next free counter, and a reservation is
// one statement that moves it on and inserts the board's "started" row, so the row lock orders
// the stations, and a statement that is rolled back (the server restarted, the session ended)
// takes its counter back with it: no gap, no serial lost. (A sequence would hand out values
// outside the transaction and lose every one drawn by a statement that is rolled back.) When the
// connection breaks before the answer, the reservation's token, written with the row, tells
// after reconnecting whether it was committed: the same reservation is never made twice.
//
// Who is still at work: a station's session holds an advisory lock on its name for as long as
// the run lives (so that two runs never share a name, as two benches cloned from one machine
// image would), and one on the row of the board in its hands, from just after the reservation to
// the outcome. A "started" row whose station's session does not hold it is "started, not
// confirmed": its station stopped while at it. The locks go with the session, so a station
// killed, or cut off and noticed by the server, leaves none behind; the station notices a lost
// session even while it waits for a board (keepAlive()), and takes its locks again at once.

#include "connection.h"
#include "entry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

// What a series' serials look like: the text around the counter field, as the template says.
struct SeriesShape {
    std::string templateText; // "OST-{:06}", the series' name
    std::string prefix;       // "OST-"
    int width = 0;            // 6; 0 for "{}"
    std::string suffix;
};

struct Range {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const Range&) const = default;
};

struct BoardAtHand {
    std::string location; // the USB port path, or empty
    std::string path;     // the node it was reached through
    std::string oldIdentity;
};

struct Reservation {
    uint64_t counter = 0;
    std::string serial;
    std::string token; // the reservation's own, to record its outcome by
    int64_t row = 0;   // the board's row in the ledger
};

enum class Outcome { Done, Failed };

struct Tally {
    uint64_t done = 0;
    uint64_t failed = 0;
    uint64_t started = 0; // reserved and not finished
    uint64_t writing = 0; // of those, held by a station at work on the board now
    // Started and not finished, and no station at it: the station stopped while writing.
    uint64_t unconfirmed() const { return started - writing; }
};

class Station {
public:
    // Connects to the ledger as station `name` (Error Unreachable) and checks its schema and
    // the name (Error Refused), which no other run may be using.
    Station(const Address& address, std::string name, Patience patience = {});

    // The series of `shape`: created with `range` when the ledger has none, else checked to
    // have that range (Error Refused, naming the ledger's). Without a range: the ledger's own,
    // refused when it has no such series. Returns its range.
    Range openSeries(const SeriesShape& shape, std::optional<Range> range);

    // The next free serial, reserved for `board` and committed; none when the range is used up.
    std::optional<Reservation> reserve(const BoardAtHand& board);
    // Records what became of a reserved serial (its identity as written, and why it failed).
    void finish(const Reservation& reservation, Outcome outcome, const std::string& newIdentity,
                const std::string& error);
    // Records a board that failed before a serial was drawn for it (it could not be read).
    void failedWithoutSerial(const BoardAtHand& board, const std::string& error);
    // Asks the server whether this station's session is still there, while the station waits
    // for a board: a lost one is made again at once and the name taken again, or Error(Refused)
    // when another run has taken it meanwhile.
    void keepAlive();

    // What the ledger holds of `serial` in this series, from whichever station.
    std::optional<Entry> lookup(const std::string& serial);
    // This station's boards in this series.
    Tally tally();
    // This station's serials in this series that are started, not confirmed, in counter order.
    std::vector<std::string> unconfirmed();
    // The series' next free counter; none when every one has been drawn.
    std::optional<uint64_t> nextCounter();

    const std::string& name() const { return name_; }
    Connection& connection() { return connection_; }

private:
    // A session this station had, as the server knew it.
    struct Session {
        int pid = 0;
        std::string serverStart;
        bool operator==(const Session&) const = default;
    };

    std::optional<Reservation> reservationOf(const std::string& token);
    const std::string& series() const;
    // Takes a lock for this session with `sql`, a call of a ledger function that answers
    // whether it took it and which server process holds it if not. One that an earlier session
    // of this station still holds (its connection broke and the server has not noticed yet) is
    // taken from it. One held by another session: with a `refusal`, waited for a few seconds (a
    // station killed a moment ago leaves its session behind that long) and then refused with
    // `refusal(holder)`; without one, left to it at once (false).
    bool claim(const std::string& sql, const std::string& parameter,
               const std::function<std::string(const std::string&)>* refusal);
    // Who holds a lock, as far as the server lets this role see: "server process N, a session
    // from ADDRESS since TIME".
    std::string holderText(const std::string& pid);
    void claimName();
    void claimInHand();
    // On each new session: the name and the board in hand, taken again.
    void reclaim();

    Connection connection_;
    std::string name_;
    std::string seriesId_;
    std::string templateText_;
    std::optional<Reservation> inHand_; // reserved, outcome not recorded yet
    std::vector<Session> sessions_;     // this station's sessions, the latest last
};

} // namespace ledger
