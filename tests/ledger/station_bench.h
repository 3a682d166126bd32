#pragma once
// What the multi-station tests stand on: a bench directory of boards shared by stations, station
// processes (ledger_station) started, paused, killed and waited for, and the checks a line's
// ledger must pass whatever happened to its stations and its server.

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// Boards as files: plugged/NAME waits for a station, at-STATION/NAME is in a station's hands,
// out/NAME has been finished. A board's file holds its serial.
class Bench {
public:
    Bench();
    const std::string& dir() const { return dir_; }

    void plug(const std::string& name, const std::string& content = "12345678");
    // board-001 ... board-N, at the factory serial.
    void plugMany(int count);
    // What a station held when it stopped goes back to plugged/, as an operator replugs it; a
    // write the chip never took (a file not renamed yet) is gone.
    void replugFrom(const std::string& station);
    // Every finished board plugged in again (at another station, say).
    void replugFinished();
    // Every board and what it holds (its file's first line), wherever it is.
    std::map<std::string, std::string> boards() const;
    // The same, each board's whole file as its lines.
    std::map<std::string, std::vector<std::string>> files() const;
    // Boards not finished yet (waiting, or in a station's hands).
    int unfinished() const;

private:
    QTemporaryDir scratch_;
    std::string dir_;
};

class StationProcess {
public:
    // ledger_station over OST-000001 to OST-999999 as station `name`.
    StationProcess(const std::string& conninfo, const std::string& name, const Bench& bench,
                   const std::vector<std::string>& extra = {});
    // Any program, `argv` its path and arguments, its output kept beside the bench.
    StationProcess(std::vector<std::string> argv, std::string name, const Bench& bench);
    ~StationProcess();
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    const std::string& name() const { return name_; }
    // Until it has stopped itself (--pause-at); false when it did not in time, or ended.
    bool waitPaused(std::chrono::seconds patience = std::chrono::seconds(30));
    void resume();
    void kill();
    // Its exit status, or -1 when it did not end in time (it is killed then) or was killed.
    int wait(std::chrono::seconds patience = std::chrono::seconds(120));
    // Whether it has ended, without waiting; `status` gets its exit status.
    bool ended(int& status);
    std::string output() const;
    pid_t pid() const { return pid_; }
    // Sends it a signal (SIGINT, SIGTERM).
    void signal(int number);

private:
    void spawn(std::vector<std::string> argv, const Bench& bench);

    std::string name_;
    std::string log_;
    pid_t pid_ = -1;
};

namespace pgtest {
class PostgresScratch;
}

// What a line's ledger holds of its boards, counted by checkLine().
struct LineState {
    std::size_t serials = 0; // counters drawn
    std::size_t started = 0; // reserved and never finished
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t programmed = 0; // boards holding a serial the ledger gave
};

// A serial's row in the ledger.
struct LedgerRow {
    std::string counter, serial, location, state, newIdentity;
};

// The ledger of the line (database `db` on `server`, one series) against the bench's boards,
// whatever happened to the stations and the server: every counter drawn is in the ledger, once,
// in order (no reservation lost); every serial a board holds is on that board alone and in the
// ledger, done or started (but `foreign`, serials boards held before any station ran); every done
// serial is on a board and no failed one is. `heldAs(row, board)` checks the row of a serial
// against the board that holds it. Fails the test where they disagree; `state` counts them.
void checkLine(const pgtest::PostgresScratch& server, const std::string& db, const Bench& bench,
               LineState& state, const std::set<std::string>& foreign,
               const std::function<void(const LedgerRow& row, const std::string& board)>& heldAs);

// The server sessions of stations, as a LIKE pattern of their application_name.
inline constexpr const char* STATION_SESSIONS = "ostrelctl station %";
