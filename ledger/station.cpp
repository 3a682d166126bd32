/*
 * Draws serials from a series in a PostgreSQL ledger and records what became of each board,
 * keeping the station's locks across broken connections. The constructor connects, checks the
 * schema and takes the station's name; openSeries must then succeed before anything that works on
 * a series. From there reserve puts a board in hand and finish takes it out. Work goes through
 * connection_.persist, which may run its body again, so the bodies that write can be repeated.
 * inHand_ and sessions_ tell a new session which locks to take back and which old sessions were
 * its own.
 */
#include "station.h"

#include "schema.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/random.h>

namespace ledger {

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw Error(Error::Kind::Refused, why);
}

// A version 4 UUID from the kernel's random source.
std::string newToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal; the loop then
    // goes on from got, to which EINTR adds nothing.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            throw Error(Error::Kind::Failed,
                        std::string("no random bytes for a reservation token: ") +
                            std::strerror(errno));
        }
        got += n > 0 ? std::size_t(n) : 0;
    }
    // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8 the
    // variant, binary 10: 0xFF turns into 0x4F and 0xBF. The other 122 bits stay random.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string applicationName(const std::string& station) {
    // The server keeps 63 bytes of it; administrators see which station a session is.
    std::string name = "ostrelctl station " + station;
    return name.substr(0, 63);
}

std::string rangeText(const Range& range) {
    return std::to_string(range.first) + " to " + std::to_string(range.last);
}

using namespace std::chrono_literals;

// How long a lock held by another session is waited for before the claim is refused.
constexpr auto CLAIM_PATIENCE = 5s;

// One statement: the counter moves on and the board's row is inserted, or neither, and this
// session holds the row's lock (the board is in the station's hands). The serial is the
// template's text around the counter, zero-padded to the field's width.
const std::string RESERVE =
    "WITH drawn AS ("
    " UPDATE ostrel_ledger.series SET next_counter = next_counter + 1"
    " WHERE id = $1 AND next_counter <= last_counter"
    " RETURNING id, next_counter - 1 AS counter, prefix, width, suffix)"
    " INSERT INTO ostrel_ledger.board"
    " (series_id, counter, serial, token, station, location, path, old_identity, state)"
    " SELECT id, counter,"
    " prefix || lpad(counter::text, greatest(width, length(counter::text)), '0') || suffix,"
    " $2, $3, $4, $5, $6, 'started' FROM drawn"
    " RETURNING counter::text, serial, id::text, pg_advisory_lock(id)";

// The session holding an advisory lock of the database, where the server lets the station see
// it (sessions of the station's own role; others show no address).
const std::string HOLDER =
    "SELECT l.pid::text, coalesce(host(a.client_addr), ''), coalesce(" +
    isoTime("a.backend_start") +
    ", '') FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid"
    " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
    " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
    " AND ((l.classid::bigint << 32) | l.objid::bigint) = $1::bigint";

// A 64-bit FNV-1a hash.
uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The product wraps modulo 2^64 by design. The cast keeps bytes from 0x80 up from being
        // sign-extended where char is signed; a station's name must hash alike everywhere, or two
        // runs would not exclude each other.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

} // namespace

// connection_ is declared before name_ and so is initialized first: it reads name before name_
// moves the string away. The order of the two members matters.
Station::Station(const Address& address, std::string name, Patience patience)
    : connection_(address, applicationName(name), std::move(patience)), name_(std::move(name)) {
    const std::string problem = stationNameProblem(name_);
    if (!problem.empty()) {
        refuse("station '" + ledgerText(name_) + "': " + problem);
    }
    // Set before open(), so the hook is in place even for a reconnect during the schema check or
    // the claim below.
    connection_.afterReconnect([this] { reclaim(); });
    connection_.open();
    checkSchema(connection_);
    connection_.persist([&](int) { claimName(); });
}

// The shift makes the hash fit int64_t, and the final -1 keeps 0 out of the result: a shifted hash
// of 0 gives -1, the largest, 2^63 - 1, gives -2^63, with no overflow.
int64_t Station::nameKey(const std::string& name) {
    // In [-2^63, -1]: apart from the rows' ids, which are positive.
    return -int64_t(fnv1a("ostrel station\n" + name) >> 1) - 1;
}

