#include "station.h"

#include "schema.h"
#include "text.h"
#include "text/terminal_text.h"
#include "text/utf8_sequence.h"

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

// A statement of the ledger's functions that the server refused, as the station's error: a role
// without the station's grant, a name or a template the ledger will not take.
[[noreturn]] void refuseStatement(const StatementError& error) {
    if (error.sqlState() == "42501") {
        throw Error(Error::Kind::Failed,
                    std::string(error.what()) +
                        "; the ledger's owner lets a role work as a station with ostrelctl "
                        "ledger init --grant ROLE");
    }
    if (error.sqlState() == "OL002" || error.sqlState() == "22023") {
        refuse(error.what());
    }
    throw error;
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

// The series' next counter drawn for the board, with its "started" row, in one statement of the
// ledger's (schema_version_2.cpp); no row when the range is used up.
const std::string RESERVE = "SELECT drawn_counter, drawn_serial, board_id::text "
                            "FROM ostrel_ledger.reserve($1, $2, $3, $4, $5)";

// A claim's answer: taken, the holder's process otherwise, and the server's start, which with
// the process tells one session from another across a restart.
const std::string CLAIM_NAME = "SELECT claimed, coalesce(holder::text, ''), "
                               "pg_postmaster_start_time()::text "
                               "FROM ostrel_ledger.claim_station($1)";
const std::string HOLD_BOARD = "SELECT held, coalesce(holder::text, ''), "
                               "pg_postmaster_start_time()::text "
                               "FROM ostrel_ledger.hold_board($1::bigint)";

// The session of a server process, where the server lets the station see it (sessions of the
// station's own role; others show no address).
const std::string HOLDER = "SELECT coalesce(host(client_addr), ''), coalesce(" +
                           isoTime("backend_start") +
                           ", '') FROM pg_stat_activity WHERE pid = $1::integer";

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

bool Station::claim(const std::string& sql, const std::string& parameter,
                    const std::function<std::string(const std::string&)>* refusal) {
    const auto since = std::chrono::steady_clock::now();
    bool saidOwn = false;
    for (;;) {
        const Result got = connection_.exec(sql, {parameter});
        const Session now{connection_.backendPid(), got.text(0, 2)};
        if (got.text(0, 0) == "t") {
            if (sessions_.empty() || sessions_.back() != now) {
                sessions_.push_back(now);
            }
            return true;
        }
        const std::string pid = got.text(0, 1);
        if (!pid.empty()) {
            const Session held{std::stoi(pid), now.serverStart};
            if (std::find(sessions_.begin(), sessions_.end(), held) != sessions_.end()) {
                // This station's own session, left behind by a broken connection.
                if (!saidOwn) {
                    connection_.say("ending this station's earlier session on the ledger "
                                    "(server process " +
                                    pid + "), which the server still keeps");
                    saidOwn = true;
                }
                try {
                    connection_.exec("SELECT pg_terminate_backend($1::integer)", {pid});
                } catch (const StatementError&) {
                    // Not this role's to end: it goes when the server notices.
                }
                connection_.pause(50ms);
                continue;
            }
        }
        if (refusal == nullptr) {
            return false;
        }
        if (std::chrono::steady_clock::now() - since >= CLAIM_PATIENCE) {
            refuse((*refusal)(pid.empty() ? std::string("a session that has just ended")
                                          : holderText(pid)));
        }
        connection_.pause(100ms);
    }
}

std::string Station::holderText(const std::string& pid) {
    std::string who = "server process " + pid;
    const Result holder = connection_.exec(HOLDER, {pid});
    if (holder.rows() == 1) {
        if (!holder.text(0, 0).empty()) {
            who += ", a session from " + holder.text(0, 0);
        }
        if (!holder.text(0, 1).empty()) {
            who += " since " + holder.text(0, 1);
        }
    }
    return who;
}

void Station::claimName() {
    const std::function<std::string(const std::string&)> refusal = [&](const std::string& who) {
        return "station '" + text::printable(name_) + "' is in use by another run (" + who +
               "); every station of a line needs a name of its own (--station NAME). A run "
               "that was killed or cut off keeps it until the server notices; ending that "
               "session (SELECT pg_terminate_backend(PID)) frees it now";
    };
    try {
        claim(CLAIM_NAME, name_, &refusal);
    } catch (const StatementError& error) {
        refuseStatement(error);
    }
}

void Station::claimInHand() {
    if (!inHand_) {
        return;
    }
    // Another session holding the board's number (nothing of the ledger's does) is left to it:
    // the row then shows as not in hand until its outcome, and the line goes on.
    claim(HOLD_BOARD, std::to_string(inHand_->row), nullptr);
}

// The name comes first: if another run took it while the connection was down, the refusal leaves
// the board's row alone.
void Station::reclaim() {
    claimName();
    claimInHand();
}

void Station::keepAlive() {
    connection_.persist([&](int) { connection_.exec("SELECT 1"); });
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
            try {
                connection_.exec("SELECT ostrel_ledger.begin_series($1, $2, $3, $4, $5, $6)",
                                 {shape.templateText, shape.prefix, std::to_string(shape.width),
                                  shape.suffix, std::to_string(range->first),
                                  std::to_string(range->last)});
            } catch (const StatementError& error) {
                refuseStatement(error);
            }
        }
        const Result found = connection_.exec(
            "SELECT id, prefix, width, suffix, first_counter::text, last_counter::text, "
            "created_by, " +
                isoTime("created_at") + " FROM ostrel_ledger.series WHERE template = $1",
            {shape.templateText});
        const std::string shown = text::printable(shape.templateText);
        if (found.rows() != 1) {
            refuse("the ledger has no series " + shown +
                   " yet: the first station to run it gives its range");
        }
        if (found.text(0, 1) != shape.prefix || found.text(0, 2) != std::to_string(shape.width) ||
            found.text(0, 3) != shape.suffix) {
            refuse("the ledger's series " + shown +
                   " makes its serials differently from this tool; nothing was drawn");
        }
        const Range stored{parseCounter(found.text(0, 4)), parseCounter(found.text(0, 5))};
        if (range && *range != stored) {
            refuse("the ledger's series " + shown + " runs from " + rangeText(stored) +
                   " (begun by station " + text::printable(found.text(0, 6)) + " at " +
                   found.text(0, 7) + "), not " + rangeText(*range) +
                   "; every station of a series runs its one range");
        }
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
    // Made by an attempt whose session has gone: this one takes the board in hand.
    inHand_ = reservation;
    claimInHand();
    return reservation;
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
                connection_.exec(RESERVE, {series, token, ledgerText(board.location),
                                           ledgerText(board.path), ledgerText(board.oldIdentity)});
        } catch (const StatementError& error) {
            if (error.constraint() != "board_token_key") {
                refuseStatement(error);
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
            // Committed: now the board is taken in hand, never waiting for its lock.
            claimInHand();
            return inHand_;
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
    const bool inHand = inHand_ && inHand_->token == reservation.token;
    try {
        connection_.persist([&](int attempt) {
            // The board leaves the station's hands with its outcome.
            std::string now;
            try {
                now = connection_
                          .exec("SELECT ostrel_ledger.finish($1, $2, $3, $4)",
                                {reservation.token, state, ledgerText(newIdentity),
                                 ledgerText(error)})
                          .text(0, 0);
            } catch (const StatementError& refused) {
                if (refused.sqlState() == "OL003") {
                    throw Error(Error::Kind::Failed,
                                "the ledger holds serial " + reservation.serial +
                                    " nowhere as started by this station: someone else changed "
                                    "it");
                }
                refuseStatement(refused);
            }
            if (now == "recorded" || (attempt > 0 && now == state)) {
                // Recorded now, or by an earlier attempt whose answer was lost; the session
                // that took the board in hand again on reconnecting lets go of it with its
                // end, or at once here.
                return;
            }
            throw Error(Error::Kind::Failed,
                        "the ledger holds serial " + reservation.serial + " as " +
                            text::printable(now) +
                            ", not as started by this station: someone else changed it");
        });
    } catch (const Error& error) {
        // Interrupted, the board stays in hand: a later finish takes it up again.
        if (inHand && error.kind() != Error::Kind::Interrupted) {
            inHand_.reset();
        }
        throw;
    }
    if (inHand) {
        inHand_.reset();
    }
}

void Station::failedWithoutSerial(const BoardAtHand& board, const std::string& error) {
    const std::string& series = this->series();
    const std::string token = newToken();
    connection_.persist([&](int) {
        try {
            connection_.exec("SELECT ostrel_ledger.fail_without_serial($1, $2, $3, $4, $5, $6)",
                             {series, token, ledgerText(board.location), ledgerText(board.path),
                              ledgerText(board.oldIdentity), ledgerText(error)});
        } catch (const StatementError& refused) {
            refuseStatement(refused);
        }
    });
}

std::optional<Entry> Station::lookup(const std::string& serial) {
    const std::string& series = this->series();
    return connection_.persist([&](int) -> std::optional<Entry> {
        const Result found = connection_.exec(
            "SELECT " + entryColumns() +
                " FROM ostrel_ledger.board b JOIN ostrel_ledger.series s ON s.id = b.series_id"
                " WHERE b.series_id = $1 AND b.serial = $2",
            {series, queryText(serial)});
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
