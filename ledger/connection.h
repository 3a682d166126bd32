#pragma once
// One connection to the ledger's server over libpq, used without blocking so that a station can
// say it is waiting and can be stopped while the server is away. A statement runs in its own
// transaction; when the connection breaks before its answer, what it did is unknown and Lost is
// thrown: the caller finds out (reservations carry a token for that) and tries again after
// reconnect().

#include "address.h"
#include "error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace ledger {

// What a connection does while the server is away.
struct Patience {
    // Told "waiting for the ledger ..." once the server is away, now and then while it stays
    // away, and "the ledger is back ..." after.
    std::function<void(const std::string&)> say;
    // While the ledger is away, this descriptor becoming readable ends the wait with
    // Error(Interrupted). Nothing is read from it: its owner still sees it readable.
    int interruptFd = -1;
};

// The connection broke, or the server is shutting down or ended this session: the statement's
// effect is unknown.
class Lost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A statement the server refused, with its SQLSTATE and the constraint it names (if any).
class StatementError : public Error {
public:
    StatementError(const std::string& message, std::string sqlState, std::string constraint)
        : Error(Kind::Failed, message), sqlState_(std::move(sqlState)),
          constraint_(std::move(constraint)) {}
    const std::string& sqlState() const { return sqlState_; }
    const std::string& constraint() const { return constraint_; }

private:
    std::string sqlState_;
    std::string constraint_;
};

// A statement's rows, as text.
class Result {
public:
    Result() = default;
    explicit Result(pg_result* result) : result_(result) {}
    ~Result();
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int status() const; // libpq's ExecStatusType
    int rows() const;
    bool isNull(int row, int column) const;
    std::string text(int row, int column) const; // empty for NULL

private:
    pg_result* result_ = nullptr;
};

using Parameters = std::vector<std::optional<std::string>>; // nullopt is NULL

class Connection {
public:
    Connection(Address address, std::string applicationName, Patience patience = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The first connection: Error(Unreachable) with libpq's reason when it cannot be made.
    void open();
    // Waits, with growing pauses, until a new connection is made, saying so through Patience.
    // The hook given to afterReconnect() runs on each new connection before it counts as made:
    // a Lost from it is one more failed attempt.
    void reconnect();
    void afterReconnect(std::function<void()> hook) { afterReconnect_ = std::move(hook); }
    // The server process of this connection's session (0 when not connected).
    int backendPid() const;
    // Waits `pause`, ended early with Error(Interrupted) by the interrupt descriptor.
    void pause(std::chrono::milliseconds pause);
    // Tells Patience's listener, when there is one.
    void say(const std::string& text) const;

    // Throws Lost (effect unknown), StatementError (refused), Error(Interrupted).
    Result exec(const std::string& sql, const Parameters& parameters = {});
    // Several statements without parameters, as one text (a schema step); what it returns is
    // dropped.
    void script(const std::string& sql);
    // A statement whose rows are handed over one at a time, as they arrive.
    void eachRow(const std::string& sql, const Parameters& parameters,
                 const std::function<void(const Result&)>& row);

    // Runs attempt(n), n = 0, 1, ..., until it returns without losing the connection, and
    // reconnects before each further attempt.
    template <class Attempt> auto persist(Attempt&& attempt) -> decltype(attempt(0)) {
        for (int n = 0;; ++n) {
            try {
                return attempt(n);
            } catch (const Lost&) {
                reconnect();
            }
        }
    }

    const Address& address() const { return address_; }
    // A string quoted for SQL by libpq (for text put into a statement itself).
    std::string quoteLiteral(std::string_view text) const;

private:
    using Clock = std::chrono::steady_clock;
    std::string connectOnce(); // empty on success, else why not
    Result run(const std::string& sql, const Parameters* parameters);
    // Parameters, or none for the simple protocol (several statements in one text).
    void send(const std::string& sql, const Parameters* parameters, Clock::time_point since);
    // Every result of the statement under way, those that are no error handed to `take`; then
    // throws what went wrong, if anything.
    void complete(Clock::time_point since, const std::function<void(Result)>& take);
    // Hands each result over, to the last, so that the connection is ready for the next.
    void drain(Clock::time_point since, const std::function<void(pg_result*)>& take);
    void await(short events, Clock::time_point since);
    [[noreturn]] void lose(const std::string& why);
    void check(pg_result* result);
    std::string reason() const;
    // What libpq wrote to standard error, told through Patience (each line once), or written to
    // standard error as it was when nobody listens.
    void passOn(const std::string& written);

    Address address_;
    std::string applicationName_;
    Patience patience_;
    std::function<void()> afterReconnect_;
    pg_conn* conn_ = nullptr;
    bool saidWaiting_ = false; // told "waiting" for the statement under way
    std::vector<std::string> passedOn_;
};

} // namespace ledger