// Tries the lock without blocking and, when it is taken, asks who holds it. Persist bodies and the
// reconnect hook may both claim the same key; PostgreSQL grants a lock again to the session that
// has it.
void Station::claim(int64_t key, const std::function<std::string(const std::string&)>& refusal) {
    const auto since = std::chrono::steady_clock::now();
    bool saidOwn = false;
    for (;;) {
        const Result got = connection_.exec(
            "SELECT pg_try_advisory_lock($1::bigint), pg_postmaster_start_time()::text",
            {std::to_string(key)});
        // A restarted server may hand out an old pid again; with the server's start time beside
        // it, sessions from before the restart no longer match.
        const Session now{connection_.backendPid(), got.text(0, 1)};
        if (got.text(0, 0) == "t") {
            if (sessions_.empty() || sessions_.back() != now) {
                sessions_.push_back(now);
            }
            return;
        }
        // HOLDER joins the two 32-bit halves that pg_locks shows: row id 7 is classid 0 and objid
        // 7, name key -1 is 4294967295 in both. No row comes back if the lock was released since
        // the try above; the loop then simply tries again.
        const Result holder = connection_.exec(HOLDER, {std::to_string(key)});
        if (holder.rows() == 1) {
            const Session held{std::stoi(holder.text(0, 0)), now.serverStart};
            if (std::find(sessions_.begin(), sessions_.end(), held) != sessions_.end()) {
                // This station's own session, left behind by a broken connection.
                if (!saidOwn) {
                    connection_.say("ending this station's earlier session on the ledger "
                                    "(server process " +
                                    holder.text(0, 0) + "), which the server still keeps");
                    saidOwn = true;
                }
                // pg_terminate_backend only signals the process, so the lock may outlast the call;
                // hence the pause and another try. The continue passes over the patience check,
                // which is for other holders.
                try {
                    connection_.exec("SELECT pg_terminate_backend($1)", {holder.text(0, 0)});
                } catch (const StatementError&) {
                    // Not this role's to end: it goes when the server notices.
                }
                connection_.pause(50ms);
                continue;
            }
            // The steady clock keeps a change of the system time from shortening or stretching the
            // wait.
            if (std::chrono::steady_clock::now() - since >= CLAIM_PATIENCE) {
                std::string who = "server process " + holder.text(0, 0);
                if (!holder.text(0, 1).empty()) {
                    who += ", a session from " + holder.text(0, 1);
                }
                if (!holder.text(0, 2).empty()) {
                    who += " since " + holder.text(0, 2);
                }
                refuse(refusal(who));
            }
        }
        connection_.pause(100ms);
    }
}

void Station::claimName() {
    claim(nameKey(name_), [&](const std::string& who) {
        return "station '" + ledgerText(name_) + "' is in use by another run (" + who +
               "); every station of a line needs a name of its own (--station NAME). A run "
               "that was killed or cut off keeps it until the server notices; ending that "
               "session (SELECT pg_terminate_backend(PID)) frees it now";
    });
}

void Station::claimInHand() {
    if (!inHand_) {
        return;
    }
    claim(inHand_->row, [&](const std::string& who) {
        return "serial " + inHand_->serial +
               ", in this station's hands, is held by another "
               "session (" +
               who + ")";
    });
}

// The name comes first: if another run took it while the connection was down, the refusal leaves
// the board's row alone.
void Station::reclaim() {
    claimName();
    claimInHand();
}

const std::string& Station::series() const {
    if (seriesId_.empty()) {
        throw Error(Error::Kind::Failed, "the station has opened no series");
    }
    return seriesId_;
}

// Creating and joining a series take one path: an insert that does nothing if the template exists,
// then a read of the row that is there and a comparison with it. Stations starting together, or a
// repeated attempt, thus meet in one row.
Range Station::openSeries(const SeriesShape& shape, std::optional<Range> range) {
    return connection_.persist([&](int) {
        if (range) {
            connection_.exec(
                "INSERT INTO ostrel_ledger.series (template, prefix, width, suffix, "
                "first_counter, last_counter, next_counter, created_by) "
                "VALUES ($1, $2, $3, $4, $5, $6, $5, $7) ON CONFLICT (template) DO NOTHING",
                {shape.templateText, shape.prefix, std::to_string(shape.width), shape.suffix,
                 std::to_string(range->first), std::to_string(range->last), name_});
        }
        const Result found = connection_.exec(
            "SELECT id, prefix, width, suffix, first_counter::text, last_counter::text, "
            "created_by, " +
                isoTime("created_at") + " FROM ostrel_ledger.series WHERE template = $1",
            {shape.templateText});
        if (found.rows() != 1) {
            refuse("the ledger has no series " + shape.templateText +
                   " yet: the first station to run it gives its range");
        }
        if (found.text(0, 1) != shape.prefix || found.text(0, 2) != std::to_string(shape.width) ||
            found.text(0, 3) != shape.suffix) {
            refuse("the ledger's series " + shape.templateText +
                   " makes its serials differently from this tool; nothing was drawn");
        }
        const Range stored{parseCounter(found.text(0, 4)), parseCounter(found.text(0, 5))};
        if (range && *range != stored) {
            refuse("the ledger's series " + shape.templateText + " runs from " + rangeText(stored) +
                   " (begun by station " + found.text(0, 6) + " at " + found.text(0, 7) +
                   "), not " + rangeText(*range) +
                   "; every station of a series runs its one range");
        }
        // Set after all the checks, so a refused call leaves the series opened before it in use.
        seriesId_ = found.text(0, 0);
        templateText_ = shape.templateText;
        return stored;
    });
}

