/*
 * Runs SQL over a non-blocking libpq connection, doing its waiting in poll so that a long wait can
 * be announced and a readable interruptFd can end it. A statement enters through run or eachRow,
 * which note its start time and reset saidWaiting_; send then queues and flushes it, and complete
 * drains the results through check. A session that is gone surfaces as Lost, a statement the
 * server refused as StatementError. open makes one attempt to connect and reconnect keeps trying,
 * both through connectOnce, and a statement sent without a connection throws Lost.
 */
#include "connection.h"

#include "captured_stderr.h"
#include "libpq.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <thread>

namespace ledger {

namespace {

using namespace std::chrono_literals;

// How long a statement may go unanswered before the station says it is waiting, and before a
// stop request ends the wait: a reply on its way is never cut short.
constexpr auto SAY_WAITING_AFTER = 3s;
constexpr auto INTERRUPTIBLE_AFTER = 1s;
// Pauses between attempts to reconnect, and how often a long wait is told again.
constexpr auto FIRST_PAUSE = 50ms;
constexpr auto LONGEST_PAUSE = 2s;
constexpr auto SAY_AGAIN_EVERY = 30s;
// A connection attempt that has not completed by then has failed.
constexpr auto CONNECT_DEADLINE = 10s;

// The SQLSTATEs that say the server is going away or the session ended, and those that undo a
// statement that may simply be run again.
bool connectionState(const std::string& state) {
    // A code listed here makes check throw Lost instead of StatementError, even for 40001 and
    // 40P01, after which the session itself may still be up.
    return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03" ||
           state == "53300" || state == "40001" || state == "40P01";
}

// libpq's message of several lines as one: its lines joined with "; ", tabs and runs of spaces
// as one space.
std::string oneLine(const std::string& text) {
    std::string out;
    // The separator is held back until the next visible character, so blank lines, indentation and
    // a final newline add nothing: "a\n\n  b\n" becomes "a; b".
    bool lineBreak = false;
    for (const char c : text) {
        if (c == '\n') {
            lineBreak = !out.empty();
        } else if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ' && !lineBreak) {
                out += ' ';
            }
        } else {
            if (lineBreak) {
                while (!out.empty() && out.back() == ' ') {
                    out.pop_back();
                }
                out += "; ";
                lineBreak = false;
            }
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Replaces libpq's default notice processor, which prints the server's notices on standard error.
void silent(void*, const char*) {}

template <class Duration> double seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

template <class Duration> std::string tenths(Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds(d));
    return text;
}

} // namespace

Result::~Result() {
    if (result_) {
        pq::library().clear(result_);
    }
}

// Clears the result held so far, then takes the other's and leaves it null, so that each pg_result
// has one owner to clear it. The self test keeps an object assigned to itself from clearing what
// it holds.
Result& Result::operator=(Result&& other) noexcept {
    if (this != &other) {
        if (result_) {
            pq::library().clear(result_);
        }
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

// No libpq status is negative, so the -1 of an empty Result matches none of them.
int Result::status() const {
    return result_ ? int(pq::library().resultStatus(result_)) : -1;
}

int Result::rows() const {
    return result_ ? pq::library().ntuples(result_) : 0;
}

bool Result::isNull(int row, int column) const {
    return pq::library().getisnull(result_, row, column) != 0;
}

// A null field reads as empty text here; isNull tells the two apart.
std::string Result::text(int row, int column) const {
    return std::string(pq::library().getvalue(result_, row, column),
                       std::size_t(pq::library().getlength(result_, row, column)));
}

Connection::Connection(Address address, std::string applicationName, Patience patience)
    : address_(std::move(address)), applicationName_(std::move(applicationName)),
      patience_(std::move(patience)) {}

Connection::~Connection() {
    if (conn_) {
        pq::library().finish(conn_);
    }
}

// Never empty, and connectOnce depends on that: there an empty string means success. The text
// belongs to conn_, so it has to be read before the connection is finished.
std::string Connection::reason() const {
    const std::string text = conn_ ? oneLine(pq::library().errorMessage(conn_)) : std::string();
    return text.empty() ? "the connection was lost" : text;
}

// Returns an empty string once connected, otherwise the reason for the failure; a stop request
// throws Error(Interrupted) instead. The old session is finished first, so whatever was set up in
// it is gone. PQfinish ignores null, which covers the first attempt.
std::string Connection::connectOnce() {
    pq::library().finish(conn_);
    // The caller's address comes last but for the client encoding: what it says about time-outs
    // and keep-alives wins over these defaults; the ledger's text is UTF-8 whatever it says. The
    // server looks every second whether the station is still there while a statement runs, so
    // that the statement of a station killed (or stopped) while it waited is undone, not carried
    // out for nobody.
    const std::pair<const char*, const char*> settings[] = {
        {"fallback_application_name", applicationName_.c_str()},
        {"connect_timeout", "10"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "3"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "15000"},
        {"options", "-c client_connection_check_interval=1000"},
        {"dbname", address_.conninfo.c_str()},
        {"client_encoding", "UTF8"},
    };
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : settings) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    // libpq finds the end of the settings by the null keyword.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    {
        // libpq warns of a password file others may read on standard error, as it reads it.
        CapturedStderr libpqSays;
        // The final 1 lets libpq expand dbname as a whole connection string or URI. Entries are
        // applied in order and a later one wins, which is what gives the order of the settings its
        // meaning.
        conn_ = pq::library().connectStartParams(keywords.data(), values.data(), 1);
        // take has put standard error back by the time passOn runs, so a line that passOn prints
        // there is not caught again.
        passOn(libpqSays.take());
    }
    if (!conn_) {
        return "out of memory";
    }
    pq::library().setNoticeProcessor(conn_, silent, nullptr);
    // libpq leaves connect_timeout to the caller when a connection is made by polling, so this
    // deadline sets the limit, for the attempt as a whole and not for each step.
    const auto deadline = Clock::now() + CONNECT_DEADLINE;
    // libpq asks that the first wait be for writing, before connectPoll has been called at all.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (pq::library().status(conn_) != CONNECTION_BAD) {
        if (polling == PGRES_POLLING_OK) {
            // In blocking mode sending a long statement could stall inside libpq, where
            // interruptFd is not watched; this way send does the waiting itself.
            if (pq::library().setnonblocking(conn_, 1) != 0) {
                return reason();
            }
            return {};
        }
        if (polling == PGRES_POLLING_FAILED) {
            break;
        }
        const auto left = deadline - Clock::now();
        if (left <= 0s) {
            return "no answer within " + std::to_string(CONNECT_DEADLINE.count()) + " s";
        }
        // The socket is asked for on each turn because libpq may open another one during the
        // attempt, for instance when it moves on to the host's next address.
        pollfd fds[2] = {{pq::library().socket(conn_),
                          short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
                         {patience_.interruptFd, POLLIN, 0}};
        // Rounded up so that a remainder of 0.4 ms waits 1 ms instead of turning into a zero
        // timeout and a busy loop.
        const int ready = ::poll(fds, patience_.interruptFd >= 0 ? 2 : 1,
                                 int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        if (ready < 0 && errno != EINTR) {
            return std::string("poll: ") + std::strerror(errno);
        }
        if (ready > 0 && patience_.interruptFd >= 0 && (fds[1].revents & POLLIN)) {
            throw Error(Error::Kind::Interrupted,
                        "stopped while connecting to the ledger (" + address_.description + ")");
        }
        if (ready > 0) {
            polling = pq::library().connectPoll(conn_);
        }
    }
    return reason();
}

// Passes on what libpq wrote, line by line, each distinct line once in the life of this
// Connection; otherwise every attempt to reconnect would repeat the same warning. Without a say
// function the line goes to standard error unchanged.
void Connection::passOn(const std::string& written) {
    std::size_t start = 0;
    while (start < written.size()) {
        std::size_t end = written.find('\n', start);
        if (end == std::string::npos) {
            end = written.size();
        }
        std::string line = written.substr(start, end - start);
        start = end + 1;
        if (line.empty() ||
            std::find(passedOn_.begin(), passedOn_.end(), line) != passedOn_.end()) {
            continue;
        }
        passedOn_.push_back(line);
        if (!patience_.say) {
            std::fprintf(stderr, "%s\n", line.c_str());
            continue;
        }
        constexpr std::string_view WARNING = "WARNING: ";
        // The message has its own lead-in, so "WARNING: x" is told as "libpq warns: x".
        if (line.starts_with(WARNING)) {
            line.erase(0, WARNING.size());
        }
        patience_.say("libpq warns: " + line);
    }
}

// Makes a single attempt and does not call afterReconnect_, which belongs to reconnect alone.
void Connection::open() {
    const std::string failure = connectOnce();
    if (!failure.empty()) {
        throw Error(Error::Kind::Unreachable,
                    "cannot reach the ledger (" + address_.description + "): " + failure);
    }
}

// Returns once a session is up and afterReconnect_, if set, has run on it without losing it. A
// stop request leaves as Error(Interrupted) from connectOnce or pause, and anything other than
// Lost thrown by afterReconnect_ passes through as well.
void Connection::reconnect() {
    const auto since = Clock::now();
    auto lastSaid = since;
    bool said = false;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(FIRST_PAUSE);
    // Seeded from random_device because a fixed seed would give every station the same pauses.
    thread_local std::minstd_rand jitter(std::random_device{}());
    for (;;) {
        std::string failure = connectOnce();
        if (failure.empty() && afterReconnect_) {
            try {
                afterReconnect_();
            } catch (const Lost& lost) {
                // A session lost again during afterReconnect_ counts as a failed attempt, so the
                // loop pauses and starts over with a new one.
                failure = lost.what();
            }
        }
        if (failure.empty()) {
            if (said && patience_.say) {
                patience_.say("the ledger is back after " + tenths(Clock::now() - since) + " s");
            }
            return;
        }
        // A stop asked already ends the wait before it is told.
        pause(std::chrono::milliseconds(0));
        const auto now = Clock::now();
        // The first failure is told at once, later ones at most every 30 s. said also decides
        // whether the return is announced, so a reconnect that works at the first attempt stays
        // silent.
        if (patience_.say && (!said || now - lastSaid >= SAY_AGAIN_EVERY)) {
            patience_.say(std::string(said ? "still waiting" : "waiting") + " for the ledger (" +
                          address_.description + ")" +
                          (said ? "" : ", and going on once it is back") + ": " + failure);
            said = true;
            lastSaid = now;
        }
        // Stations that lost the server together come back spread out.
        pause(wait * (75 + jitter() % 51) / 100);
        // The pause just taken was 75 to 125 percent of wait, 300 to 500 ms for a wait of 400.
        // wait itself doubles without the jitter: 50, 100, 200, 400, 800, 1600, then 2000 ms from
        // there on.
        wait = std::min(wait * 2,
                        std::chrono::duration_cast<std::chrono::milliseconds>(LONGEST_PAUSE));
    }
}

// With a pause of zero this only checks for a stop request. interruptFd is polled but not read, so
// the request stays visible to later waits. A signal may end the pause early, which merely brings
// the next attempt forward.
void Connection::pause(std::chrono::milliseconds pause) {
    if (patience_.interruptFd < 0) {
        std::this_thread::sleep_for(pause);
        return;
    }
    pollfd interrupt{patience_.interruptFd, POLLIN, 0};
    if (::poll(&interrupt, 1, int(pause.count())) > 0 && (interrupt.revents & POLLIN)) {
        throw Error(Error::Kind::Interrupted,
                    "stopped while waiting for the ledger (" + address_.description + ")");
    }
}

int Connection::backendPid() const {
    return conn_ ? pq::library().backendPID(conn_) : 0;
}

void Connection::say(const std::string& text) const {
    if (patience_.say) {
        patience_.say(text);
    }
}

// Always throws, so its callers carry on below it only when nothing was lost.
void Connection::lose(const std::string& why) {
    throw Lost("the connection to the ledger (" + address_.description + ") was lost: " + why);
}

// Returns when the socket has something to report. since is the start of the statement, not of
// this call, so the time limits span all the waits of one statement.
void Connection::await(short events, Clock::time_point since) {
    for (;;) {
        pollfd fds[2] = {{pq::library().socket(conn_), events, 0},
                         {patience_.interruptFd, POLLIN, 0}};
        // Wakes at least every half second, so that the waiting message is told even when nothing
        // arrives.
        const int ready = ::poll(fds, patience_.interruptFd >= 0 ? 2 : 1, 500);
        if (ready < 0 && errno != EINTR) {
            lose(std::string("poll: ") + std::strerror(errno));
        }
        // Errors and hang-ups count too: the consumeInput that follows in send or drain reports
        // what went wrong.
        if (ready > 0 && fds[0].revents) {
            return;
        }
        const auto waited = Clock::now() - since;
        if (ready > 0 && (fds[1].revents & POLLIN) && waited >= INTERRUPTIBLE_AFTER) {
            // The statement's answer will never be read: the next one starts on a new session.
            pq::library().finish(conn_);
            // Left null so that neither connectOnce nor the destructor finishes it a second time,
            // and so that the next send throws Lost.
            conn_ = nullptr;
            throw Error(Error::Kind::Interrupted, "stopped while waiting for an answer from the "
                                                  "ledger (" +
                                                      address_.description + ")");
        }
        // Told once per statement; the flag also makes complete announce the answer.
        if (waited >= SAY_WAITING_AFTER && !saidWaiting_ && patience_.say) {
            saidWaiting_ = true;
            patience_.say("waiting for the ledger (" + address_.description + "): no answer for " +
                          std::to_string(int(seconds(waited))) + " s");
        }
        // interruptFd stays readable, so without a short sleep poll would return at once and the
        // loop would spin until the first second is over.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // Stop asked, but a reply may be on its way: look again shortly.
            std::this_thread::sleep_for(20ms);
        }
    }
}

void Connection::send(const std::string& sql, const Parameters* parameters,
                      Clock::time_point since) {
    if (!conn_ || pq::library().status(conn_) != CONNECTION_OK) {
        lose("not connected");
    }
    std::vector<const char*> values;
    if (parameters) {
        for (const auto& parameter : *parameters) {
            // A parameter without a value goes out as SQL NULL. The pointers borrow from
            // parameters, which outlives the call.
            values.push_back(parameter ? parameter->c_str() : nullptr);
        }
    }
    // Without parameters the text goes through sendQuery, which accepts several statements in one
    // string; sendQueryParams takes just one.
    const int sent =
        parameters ? pq::library().sendQueryParams(conn_, sql.c_str(), int(values.size()), nullptr,
                                                   values.data(), nullptr, nullptr, 0)
                   : pq::library().sendQuery(conn_, sql.c_str());
    if (!sent) {
        if (pq::library().status(conn_) == CONNECTION_BAD) {
            lose(reason());
        }
        throw Error(Error::Kind::Failed, "the ledger: " + reason());
    }
    for (;;) {
        const int flushed = pq::library().flush(conn_);
        if (flushed == 0) {
            return;
        }
        if (flushed < 0) {
            lose(reason());
        }
        // Also waits for input, because the server may be held up sending to us before it reads
        // the rest of the statement. Unless that input is consumed, both sides could wait for each
        // other.
        await(POLLOUT | POLLIN, since);
        if (!pq::library().consumeInput(conn_)) {
            lose(reason());
        }
    }
}

// Hands each result, and the duty to clear it, to take. getResult is called only when it would not
// block, and until it returns null, since libpq accepts no new statement before that.
void Connection::drain(Clock::time_point since, const std::function<void(pg_result*)>& take) {
    for (;;) {
        while (!pq::library().isBusy(conn_)) {
            pg_result* result = pq::library().getResult(conn_);
            if (!result) {
                return;
            }
            take(result);
        }
        await(POLLIN, since);
        if (!pq::library().consumeInput(conn_)) {
            lose(reason());
        }
    }
}

void Connection::check(pg_result* result) {
    const ExecStatusType status = pq::library().resultStatus(result);
    if (status != PGRES_FATAL_ERROR && status != PGRES_NONFATAL_ERROR &&
        status != PGRES_BAD_RESPONSE) {
        return;
    }
    // Both pointers lead into result and are null when the server sent no such field.
    const char* state = pq::library().resultErrorField(result, PG_DIAG_SQLSTATE);
    const char* constraint = pq::library().resultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
    const std::string sqlState = state ? state : "";
    const std::string message = oneLine(pq::library().resultErrorMessage(result));
    // Errors that libpq raises itself, such as a connection closed midway, carry no SQLSTATE, so
    // an empty one is treated as a lost connection.
    if (pq::library().status(conn_) == CONNECTION_BAD || connectionState(sqlState) ||
        sqlState.empty()) {
        lose(message.empty() ? reason() : message);
    }
    throw StatementError("the ledger refused a statement: " + message, sqlState,
                         constraint ? constraint : "");
}

// Errors from check are kept and thrown only after drain has ended, so that a refused statement
// leaves no unread results in the way of the next one. Once one has been kept, further results are
// cleared without reaching take.
void Connection::complete(Clock::time_point since, const std::function<void(Result)>& take) {
    std::optional<StatementError> refused;
    std::optional<Lost> lost;
    drain(since, [&](pg_result* raw) {
        // Takes ownership before check can throw, so the result is cleared on each path.
        Result result(raw);
        try {
            check(raw);
        } catch (const StatementError& error) {
            refused.emplace(error);
            return;
        } catch (const Lost& error) {
            lost.emplace(error);
            return;
        }
        if (!refused && !lost) {
            take(std::move(result));
        }
    });
    if (saidWaiting_ && patience_.say) {
        patience_.say("the ledger answered after " + tenths(Clock::now() - since) + " s");
    }
    // Goes first when both were kept, since a lost session has to be replaced whatever the refusal
    // was.
    if (lost) {
        throw *lost;
    }
    if (refused) {
        throw *refused;
    }
}

Result Connection::exec(const std::string& sql, const Parameters& parameters) {
    return run(sql, &parameters);
}

void Connection::script(const std::string& sql) {
    run(sql, nullptr);
}

// Gives back the last result; for a script of several statements the earlier ones are cleared as
// each new one is moved in.
Result Connection::run(const std::string& sql, const Parameters* parameters) {
    const auto since = Clock::now();
    saidWaiting_ = false;
    send(sql, parameters, since);
    Result last;
    complete(since, [&](Result result) { last = std::move(result); });
    return last;
}

// Hands over rows as they arrive instead of holding the whole answer in memory. An error midway is
// thrown after the rows before it have already been given to row.
void Connection::eachRow(const std::string& sql, const Parameters& parameters,
                         const std::function<void(const Result&)>& row) {
    const auto since = Clock::now();
    saidWaiting_ = false;
    send(sql, &parameters, since);
    // Has to come after send and before the first getResult, or libpq would collect all the rows
    // into one result.
    pq::library().setSingleRowMode(conn_);
    complete(since, [&](Result result) {
        // The rows end with an empty result of another status, which is not a row and is skipped.
        if (result.status() == PGRES_SINGLE_TUPLE) {
            row(result);
        }
    });
}

// Needs a connection, because libpq escapes according to its encoding and settings. The quotes are
// part of what is returned: it's becomes 'it''s'.
std::string Connection::quoteLiteral(std::string_view text) const {
    char* quoted = pq::library().escapeLiteral(conn_, text.data(), text.size());
    if (!quoted) {
        throw Error(Error::Kind::Failed, "the ledger: " + reason());
    }
    std::string out = quoted;
    pq::library().freemem(quoted);
    return out;
}

} // namespace ledger
