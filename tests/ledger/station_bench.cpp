/*
 * Drives a simulated programming line from a test: a scratch directory stands for the bench, child
 * processes stand for the stations, and the ledger is compared with what the boards hold at the
 * end. Board files move by rename between plugged/, a station's at-NAME/ and out/, so a file's
 * place tells how far its board got. A station is spawned against a bench, may be paused, resumed
 * or killed, and is reaped before its exit status counts. checkLine then reads boards and database
 * together, so call it when no station is still moving files.
 */
#include "station_bench.h"

#include "postgres_scratch.h"

#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Hidden names are kept, since replugFrom has to see them. A path that is not a directory gives an
// empty list, which lets callers walk the bench's top level although the station logs lie there
// too.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* handle = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(handle)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(handle);
    }
    return names;
}

// Only the first line, where a board keeps its serial; empty when the file is missing or empty.
std::string readLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

Bench::Bench() : dir_(scratch_.path().toStdString()) {
    ::mkdir((dir_ + "/plugged").c_str(), 0755);
    ::mkdir((dir_ + "/out").c_str(), 0755);
}

void Bench::plug(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/plugged/" + name) << content << "\n";
}

// Zero padding makes name order equal number order up to 999: board-002 sorts before board-010,
// and stations take boards in sorted order.
void Bench::plugMany(int count) {
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "board-%03d", i);
        plug(name);
    }
}

// Puts back what a dead station still had in hand. Call it once that station has ended, or it may
// go on working on a file that has moved.
void Bench::replugFrom(const std::string& station) {
    const std::string hands = dir_ + "/at-" + station;
    for (const std::string& name : entries(hands)) {
        const std::string from = hands + "/" + name;
        // A dot file is an identity whose write never reached its rename, so it is dropped and the
        // board keeps its former content.
        if (name.starts_with(".")) {
            ::unlink(from.c_str());
        } else {
            ::rename(from.c_str(), (dir_ + "/plugged/" + name).c_str());
        }
    }
}

// The files keep their content, so a station taking them again meets boards that already hold a
// serial.
void Bench::replugFinished() {
    for (const std::string& name : entries(dir_ + "/out")) {
        ::rename((dir_ + "/out/" + name).c_str(), (dir_ + "/plugged/" + name).c_str());
    }
}

// Keyed by board name wherever the board lies, so names must be unique across the bench.
std::map<std::string, std::string> Bench::boards() const {
    std::map<std::string, std::string> boards;
    for (const std::string& place : entries(dir_)) {
        for (const std::string& name : entries(dir_ + "/" + place)) {
            if (!name.starts_with(".")) {
                boards[name] = readLine(dir_ + "/" + place + "/" + name);
            }
        }
    }
    return boards;
}

std::map<std::string, std::vector<std::string>> Bench::files() const {
    std::map<std::string, std::vector<std::string>> files;
    for (const std::string& place : entries(dir_)) {
        for (const std::string& name : entries(dir_ + "/" + place)) {
            if (!name.starts_with(".") && !name.ends_with(".new")) {
                std::ifstream in(dir_ + "/" + place + "/" + name);
                std::vector<std::string>& lines = files[name];
                for (std::string line; std::getline(in, line);) {
                    lines.push_back(line);
                }
            }
        }
    }
    return files;
}

// Boards still plugged or in some station's hands; the logs add nothing because they list as
// empty.
int Bench::unfinished() const {
    int count = 0;
    for (const std::string& place : entries(dir_)) {
        if (place != "out") {
            for (const std::string& name : entries(dir_ + "/" + place)) {
                count += !name.starts_with(".");
            }
        }
    }
    return count;
}

StationProcess::StationProcess(std::vector<std::string> argv, std::string name, const Bench& bench)
    : name_(std::move(name)) {
    spawn(std::move(argv), bench);
}