// None means that no attempt with this token has been committed so far. A find changes state: the
// board becomes the one in hand, and this session takes its lock.
std::optional<Reservation> Station::reservationOf(const std::string& token) {
    const Result found = connection_.exec(
        "SELECT counter::text, serial, id::text FROM ostrel_ledger.board WHERE token = $1",
        {token});
    if (found.rows() == 0) {
        return std::nullopt;
    }
    Reservation reservation{parseCounter(found.text(0, 0)), found.text(0, 1), token,
                            std::stoll(found.text(0, 2))};
    // Made by an attempt whose session has gone: this one takes the board's row.
    inHand_ = reservation;
    claimInHand();
    return reservation;
}

std::optional<Reservation> Station::reserve(const BoardAtHand& board) {
    const std::string& series = this->series();
    // Made once, outside the body, so that all attempts share it; a new token for each would let a
    // lost answer cost a second serial.
    const std::string token = newToken();
    return connection_.persist([&](int attempt) -> std::optional<Reservation> {
        // An earlier attempt whose answer was lost may have been committed: then it stands.
        if (attempt > 0) {
            if (auto earlier = reservationOf(token)) {
                return earlier;
            }
        }
        Result drawn;
        try {
            // RESERVE pads to the larger of the width and the counter's own length, because lpad
            // cuts what is longer: at width 6, 42 gives OST-000042 and 1234567 gives OST-1234567.
            drawn =
                connection_.exec(RESERVE, {series, token, name_, ledgerText(board.location),
                                           ledgerText(board.path), ledgerText(board.oldIdentity)});
        } catch (const StatementError& error) {
            // Other constraints are real errors. On this one the whole statement was rolled back,
            // so the counter it had moved is back where it was and no serial is lost.
            if (error.constraint() != "board_token_key") {
                throw;
            }
            // An earlier attempt was committed while this one waited for the series' row.
            if (auto earlier = reservationOf(token)) {
                return earlier;
            }
            throw;
        }
        if (drawn.rows() == 1) {
            inHand_ = Reservation{parseCounter(drawn.text(0, 0)), drawn.text(0, 1), token,
                                  std::stoll(drawn.text(0, 2))};
            return inHand_;
        }
        // The range is used up, unless the last serial went to an earlier attempt of this one.
        if (attempt > 0) {
            return reservationOf(token);
        }
        return std::nullopt;
    });
}

// The update touches only a row that is still 'started', so an outcome once recorded is not
// overwritten, and it releases the row's lock in the same statement.
void Station::finish(const Reservation& reservation, Outcome outcome,
                     const std::string& newIdentity, const std::string& error) {
    const std::string state = outcome == Outcome::Done ? "done" : "failed";
    const bool inHand = inHand_ && inHand_->token == reservation.token;
    try {
        connection_.persist([&](int attempt) {
            // The board leaves the station's hands with its outcome.
            const Result updated = connection_.exec(
                "UPDATE ostrel_ledger.board SET state = $2, new_identity = $3, error = $4, "
                "finished_at = now() WHERE token = $1 AND state = 'started' "
                "RETURNING pg_advisory_unlock(id)",
                {reservation.token, state, ledgerText(newIdentity), ledgerText(error)});
            if (updated.rows() == 1) {
                return;
            }
            const Result now =
                connection_.exec("SELECT state, id::text FROM ostrel_ledger.board WHERE token = $1",
                                 {reservation.token});
            // Only a repeat may find the board finished, and only with the state it meant to
            // write; on a first attempt that is an error.
            if (attempt > 0 && now.rows() == 1 && now.text(0, 0) == state) {
                // The earlier attempt was committed, its answer lost; this session took the
                // board's row again on reconnecting.
                if (inHand) {
                    connection_.exec("SELECT pg_advisory_unlock($1::bigint)", {now.text(0, 1)});
                }
                return;
            }
            throw Error(Error::Kind::Failed,
                        "the ledger holds serial " + reservation.serial +
                            (now.rows() == 1 ? " as " + now.text(0, 0) : std::string(" nowhere")) +
                            ", not as started by this station: someone else changed it");
        });
    } catch (const Error& error) {
        // Interrupted, the board stays in hand: a later finish takes it up again.
        if (inHand && error.kind() != Error::Kind::Interrupted) {
            inHand_.reset();
        }
        throw;
    }
    // Cleared only after persist has returned, because a reconnect between attempts needs inHand_
    // to take the row's lock back.
    if (inHand) {
        inHand_.reset();
    }
}

