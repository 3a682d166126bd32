#include "station.h"

#include "schema.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            throw Error(Error::Kind::Failed,
                        std::string("no random bytes for a reservation token: ") +
                            std::strerror(errno));
        }
        got += n > 0 ? std::size_t(n) : 0;
    }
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

// One statement: the counter moves on and the board's row is inserted, or neither. The serial is
// the template's text around the counter, zero-padded to the field's width.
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
    " RETURNING counter::text, serial";

} // namespace

Station::Station(const Address& address, std::string name, Patience patience)
    : connection_(address, applicationName(name), std::move(patience)), name_(std::move(name)) {
    const std::string problem = stationNameProblem(name_);
    if (!problem.empty()) {
        refuse("station '" + ledgerText(name_) + "': " + problem);
    }
    connection_.open();
    checkSchema(connection_);
}

const std::string& Station::series() const {
    if (seriesId_.empty()) {
        throw Error(Error::Kind::Failed, "the station has opened no series");
    }
    return seriesId_;
}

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
        seriesId_ = found.text(0, 0);
        templateText_ = shape.templateText;
        return stored;
    });
}

std::optional<Reservation> Station::reservationOf(const std::string& token) {
    const Result found = connection_.exec(
        "SELECT counter::text, serial FROM ostrel_ledger.board WHERE token = $1", {token});
    if (found.rows() == 0) {
        return std::nullopt;
    }
    return Reservation{parseCounter(found.text(0, 0)), found.text(0, 1), token};
}

std::optional<Reservation> Station::reserve(const BoardAtHand& board) {
    const std::string& series = this->series();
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
            drawn =
                connection_.exec(RESERVE, {series, token, name_, ledgerText(board.location),
                                           ledgerText(board.path), ledgerText(board.oldIdentity)});
        } catch (const StatementError& error) {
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
            return Reservation{parseCounter(drawn.text(0, 0)), drawn.text(0, 1), token};
        }
        // The range is used up, unless the last serial went to an earlier attempt of this one.
        if (attempt > 0) {
            return reservationOf(token);
        }
        return std::nullopt;
    });
}

void Station::finish(const Reservation& reservation, Outcome outcome,
                     const std::string& newIdentity, const std::string& error) {
    const std::string state = outcome == Outcome::Done ? "done" : "failed";
    connection_.persist([&](int attempt) {
        const Result updated = connection_.exec(
            "UPDATE ostrel_ledger.board SET state = $2, new_identity = $3, error = $4, "
            "finished_at = now() WHERE token = $1 AND state = 'started' RETURNING 1",
            {reservation.token, state, ledgerText(newIdentity), ledgerText(error)});
        if (updated.rows() == 1) {
            return;
        }
        const Result now = connection_.exec(
            "SELECT state FROM ostrel_ledger.board WHERE token = $1", {reservation.token});
        if (attempt > 0 && now.rows() == 1 && now.text(0, 0) == state) {
            return; // the earlier attempt was committed, its answer lost
        }
        throw Error(Error::Kind::Failed,
                    "the ledger holds serial " + reservation.serial +
                        (now.rows() == 1 ? " as " + now.text(0, 0) : std::string(" nowhere")) +
                        ", not as started by this station: someone else changed it");
    });
}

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
        const Result counted = connection_.exec(
            "SELECT count(*) FILTER (WHERE state = 'done'), count(*) FILTER (WHERE state = "
            "'failed'), count(*) FILTER (WHERE state = 'started') FROM ostrel_ledger.board "
            "WHERE series_id = $1 AND station = $2",
            {series, name_});
        return Tally{parseCounter(counted.text(0, 0)), parseCounter(counted.text(0, 1)),
                     parseCounter(counted.text(0, 2))};
    });
}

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