StationProcess::StationProcess(const std::string& conninfo, const std::string& name,
                               const Bench& bench, const std::vector<std::string>& extra)
    : name_(name) {
    // Serials from this template begin with OST-, the prefix by which checkLine recognises a
    // programmed board.
    std::vector<std::string> argv = {LEDGER_STATION_PROGRAM,
                                     "--ledger",
                                     conninfo,
                                     "--station",
                                     name,
                                     "--template",
                                     "OST-{:06}",
                                     "--first",
                                     "1",
                                     "--last",
                                     "999999",
                                     "--boards",
                                     bench.dir()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    spawn(std::move(argv), bench);
}

void StationProcess::spawn(std::vector<std::string> argv, const Bench& bench) {
    static int started = 0;
    // The count runs across the whole test program, so a restarted station of the same name gets
    // its own log.
    log_ = bench.dir() + "/log-" + name_ + "-" + std::to_string(++started) + ".txt";
    std::vector<char*> args;
    for (std::string& arg : argv) {
        // These pointers reach into argv's strings, which must stay unchanged until execv.
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    // Close-on-exec shuts this descriptor in the station, while the copies made by dup2 stay open
    // as its output and errors.
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(log);
}

StationProcess::~StationProcess() {
    kill();
}

// True once the station has stopped itself; false when it ended first or patience ran out. An end
// seen here is reaped and its status dropped, so a later wait returns -1.
bool StationProcess::waitPaused(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WUNTRACED makes waitpid report a stop as well as an end; a given stop is reported once,
        // so the next call waits for a new one.
        const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (got == pid_ && WIFSTOPPED(status)) {
            return true;
        }
        if (got == pid_) {
            pid_ = -1; // it ended
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The guard matters: kill with pid -1 would signal each process the user may signal.
void StationProcess::signal(int number) {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

void StationProcess::resume() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
    }
}

// SIGKILL ends a stopped station too. Reaping it before forgetting the pid means that, on return,
// it can touch neither bench nor ledger connection.
void StationProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool StationProcess::ended(int& status) {
    if (pid_ <= 0) {
        status = -1;
        return true;
    }
    int raw = 0;
    // Without WUNTRACED a paused station counts as still running.
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) {
        return false;
    }
    pid_ = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

// -1 stands for a timeout, a death by signal or a station already reaped; exit codes come back as
// they are, 127 when the program could not be executed.
int StationProcess::wait(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = -1;
    while (!ended(status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

std::string StationProcess::output() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The QtTest macros return from this function alone, so the caller must check currentTestFailed()
// before using state.
void checkLine(const pgtest::PostgresScratch& server, const std::string& db, const Bench& bench,
               LineState& state, const std::set<std::string>& foreign,
               const std::function<void(const LedgerRow& row, const std::string& board)>& heldAs) {
    std::vector<LedgerRow> rows;
    // Ordering by board.counter uses the column itself; a bare counter would name the text output,
    // where 10 sorts before 2.
    for (const auto& row : server.query(db, "SELECT counter::text, serial, location, state, "
                                            "new_identity FROM ostrel_ledger.board WHERE counter "
                                            "IS NOT NULL ORDER BY board.counter")) {
        rows.push_back({row[0], row[1], row[2], row[3], row[4]});
    }
    const auto series = server.query(
        db, "SELECT first_counter::text, next_counter::text FROM ostrel_ledger.series");
    QCOMPARE(series.size(), std::size_t(1));
    const uint64_t first = std::stoull(series[0][0]);
    const uint64_t next = std::stoull(series[0][1]);
    // No counter may be skipped or given twice: with first 1 and next 4 there must be three rows,
    // holding 1, 2 and 3.
    QCOMPARE(uint64_t(rows.size()), next - first);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(std::stoull(rows[i].counter), first + i);
    }

    std::map<std::string, std::vector<std::string>> holders;
    for (const auto& [board, content] : bench.boards()) {
        if (content.starts_with("OST-")) {
            holders[content].push_back(board);
        }
    }
    std::map<std::string, const LedgerRow*> bySerial;
    for (const auto& row : rows) {
        bySerial[row.serial] = &row;
    }
    state = {};
    for (const auto& [serial, boards] : holders) {
        if (boards.size() != 1) {
            std::string on;
            for (const std::string& board : boards) {
                on += " " + board;
            }
            QFAIL((serial + " is on" + on).c_str());
        }
        // A foreign serial may sit on a board but must have no row, and it is left out of the
        // programmed count.
        if (foreign.contains(serial)) {
            QVERIFY2(!bySerial.contains(serial), serial.c_str());
            continue;
        }
        QVERIFY2(bySerial.contains(serial), (serial + " is on a board, not in the ledger").c_str());
        const LedgerRow& row = *bySerial[serial];
        // A started row may be held: the station can die after the board took its serial and
        // before the ledger heard of it.
        QVERIFY2(row.state == "done" || row.state == "started", (serial + " " + row.state).c_str());
        heldAs(row, boards[0]);
        // A failed check inside heldAs leaves only that callback, so the failure is looked up
        // here.
        if (QTest::currentTestFailed()) {
            return;
        }
        ++state.programmed;
    }
    // The reverse direction, from ledger to boards: done needs a holder, failed must have none,
    // and started is accepted either way.
    for (const auto& row : rows) {
        const bool held = holders.contains(row.serial);
        if (row.state == "done") {
            QVERIFY2(held, (row.serial + " is done, on no board").c_str());
        }
        if (row.state == "failed") {
            QVERIFY2(!held, (row.serial + " failed, yet a board holds it").c_str());
        }
        state.started += row.state == "started";
        state.done += row.state == "done";
        state.failed += row.state == "failed";
    }
    state.serials = rows.size();
}