// The row gets neither counter nor serial, so no number of the series is used. It is never
// 'started' and needs no lock; the shared token makes a repeated insert do nothing.
void Station::failedWithoutSerial(const BoardAtHand& board, const std::string& error) {
    const std::string& series = this->series();
    const std::string token = newToken();
    connection_.persist([&](int) {
        connection_.exec(
            "INSERT INTO ostrel_ledger.board (series_id, token, station, location, path, "
            "old_identity, state, error, finished_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, 'failed', $7, now()) "
            "ON CONFLICT ON CONSTRAINT board_token_key DO NOTHING",
            {series, token, name_, ledgerText(board.location), ledgerText(board.path),
             ledgerText(board.oldIdentity), ledgerText(error)});
    });
}

std::optional<Entry> Station::lookup(const std::string& serial) {
    const std::string& series = this->series();
    return connection_.persist([&](int) -> std::optional<Entry> {
        const Result found = connection_.exec(
            "SELECT " + entryColumns() +
                " FROM ostrel_ledger.board b JOIN ostrel_ledger.series s ON s.id = b.series_id"
                " WHERE b.series_id = $1 AND b.serial = $2",
            {series, ledgerText(serial)});
        if (found.rows() == 0) {
            return std::nullopt;
        }
        return entryAt(found, 0);
    });
}

Tally Station::tally() {
    const std::string& series = this->series();
    return connection_.persist([&](int) {
        // One statement gives all four counts. Tally::unconfirmed() subtracts writing from
        // started, both unsigned, so writing must stay a part of started.
        const Result counted = connection_.exec(
            "SELECT count(*) FILTER (WHERE state = 'done'), count(*) FILTER (WHERE state = "
            "'failed'), count(*) FILTER (WHERE state = 'started'), count(*) FILTER (WHERE " +
                writingNow("board") +
                ") FROM ostrel_ledger.board WHERE series_id = $1 AND station = $2",
            {series, name_});
        return Tally{parseCounter(counted.text(0, 0)), parseCounter(counted.text(0, 1)),
                     parseCounter(counted.text(0, 2)), parseCounter(counted.text(0, 3))};
    });
}

// Lists the rows that Tally::unconfirmed() only counts. Sorting by the numeric counter keeps
// OST-999999 before OST-1000000; text order would swap them.
std::vector<std::string> Station::unconfirmed() {
    const std::string& series = this->series();
    return connection_.persist([&](int) {
        const Result found =
            connection_.exec("SELECT serial FROM ostrel_ledger.board WHERE series_id = $1 AND "
                             "station = $2 AND state = 'started' AND NOT (" +
                                 writingNow("board") + ") ORDER BY counter",
                             {series, name_});
        std::vector<std::string> serials;
        for (int row = 0; row < found.rows(); ++row) {
            serials.push_back(found.text(row, 0));
        }
        return serials;
    });
}

// Only looks: another station may draw this counter before the next reserve. Once the last one,
// say 500, is drawn, next_counter is 501 and the result is none.
std::optional<uint64_t> Station::nextCounter() {
    const std::string& series = this->series();
    return connection_.persist([&](int) -> std::optional<uint64_t> {
        const Result found = connection_.exec(
            "SELECT next_counter <= last_counter, next_counter::text FROM ostrel_ledger.series "
            "WHERE id = $1",
            {series});
        if (found.rows() != 1 || found.text(0, 0) != "t") {
            return std::nullopt;
        }
        return parseCounter(found.text(0, 1));
    });
}

} // namespace ledger
